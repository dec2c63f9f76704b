// Stream sockets for the HTTP client over POSIX sockets (see the header).
#include "kiv_platform-net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Would-block and interrupted calls are reported as KIV_NET_AGAIN rather than as failures;
// EWOULDBLOCK is listed too, as it may differ from EAGAIN.
static bool _kiv_net_no_progress(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

int kiv_net_startup() {
    return 0;
}

void kiv_net_cleanup() {}

int kiv_net_last_error() {
    return errno;
}

std::string kiv_net_error_text(int err) {
    return strerror(err);
}

kiv_net_socket kiv_net_tcp_socket() {
    // SOCK_CLOEXEC keeps the socket from passing into a program started with exec.
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool kiv_net_set_nonblocking(kiv_net_socket fd) {
    // Reads the current flags first so that setting O_NONBLOCK keeps the others.
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

long kiv_net_connect(kiv_net_socket fd, const kiv_net_addr4 *addr, int port) {
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    // Only the low 16 bits of port are used: 65616 becomes 80.
    to.sin_port = htons((uint16_t)(port & 0xFFFF));
    static_assert(sizeof(to.sin_addr) == sizeof(addr->bytes), "an IPv4 address, in network order in both");
    memcpy(&to.sin_addr, addr->bytes, sizeof(addr->bytes));
    if (connect(fd, (const sockaddr *)&to, sizeof(to)) == 0)
        return 0;
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN)
        return KIV_NET_AGAIN;
    return KIV_NET_FAIL;
}

long kiv_net_ready_many(const kiv_net_socket *fds, int n, unsigned char *flags) {
    // Kept between calls and resized to n, so each call reuses the same buffer.
    static std::vector<pollfd> set;
    set.resize((size_t)n);
    for (int i = 0; i < n; i++)
        set[(size_t)i] = pollfd{fds[i], POLLIN | POLLOUT, 0};
    // A zero timeout makes poll answer at once.
    int rc = poll(set.data(), (nfds_t)n, 0);
    // An interrupted poll is not a failure: rc stays negative, every flag comes out 0 and the call
    // returns 0.
    if (rc < 0 && errno != EINTR)
        return KIV_NET_FAIL;
    for (int i = 0; i < n; i++) {
        short r = rc > 0 ? set[(size_t)i].revents : 0;
        bool bad = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        // Error, hang-up or invalid sets both bits, so r = POLLHUP gives 3 and POLLOUT alone gives
        // 2.
        flags[i] = (unsigned char)((bad || (r & POLLIN) ? 1 : 0) | (bad || (r & POLLOUT) ? 2 : 0));
    }
    return 0;
}

long kiv_net_send(kiv_net_socket fd, const void *data, size_t len) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of SIGPIPE.
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n >= 0)
        return (long)n;
    return _kiv_net_no_progress(errno) ? KIV_NET_AGAIN : KIV_NET_FAIL;
}

long kiv_net_recv(kiv_net_socket fd, void *data, size_t len) {
    ssize_t n = recv(fd, data, len, 0);
    if (n >= 0)
        return (long)n;
    return _kiv_net_no_progress(errno) ? KIV_NET_AGAIN : KIV_NET_FAIL;
}

void kiv_net_close(kiv_net_socket fd) {
    // A socket of -1 (none) is skipped.
    if (fd >= 0)
        close(fd);
}
