// The network guard: what one peer may cost a host, judged from the bytes of each datagram before ENet parses
// them, and which connections give way to newcomers. Called by ext_net.cpp; a table test and the fuzzer drive
// its byte entry point, net_guard_offer, and its admission rules, net_admit, without sockets. ENet is used through
// its public interface only: the intercept hook, the peer records' public fields, and its calls.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ext_net.h"

// One connection's record, reset once when the connection begins.
struct NetGuardConn {
    enet_uint32 connect_id = 0;
    uint64_t born = 0; // order of the connections let in, the oldest lowest
    enet_uint32 begun_at = 0;
    bool spoke = false;  // a message of it has arrived
    bool kicked = false; // the script let it go
    bool ending = false; // chosen to end once ENet's processing is over
    // Events of it taken from ENet and not yet handed to the script, and the messages among them.
    size_t unread_events = 0, unread_commands = 0, unread_bytes = 0;
    // What it holds, in ENet and unread, at most: raised by what its datagrams carry, lowered by the messages the
    // script takes, and bounded by what ENet says it holds when it would pass a limit.
    size_t held_commands = 0, held_bytes = 0;
    size_t empty_messages = 0; // zero-byte messages offered and not yet taken: ENet's byte count cannot see them
    bool fragmenting = false;  // the fragmented message last counted, so that its further fragments are not
    enet_uint32 fragment_key = 0;
    // Found over its queue limit (what it held then), to be let go after this service call.
    bool over = false;
    size_t over_commands = 0, over_bytes = 0;
    bool over_budget = false; // ... or over its acknowledgement budget for too long
    // Acknowledged commands in frame `frame`; whether it went over the budget in it, and the stretch of frames
    // over it (from `over_since` to `over_last`).
    uint32_t frame = 0;
    size_t acks = 0, empty_acks = 0;
    bool over_acks = false, stretch = false;
    enet_uint32 over_since = 0, over_last = 0;
};

// What a datagram's commands ask of the receiver.
struct NetGuardCount {
    size_t commands = 0, bytes = 0; // messages it may queue, with ENet's bookkeeping
    size_t empty = 0;               // ... of them carrying no byte
    size_t acks = 0, empty_acks = 0;
};

enum class NetVerdict { pass, drop, over };

// What ENet holds of a connection at most, in commands and bytes; null where nothing is held beyond the counts.
typedef void (*NetGuardBound)(const void *peer, const NetGuardConn &conn, size_t *commands, size_t *bytes);

// The state of the guarded host: one record per peer slot, and totals kept as the sum of the records.
struct NetGuard {
    std::vector<NetGuardConn> conns;
    size_t total_commands = 0, total_bytes = 0;
    uint32_t frame = 1;
    enet_uint32 frame_at = 0;
    std::unordered_map<enet_uint32, NetGuardCount> by_address; // this frame's acknowledged commands
    uint64_t births = 0;
    // Not yet logged: datagrams held back by the total and by the acknowledgement budget, peers let go over it.
    int held_back = 0, ack_dropped = 0, ack_let_go = 0;
};

// Starts record `slot` afresh for a new connection.
void net_guard_begin(NetGuard &g, size_t slot, enet_uint32 connect_id, enet_uint32 now = 0);
// Sets what a record holds; the totals follow.
void net_guard_hold(NetGuard &g, NetGuardConn &conn, size_t commands, size_t bytes);
// A new frame: the acknowledgement budgets start again.
void net_guard_frame(NetGuard &g, enet_uint32 now);
// Counts the plain commands of a datagram (after its header); false for one ENet must never see (an unreliable
// fragment of more fragments than bytes: a bitmap of up to 128 KB for a message of a byte or two).
bool net_guard_count(NetGuardConn &conn, const uint8_t *at, size_t length, NetGuardCount *out);
// The byte entry point: the plain commands of a datagram from a connected peer at `address`, judged against its
// record, its address and the host's totals. `over`: the peer is past its queue limit and to be let go.
NetVerdict net_guard_offer(NetGuard &g, NetGuardConn &conn, enet_uint32 address, const uint8_t *commands, size_t length,
                           enet_uint32 now, NetGuardBound bound = nullptr, const void *peer = nullptr);

// --- admission: who gets a slot, over plain records that the ENet side fills from its peer table

enum class NetSlot : uint8_t {
    free,       // no connection
    dialing,    // our own connection being made
    unverified, // a CONNECT answered, its sender not yet heard from again
    open,       // verified: connected, or being let go by the script
    leaving,    // going away on its own (ENet hands out its disconnect)
};

struct NetConnRecord {
    NetSlot slot = NetSlot::free;
    enet_uint32 address = 0;
    enet_uint16 port = 0;
    enet_uint32 connect_id = 0;
    bool spoke = false, kicked = false, ending = false;
    bool unread = false; // an event not yet handed to the script: never chosen to give way
    enet_uint32 joined_at = 0;
    uint64_t born = 0;
};

// What the rules keep between CONNECTs: places taken by address this second, and what is not yet logged:
// CONNECTs refused (an address's share, its places taken), quiet connections given way.
struct NetAdmission {
    std::unordered_map<enet_uint32, int> taken;
    enet_uint32 taken_at = 0;
    int refused = 0, crowded = 0, gave_way = 0;
};

enum class NetAdmit {
    pass,   // ENet takes it into a free slot (or ignores a repeat)
    refuse, // dropped
    wait,   // dropped while `give_way` makes room for it, which its repeat finds
};

struct NetAdmitAnswer {
    NetAdmit verdict = NetAdmit::pass;
    size_t give_way = SIZE_MAX; // the record to end after ENet's processing, if any
};

// A CONNECT from address:port with `connect_id` at `now`, against the records of every slot. An address may hold
// NET_PER_ADDRESS connections, NET_QUIET_PER_ADDRESS of them quiet (unverified, silent or let go): past either
// the newcomer takes the place of the address's best quiet one to give way, or is refused. In a full table or
// past NET_QUIET_SHARE quiet ones, a quiet connection of any address gives way, another address's at most
// NET_TAKEN_PER_ADDRESS times a second, and the newcomer takes one of the NET_SPARE_SLOTS held back for this. The
// chosen record is marked ending.
NetAdmitAnswer net_admit(NetAdmission &a, NetConnRecord *recs, size_t n, enet_uint32 address, enet_uint16 port,
                         enet_uint32 connect_id, enet_uint32 now);

// --- over an ENet host (the one of the process)

// Called before the guard lets go a connection it gives up; answers the script id it had (0 none).
typedef int (*NetGuardLetGo)(ENetPeer *peer);

enum class NetEnd {
    later, // after its queued messages, as the script's kick of one that spoke
    now,   // at once, one datagram, no retries: it holds its slot no longer (none to one never verified)
};

// Guards `host` (a server when `server`): limits, the datagram intercept and the range coder.
void net_guard_attach(ENetHost *host, bool server, NetGuardLetGo let_go);
void net_guard_detach();
// A new frame of the guarded host (a net_poll run begins).
void net_guard_next_frame(enet_uint32 now);
// A client's connection being made in `peer`.
void net_guard_dialed(ENetPeer *peer);
// An event of `peer` taken from ENet into the script's queue (`message` with `length` bytes), and handed to the
// script; the connect id is the one the peer had when it was taken.
void net_guard_arrived(ENetPeer *peer, bool message, size_t length);
void net_guard_handed(ENetPeer *peer, enet_uint32 connect_id, bool message, size_t length);
// A peer that left.
void net_guard_left(ENetPeer *peer);
// The one way the project ends a connection: never from inside ENet's processing.
void net_guard_end(ENetPeer *peer, NetEnd how, enet_uint32 data = 0);
// The script lets `peer` go: at once when it never spoke (no disconnect retries), else after its queued messages.
void net_guard_kick(ENetPeer *peer);
// After each service call: ends the connections chosen meanwhile, lets go the peers over their limits, gives up
// unverified connections, logs.
void net_guard_enforce();
// Datagrams the intercept has seen.
size_t net_guard_datagrams();
// The guard's state, for tests.
const NetGuard *net_guard_state();
