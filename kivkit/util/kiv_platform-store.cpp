// The store platform stand-in: off unless KIV_PLATFORM_DIR names a directory with user.json; then it keeps the
// user, remote storage, achievements and a call log there (see the header). Called only by the bridge.
#include "kiv_platform-store.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kiv_json.h"
#include "kiv_platform.h"
#include "kiv_printf.h"
#include "kiv_var.h"

// Bit the friend calls must find in their flags argument; without it the friend count is 0 and
// every friend index gives 0.
static const int _STORE_FRIEND_IMMEDIATE = 4;
// Longest remote name accepted, in bytes as strlen counts them.
static const size_t _STORE_NAME_MAX = 255;

// Everything read from user.json for one session. It exists only between a successful InitSafe and
// Shutdown, and all calls check for it first.
struct _StoreData {
    std::string dir;
    bool signed_in = true;
    uint64_t id = 0;
    std::string name;
    std::vector<uint64_t> friends;
    // fail_read and fail_write make remote reads and writes fail on purpose, so the game's error
    // paths can be exercised.
    bool overlay = true;
    bool fail_read = false;
    bool fail_write = false;
    // Achievement name to unlocked state; filled from achievements.json and by SetAchievement, and
    // written back whole by StoreStats.
    std::map<std::string, bool> achievements;
};

static _StoreData *_store = nullptr;
// Only its address matters: a non-null pointer that the accessor calls hand out while a user is
// signed in.
static int _store_handle = 0; // what the interface handles point at

// An id from user.json: a decimal or 0x-hex text, or a number that fits 64 bits.
static uint64_t _store_id(const var &v) {
    // strtoull with base 0 takes the base from the prefix. Text with anything after the digits, an
    // empty text or a leading '-' gives 0, since strtoull would otherwise wrap a negative value.
    if (v.__type__() == VAR_STRING) {
        std::string s = v.__str__();
        char *end = nullptr;
        unsigned long long n = strtoull(s.c_str(), &end, 0);
        return (end && !*end && !s.empty() && s[0] != '-') ? (uint64_t)n : 0;
    }
    // A fraction is cut off (42.9 gives 42); negative, infinite or NaN values and anything at or
    // above 2^64 give 0.
    double d = v.__num__();
    return (std::isfinite(d) && d >= 0 && d < 18446744073709551615.0) ? (uint64_t)d : 0;
}

static bool _store_flag(var &user, const char *key, bool def) {
    // A key that is present wins even when its value is falsy; the default covers only a missing
    // key.
    return user.__has__(var(key)) ? user[key].__bool__() : def;
}

// One line per call; control bytes in the game's texts become '?' so a text cannot forge further lines.
static void _store_log(const std::string &line) {
    if (!_store)
        return;
    std::string clean = line;
    for (char &c : clean)
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = '?';
    std::string path = _store->dir + "/calls.log";
    // Opened per call in append mode, so each line lands at the end even across sessions, and a
    // missing log never stops the call it records.
    FILE *f = kiv_platform_fopen(path.c_str(), "ab");
    if (!f)
        return;
    fprintf(f, "%s\n", clean.c_str());
    fclose(f);
}

// Remote names stay inside remote/: no absolute names, no "..", no empty parts.
static bool _store_remote_path(const char *name, std::string *out) {
    if (!_store || !name || !*name || name[0] == '/' || strlen(name) > _STORE_NAME_MAX || strchr(name, '\\'))
        return false;
    std::string n(name);
    size_t start = 0;
    // The test uses <= so that a trailing slash yields one more empty part and is refused. For
    // example, "saves/a.sav" passes, while "a/", "a//b" and "./x" are refused.
    while (start <= n.size()) {
        size_t slash = n.find('/', start);
        std::string part = n.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    *out = _store->dir + "/remote/" + n;
    return true;
}

static bool _store_user_ok() {
    return _store && _store->signed_in;
}

int InitSafe() {
    // Frees any earlier session first, so calling InitSafe again rereads user.json from scratch.
    Shutdown();
    std::string dir = kiv_platform_env(KIV_PLATFORM_DIR_ENV);
    if (dir.empty())
        return 0;
    std::string text;
    {
        std::string path = dir + "/user.json";
        FILE *f = kiv_platform_fopen(path.c_str(), "rb");
        if (!f) {
            kiv_printf("platform store: no %s\n", path.c_str());
            return 0;
        }
        char buf[4096];
        size_t n;
        // Stops appending once about 1 MiB has been read; any later bytes are never read.
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && text.size() < (1u << 20))
            text.append(buf, n);
        fclose(f);
    }
    var user = json_decode(text);
    if (user.__type__() != VAR_DICT) {
        kiv_printf("platform store: user.json is not a JSON object\n");
        return 0;
    }
    _store = new _StoreData();
    _store->dir = dir;
    // The key is "no_user", so the stored flag is its inverse; a missing key means signed in.
    _store->signed_in = !_store_flag(user, "no_user", false);
    _store->id = _store_id(user["id"]);
    _store->name = user["name"].__str__();
    _store->overlay = _store_flag(user, "overlay", true);
    _store->fail_read = _store_flag(user, "fail_read", false);
    _store->fail_write = _store_flag(user, "fail_write", false);
    var friends = user["friends"];
    if (friends.__type__() == VAR_LIST) {
        for (int i = 0; i < friends.__len__(); i++)
            _store->friends.push_back(_store_id(friends[i]));
    }
    return 1;
}

void Shutdown() {
    delete _store;
    _store = nullptr;
}

void RunCallbacks() {}

void *SteamUser() {
    return _store_user_ok() ? &_store_handle : nullptr;
}

void *SteamFriends() {
    return _store_user_ok() ? &_store_handle : nullptr;
}

uint64_t ISteamUser_GetSteamID() {
    return _store_user_ok() ? _store->id : 0;
}

const char *ISteamFriends_GetPersonaName() {
    return _store_user_ok() ? _store->name.c_str() : "";
}

int ISteamFriends_GetFriendCount(int flags) {
    if (!_store_user_ok() || !(flags & _STORE_FRIEND_IMMEDIATE))
        return 0;
    return (int)_store->friends.size();
}

uint64_t ISteamFriends_GetFriendByIndex(int index, int flags) {
    // GetFriendCount also checks the signed-in state and the flag bit, so it is 0 without a store
    // and this returns 0 before _store is touched.
    if (index < 0 || index >= ISteamFriends_GetFriendCount(flags))
        return 0;
    return _store->friends[(size_t)index];
}

void ISteamFriends_ActivateGameOverlay(const char *dialog) {
    _store_log(std::string("overlay ") + (dialog ? dialog : ""));
}

void ISteamFriends_ActivateGameOverlayToStore(uint32_t appid, int flag) {
    char buf[64];
    snprintf(buf, sizeof(buf), "store %" PRIu32 " %d", appid, flag);
    _store_log(buf);
}

void ISteamFriends_ActivateGameOverlayToWebPage(const char *url) {
    _store_log(std::string("webpage ") + (url ? url : ""));
}

bool ISteamUtils_IsOverlayEnabled() {
    return _store_user_ok() && _store->overlay;
}

void ISteamScreenshots_TriggerScreenshot() {
    _store_log("screenshot");
}

bool ISteamUserStats_RequestCurrentStats() {
    if (!_store_user_ok())
        return false;
    std::string path = _store->dir + "/achievements.json";
    FILE *f = kiv_platform_fopen(path.c_str(), "rb");
    // A missing file is not a failure: the call succeeds with the achievements it already holds.
    if (!f)
        return true;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && text.size() < (1u << 20))
        text.append(buf, n);
    fclose(f);
    var kept = json_decode(text);
    var k, v;
    if (kept.__type__() == VAR_DICT) {
        var it(kept.__iter__());
        while (it.__pair__(k, v))
            _store->achievements[k.__str__()] = v.__bool__();
    }
    return true;
}

bool ISteamUserStats_SetAchievement(const char *name) {
    if (!_store_user_ok() || !name || !*name)
        return false;
    _store->achievements[name] = true;
    return true;
}

bool ISteamUserStats_ResetAllStats(bool achievements_too) {
    if (!_store_user_ok())
        return false;
    if (achievements_too)
        _store->achievements.clear();
    return true;
}

bool ISteamUserStats_StoreStats() {
    if (!_store_user_ok())
        return false;
    var all = var_dict();
    for (auto &a : _store->achievements)
        all[a.first] = var(a.second);
    std::string text = json_encode(all);
    // The log line is written before the save, so it appears even when the write fails.
    _store_log("store_stats " + text);
    return kiv_platform_file_write_atomic((_store->dir + "/achievements.json").c_str(), text.data(), text.size());
}

bool ISteamRemoteStorage_FileExists(const char *name) {
    std::string path;
    return _store_user_ok() && _store_remote_path(name, &path) && kiv_platform_file_regular(path.c_str());
}

int32_t ISteamRemoteStorage_GetFileSize(const char *name) {
    std::string path;
    long long size = 0;
    if (!_store_user_ok() || !_store_remote_path(name, &path) || !kiv_platform_file_stat(path.c_str(), &size, nullptr))
        return 0;
    // A size too big for the 32-bit result reads as 0, the same as a missing file.
    return size > INT32_MAX ? 0 : (int32_t)size;
}

int32_t ISteamRemoteStorage_FileRead(const char *name, void *data, int32_t len) {
    std::string path;
    if (!_store_user_ok() || _store->fail_read || !data || len <= 0 || !_store_remote_path(name, &path))
        return 0;
    FILE *f = kiv_platform_fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    size_t n = fread(data, 1, (size_t)len, f);
    fclose(f);
    // Reads at most len bytes; a longer file is cut short without any error.
    return (int32_t)n;
}

bool ISteamRemoteStorage_FileWrite(const char *name, const void *data, int32_t len) {
    std::string path;
    if (!_store_user_ok() || _store->fail_write || len < 0 || (len > 0 && !data) || !_store_remote_path(name, &path))
        return false;
    size_t slash = path.rfind('/');
    // The path always holds "/remote/", so slash is found. Creating the parent directories lets a
    // name like "saves/a.sav" be written on first use.
    if (!kiv_platform_mkdir_p(path.substr(0, slash).c_str()))
        return false;
    // A len of 0 with null data is accepted and leaves an empty file.
    return kiv_platform_file_write_atomic(path.c_str(), data, (size_t)len);
}
