// The platform rules that are the same on every system: the temporary names of saves and one-off files and the
// writes through them, making every folder of a path, and what a repeated stop request means, over the steps of
// kiv_platform-posix.cpp or kiv_platform-win32.cpp. Called by the driver.
#include "kiv_platform.h"
#include "kiv_platform_int.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kiv_printf.h"

// --- constants

// `timeout` sends its stop to the program and again to the program's process group: what comes within this time of
// the first request is the same request.
static const long long _KIV_PLATFORM_STOP_REPEAT_MS = 1000;
// A frame that does not come back to read a stop request within this long (a step stuck in a loop) cannot end the
// program the orderly way: it ends all the same, so that a wedged server can still be stopped the ordinary way.
static const long long _KIV_PLATFORM_STOP_WAIT_MS = 3000;

// --- state

// Set by a stop request (a signal handler, a console event's thread); read once per frame pass.
static std::atomic<int> _kiv_platform_stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be safe to set in a signal handler");
// When the first stop request came (kiv_platform_clock_ms, 0 before any).
static std::atomic<long long> _kiv_platform_stop_first_ms{0};
static_assert(std::atomic<long long>::is_always_lock_free, "the stop time must be safe to set in a signal handler");
// Whether the frame has read the stop request.
static std::atomic<bool> _kiv_platform_stop_taken{false};

// --- internal helpers

bool _kiv_platform_write_target_ok(const char *path, const void *data, size_t len) {
    if (!path || !*path || (len > 0 && !data)) {
        errno = EINVAL;
        return false;
    }
    KivFileKind k = kiv_platform_file_kind(path);
    if (k == KIV_FILE_DIR || k == KIV_FILE_OTHER) {
        errno = k == KIV_FILE_DIR ? EISDIR : EEXIST;
        return false;
    }
    return true;
}

// Both whole-file writes end this way. The rename comes while the file is still held, so no other writer of tmp
// can empty the finished file; on any failure the temporary file goes and the target is untouched.
static bool _kiv_platform_write_held(KivPlatformHeld held, const std::string &tmp, const char *path, const void *data,
                                     size_t len) {
    bool ok = _kiv_platform_held_write(held, data, len) && _kiv_platform_held_replace(tmp, path);
    int err = errno;
    if (!ok)
        kiv_platform_file_remove(tmp.c_str());
    _kiv_platform_held_close(held);
    if (!ok) {
        errno = err ? err : EIO;
        return false;
    }
    _kiv_platform_sync_dir(path);
    return true;
}

bool _kiv_platform_stop_note() {
    long long now = kiv_platform_clock_ms() | 1; // never 0, the "no request yet" mark
    long long first = 0;
    if (_kiv_platform_stop_first_ms.compare_exchange_strong(first, now)) {
        _kiv_platform_stop_flag.store(1);
        return true;
    }
    return now - first < _KIV_PLATFORM_STOP_REPEAT_MS;
}

// Watches, beside the frame loop, for a stop request the frame never reads.
static void _kiv_platform_stop_watch(void *) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long first = _kiv_platform_stop_first_ms.load();
        if (!first || _kiv_platform_stop_taken.load() || kiv_platform_clock_ms() - first < _KIV_PLATFORM_STOP_WAIT_MS)
            continue;
        kiv_printf("stop request not taken by the frame within %lld ms: ending now\n", _KIV_PLATFORM_STOP_WAIT_MS);
        std::_Exit(0);
    }
}

std::string _kiv_platform_url_escape(const std::string &url) {
    static const char *schemes[] = {"http://", "https://"};
    bool web = false;
    for (const char *s : schemes) {
        size_t n = strlen(s), i = 0;
        while (i < n && i < url.size() && tolower((unsigned char)url[i]) == s[i])
            i++;
        web = web || i == n;
    }
    if (!web)
        return url;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (c == ' ' || c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out;
}

// --- public functions

bool kiv_platform_file_regular(const char *path) {
    return kiv_platform_file_kind(path) == KIV_FILE_REGULAR;
}

bool kiv_platform_mkdir_p(const char *path) {
    if (!path || !*path)
        return false;
    std::string p(path);
    size_t root = _kiv_platform_root_len(p);
    while (p.size() > root && p.size() > 1 && kiv_platform_path_sep(p.back()))
        p.pop_back();
    for (size_t i = root + 1; i <= p.size(); i++) {
        if (i < p.size() && !kiv_platform_path_sep(p[i]))
            continue;
        if (!_kiv_platform_mkdir_one(p.substr(0, i)))
            return false;
    }
    return kiv_platform_file_kind(p.c_str()) == KIV_FILE_DIR;
}

bool kiv_platform_file_write_atomic(const char *path, const void *data, size_t len) {
    if (!_kiv_platform_write_target_ok(path, data, len))
        return false;
    std::string tmp = kiv_platform_tmp_name(path);
    KivPlatformHeld held = _kiv_platform_held_open(tmp, false);
    return held != KIV_PLATFORM_NOT_HELD && _kiv_platform_write_held(held, tmp, path, data, len);
}

// The one temporary file of a target: ".<name>.kivtmp" beside it. A save killed mid-write leaves at most this
// file, and the next save of the same name takes it over. Where that name would pass the file system's limit
// for one name, the name's 64-bit FNV-1a hash stands for it: still one temporary file per target, and still of
// the form that saves refuse as a target.
std::string kiv_platform_tmp_name(const std::string &path) {
    size_t b = _kiv_platform_base_at(path);
    std::string base = path.substr(b);
    if (_kiv_platform_name_units(base) + 8 <= _kiv_platform_name_max(path))
        return path.substr(0, b) + "." + base + ".kivtmp";
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : base)
        h = (h ^ c) * 1099511628211ULL;
    char hex[17];
    snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)h);
    return path.substr(0, b) + "." + hex + ".kivtmp";
}

bool kiv_platform_file_write_new(const char *path, const void *data, size_t len) {
    if (!_kiv_platform_write_target_ok(path, data, len))
        return false;
    static std::atomic<unsigned> serial{0};
    std::string p(path), dir = p.substr(0, _kiv_platform_base_at(p)), tmp;
    for (int tries = 0; tries < 100; tries++) {
        tmp = dir + ".kiv" + std::to_string(_kiv_platform_pid()) + "-" + std::to_string(serial++) + ".part";
        KivPlatformHeld held = _kiv_platform_held_open(tmp, true);
        if (held != KIV_PLATFORM_NOT_HELD)
            return _kiv_platform_write_held(held, tmp, path, data, len);
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void kiv_platform_stop_init() {
    _kiv_platform_sys_stop_init();
    static std::atomic<bool> watching{false};
    if (!watching.exchange(true) && !kiv_platform_thread_start(_kiv_platform_stop_watch, nullptr))
        kiv_printf("stop requests: no watch thread, a stuck frame cannot be stopped\n");
}

bool kiv_platform_stop_requested() {
    if (_kiv_platform_stop_flag.exchange(0) == 0)
        return false;
    _kiv_platform_stop_taken.store(true);
    return true;
}
