// Script networking over ENet: one host per process, as server (net_host) or client (net_open); peers named by
// small ids; events pulled one at a time. Core logic here, the net_* Lua globals in mods_lua.cpp.
#pragma once

#include <cstddef>
#include <string>

typedef int NetID;

// The protocol version a client sends as its connect data; a server accepts 0 and 1.
constexpr unsigned NET_VERSION = 1;
// How long net_close waits for its peers to acknowledge their disconnects.
constexpr int NET_CLOSE_BUDGET_MS = 500;
// How long a client waits for the resolver to name its server's address, as ENet waits for a connection.
constexpr unsigned NET_LOOKUP_MS = 10000;

// --- the limits of every host, far below ENet's defaults (the game's messages are under 1 KB); each has its row
// in the README's table of network limits.

// The largest message sent or received, and the bytes one peer may have waiting (ENet refuses more until the
// script has polled them).
constexpr size_t NET_MAX_PACKET = 1024 * 1024;
constexpr size_t NET_MAX_WAITING = 4 * 1024 * 1024;
// What one peer may hold queued (parked behind a missing reliable message, fragments of an incomplete one, or
// received and not yet polled), counted with ENet's bookkeeping; past either the peer is disconnected.
constexpr size_t NET_PEER_MAX_COMMANDS = 8192;
constexpr size_t NET_PEER_MAX_BYTES = NET_MAX_WAITING;
// What all peers of a host together may hold queued; past it the datagrams of a peer holding more than its share
// (the bound over the peer slots) are dropped, so that together they stay under twice the bound.
constexpr size_t NET_TOTAL_MAX_COMMANDS = 65536;
constexpr size_t NET_TOTAL_MAX_BYTES = 64 * 1024 * 1024;
// Commands asking for an acknowledgement that one peer, and one address, may send a frame (a net_poll run, or
// 10 ms of one). Those carrying a message are counted by the queue limits too; those carrying none (PING,
// BANDWIDTH_LIMIT, THROTTLE_CONFIGURE ...) cost an acknowledgement for nothing and have a budget of their own.
// ENet sends what it queued at every service call, so the acknowledgements queued for a peer stay within these.
constexpr size_t NET_FRAME_ACKS = 8192;
constexpr size_t NET_ADDRESS_FRAME_ACKS = 16384;
constexpr size_t NET_FRAME_EMPTY_ACKS = 64;
constexpr size_t NET_ADDRESS_FRAME_EMPTY_ACKS = 256;
// A peer over its budget in every frame for this long is let go.
constexpr unsigned NET_OVER_LET_GO_MS = 1000;
// A connection begun but never verified (a forged CONNECT) gives its slot back after this long.
constexpr unsigned NET_HALF_OPEN_MS = 3000;
// Connections a server holds from one address; a CONNECT past it takes the place of that address's oldest
// quiet connection, or is refused when all of them have spoken.
constexpr size_t NET_PER_ADDRESS = 16;
// Connections that have delivered no message yet (quiet: unverified or silent) one address may hold, and all
// together; past either a new CONNECT takes the place of the oldest quiet one.
constexpr size_t NET_QUIET_PER_ADDRESS = 8;
constexpr size_t NET_QUIET_SHARE = 128;
// Connections of other addresses whose place one address's CONNECTs may take a second, so that dialling fast
// cannot churn a newcomer out before it speaks; and how long a new connection is left to verify and speak (an
// honest client does both within a frame or two) before it may give way.
constexpr int NET_TAKEN_PER_ADDRESS = 16;
constexpr unsigned NET_VERIFY_GRACE_MS = 250;
// Free slots held back for newcomers for whom a quiet connection gives way: they get one at once, while the
// connection giving way ends after ENet's processing of the datagrams at hand.
constexpr size_t NET_SPARE_SLOTS = 16;
// What one net_poll run (calls until it has no event) spends reading datagrams past ENet's 256 per service call,
// so that a flood is read and dropped rather than left to crowd honest peers out of the socket's buffer.
constexpr unsigned NET_INTAKE_MS = 4;
// The server socket's receive buffer (the kernel may grant less).
constexpr int NET_RECEIVE_BUFFER = 2 * 1024 * 1024;

// One event for the script: type "connect", "disconnect" or "message"; value the reason or the bytes.
struct NetEvent {
    std::string type;
    NetID cid = 0;
    std::string value;
};

// Drops any open host and starts a fresh state (no host, no peers, ids from 1).
void net_reset();
void net_host(int port);
void net_open(const char *host, int port);
void net_kick(NetID cid);
void net_close();
// mode 1 reliable, -1 unsequenced, anything else unreliable; only the low 8 bits of channel count.
void net_send(NetID cid, const char *data, size_t len, int mode, int channel);
void net_flush();
// True with one event in *out; false when there is none (or no open host).
bool net_poll(NetEvent *out);
void net_deinit();
// Whether a host is open, and the last id handed out set by hand; for tests.
bool net_is_open();
void net_set_last_id(NetID id);
