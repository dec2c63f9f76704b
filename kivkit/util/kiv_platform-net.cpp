// The process's name lookups, the same on every system: the reading of numeric addresses, the cache of found names
// and the lookups beside the frame loop, one per name however many wait on it, over the resolver call. The HTTP
// client and the network extension call it. getaddrinfo is the same call on every system; only the header that declares
// it differs.
#include "kiv_platform-net.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstring>
#include <map>
#include <string>

#include "kiv_platform.h"
#include "kiv_printf.h"

// Shared by the waiters on one name and the thread that asks the resolver. One count for all of them: each waiter
// holds 2, the thread 1 while it runs, so the last waiter to leave can tell whether the thread still needs the
// record, and whoever brings the count to 0 frees it.
struct kiv_net_lookup {
    std::string name;
    std::atomic<int> holds{2 + 1};
    std::atomic<int> state{0}; // 0 under way, 1 found, 2 none
    kiv_net_addr4 addr{};
    int err = 0;
    bool seen = false; // frame thread only: the end was logged and a found address cached
};

// --- state

// Both touched on the frame thread only; the lookups' threads see nothing but their own record.
struct _KivNetLookups {
    std::map<std::string, HostAddr> cache;
    // The lookups under way, by name, so that a burst of requests to one name asks the resolver once.
    std::map<std::string, kiv_net_lookup *> pending;
};

static _KivNetLookups &_kiv_net_lookups() {
    static _KivNetLookups lookups;
    return lookups;
}

// --- internal helpers

static void _kiv_net_lookup_run(void *arg) {
    kiv_net_lookup *lookup = (kiv_net_lookup *)arg;
    kiv_net_addr4 a{};
    int err = 0;
    bool ok = kiv_net_resolve4(lookup->name.c_str(), &a, &err);
    lookup->addr = a;
    lookup->err = err;
    lookup->state.store(ok ? 1 : 2, std::memory_order_release);
    if (lookup->holds.fetch_sub(1) == 1)
        delete lookup;
}

// The name stops being under way, so that a later start finds the cache or asks again.
static void _kiv_net_lookup_unlist(kiv_net_lookup *lookup) {
    auto &pending = _kiv_net_lookups().pending;
    auto it = pending.find(lookup->name);
    if (it != pending.end() && it->second == lookup)
        pending.erase(it);
}

// The end of a lookup, threaded or not: logged, and a found address cached; the cached address or null.
static kiv_net_addr4 *_kiv_net_lookup_ended(const std::string &name, bool found, kiv_net_addr4 a, int err) {
    if (!found) {
        kiv_printf("gethostbyname(%s) == null; h_errno = %d\n", kiv_log_text(name).c_str(), err);
        return nullptr;
    }
    kiv_printf("kiv_gethostbyname('%s') cached\n", kiv_log_text(name).c_str());
    return &_kiv_net_lookups().cache.emplace(name, HostAddr(a)).first->second.value;
}

// --- public functions

// One rule on every system, the strict one of POSIX inet_pton (the readers on Windows also take signs, spaces or
// fewer parts): four decimal parts 0-255, no leading zeros, nothing around them.
bool kiv_net_parse4(const char *text, kiv_net_addr4 *out) {
    if (!text)
        return false;
    unsigned char b[4];
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && *p++ != '.')
            return false;
        if (*p < '0' || *p > '9')
            return false;
        int v = 0, digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (digits > 0 && v == 0)
                return false;
            v = v * 10 + (*p++ - '0');
            if (++digits > 3 || v > 255)
                return false;
        }
        b[i] = (unsigned char)v;
    }
    if (*p)
        return false;
    memcpy(out->bytes, b, 4);
    return true;
}

bool kiv_net_resolve4(const char *name, kiv_net_addr4 *out, int *err) {
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &res);
    if (err)
        *err = rc;
    if (rc != 0 || !res)
        return false;
    bool ok = false;
    for (addrinfo *a = res; a && !ok; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            const in_addr &found = ((const sockaddr_in *)a->ai_addr)->sin_addr;
            static_assert(sizeof(found) == sizeof(out->bytes), "an IPv4 address, in network order in both");
            memcpy(out->bytes, &found, sizeof(out->bytes));
            ok = true;
        }
    }
    freeaddrinfo(res);
    return ok;
}

kiv_net_addr4 *kiv_net_lookup_now(const char *name) {
    if (!name)
        return nullptr;
    auto &cache = _kiv_net_lookups().cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second.ok ? &it->second.value : nullptr;
    kiv_printf("gethostbyname ...\n");
    kiv_net_addr4 a{};
    int err = 0;
    bool found = kiv_net_resolve4(name, &a, &err);
    return _kiv_net_lookup_ended(name, found, a, err);
}

bool kiv_net_lookup_cached(const char *name, kiv_net_addr4 *out) {
    auto &cache = _kiv_net_lookups().cache;
    auto it = name ? cache.find(name) : cache.end();
    if (it == cache.end() || !it->second.ok)
        return false;
    *out = it->second.value;
    return true;
}

kiv_net_lookup *kiv_net_lookup_start(const char *name) {
    std::string key = name ? name : "";
    auto &pending = _kiv_net_lookups().pending;
    auto it = pending.find(key);
    if (it != pending.end()) {
        it->second->holds += 2;
        return it->second;
    }
    kiv_printf("gethostbyname ...\n");
    kiv_net_lookup *lookup = new kiv_net_lookup();
    lookup->name = key;
    if (!kiv_platform_thread_start(_kiv_net_lookup_run, lookup)) {
        kiv_printf("gethostbyname(%s): no thread for the lookup\n", kiv_log_text(key).c_str());
        delete lookup;
        return nullptr;
    }
    pending.emplace(key, lookup);
    return lookup;
}

long kiv_net_lookup_poll(kiv_net_lookup *lookup, kiv_net_addr4 *out, int *err) {
    int state = lookup->state.load(std::memory_order_acquire);
    if (state == 0)
        return KIV_NET_AGAIN;
    if (!lookup->seen) {
        lookup->seen = true;
        _kiv_net_lookup_unlist(lookup);
        _kiv_net_lookup_ended(lookup->name, state == 1, lookup->addr, lookup->err);
    }
    if (err)
        *err = lookup->err;
    if (state == 2)
        return KIV_NET_FAIL;
    *out = lookup->addr;
    return 0;
}

void kiv_net_lookup_forget(kiv_net_lookup *lookup) {
    if (!lookup)
        return;
    int before = lookup->holds.fetch_sub(2);
    if (before <= 3)
        _kiv_net_lookup_unlist(lookup); // the last waiter
    if (before == 2)
        delete lookup;
}
