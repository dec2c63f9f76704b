// The network guard (see the header): the byte-level judgement of each datagram, the admission rules, then what
// it needs of the ENet host it guards, what it reads of ENet's records kept in the one section below. Called by
// ext_net.cpp.
#include "ext_net_guard.h"

#include <algorithm>
#include <cstring>

#include "ext_net.h"
#include "gprint.h"

// What ENet allocates for each queued command besides its bytes, counted against a peer's byte limit.
static const size_t _NET_COMMAND_COST = sizeof(ENetIncomingCommand) + sizeof(ENetPacket);
// How often the half-open connections are looked at, and the limit lines logged at most, in ENet's milliseconds.
static const enet_uint32 _NET_SCAN_MS = 100;
static const enet_uint32 _NET_NOTE_MS = 1000;
// Frames over the acknowledgement budget at most this far apart count as one stretch of being over.
static const enet_uint32 _NET_OVER_GAP_MS = 250;

// --- the byte-level guard

void net_guard_hold(NetGuard &g, NetGuardConn &conn, size_t commands, size_t bytes) {
    g.total_commands = g.total_commands - conn.held_commands + commands;
    g.total_bytes = g.total_bytes - conn.held_bytes + bytes;
    conn.held_commands = commands;
    conn.held_bytes = bytes;
}

void net_guard_begin(NetGuard &g, size_t slot, enet_uint32 connect_id, enet_uint32 now) {
    if (slot >= g.conns.size())
        return;
    NetGuardConn &conn = g.conns[slot];
    net_guard_hold(g, conn, 0, 0);
    conn = NetGuardConn();
    conn.connect_id = connect_id;
    conn.born = ++g.births;
    conn.begun_at = now;
}

void net_guard_frame(NetGuard &g, enet_uint32 now) {
    g.frame++;
    g.frame_at = now;
    g.by_address.clear();
}

bool net_guard_count(NetGuardConn &conn, const uint8_t *at, size_t length, NetGuardCount *out) {
    const uint8_t *end = at + length;
    while (at + sizeof(ENetProtocolCommandHeader) <= end) {
        const ENetProtocol *cmd = (const ENetProtocol *)at;
        unsigned number = cmd->header.command & ENET_PROTOCOL_COMMAND_MASK;
        // ENet's table of sizes has a row per command only: a higher number would be read past its end.
        if (number >= ENET_PROTOCOL_COMMAND_COUNT)
            break;
        size_t size = enet_protocol_command_size(cmd->header.command);
        if (size == 0 || (size_t)(end - at) < size)
            break;
        at += size;
        bool message = number == ENET_PROTOCOL_COMMAND_SEND_RELIABLE || number == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT;
        if (cmd->header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
            out->acks++;
            out->empty_acks += !message;
        }
        size_t data = 0;
        switch (number) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            data = ENET_NET_TO_HOST_16(cmd->sendReliable.dataLength);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            data = ENET_NET_TO_HOST_16(cmd->sendUnreliable.dataLength);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
            data = ENET_NET_TO_HOST_16(cmd->sendUnsequenced.dataLength);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT: {
            enet_uint32 count = ENET_NET_TO_HOST_32(cmd->sendFragment.fragmentCount);
            enet_uint32 total = ENET_NET_TO_HOST_32(cmd->sendFragment.totalLength);
            if (number == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT && count > total)
                return false;
            at += ENET_NET_TO_HOST_16(cmd->sendFragment.dataLength);
            enet_uint32 key = number << 24 | (enet_uint32)cmd->header.channelID << 16 |
                              ENET_NET_TO_HOST_16(cmd->sendFragment.startSequenceNumber);
            if (conn.fragmenting && conn.fragment_key == key)
                continue;
            conn.fragmenting = true;
            conn.fragment_key = key;
            out->commands++;
            out->empty += total == 0;
            out->bytes +=
                _NET_COMMAND_COST + std::min<size_t>(total, NET_MAX_PACKET) +
                (std::min<size_t>(count, ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT) + 31) / 32 * sizeof(enet_uint32);
            continue;
        }
        default:
            continue;
        }
        at += data;
        out->commands++;
        out->empty += data == 0;
        out->bytes += _NET_COMMAND_COST + data;
    }
    return true;
}

static bool _net_acks_over(const NetGuardConn &conn, const NetGuardCount &a, const NetGuardCount &c) {
    return conn.acks + c.acks > NET_FRAME_ACKS || conn.empty_acks + c.empty_acks > NET_FRAME_EMPTY_ACKS ||
           a.acks + c.acks > NET_ADDRESS_FRAME_ACKS || a.empty_acks + c.empty_acks > NET_ADDRESS_FRAME_EMPTY_ACKS;
}

// Acknowledged commands past the frame's budget: the datagram is dropped, and a peer over it for
// NET_OVER_LET_GO_MS is to be let go.
static NetVerdict _net_over_acks(NetGuard &g, NetGuardConn &conn, enet_uint32 now) {
    g.ack_dropped++;
    if (!conn.stretch || (enet_uint32)(now - conn.over_last) > _NET_OVER_GAP_MS)
        conn.over_since = now;
    conn.over_acks = conn.stretch = true;
    conn.over_last = now;
    if ((enet_uint32)(now - conn.over_since) < NET_OVER_LET_GO_MS)
        return NetVerdict::drop;
    conn.over = conn.over_budget = true;
    return NetVerdict::over;
}

NetVerdict net_guard_offer(NetGuard &g, NetGuardConn &conn, enet_uint32 address, const uint8_t *commands, size_t length,
                           enet_uint32 now, NetGuardBound bound, const void *peer) {
    if (conn.over)
        return NetVerdict::drop;
    if (conn.frame != g.frame) {
        conn.frame = g.frame;
        conn.acks = conn.empty_acks = 0;
        conn.over_acks = false;
    } else if (conn.over_acks) {
        g.ack_dropped++;
        return NetVerdict::drop; // unread: the rest of this frame costs nothing
    }
    NetGuardCount c;
    if (!net_guard_count(conn, commands, length, &c))
        return NetVerdict::drop;
    if (c.acks) {
        NetGuardCount &a = g.by_address[address];
        if (_net_acks_over(conn, a, c))
            return _net_over_acks(g, conn, now);
        conn.acks += c.acks;
        conn.empty_acks += c.empty_acks;
        a.acks += c.acks;
        a.empty_acks += c.empty_acks;
    }
    if (c.commands == 0)
        return NetVerdict::pass;
    conn.empty_messages += c.empty;
    // The counts only rise with what arrives (repeats and stale messages too), so before a limit is taken as
    // passed they are brought down to what ENet says it holds.
    if (conn.held_commands + c.commands > NET_PEER_MAX_COMMANDS || conn.held_bytes + c.bytes >= NET_PEER_MAX_BYTES) {
        if (bound) {
            size_t commands, bytes;
            bound(peer, conn, &commands, &bytes);
            net_guard_hold(g, conn, std::min(conn.held_commands, conn.unread_commands + commands),
                           std::min(conn.held_bytes, conn.unread_bytes + bytes));
        }
        if (conn.held_commands + c.commands > NET_PEER_MAX_COMMANDS ||
            conn.held_bytes + c.bytes >= NET_PEER_MAX_BYTES) {
            conn.over = true;
            conn.over_commands = conn.held_commands;
            conn.over_bytes = conn.held_bytes;
            net_guard_hold(g, conn, 0, 0);
            return NetVerdict::over;
        }
    }
    net_guard_hold(g, conn, conn.held_commands + c.commands, conn.held_bytes + c.bytes);
    // Past the bound for all peers, one holding more than its share waits (its datagrams dropped before ENet
    // spends anything on them); those holding less still get through, so the total stays under twice the bound.
    size_t slots = std::max<size_t>(g.conns.size(), 1);
    if ((g.total_commands > NET_TOTAL_MAX_COMMANDS || g.total_bytes > NET_TOTAL_MAX_BYTES) &&
        (conn.held_commands > NET_TOTAL_MAX_COMMANDS / slots || conn.held_bytes > NET_TOTAL_MAX_BYTES / slots)) {
        net_guard_hold(g, conn, conn.held_commands - c.commands, conn.held_bytes - c.bytes);
        g.held_back++;
        return NetVerdict::drop;
    }
    return NetVerdict::pass;
}

// --- admission

// Quiet: it holds no player yet (unverified or silent), or the script let it go; a newcomer may take its place.
// Never one with an event the script has not had, nor one already chosen, nor one of ours.
static bool _net_quiet(const NetConnRecord &r) {
    if (r.unread || r.ending || (r.slot != NetSlot::unverified && r.slot != NetSlot::open))
        return false;
    return r.slot == NetSlot::unverified || !r.spoke || r.kicked;
}

// Which quiet connection gives way first: one let go, then one left unverified past its grace, then a silent one,
// then one just begun (a newcomer verifying and saying hello); of each one of the address holding the most quiet
// ones first (a newcomer's own address holds few), the oldest first.
static int _net_rank(const NetConnRecord &r, enet_uint32 now) {
    if (r.kicked)
        return 0;
    if (now - r.joined_at < NET_VERIFY_GRACE_MS)
        return 3;
    return r.slot == NetSlot::unverified ? 1 : 2;
}

NetAdmitAnswer net_admit(NetAdmission &a, NetConnRecord *recs, size_t n, enet_uint32 address, enet_uint16 port,
                         enet_uint32 connect_id, enet_uint32 now) {
    NetAdmitAnswer answer;
    size_t same = 0, free_slots = 0, quiet = 0, own_quiet = 0;
    std::unordered_map<enet_uint32, size_t> quiet_at; // by address
    for (size_t i = 0; i < n; i++) {
        const NetConnRecord &r = recs[i];
        if (r.slot == NetSlot::free) {
            free_slots++;
            continue;
        }
        if (r.slot == NetSlot::dialing)
            continue;
        bool ours = r.address == address;
        if (ours && r.port == port && r.connect_id == connect_id)
            return answer; // a repeat: ENet answers it again
        same += ours;
        if (_net_quiet(r))
            quiet_at[r.address]++;
    }
    // The spare slots serve only a newcomer for whom a quiet connection gives way, at once, while that one ends
    // after ENet's processing; for the others the table is full before them.
    size_t spare = std::min(free_slots, NET_SPARE_SLOTS);
    free_slots -= spare;
    auto before = [&](size_t x, size_t y, bool by_address) {
        int rx = _net_rank(recs[x], now), ry = _net_rank(recs[y], now);
        if (rx != ry)
            return rx < ry;
        size_t qx = by_address ? quiet_at[recs[x].address] : 0, qy = by_address ? quiet_at[recs[y].address] : 0;
        if (qx != qy)
            return qx > qy;
        return recs[x].born < recs[y].born;
    };
    size_t first = SIZE_MAX, own_first = SIZE_MAX;
    for (size_t i = 0; i < n; i++) {
        if (!_net_quiet(recs[i]))
            continue;
        quiet++;
        if (first == SIZE_MAX || before(i, first, true))
            first = i;
        if (recs[i].address == address) {
            own_quiet++;
            if (own_first == SIZE_MAX || before(i, own_first, false))
                own_first = i;
        }
    }
    size_t give = SIZE_MAX;
    if (same >= NET_PER_ADDRESS || own_quiet >= NET_QUIET_PER_ADDRESS) {
        if (own_first == SIZE_MAX) {
            a.refused++;
            answer.verdict = NetAdmit::refuse;
            return answer;
        }
        give = own_first;
    } else if (free_slots == 0 || quiet >= NET_QUIET_SHARE) {
        if ((enet_uint32)(now - a.taken_at) >= 1000) {
            a.taken.clear();
            a.taken_at = now;
        }
        if (first != SIZE_MAX && recs[first].address == address)
            give = first;
        else if (first != SIZE_MAX && a.taken[address] < NET_TAKEN_PER_ADDRESS) {
            a.taken[address]++;
            give = first;
        } else
            give = own_first;
        if (give == SIZE_MAX && free_slots == 0) {
            a.crowded++;
            answer.verdict = NetAdmit::refuse; // every slot holds one that spoke, or this address took its share
            return answer;
        }
    }
    if (give != SIZE_MAX) {
        recs[give].ending = true;
        a.gave_way++;
        answer.give_way = give;
    }
    // ENet itself refuses an address past its share: the newcomer's repeat finds the place given up.
    if (same >= NET_PER_ADDRESS || (free_slots == 0 && (give == SIZE_MAX || spare == 0)))
        answer.verdict = NetAdmit::wait;
    return answer;
}

// --- over ENet's host. What the guard reads of ENet beyond its calls (the received datagram, the peer records'
// public fields, the compressor hook) was checked against these versions; another may lay them out otherwise.

#if ENET_VERSION < ENET_VERSION_CREATE(1, 3, 17) || ENET_VERSION > ENET_VERSION_CREATE(1, 3, 18)
#error "the network guard reads ENet's records as in ENet 1.3.17 and 1.3.18: check it for this version"
#endif
static_assert(sizeof(ENetProtocolCommandHeader) == 4 && sizeof(ENetProtocolConnect) == 48 &&
                  sizeof(ENetProtocolSendFragment) == 24,
              "ENet's wire format as the guard reads it");

// What ENet holds of a peer at most. ENet adds the bytes of every message it queues (parked, being assembled or
// ready) to the peer's totalWaitingData and takes them off only when it hands a message out or resets the peer, so
// that field never falls short of the bytes held; each held message has a byte, or is one of the zero-byte ones
// counted as they arrive.
static void _net_bound(const void *from, const NetGuardConn &conn, size_t *commands, size_t *bytes) {
    size_t waiting = ((const ENetPeer *)from)->totalWaitingData;
    *commands = waiting + conn.empty_messages;
    *bytes = waiting + *commands * _NET_COMMAND_COST;
}

// ENet's range coder, keeping what the intercept decompressed of the datagram just received for ENet's own pass
// over the same bytes, so that each datagram is decompressed once.
struct _NetCoder {
    void *range = nullptr;
    bool kept = false;
    const enet_uint8 *in = nullptr;
    size_t in_length = 0, length = 0;
    enet_uint8 plain[ENET_PROTOCOL_MAXIMUM_MTU];
};

struct _NetGuarded {
    NetGuard g;
    NetAdmission admission;
    ENetHost *host = nullptr;
    bool server = false;
    NetGuardLetGo let_go = nullptr;
    _NetCoder *coder = nullptr;
    size_t datagrams = 0;
    bool any_ending = false;
    enet_uint32 last_scan = 0;
    KivNoteLimit<enet_uint32> note{_NET_NOTE_MS}; // the limit lines
    std::vector<NetConnRecord> recs;
};

static _NetGuarded *_my_guard = nullptr;

static size_t ENET_CALLBACK _net_compress(void *context, const ENetBuffer *in, size_t count, size_t limit,
                                          enet_uint8 *out, size_t out_limit) {
    return enet_range_coder_compress(((_NetCoder *)context)->range, in, count, limit, out, out_limit);
}

static size_t ENET_CALLBACK _net_decompress(void *context, const enet_uint8 *in, size_t limit, enet_uint8 *out,
                                            size_t out_limit) {
    _NetCoder *coder = (_NetCoder *)context;
    if (coder->kept && in == coder->in && limit == coder->in_length && coder->length <= out_limit) {
        coder->kept = false;
        memcpy(out, coder->plain, coder->length);
        return coder->length;
    }
    return enet_range_coder_decompress(coder->range, in, limit, out, out_limit);
}

static void ENET_CALLBACK _net_coder_destroy(void *context) {
    _NetCoder *coder = (_NetCoder *)context;
    if (_my_guard && _my_guard->coder == coder)
        _my_guard->coder = nullptr;
    enet_range_coder_destroy(coder->range);
    delete coder;
}

// The commands of the datagram just received, after the range coder when it is compressed (what it makes is kept
// for ENet); false when ENet drops the datagram anyway.
static bool _net_commands(ENetHost *host, const enet_uint8 **at, const enet_uint8 **end) {
    const enet_uint8 *data = host->receivedData;
    *end = data + host->receivedDataLength;
    unsigned flags = ((unsigned)data[0] << 8 | data[1]) & ENET_PROTOCOL_HEADER_FLAG_MASK;
    *at = data + ((flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2);
    if (*at > *end)
        return false;
    if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) {
        _NetCoder *coder = _my_guard->coder;
        if (!coder)
            return false; // no decompressor: ENet drops it
        size_t n = enet_range_coder_decompress(coder->range, *at, *end - *at, coder->plain, sizeof(coder->plain));
        if (n == 0 || n > sizeof(coder->plain))
            return false;
        coder->kept = true;
        coder->in = *at;
        coder->in_length = *end - *at;
        coder->length = n;
        *at = coder->plain;
        *end = coder->plain + n;
    }
    return true;
}

static size_t _net_slot(const ENetPeer *peer) {
    return peer - _my_guard->host->peers;
}

static NetGuardConn &_net_conn(const ENetPeer *peer) {
    return _my_guard->g.conns[_net_slot(peer)];
}

// A record for every connection ENet holds: one the guard has not seen begin starts now.
static void _net_sync(enet_uint32 now) {
    ENetHost *host = _my_guard->host;
    for (size_t i = 0; i < host->peerCount && i < _my_guard->g.conns.size(); i++) {
        const ENetPeer &peer = host->peers[i];
        if (peer.state != ENET_PEER_STATE_DISCONNECTED && _my_guard->g.conns[i].connect_id != peer.connectID)
            net_guard_begin(_my_guard->g, i, peer.connectID, now);
    }
}

// The admission records of every slot, from ENet's peer table and the guard's records.
static NetConnRecord *_net_records(size_t *n) {
    ENetHost *host = _my_guard->host;
    _net_sync(host->serviceTime);
    *n = std::min(host->peerCount, _my_guard->g.conns.size());
    _my_guard->recs.resize(*n);
    for (size_t i = 0; i < *n; i++) {
        const ENetPeer &peer = host->peers[i];
        const NetGuardConn &conn = _my_guard->g.conns[i];
        NetConnRecord &r = _my_guard->recs[i];
        switch (peer.state) {
        case ENET_PEER_STATE_DISCONNECTED:
            r.slot = NetSlot::free;
            break;
        case ENET_PEER_STATE_CONNECTING:
            r.slot = NetSlot::dialing;
            break;
        case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
            r.slot = NetSlot::unverified;
            break;
        case ENET_PEER_STATE_CONNECTION_PENDING:
        case ENET_PEER_STATE_CONNECTION_SUCCEEDED:
        case ENET_PEER_STATE_CONNECTED:
        case ENET_PEER_STATE_DISCONNECT_LATER:
            r.slot = NetSlot::open;
            break;
        case ENET_PEER_STATE_DISCONNECTING:
            r.slot = conn.kicked ? NetSlot::open : NetSlot::leaving; // a kicked one that never answers
            break;
        default:
            r.slot = NetSlot::leaving;
            break;
        }
        r.address = peer.address.host;
        r.port = peer.address.port;
        r.connect_id = peer.connectID;
        r.spoke = conn.spoke;
        r.kicked = conn.kicked;
        r.ending = conn.ending;
        r.unread = conn.unread_events > 0;
        r.joined_at = conn.begun_at;
        r.born = conn.born;
    }
    return _my_guard->recs.data();
}

// A CONNECT on a server, through the admission rules; 1 drops the datagram. The connection chosen to give way is
// ended after ENet's processing, by net_guard_enforce.
static int _net_admit(ENetHost *host) {
    const enet_uint8 *at, *end;
    if (!_net_commands(host, &at, &end) || (size_t)(end - at) < sizeof(ENetProtocolConnect))
        return 0;
    const ENetProtocolConnect *connect = (const ENetProtocolConnect *)at;
    if ((connect->header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT)
        return 0;
    size_t n;
    NetConnRecord *recs = _net_records(&n);
    NetAdmitAnswer a = net_admit(_my_guard->admission, recs, n, host->receivedAddress.host, host->receivedAddress.port,
                                 connect->connectID, host->serviceTime);
    if (a.give_way != SIZE_MAX) {
        _my_guard->g.conns[a.give_way].ending = true;
        _my_guard->any_ending = true;
    }
    return a.verdict == NetAdmit::pass ? 0 : 1;
}

// Sees every datagram before ENet handles it: CONNECTs go through _net_admit, a connected sender's through
// net_guard_offer; a sender over a limit has its datagrams dropped until net_guard_enforce lets it go, so one
// service call cannot pile up more than one datagram past the limit. It never ends a connection itself.
static int ENET_CALLBACK _net_intercept(ENetHost *host, ENetEvent *) {
    if (!_my_guard || host != _my_guard->host || host->receivedDataLength < 2)
        return 0;
    _my_guard->datagrams++;
    if (_my_guard->coder)
        _my_guard->coder->kept = false;
    size_t index = (((size_t)host->receivedData[0] << 8) | host->receivedData[1]) & ENET_PROTOCOL_MAXIMUM_PEER_ID;
    if (index == ENET_PROTOCOL_MAXIMUM_PEER_ID)
        return _my_guard->server ? _net_admit(host) : 0;
    if (index >= host->peerCount || index >= _my_guard->g.conns.size())
        return 0;
    ENetPeer *peer = &host->peers[index];
    if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE ||
        peer->address.host != host->receivedAddress.host || peer->address.port != host->receivedAddress.port)
        return 0;
    NetGuardConn &conn = _my_guard->g.conns[index];
    if (conn.connect_id != peer->connectID) // a connection made before the guard saw it begin
        net_guard_begin(_my_guard->g, index, peer->connectID, host->serviceTime);
    if (conn.ending)
        return 1; // going: what it sends costs nothing more
    const enet_uint8 *at, *end;
    if (!_net_commands(host, &at, &end))
        return 0;
    NetVerdict v =
        net_guard_offer(_my_guard->g, conn, peer->address.host, at, end - at, host->serviceTime, _net_bound, peer);
    if (v == NetVerdict::over)
        _my_guard->any_ending = true;
    return v == NetVerdict::pass ? 0 : 1;
}

// --- public functions over the host

void net_guard_attach(ENetHost *host, bool server, NetGuardLetGo let_go) {
    net_guard_detach();
    _my_guard = new _NetGuarded();
    _my_guard->host = host;
    _my_guard->server = server;
    _my_guard->let_go = let_go;
    _my_guard->g.conns.assign(host->peerCount, NetGuardConn());
    _my_guard->last_scan = host->serviceTime;
    _my_guard->note.take(host->serviceTime); // the first limit lines a second after the start
    host->maximumPacketSize = NET_MAX_PACKET;
    host->maximumWaitingData = NET_MAX_WAITING;
    host->intercept = _net_intercept;
    if (server)
        host->duplicatePeers = NET_PER_ADDRESS;
    _NetCoder *coder = new _NetCoder();
    coder->range = enet_range_coder_create();
    if (!coder->range) {
        delete coder;
        return;
    }
    ENetCompressor compressor = {coder, _net_compress, _net_decompress, _net_coder_destroy};
    enet_host_compress(host, &compressor);
    _my_guard->coder = coder;
}

void net_guard_detach() {
    delete _my_guard;
    _my_guard = nullptr;
}

void net_guard_next_frame(enet_uint32 now) {
    if (_my_guard)
        net_guard_frame(_my_guard->g, now);
}

void net_guard_dialed(ENetPeer *peer) {
    if (_my_guard && peer)
        net_guard_begin(_my_guard->g, _net_slot(peer), peer->connectID, _my_guard->host->serviceTime);
}

void net_guard_arrived(ENetPeer *peer, bool message, size_t length) {
    if (!_my_guard)
        return;
    NetGuardConn &conn = _net_conn(peer);
    if (conn.connect_id != peer->connectID)
        net_guard_begin(_my_guard->g, _net_slot(peer), peer->connectID, _my_guard->host->serviceTime);
    conn.unread_events++;
    if (!message)
        return;
    conn.spoke = true;
    conn.unread_commands++;
    conn.unread_bytes += _NET_COMMAND_COST + length;
    if (length == 0 && conn.empty_messages)
        conn.empty_messages--;
    // What ENet just handed out may have been counted when it arrived in a datagram that ENet took as a repeat:
    // the counts never fall below what is unread.
    net_guard_hold(_my_guard->g, conn, std::max(conn.held_commands, conn.unread_commands),
                   std::max(conn.held_bytes, conn.unread_bytes));
}

void net_guard_handed(ENetPeer *peer, enet_uint32 connect_id, bool message, size_t length) {
    if (!_my_guard)
        return;
    NetGuardConn &conn = _net_conn(peer);
    if (conn.connect_id != connect_id || !conn.unread_events)
        return;
    conn.unread_events--;
    if (!message)
        return;
    size_t bytes = _NET_COMMAND_COST + length;
    conn.unread_commands -= std::min<size_t>(conn.unread_commands, 1);
    conn.unread_bytes -= std::min(conn.unread_bytes, bytes);
    net_guard_hold(_my_guard->g, conn, conn.held_commands - std::min<size_t>(conn.held_commands, 1),
                   conn.held_bytes - std::min(conn.held_bytes, bytes));
}

void net_guard_left(ENetPeer *peer) {
    if (_my_guard)
        net_guard_hold(_my_guard->g, _net_conn(peer), 0, 0);
}

void net_guard_end(ENetPeer *peer, NetEnd how, enet_uint32 data) {
    // A peer ENet is already letting go it resets itself as it hands out the disconnect; one reset here would
    // stay in ENet's list of peers with events.
    if (!peer || peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE)
        return;
    if (_my_guard && _my_guard->host == peer->host) {
        NetGuardConn &conn = _net_conn(peer);
        conn.ending = false;
        if (how == NetEnd::now)
            net_guard_hold(_my_guard->g, conn, 0, 0);
    }
    if (how == NetEnd::later)
        enet_peer_disconnect_later(peer, data);
    else if (peer->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT)
        enet_peer_reset(peer); // never verified, so it holds no queue; its address may be forged: no answer
    else
        enet_peer_disconnect_now(peer, data); // clears its queues through ENet's own path before the reset
}

void net_guard_kick(ENetPeer *peer) {
    if (!_my_guard) {
        net_guard_end(peer, NetEnd::later);
        return;
    }
    NetGuardConn &conn = _net_conn(peer);
    conn.kicked = true;
    if (conn.spoke && conn.connect_id == peer->connectID) {
        net_guard_end(peer, NetEnd::later);
        return;
    }
    if (_my_guard->let_go)
        _my_guard->let_go(peer);
    net_guard_end(peer, NetEnd::now);
}

void net_guard_enforce() {
    if (!_my_guard)
        return;
    ENetHost *host = _my_guard->host;
    NetGuard &g = _my_guard->g;
    NetAdmission &a = _my_guard->admission;
    if (_my_guard->any_ending) {
        _my_guard->any_ending = false;
        for (size_t i = 0; i < host->peerCount && i < g.conns.size(); i++) {
            NetGuardConn &conn = g.conns[i];
            ENetPeer *peer = &host->peers[i];
            if ((!conn.over && !conn.ending) || peer->connectID != conn.connect_id) {
                conn.over = conn.ending = false;
                continue;
            }
            int id = _my_guard->let_go ? _my_guard->let_go(peer) : 0;
            if (conn.over && conn.over_budget)
                g.ack_let_go++;
            else if (conn.over)
                gprint("net: peer %d disconnected: %zu commands and %zu bytes queued, over the limit of %zu "
                       "commands or %zu bytes\n",
                       id, conn.over_commands, conn.over_bytes, NET_PEER_MAX_COMMANDS, NET_PEER_MAX_BYTES);
            conn.over = false;
            conn.connect_id = 0; // its further datagrams, if any, start nothing
            net_guard_end(peer, NetEnd::now);
        }
    }
    if (!_my_guard->server || host->serviceTime - _my_guard->last_scan < _NET_SCAN_MS)
        return;
    _my_guard->last_scan = host->serviceTime;
    _net_sync(host->serviceTime);
    int dropped = 0;
    for (size_t i = 0; i < host->peerCount && i < g.conns.size(); i++) {
        NetGuardConn &conn = g.conns[i];
        ENetPeer *peer = &host->peers[i];
        if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || conn.connect_id != peer->connectID)
            continue;
        if (host->serviceTime - conn.begun_at >= NET_HALF_OPEN_MS) {
            net_guard_end(peer, NetEnd::now);
            dropped++;
        }
    }
    if (dropped)
        gprint("net: gave up %d connection(s) never verified within %u ms\n", dropped, NET_HALF_OPEN_MS);
    if (!_my_guard->note.due(host->serviceTime) ||
        (!a.refused && !a.crowded && !a.gave_way && !g.held_back && !g.ack_dropped && !g.ack_let_go))
        return;
    _my_guard->note.take(host->serviceTime);
    if (a.refused)
        gprint("net: refused %d connection(s) from addresses already holding %zu\n", a.refused, NET_PER_ADDRESS);
    if (a.crowded)
        gprint("net: refused %d connection(s) from addresses that took the place of %d others within a second\n",
               a.crowded, NET_TAKEN_PER_ADDRESS);
    if (a.gave_way)
        gprint("net: %d quiet connection(s) gave way to newer ones\n", a.gave_way);
    if (g.held_back)
        gprint("net: held back %d datagram(s) of peers holding more than their share while all together held over "
               "%zu commands or %zu bytes\n",
               g.held_back, NET_TOTAL_MAX_COMMANDS, NET_TOTAL_MAX_BYTES);
    if (g.ack_dropped || g.ack_let_go)
        gprint("net: dropped %d datagram(s) over the budget of %zu acknowledged commands a frame (%zu carrying no "
               "message); let go %d peer(s) over it for %u ms\n",
               g.ack_dropped, NET_FRAME_ACKS, NET_FRAME_EMPTY_ACKS, g.ack_let_go, NET_OVER_LET_GO_MS);
    a.refused = a.crowded = a.gave_way = g.held_back = g.ack_dropped = g.ack_let_go = 0;
}

size_t net_guard_datagrams() {
    return _my_guard ? _my_guard->datagrams : 0;
}

const NetGuard *net_guard_state() {
    return _my_guard ? &_my_guard->g : nullptr;
}
