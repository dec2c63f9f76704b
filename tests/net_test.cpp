// Script networking against peers of our own built on the system's libenet, on loopback: ids, flags and
// channels as the peer sees them, exact payloads, refusals, kick, close, a taken port, failed connects, and the
// argument checks of the Lua globals. The client side against a second engine: headless/test_net.py.
#include <gtest/gtest.h>

#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "enet_craft.h"
#include "ext_net.h"
#include "ext_net_guard.h"
#include "kiv_platform-net.h"
#include "kiv_web.h"
#include "mods_testutil.h"
#include "resolver_testutil.h"
#include "stdout_testutil.h"

namespace {

// A free UDP port on loopback (another suite may take it meanwhile; the window is tiny).
int free_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    bind(fd, (sockaddr *)&a, sizeof(a));
    getsockname(fd, (sockaddr *)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
}

// Reads the range coder but sends plainly: a peer that can send what a compressing host must not (empty packets).
size_t plain_compress(void *, const ENetBuffer *, size_t, size_t, enet_uint8 *, size_t) {
    return 0;
}

struct Raw {
    ENetHost *h;
    ENetPeer *peer = nullptr;
    std::vector<ENetEvent> events;
    // From loopback address `from` (127.0.0.1 when null) with room for `peers` connections.
    Raw(int bind_port, bool compress, const char *from = nullptr, size_t peers = 4) {
        ENetAddress a{ENET_HOST_ANY, (enet_uint16)bind_port};
        if (from)
            enet_address_set_host(&a, from);
        h = enet_host_create(bind_port || from ? &a : nullptr, peers, 16, 0, 0);
        if (h && compress) {
            enet_host_compress_with_range_coder(h);
        } else if (h) {
            ENetCompressor c{enet_range_coder_create(), plain_compress, enet_range_coder_decompress,
                             enet_range_coder_destroy};
            enet_host_compress(h, &c);
        }
    }
    ~Raw() {
        for (ENetEvent &e : events)
            if (e.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(e.packet);
        if (h)
            enet_host_destroy(h);
    }
    void connect(int port, unsigned data) {
        ENetAddress a;
        enet_address_set_host(&a, "127.0.0.1");
        a.port = (enet_uint16)port;
        peer = enet_host_connect(h, &a, 16, data);
    }
    void service() {
        ENetEvent e;
        while (enet_host_service(h, &e, 0) > 0)
            events.push_back(e);
    }
    int count(ENetEventType t) const {
        int n = 0;
        for (const ENetEvent &e : events)
            n += e.type == t;
        return n;
    }
};

// Services the raw peers and the engine until done() holds or the time runs out; engine events are collected.
bool pump(std::vector<Raw *> raws, std::vector<NetEvent> &got, const std::function<bool()> &done, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        for (Raw *r : raws)
            r->service();
        NetEvent e;
        while (net_poll(&e))
            got.push_back(e);
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string show(const std::vector<NetEvent> &got) {
    std::string s;
    for (const NetEvent &e : got)
        s += e.type + " " + std::to_string(e.cid) + " [" + e.value + "]\n";
    return s;
}

TEST(Net, ServerAgainstRawPeers) {
    modstest::ModsRig rig; // a real Lua state: its net_* globals drive the same state
    int port = free_port();
    net_host(port);
    ASSERT_TRUE(net_is_open());
    Raw a(0, true), b(0, true), c(0, false), wrong(0, true);
    std::vector<Raw *> all = {&a, &b, &c, &wrong};
    std::vector<NetEvent> got;
    a.connect(port, 1);
    ASSERT_TRUE(pump(all, got, [&] { return got.size() == 1; }));
    b.connect(port, 0);
    ASSERT_TRUE(pump(all, got, [&] { return got.size() == 2; }));
    c.connect(port, 1);
    wrong.connect(port, 7);
    ASSERT_TRUE(pump(all, got, [&] { return got.size() == 3 && wrong.count(ENET_EVENT_TYPE_DISCONNECT) == 1; }))
        << show(got);
    EXPECT_EQ("connect 1 []\nconnect 2 []\nconnect 3 []\n", show(got)) << "the wrong version is never reported";

    struct Row {
        const char *name;
        std::string lua;
        Raw *to;
        std::string bytes;
        enet_uint8 channel;
        enet_uint32 flags;
    } rows[] = {
        {"reliable with NUL bytes", "net_send(1, 'a\\0b')", &a, std::string("a\0b", 3), 0, ENET_PACKET_FLAG_RELIABLE},
        {"unreliable, channel 259 is 3", "net_send(2, 'xy', 0, 259)", &b, "xy", 3, 0},
        {"unsequenced", "net_send(3, 'u', -1, 1)", &c, "u", 1, ENET_PACKET_FLAG_UNSEQUENCED},
        {"nil id broadcasts", "net_send(nil, 'all')", &c, "all", 0, ENET_PACKET_FLAG_RELIABLE},
    };
    for (const Row &row : rows) {
        size_t before = row.to->events.size();
        ASSERT_EQ("nil", rig.eval(row.lua + " return nil")) << row.name;
        net_flush();
        ASSERT_TRUE(pump(all, got, [&] { return row.to->events.size() > before; })) << row.name;
        const ENetEvent &e = row.to->events.back();
        ASSERT_EQ(ENET_EVENT_TYPE_RECEIVE, e.type) << row.name;
        EXPECT_EQ(row.bytes, std::string((const char *)e.packet->data, e.packet->dataLength)) << row.name;
        EXPECT_EQ(row.channel, e.channelID) << row.name;
        EXPECT_EQ(row.flags, e.packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED)) << row.name;
    }
    EXPECT_EQ(2, a.count(ENET_EVENT_TYPE_RECEIVE)) << "the broadcast reached every peer";

    // Sends that must change nothing: unknown id, empty text (the range coder would crash), channel 16.
    stdouttest::StdoutCapture cap;
    rig.eval("net_send(99, 'x') net_send(1, '') net_send(1, 'x', 1, 16) net_kick(99) return nil");
    EXPECT_NE(std::string::npos, cap.text().find("net_send: empty message not sent")) << cap.text();

    // What peers send arrives exactly, an empty message included (from a peer without the range coder).
    enet_peer_send(a.peer, 2, enet_packet_create("p\0q", 3, ENET_PACKET_FLAG_RELIABLE));
    enet_peer_send(c.peer, 0, enet_packet_create(nullptr, 0, ENET_PACKET_FLAG_RELIABLE));
    got.clear();
    ASSERT_TRUE(pump(all, got, [&] { return got.size() == 2; })) << show(got);
    EXPECT_EQ(std::string("message 1 [p\0q]\nmessage 3 []\n", 29), show(got));

    // Kick, a disconnect with a foreign version, then close with one peer left.
    got.clear();
    net_kick(2);
    enet_peer_disconnect(c.peer, 5);
    ASSERT_TRUE(pump(all, got, [&] { return got.size() == 2; })) << show(got);
    EXPECT_EQ(1, b.count(ENET_EVENT_TYPE_DISCONNECT));
    EXPECT_NE(std::string::npos, show(got).find("disconnect 2 []")) << show(got);
    EXPECT_NE(std::string::npos, show(got).find("disconnect 3 [version]")) << show(got);
    std::thread peer_side([&] {
        for (int i = 0; i < 400 && !a.count(ENET_EVENT_TYPE_DISCONNECT); i++) {
            a.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    net_close();
    auto spent = std::chrono::steady_clock::now() - t0;
    peer_side.join();
    EXPECT_LT(spent, std::chrono::milliseconds(NET_CLOSE_BUDGET_MS + 100));
    EXPECT_EQ(1, a.count(ENET_EVENT_TYPE_DISCONNECT)) << "the peer saw its disconnect";
    EXPECT_FALSE(net_is_open());

    // A restart of the mod counts ids from 1 again; after 65535 the count wraps past ids still in use.
    modstest::ModsRig again;
    net_host(port);
    Raw d(0, true), e(0, true);
    d.connect(port, 1);
    got.clear();
    ASSERT_TRUE(pump({&d}, got, [&] { return got.size() == 1; }));
    net_set_last_id(65535);
    e.connect(port, 1);
    ASSERT_TRUE(pump({&d, &e}, got, [&] { return got.size() == 2; }));
    EXPECT_EQ("connect 1 []\nconnect 2 []\n", show(got));
    Raw holder(free_port(), false);
    ASSERT_TRUE(holder.h);
    stdouttest::StdoutCapture cap2;
    net_host(holder.h->address.port);
    EXPECT_NE(std::string::npos, cap2.text().find("An error occurred while trying to create an ENet server host. (1)"));
    EXPECT_FALSE(net_is_open());
    EXPECT_FALSE(net_poll(&got[0]));
}

// Failed connects: a name that does not resolve says so; a silent port fails after ENet's own timeout (about
// 30 s, so this test runs apart from the others).
TEST(Net, FailedConnects) {
    modstest::ModsRig rig;
    for (auto row : {std::make_pair("no.such.host.invalid", "host not found"), std::make_pair("", "host not found"),
                     std::make_pair("127.0.0.1", "timeout")}) {
        std::vector<NetEvent> got;
        net_open(row.first, free_port());
        ASSERT_TRUE(pump(
            {}, got, [&] { return !got.empty(); }, 45000))
            << row.first;
        EXPECT_EQ(std::string("disconnect 0 [") + row.second + "]\n", show(got)) << row.first;
    }
}

// A server's name is looked up beside the frame: a known name connects once it is found, and a resolver that
// never answers holds up no poll and no close. The second part runs in a child, alone in its namespaces.
TEST(Net, LookupBesideTheFrame) {
    {
        Raw server(free_port(), true);
        ASSERT_TRUE(server.h);
        modstest::ModsRig rig;
        std::vector<NetEvent> got;
        net_open("localhost", server.h->address.port);
        ASSERT_TRUE(pump({&server}, got, [&] { return !got.empty(); }));
        EXPECT_EQ("connect 1 []\n", show(got));
    }
    int r = with_silent_resolver([] {
        modstest::ModsRig rig;
        auto t0 = std::chrono::steady_clock::now();
        net_open("hang.example.test", 7777);
        NetEvent e;
        int got = 0;
        for (int i = 0; i < 50; i++)
            got += net_poll(&e);
        net_close();
        long ms =
            (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        fprintf(stderr, "%d events, %ld ms for 50 polls and the close\n", got, ms);
        return got == 0 && ms < 200;
    });
    if (r == 77)
        GTEST_SKIP() << "no private namespace can be made here";
    EXPECT_EQ(0, r) << "expected no event and every poll and the close at once (see above)";
}

// A found name is looked up once per process, whoever asks: the client's own lookup logs the lookup's lines and
// fills the cache that the next client and the web client answer from at once.
TEST(Net, FoundNamesAreShared) {
    Raw server(free_port(), true);
    ASSERT_TRUE(server.h);
    modstest::ModsRig rig;
    struct Row {
        const char *name;
        std::function<bool()> ask;
        size_t lookups;
    };
    auto connects = [&] {
        std::vector<NetEvent> got;
        net_open("localhost", server.h->address.port);
        return pump({&server}, got, [&] { return !got.empty(); }) && got[0].type == "connect";
    };
    auto web = [] {
        kiv_web *page = kiv_web_create("localhost", 1, "/", nullptr, 0, 30);
        bool open = page->state == 1 && page->sockfd >= 0;
        kiv_web_destroy(page);
        return open;
    };
    // An earlier case of the same run may have found the name already.
    kiv_net_addr4 known;
    size_t first = kiv_net_lookup_cached("localhost", &known) ? 0 : 1;
    for (const Row &row :
         {Row{"the first client looks the name up", connects, first},
          Row{"the next client finds it cached", connects, 0}, Row{"the web client finds it cached", web, 0}}) {
        stdouttest::StdoutCapture cap;
        EXPECT_TRUE(row.ask()) << row.name;
        std::string log = cap.text();
        size_t lookups = 0, cached = 0;
        for (size_t p = 0; (p = log.find("gethostbyname ...\n", p)) != std::string::npos; p++)
            lookups++;
        for (size_t p = 0; (p = log.find("kiv_gethostbyname('localhost') cached\n", p)) != std::string::npos; p++)
            cached++;
        EXPECT_EQ(row.lookups, lookups) << row.name << ", log:\n" << log;
        EXPECT_EQ(row.lookups, cached) << row.name << ", log:\n" << log;
    }
}

// The network client and the web client waiting on the same name share one lookup, and either may let go of it
// while the resolver never answers, in any order, without waiting. Runs in a child, alone in its namespaces.
TEST(Net, LookupSharedWithTheWebClient) {
    for (bool net_first : {true, false}) {
        int r = with_silent_resolver([net_first] {
            modstest::ModsRig rig;
            auto t0 = std::chrono::steady_clock::now();
            auto lookups = [](stdouttest::StdoutCapture &cap) {
                std::string log = cap.text();
                size_t n = 0;
                for (size_t p = 0; (p = log.find("gethostbyname ...\n", p)) != std::string::npos; p++)
                    n++;
                return n;
            };
            stdouttest::StdoutCapture at_open;
            net_open("hang.example.test", 7777);
            size_t by_net = lookups(at_open);
            stdouttest::StdoutCapture after;
            kiv_web *page = kiv_web_create("hang.example.test", 80, "/", nullptr, 0, 30);
            NetEvent e;
            int got = 0;
            for (int i = 0; i < 20; i++)
                got += net_poll(&e) + kiv_web_poll(page);
            if (net_first)
                net_close();
            kiv_web_destroy(page);
            net_close();
            long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                          .count();
            size_t by_web = lookups(after);
            fprintf(stderr, "%d events or ends, %ld ms, lookups started: %zu by net_open, %zu by the web client\n", got,
                    ms, by_net, by_web);
            return got == 0 && ms < 200 && by_net == 1 && by_web == 0;
        });
        if (r == 77)
            GTEST_SKIP() << "no private namespace can be made here";
        EXPECT_EQ(0, r) << (net_first ? "network client first" : "web client first")
                        << ": expected one lookup, started by net_open, nothing over, every let-go at once (see above)";
    }
}

// A host on a free port, with the address crafted datagrams are sent to.
struct Hosted {
    modstest::ModsRig rig;
    int port = free_port();
    ENetAddress to{};
    std::vector<NetEvent> got;
    Hosted() {
        net_host(port);
        enet_address_set_host(&to, "127.0.0.1");
        to.port = (enet_uint16)port;
    }
    ~Hosted() { net_close(); }
    // Connects and says hello, as a player does (a connection that never speaks may give way); got: the connect.
    bool join(Raw &r, std::vector<Raw *> all) {
        got.clear();
        r.connect(port, 1);
        bool ok = pump(all, got, [&] {
            if (got.size() == 1 && r.peer->state == ENET_PEER_STATE_CONNECTED)
                enet_peer_send(r.peer, 0, enet_packet_create("hello", 5, ENET_PACKET_FLAG_RELIABLE));
            return got.size() >= 2;
        });
        got.resize(std::min<size_t>(got.size(), 1));
        return ok;
    }
    bool until(int ms, std::vector<Raw *> raws, const std::function<bool()> &done) { return pump(raws, got, done, ms); }
    void idle(std::vector<Raw *> raws, int ms) {
        until(ms, raws, [] { return false; });
    }
    bool alive(Raw &r) {
        enet_peer_send(r.peer, 0, enet_packet_create("alive", 5, ENET_PACKET_FLAG_RELIABLE));
        got.clear();
        return pump({&r}, got, [&] { return !got.empty(); }) && show(got) == "message 1 [alive]\n";
    }
};

// Messages at the size limit and one byte over, both ways: over it nothing arrives, the rest of the traffic does.
TEST(Net, MessageSizeLimit) {
    Hosted t;
    Raw peer(0, true);
    ASSERT_TRUE(t.join(peer, {&peer}));
    std::string at(NET_MAX_PACKET, 'a'), over(NET_MAX_PACKET + 1, 'o');
    enet_peer_send(peer.peer, 2, enet_packet_create(at.data(), at.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_peer_send(peer.peer, 0, enet_packet_create("after", 5, ENET_PACKET_FLAG_RELIABLE));
    t.got.clear();
    ASSERT_TRUE(t.until(10000, {&peer}, [&] { return t.got.size() >= 2; })) << show(t.got).substr(0, 200);
    std::vector<size_t> sizes = {t.got[0].value.size(), t.got[1].value.size()};
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ((std::vector<size_t>{5, NET_MAX_PACKET}), sizes);
    // Its fragments are refused and never acknowledged (the sender's window then holds back what follows).
    enet_peer_send(peer.peer, 1, enet_packet_create(over.data(), over.size(), ENET_PACKET_FLAG_RELIABLE));
    t.idle({&peer}, 1000);
    EXPECT_EQ(2u, t.got.size()) << "the message over the limit never arrives";

    stdouttest::StdoutCapture cap;
    t.rig.eval("net_send(1, string.rep('x', " + std::to_string(NET_MAX_PACKET + 1) + ")) net_send(1, string.rep('y', " +
               std::to_string(NET_MAX_PACKET) + ")) return nil");
    EXPECT_NE(std::string::npos, cap.text().find("net_send: message of 1048577 bytes not sent, over the limit of "
                                                 "1048576"))
        << cap.text();
    net_flush();
    ASSERT_TRUE(t.until(10000, {&peer}, [&] { return peer.count(ENET_EVENT_TYPE_RECEIVE) >= 1; }));
    t.idle({&peer}, 300);
    ASSERT_EQ(1, peer.count(ENET_EVENT_TYPE_RECEIVE));
    EXPECT_EQ(NET_MAX_PACKET, peer.events.back().packet->dataLength);
}

// Peers that make the host hold more than a peer may: each is disconnected with one log line (the script sees an
// ordinary disconnect), while an honest peer next to it stays and still gets through.
TEST(Net, PeerQueueLimit) {
    Hosted t;
    struct Row {
        const char *name;
        int datagrams, commands;
        std::function<void(std::string &, int)> command; // the i-th command of the attack
    } rows[] = {
        {"zero-byte unreliable commands behind a missing reliable one", 40, 400,
         [](std::string &d, int i) { enetcraft::unreliable(d, 3, 2, (enet_uint16)(i + 1), ""); }},
        {"first fragments of messages that never complete", 40, 8,
         [](std::string &d, int i) { enetcraft::fragment(d, 4, (enet_uint16)(i + 1), 1000, 0, 1000 * 1000, 0, "f"); }},
        {"small valid messages the script does not poll", 60, 200,
         [](std::string &d, int i) { enetcraft::unsequenced(d, 0, (enet_uint16)(i + 1), "m"); }},
    };
    Raw honest(0, true);
    ASSERT_TRUE(t.join(honest, {&honest}));
    for (const Row &row : rows) {
        Raw bad(0, true);
        ASSERT_TRUE(t.join(bad, {&honest, &bad})) << row.name;
        NetID id = t.got[0].cid;
        stdouttest::StdoutCapture cap;
        // Sent without polling, as a server busy with its frame would; then the host is serviced.
        for (int i = 0; i < row.datagrams; i++) {
            std::string d = enetcraft::header(bad.peer, 0);
            for (int n = 0; n < row.commands; n++)
                row.command(d, i * row.commands + n);
            enetcraft::send(bad.h->socket, t.to, d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        t.got.clear();
        ASSERT_TRUE(pump({&honest, &bad}, t.got,
                         [&] {
                             return bad.count(ENET_EVENT_TYPE_DISCONNECT) == 1 &&
                                    std::count_if(t.got.begin(), t.got.end(),
                                                  [](const NetEvent &e) { return e.type == "disconnect"; });
                         }))
            << row.name << "\n"
            << show(t.got).substr(0, 300) << cap.text();
        std::string want = "disconnect " + std::to_string(id) + " []\n", shown = show(t.got);
        EXPECT_EQ(want, shown.substr(shown.size() - want.size())) << row.name;
        std::string log = cap.text(), line = "net: peer " + std::to_string(id) + " disconnected: ";
        EXPECT_NE(std::string::npos, log.find(line)) << row.name << ": " << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << row.name << ": one line only";
        EXPECT_NE(std::string::npos, log.find("over the limit of 8192 commands or 4194304 bytes")) << log;
        EXPECT_TRUE(t.alive(honest)) << row.name << ": " << show(t.got);
    }
    EXPECT_EQ(0, honest.count(ENET_EVENT_TYPE_DISCONNECT));
}

// Unreliable fragments of a 2-byte message in a million fragments would each cost ENet a 128 KB bitmap: their
// datagrams are dropped unread, so the peer holds nothing (it is not disconnected) and its later messages arrive.
TEST(Net, ImpossibleFragmentsDropped) {
    Hosted t;
    Raw peer(0, true);
    ASSERT_TRUE(t.join(peer, {&peer}));
    stdouttest::StdoutCapture cap;
    for (int i = 0; i < 40; i++) {
        std::string d = enetcraft::header(peer.peer, 0);
        for (int n = 0; n < 8; n++)
            enetcraft::fragment(d, 3, (enet_uint16)(i * 8 + n + 1), 1 << 20, 0, 2, 0, "", 2);
        enetcraft::send(peer.h->socket, t.to, d);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(t.alive(peer)) << show(t.got) << cap.text();
    EXPECT_EQ(std::string::npos, cap.text().find("net: peer")) << cap.text();
    EXPECT_EQ(0, peer.count(ENET_EVENT_TYPE_DISCONNECT));
}

// Peers that together hold more than a host may: what the one past the bound sends next is held back with a log
// line, while an honest peer next to them still gets through.
TEST(Net, TotalQueueLimit) {
    Hosted t;
    Raw honest(0, true);
    ASSERT_TRUE(t.join(honest, {&honest}));
    stdouttest::StdoutCapture cap;
    std::vector<std::unique_ptr<Raw>> bad;
    std::vector<Raw *> all = {&honest};
    size_t parked = NET_PEER_MAX_COMMANDS - 100, peers = NET_TOTAL_MAX_COMMANDS / parked + 1;
    for (size_t i = 0; i < peers; i++) {
        bad.emplace_back(new Raw(0, true));
        all.push_back(bad.back().get());
        ASSERT_TRUE(t.join(*bad.back(), all));
        // Parked behind a reliable message that never comes, a little more on each peer.
        for (enet_uint16 seq = 0; seq < parked + i;) {
            std::string d = enetcraft::header(bad.back()->peer, 0);
            for (int n = 0; n < 400 && seq < parked + i; n++)
                enetcraft::unreliable(d, 3, 2, ++seq, "");
            enetcraft::send(bad.back()->h->socket, t.to, d);
        }
    }
    // The last peer passes the total with its first datagrams; the rest of its parking waits, nobody leaves,
    // and the honest peer, holding less than its share, still gets through.
    t.got.clear();
    t.idle(all, 1200);
    EXPECT_EQ("", show(t.got));
    EXPECT_TRUE(t.alive(honest));
    std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("datagram(s) of peers holding more than their share while all together "
                                          "held over 65536 commands or 67108864 bytes"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("net: peer")) << log;
}

// Who gets a slot: CONNECTs that are never followed up, from the newcomer's own address or from many others,
// make way for a newcomer at once and are given up in time; one address holds no more than its share.
TEST(Net, Admission) {
    struct Row {
        const char *name;
        int addresses; // forged CONNECTs from 127.0.0.1 (1) or from 127.0.0.2 and up
        int verified;  // connections from 127.0.0.40, all that are let in made
    } rows[] = {
        {"300 forged CONNECTs from the newcomer's address", 1, 0},
        {"300 forged CONNECTs from 30 other addresses, a full table", 30, 0},
        {"an address connecting more peers than its share", 0, (int)NET_PER_ADDRESS + 2},
    };
    for (const Row &row : rows) {
        Hosted t;
        stdouttest::StdoutCapture cap;
        std::vector<std::unique_ptr<Raw>> forgers;
        for (int i = 0; i < row.addresses; i++)
            forgers.emplace_back(new Raw(0, false, ("127.0.0." + std::to_string(i + 1)).c_str()));
        for (enet_uint32 i = 0; i < 300 && row.addresses; i++)
            enetcraft::send(forgers[i % forgers.size()]->h->socket, t.to, enetcraft::connect(0x1000 + i, 0));
        // Those the address may hold connect first, so that the rest find them verified.
        Raw many(0, true, "127.0.0.40", row.verified);
        // ... and speak, in groups of the quiet connections an address may hold.
        for (int i = 0; i < row.verified; i++) {
            many.connect(t.port, 1);
            if ((i + 1) % NET_QUIET_PER_ADDRESS == 0) {
                t.idle({&many}, 300);
                for (size_t p = 0; p < many.h->peerCount; p++)
                    if (many.h->peers[p].state == ENET_PEER_STATE_CONNECTED && !many.h->peers[p].data) {
                        many.h->peers[p].data = &many;
                        enet_peer_send(&many.h->peers[p], 0, enet_packet_create("hi", 2, ENET_PACKET_FLAG_RELIABLE));
                    }
                t.idle({&many}, 300);
            }
        }
        t.idle({&many}, 300); // the burst is taken in
        EXPECT_EQ(std::min(row.verified, (int)NET_PER_ADDRESS),
                  (int)std::count_if(t.got.begin(), t.got.end(), [](const NetEvent &e) { return e.type == "message"; }))
            << row.name;
        t.got.clear();
        auto t0 = std::chrono::steady_clock::now();
        Raw newcomer(0, true);
        newcomer.connect(t.port, 1);
        ASSERT_TRUE(t.until(2000, {&newcomer, &many}, [&] { return !t.got.empty(); })) << row.name << cap.text();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(NET_HALF_OPEN_MS / 2)) << row.name;
        EXPECT_EQ("connect", t.got[0].type) << row.name;
        // Forged CONNECTs from the newcomer's own address give way to each other until the address's share is
        // full; those from others wait to be given up.
        std::string want = row.verified         ? "net: refused 2 connection(s) from addresses already holding 16"
                           : row.addresses == 1 ? "connection(s) from addresses already holding 16"
                                                : "never verified within 3000 ms";
        t.idle({&newcomer, &many}, row.verified ? 1200 : NET_HALF_OPEN_MS + 500);
        EXPECT_NE(std::string::npos, cap.text().find(want)) << row.name << "\n" << cap.text();
        EXPECT_EQ(row.addresses != 0, cap.text().find("quiet connection(s) gave way") != std::string::npos)
            << row.name << "\n"
            << cap.text();
    }
}

// The guard's byte entry point on plain commands, no sockets: each row a run of datagrams from connections of
// two addresses, with the verdicts expected; the host's totals stay the sum of its records throughout.
TEST(Net, GuardVerdicts) {
    auto pings = [](int n) {
        std::string d;
        for (int i = 0; i < n; i++)
            enetcraft::ping(d, (enet_uint16)i);
        return d;
    };
    auto reliable = [](int n) {
        std::string d;
        for (int i = 0; i < n; i++) {
            ENetProtocolSendReliable c;
            c.header = enetcraft::command(ENET_PROTOCOL_COMMAND_SEND_RELIABLE | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE,
                                          0, (enet_uint16)(i + 1));
            c.dataLength = ENET_HOST_TO_NET_16(2);
            enetcraft::append(d, c, "hi");
        }
        return d;
    };
    auto parked = [](int n) {
        std::string d;
        for (int i = 0; i < n; i++)
            enetcraft::unreliable(d, 3, 2, (enet_uint16)(i + 1), "");
        return d;
    };
    std::string impossible, fragments;
    enetcraft::fragment(impossible, 3, 1, 1 << 20, 0, 2, 0, "", 2);
    for (int i = 0; i < 4; i++)
        enetcraft::fragment(fragments, 2, 7, 4, i, 400, i * 100, std::string(100, 'f'));
    const NetVerdict P = NetVerdict::pass, D = NetVerdict::drop, O = NetVerdict::over;
    struct Step {
        size_t conn;
        enet_uint32 address, now; // a new frame begins when the time moves
        std::string commands;
        NetVerdict want;
        int times = 1;
    };
    struct Row {
        const char *name;
        std::vector<Step> steps;
        size_t held_commands; // held by connection 0 at the end
    } rows[] = {
        {"an honest peer's reliable messages, 32 a datagram",
         {{0, 1, 0, reliable(32), P, NET_FRAME_ACKS / 32}, {0, 1, 0, reliable(1), D}, {0, 1, 10, pings(1), P}},
         NET_FRAME_ACKS},
        {"PINGs asking for acknowledgements: 64 a frame, the rest of the frame dropped unread",
         {{0, 1, 0, pings(64), P}, {0, 1, 0, pings(1), D}, {0, 1, 0, std::string(), D}, {0, 1, 10, pings(64), P}},
         0},
        {"a datagram of 350 PINGs, every frame for a second: dropped, then let go",
         {{0, 1, 0, pings(350), D},
          {0, 1, 200, pings(350), D},
          {0, 1, 400, pings(350), D},
          {0, 1, 600, pings(350), D},
          {0, 1, 800, pings(350), D},
          {0, 1, 1000, pings(350), O},
          {0, 1, 1010, pings(1), D}},
         0},
        {"a pause over 250 ms starts the stretch again",
         {{0, 1, 0, pings(350), D}, {0, 1, 600, pings(350), D}, {0, 1, 1100, pings(350), D}, {0, 1, 1200, pings(1), P}},
         0},
        {"one address's peers share a budget of 256 acknowledged commands without a message",
         {{0, 1, 0, pings(60), P},
          {1, 1, 0, pings(60), P},
          {2, 1, 0, pings(60), P},
          {3, 1, 0, pings(60), P},
          {1, 1, 0, pings(20), D},
          {0, 2, 0, pings(1), P},
          {1, 1, 10, pings(60), P}},
         0},
        {"parked commands past 8192: over the queue limit, then dropped until let go",
         {{0, 1, 0, parked(400), P, 20}, {0, 1, 0, parked(400), O}, {0, 1, 300, parked(1), D}},
         0},
        {"an unreliable fragment of more fragments than bytes, and fragments of one message counted once",
         {{0, 1, 0, impossible, D}, {0, 1, 0, fragments, P}},
         1},
    };
    for (const Row &row : rows) {
        NetGuard g;
        g.conns.resize(4);
        for (size_t i = 0; i < g.conns.size(); i++)
            net_guard_begin(g, i, (enet_uint32)i + 100);
        enet_uint32 frame_at = 0;
        int n = 0;
        for (const Step &step : row.steps) {
            if (step.now != frame_at)
                net_guard_frame(g, frame_at = step.now);
            for (int i = 0; i < step.times; i++, n++) {
                NetVerdict v = net_guard_offer(g, g.conns[step.conn], step.address,
                                               (const uint8_t *)step.commands.data(), step.commands.size(), step.now);
                ASSERT_EQ((int)step.want, (int)v) << row.name << ": datagram " << n;
            }
            size_t sum = 0;
            for (const NetGuardConn &c : g.conns)
                sum += c.held_commands;
            EXPECT_EQ(sum, g.total_commands) << row.name << ": totals the sum of the records";
        }
        EXPECT_EQ(row.held_commands, g.conns[0].held_commands) << row.name;
    }
}

// The admission rules over plain records, no sockets: each row a table of slots and one CONNECT, with the verdict
// and the slot that gives way (-1 none). Addresses 1 (the newcomer's) and 2; a full table keeps its spare slots.
TEST(Net, AdmissionRules) {
    const enet_uint32 now = 10000, old = now - 5000, fresh = now - 10;
    auto quiet = [&](enet_uint32 address, enet_uint32 at) {
        NetConnRecord r;
        r.slot = NetSlot::open;
        r.address = address;
        r.port = 7;
        r.joined_at = at;
        return r;
    };
    auto spoke = [&](enet_uint32 address) {
        NetConnRecord r = quiet(address, old);
        r.spoke = true;
        return r;
    };
    auto with = [](NetConnRecord r, void (*f)(NetConnRecord &)) {
        f(r);
        return r;
    };
    auto unverified = [](NetConnRecord &r) { r.slot = NetSlot::unverified; };
    auto kicked = [](NetConnRecord &r) { r.kicked = true; };
    auto unread = [](NetConnRecord &r) { r.unread = true; };
    const NetAdmit P = NetAdmit::pass, W = NetAdmit::wait, R = NetAdmit::refuse;
    struct Row {
        const char *name;
        std::vector<NetConnRecord> taken; // the first slots; the rest of the table is free
        size_t slots;
        enet_uint32 connect_id;
        NetAdmit want;
        int give;
    };
    std::vector<Row> rows;
    rows.push_back(Row{"a free table: it passes", {spoke(2)}, 64, 1, P, -1});
    rows.push_back(Row{
        "the repeat of a CONNECT answered before passes untouched", {with(quiet(1, old), unverified)}, 64, 0, P, -1});
    {
        Row r{"eight quiet of its own: the oldest gives way, it passes", {}, 64, 1, P, 0};
        for (int i = 0; i < 8; i++)
            r.taken.push_back(quiet(1, old + i));
        rows.push_back(r);
    }
    {
        Row r{"sixteen of its own, one quiet: that one gives way, it waits for the place", {}, 64, 1, W, 15};
        for (int i = 0; i < 15; i++)
            r.taken.push_back(spoke(1));
        r.taken.push_back(quiet(1, old));
        rows.push_back(r);
    }
    {
        Row r{"sixteen of its own that all spoke: refused", {}, 64, 1, R, -1};
        for (int i = 0; i < 16; i++)
            r.taken.push_back(spoke(1));
        rows.push_back(r);
    }
    {
        // 16 slots held, 16 free: all spare, so the table is full before a CONNECT that no one gives way to.
        Row r{
            "a full table of another's quiet ones: the let-go one gives way first, it takes a spare", {}, 32, 1, P, 9};
        for (int i = 0; i < 16; i++)
            r.taken.push_back(quiet(2, fresh));
        r.taken[3] = with(quiet(2, old), unverified);
        r.taken[9] = with(spoke(2), kicked);
        rows.push_back(r);
    }
    {
        Row r{"a full table: never one with an event the script has not had, nor one in its grace", {}, 32, 1, P, 5};
        for (int i = 0; i < 16; i++)
            r.taken.push_back(with(quiet(2, old), unread));
        r.taken[2] = quiet(2, fresh);
        r.taken[5] = quiet(2, old);
        rows.push_back(r);
    }
    {
        Row r{"a full table where everyone spoke: refused", {}, 32, 1, R, -1};
        for (int i = 0; i < 16; i++)
            r.taken.push_back(spoke(2));
        rows.push_back(r);
    }
    {
        Row r{"no spare left: the place is given up and it waits", {}, 16, 1, W, 0};
        for (int i = 0; i < 16; i++)
            r.taken.push_back(quiet(2, old + i));
        rows.push_back(r);
    }
    for (const Row &row : rows) {
        std::vector<NetConnRecord> recs(row.slots);
        for (size_t i = 0; i < row.taken.size(); i++) {
            recs[i] = row.taken[i];
            recs[i].connect_id = (enet_uint32)(100 + i);
            recs[i].born = i;
        }
        NetAdmission a;
        NetAdmitAnswer got = net_admit(a, recs.data(), recs.size(), 1, 7, row.connect_id, now);
        EXPECT_EQ((int)row.want, (int)got.verdict) << row.name;
        EXPECT_EQ(row.give, got.give_way == SIZE_MAX ? -1 : (int)got.give_way) << row.name;
        if (row.give >= 0) {
            EXPECT_TRUE(recs[row.give].ending) << row.name << ": the one giving way is marked";
        }
    }
    // One address takes the places of others 16 times a second, then is refused while the table is full.
    std::vector<NetConnRecord> recs(64);
    for (size_t i = 0; i < 48; i++) {
        recs[i] = quiet(2, old);
        recs[i].connect_id = (enet_uint32)i;
    }
    NetAdmission a;
    std::string verdicts;
    for (int i = 0; i < NET_TAKEN_PER_ADDRESS + 2; i++) {
        NetAdmitAnswer got = net_admit(a, recs.data(), recs.size(), 1, (enet_uint16)(100 + i), 1000 + i, now);
        verdicts += got.verdict == P ? 'P' : got.verdict == W ? 'W' : 'R';
    }
    EXPECT_EQ(std::string(NET_TAKEN_PER_ADDRESS, 'P') + "RR", verdicts);
    EXPECT_EQ(2, a.crowded);
}

TEST(Net, ScriptArguments) {
    modstest::ModsRig rig;
    struct Row {
        const char *call;
        const char *want;
    } rows[] = {
        {"net_host()", "false:incorrect number of arguments"},
        {"net_open('x')", "false:incorrect number of arguments"},
        {"net_send(1)", "false:incorrect number of arguments"},
        {"net_send(1, 'a', 1, 0, 5)", "false:incorrect number of arguments"},
        {"net_close(1)", "false:incorrect number of arguments"},
        {"net_open({}, 1)", "false:null string"},
        {"net_send(1, nil)", "false:null string"},
        {"net_send(0/0, 'x', 0/0, 1/0) net_kick(-1/0) net_flush() net_close()", "true:nil"},
        {"net_host(1e10) return select('#', net_poll())", "true:0"},
        {"return net_poll(1, 2, 3)", "true:nil"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.want, rig.pcall_eval(row.call)) << row.call;
}

} // namespace
