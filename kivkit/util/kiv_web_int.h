// What the HTTP client's step and the tests and fuzzer that drive it without a server share: the receive step's two
// halves and the single step under kiv_web_poll.
#pragma once

#include "kiv_web.h"

struct kiv_net_lookup;

struct kiv_web_buffer {
    int len;
    int alloc;
    int pos; // bytes already sent (request only)
    unsigned char *data;
};

// An exchange as the client keeps it: the public record and, beside it, its buffers, its decoders' places, its
// deadlines and the readiness kiv_web_ready_all hands the next step. Every record kiv_web_create makes is one.
struct _KivWebExchange : kiv_web {
    kiv_web_buffer _request;
    kiv_web_buffer _response;
    long _timeout; // the inactivity allowance in seconds
    // Where the search for the end of the head goes on, and the last byte before it that was not CR.
    int _scan;
    int _scan_prev;
    int _head_done;
    // Readiness asked for many exchanges at once by kiv_web_ready_all, used by the next step instead of its own
    // query: kiv_net_ready_many's flags (1 readable, 2 writable) and 4 once known.
    int _ready;
    long _deadline; // the overall deadline (KIV_WEB_DEADLINE after creation) on the same clock as timeout
    int _held;      // the bytes this exchange adds to kiv_web_answers_held
    // The name lookup still under way (state 1, no socket yet); shared by every client waiting on the same name.
    kiv_net_lookup *_lookup;
    long long _wire; // bytes received, chunk framing included
    // Set once the head is in and its one transfer coding is chunked: the body is decoded as it arrives. Where the
    // decoder stands, the chunk size read or the data bytes still to come, and the length of the size line so far.
    int _chunked;
    int _chunk_at;
    long long _chunk_left;
    int _chunk_line;
};

// The whole record of an exchange made by kiv_web_create; null stays null.
inline _KivWebExchange *_kiv_web_ex(kiv_web *page) {
    return static_cast<_KivWebExchange *>(page);
}

// Appends received bytes to the answer and finds the end of its head: the receive step and the fuzzer share it.
// 0 on success, -1 (error set) when the answer outgrows its limits.
int _kiv_web_take(kiv_web *page, const void *bytes, int n);
// Judges the answer once the server has closed: the status line, the Content-Length and the chunked framing; a
// chunked body is decoded in place. The receive step and the fuzzer share it. 0 when the answer stands, -1 (error
// set, one log line) when not.
int _kiv_web_end(kiv_web *page);
// One step; 1 when the exchange is over.
int _kiv_web_poll(kiv_web *page);
