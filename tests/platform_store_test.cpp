// The platform bridge, the social session, the cloud store and the social and store extensions, driven through
// the store-platform stand-in: down by default, and signed in from a directory with user.json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "ext_header.h"
#include "kiv_driver.h"
#include "kiv_event.h"
#include "kiv_platform-store.h"
#include "kiv_social.h"

namespace {

// on_event fills this list. Each entry names the uuid that the session reported while the event
// was handled, so a logout still shows the departing user.
std::vector<std::string> events; // "login <uuid>" / "logout <uuid>" as the session stood during the event

void on_event(Event e) {
    events.push_back((e.type == EVT_LOGIN ? "login " : "logout ") + social_user_uuid());
}

// Reads a whole file in binary, taking the path as UTF-8. A file that cannot be opened reads as an
// empty string.
std::string slurp(const std::string &path) {
    std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The stand-in's folder, a fresh one under /tmp or a folder named sub in it; names are UTF-8.
struct StoreDir {
    std::string base, dir;
    explicit StoreDir(const std::string &user, const std::string &sub = "") {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kiv_store_XXXXXX";
        base = mkdtemp(tmpl);
        dir = sub.empty() ? base : base + "/" + sub;
        std::filesystem::create_directories(std::filesystem::u8path(dir));
        std::ofstream(std::filesystem::u8path(dir + "/user.json")) << user;
        setenv(KIV_PLATFORM_DIR_ENV, dir.c_str(), 1);
        driver_init(0);
        events.clear();
        social_set_event_handler(on_event);
    }
    // Social and driver are shut down before the variable is dropped and the folder deleted. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~StoreDir() {
        social_deinit();
        driver_deinit();
        unsetenv(KIV_PLATFORM_DIR_ENV);
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(base), ec);
    }
    std::string calls() { return slurp(dir + "/calls.log"); }
};

TEST(PlatformStore, DownFallsBack) {
    StoreDir d("{}");
    unsetenv(KIV_PLATFORM_DIR_ENV);
    Game game;
    // With no user signed in, the uuid comes back as an empty JSON string, and no login event is
    // raised (checked at the end).
    EXPECT_EQ("\"\"", ext_do_call(game, "social:uuid", ""));
    EXPECT_EQ("null", ext_do_call(game, "store:products", "")) << "none before the first store:init";
    EXPECT_TRUE(!driver_steam_is_init() && !*driver_steam_get_uid() && social_friends_get().empty() &&
                !social_achievements_show());
    // Each of the three calls returns -1 while the platform is down, giving -3.
    EXPECT_EQ(-3, driver_steam_open_overlay("Friends") + driver_steam_open_overlay_to_store(480) +
                      driver_open_url_steam("http://127.0.0.1/"));
    // The comma operator runs store:init first. With the platform down, the product list still
    // comes back empty.
    EXPECT_EQ("[]", (ext_do_call(game, "store:init", "[{\"id\":1}]"), ext_do_call(game, "store:products", "")));
    EXPECT_TRUE(events.empty());
}

TEST(PlatformStore, SignedInUserFriendsStatsAndOverlay) {
    std::string longname(300, 'n');
    // user.json gives the id as hex text, a 300-byte name, and friends as hex text, as the largest
    // 64-bit decimal and as a bare number.
    StoreDir d("{\"id\":\"0xff\",\"name\":\"" + longname + "\",\"friends\":[\"0x10\",\"18446744073709551615\",3]}");
    Game game;
    // Ids print as "s:" followed by 16 hex digits: 0xff becomes s:00000000000000ff, and
    // 18446744073709551615 becomes s:ffffffffffffffff.
    EXPECT_EQ("\"s:00000000000000ff\"", ext_do_call(game, "social:uuid", ""));
    EXPECT_EQ(std::vector<std::string>{"login s:00000000000000ff"}, events);
    // Names are cut to 255 bytes.
    EXPECT_EQ(longname.substr(0, 255), social_user_name());
    EXPECT_EQ((std::vector<std::string>{"s:0000000000000010", "s:ffffffffffffffff", "s:0000000000000003"}),
              social_friends_get());

    // A and B are set before the two pumps, and the expected log holds a single store_stats line
    // for them. C, set after the last pump, gets its own line at shutdown.
    social_achievement_set("A", 1);
    social_achievement_set("B", 1);
    social_loop();
    social_loop();
    social_achievement_set("C", 1); // after the last pump: stored at shutdown
    // This logs "overlay Achievements". The dialog overlay below logs "overlay Friends", while the
    // web one with "Stats" leaves no line.
    EXPECT_TRUE(social_achievements_show());
    ext_do_call(game, "steam:overlay", "{\"type\":\"dialog\",\"value\":\"Friends\"}");
    ext_do_call(game, "steam:overlay", "{\"type\":\"web\",\"value\":\"Stats\"}");
    ext_do_call(game, "store:init", "[{\"id\":7,\"t\":\"a\"},{\"t\":\"b\"}]");
    // A product without an id comes back with id null and its other fields kept.
    EXPECT_EQ("[{\"id\":7,\"t\":\"a\"},{\"id\":null,\"t\":\"b\"}]", ext_do_call(game, "store:products", ""));
    // Each argument becomes a "store" line: 480.9 gives 480, text gives 0, 1e300 gives 2147483647
    // and -1e300 gives 2147483648.
    for (const char *arg : {"480.9", "\"abc\"", "1e300", "-1e300"})
        ext_do_call(game, "store:buy", arg);
    // The newline in the link reaches the log as '?', so the webpage entry stays on one line.
    EXPECT_EQ(0, driver_open_url_steam("http://127.0.0.1/x\nfake"));
    driver_steam_trigger_screenshot();
    // Shutdown raises the logout while the uuid is still set, takes the platform down and stores
    // C.
    social_deinit();
    EXPECT_FALSE(driver_steam_is_init()) << "down after shutdown";
    EXPECT_EQ(std::vector<std::string>({"login s:00000000000000ff", "logout s:00000000000000ff"}), events);
    EXPECT_EQ("store_stats {\"A\":true,\"B\":true}\noverlay Achievements\noverlay Friends\nstore 480 2\nstore 0 2\n"
              "store 2147483647 2\nstore 2147483648 2\nwebpage http://127.0.0.1/x?fake\nscreenshot\n"
              "store_stats {\"A\":true,\"B\":true,\"C\":true}\n",
              d.calls());
}

TEST(PlatformStore, RemoteStorageAndFailureSwitches) {
    // With overlay false the user still signs in, but the overlay calls are refused.
    StoreDir d("{\"id\":1,\"name\":\"x\",\"overlay\":false}");
    social_init();
    ASSERT_TRUE(driver_steam_is_init());
    // Saves land under remote/ in the folder, keeping their relative path.
    driver_cloud_save("dir/save.json", "hello", 5);
    EXPECT_EQ("hello", slurp(d.dir + "/remote/dir/save.json"));
    EXPECT_EQ("hello", driver_cloud_load("dir/save.json"));
    // An absolute path, paths that climb out with "..", and an empty name are all refused. access
    // returns nonzero for a missing file, so the && holds only if none of them was created.
    for (const char *bad : {"/tmp/abs.json", "../up.json", "a/../../b", ""})
        driver_cloud_save(bad, "x", 1);
    EXPECT_TRUE(access("/tmp/abs.json", F_OK) && access((d.dir + "/up.json").c_str(), F_OK) &&
                access((d.dir + "/b").c_str(), F_OK));
    // Both calls return -1 with the overlay off.
    EXPECT_EQ(-2, driver_steam_open_overlay("Friends") + driver_open_url_steam("http://127.0.0.1/")) << "overlay off";
    // Nothing reaches the call log: both overlay calls were refused and no stats were set.
    EXPECT_EQ("", d.calls());

    // A failing read zeroes the buffer; a failing write keeps the old file.
    std::ofstream(d.dir + "/user.json") << "{\"id\":1,\"name\":\"x\",\"fail_read\":true,\"fail_write\":true}";
    social_deinit();
    social_init();
    // The non-zero starting bytes make the zeroing visible.
    char buf[4] = {1, 2, 3, 4};
    // The failed read reports 0 bytes.
    EXPECT_EQ(0, driver_cloud_load("dir/save.json", buf, 4));
    EXPECT_EQ(std::string(4, '\0'), std::string(buf, 4));
    driver_cloud_save("dir/save.json", "bye", 3);
    EXPECT_EQ("hello", slurp(d.dir + "/remote/dir/save.json"));
}

// The folder may have any name the file system takes: on Windows a name outside the ANSI code page too.
TEST(PlatformStore, FolderOfAnyName) {
    // One plain ASCII name and one non-ASCII UTF-8 name.
    for (const char *sub : {"plain", "s\xc3\xa4ve-\xe6\x97\xa5\xe6\x9c\xac"}) {
        StoreDir d("{\"id\":1,\"name\":\"x\"}", sub);
        social_init();
        ASSERT_TRUE(driver_steam_is_init()) << sub << ": user.json not read";
        driver_cloud_save("dir/save.json", "hello", 5);
        EXPECT_EQ("hello", slurp(d.dir + "/remote/dir/save.json")) << sub;
        EXPECT_EQ("hello", driver_cloud_load("dir/save.json")) << sub;
        // A is stored at shutdown. The restart after it adds no second store_stats line, and the
        // stats also persist in achievements.json.
        social_achievement_set("A", 1);
        social_deinit();
        social_init();
        EXPECT_EQ("store_stats {\"A\":true}\n", d.calls()) << sub << ": the call log";
        EXPECT_EQ("{\"A\":true}", slurp(d.dir + "/achievements.json")) << sub;
    }
}

TEST(PlatformStore, SessionLoginRules) {
    StoreDir d("{\"no_user\":true}");
    social_init();
    EXPECT_FALSE(driver_steam_is_init()) << "no user signed in";
    social_login("s", "1", "a");
    social_login("s", "1", "other name"); // same uuid: nothing
    // A different uuid first logs the current user out, then logs the new one in.
    social_login("s", "2", "b");
    social_login("s", std::string(254, '9').c_str(), "c"); // uuid of 256 bytes: refused
    // A null name ends the session: the last event is the logout of s:2, and the uuid is empty
    // afterwards.
    social_login("s", "2", nullptr);
    EXPECT_EQ(std::vector<std::string>({"login s:1", "logout s:1", "login s:2", "logout s:2"}), events);
    EXPECT_EQ("", social_user_uuid());
}

} // namespace
