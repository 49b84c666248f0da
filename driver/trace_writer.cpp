// trace_writer.cpp: the serial trace's writer thread: it takes the records out of the ring, makes
// lines of them and writes the lines to the trace file, waiting for a file that is slow to take
// them (the callers never do).
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "trace.h"
#include "trace_state.h"
#include "v24.h"

namespace v24trace {
namespace {

// A take that found records sets the next wait to this; a take that found none sets it to kIdleMs,
// so a quiet port wakes the writer once a second instead of twenty times.
constexpr uint32_t kFlushMs = 50;
constexpr uint32_t kIdleMs = 1000;  // the wait after a take that found nothing: an idle port
// Counted in the 100 ms poll time-outs of Flush, so twenty time-outs in a row after stop is set
// end the wait.
constexpr int kGiveUpMs = 2000;  // when stopping: how long a file that takes nothing is waited for

// "19200 7O2" and the flow control, from a packed control block at v.
int FormatDcb(char* out, size_t size, const int32_t* v) {
    // Indexed by the packed parity and stop-bit codes; a code outside either table prints '?'
    // instead of reading past it.
    static const char kParity[] = "NOEMS";
    static const char* const kStop[] = {"1", "1.5", "2"};
    const char parity = v[2] >= 0 && v[2] < 5 ? kParity[v[2]] : '?';
    const char* stop = v[3] >= 0 && v[3] < 3 ? kStop[v[3]] : "?";
    // Bit 4 (CTS flow) wins over the XON/XOFF bits; bit 1 is output and bit 2 is input. For v =
    // {19200, 7, 1, 2, 0} the text is "19200 7O2, no flow control".
    const char* flow = (v[4] & 4)   ? "RTS/CTS"
                       : (v[4] & 3) ? ((v[4] & 3) == 3 ? "XON/XOFF both ways"
                                       : (v[4] & 1)    ? "XON/XOFF output"
                                                       : "XON/XOFF input")
                                    : "no flow control";
    return snprintf(out, size, "%u %d%c%s, %s", static_cast<uint32_t>(v[0]), v[1], parity, stop,
                    flow);
}

const char* SideName(int32_t side) {
    return side == V24_RX ? "rx" : side == V24_TX ? "tx" : "?";
}

// Writes out what the output buffer holds. A file that cannot take more now (a pipe that nobody
// reads) is waited for; only when the trace is being stopped is the wait bounded.
void Flush() {
    // Runs on the writer thread alone, so the output buffer and the failure fields need no lock.
    State& s = g_state;
    size_t done = 0;
    int stalledMs = 0;
    while (done < s.outLen && !s.failed) {
        const ssize_t r = write(s.fd, s.out + done, s.outLen - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            stalledMs = 0;
            continue;
        }
        // A write cut short by a signal is retried at once without polling.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN) {
            s.failed = true;  // the file refuses (full disk, closed pipe): nothing more is written
            s.failedErrno = errno;
            break;
        }
        // Reached on EAGAIN or a write of zero bytes. Only a poll that times out while stop is set
        // adds to the stall, so a running trace waits for its reader without limit.
        pollfd p{s.fd, POLLOUT, 0};
        if (poll(&p, 1, 100) == 0 && s.stop.load(std::memory_order_acquire)) {
            stalledMs += 100;
            if (stalledMs >= kGiveUpMs) {
                s.failed = true;
                s.failedErrno = EAGAIN;
            }
        }
    }
    // Emptied even after a failure, so the lines are discarded and Emit always finds room
    // afterwards.
    s.outLen = 0;
}

void Emit(const char* line, size_t n) {
    State& s = g_state;
    // A line longer than the whole buffer is cut to its size; otherwise a full buffer is flushed
    // first so the line goes in whole.
    if (n > sizeof s.out) n = sizeof s.out;
    if (s.outLen + n > sizeof s.out) Flush();
    memcpy(s.out + s.outLen, line, n);
    s.outLen += n;
}

const char* PortName(int h) {
    static char unknown[16];
    // Names come from open records the writer has already formatted, so records of a port opened
    // before the trace began show "handle N".
    if (ValidHandle(h) && g_state.names[h][0] != '\0') return g_state.names[h];
    snprintf(unknown, sizeof unknown, "handle %d", h);
    return unknown;
}

// The system error part of an error line.
int FormatSystemError(char* out, size_t size, int32_t sysError, int32_t err) {
    // Both zero means there is nothing to add, and the caller appends the empty string.
    out[0] = '\0';
    if (sysError == 0 && err == 0) return 0;
    char text[128];
    const char* why = err != 0 ? strerror_r(err, text, sizeof text) : "";
    return snprintf(out, size, " (system error %d, errno %d%s%s)", sysError, err,
                    err != 0 ? ": " : "", why);
}

void FormatRecord(const Record& r, const unsigned char* payload) {
    State& s = g_state;
    // Static, because it is large and only the writer thread uses it. A full payload of
    // kMaxPayload bytes at up to 6 characters each fits, with 512 left for the prefix.
    static char line[kMaxPayload * 6 + 512];
    const size_t size = sizeof line - 1;  // room for the newline
    const double ms = static_cast<double>(r.ns - s.startNs) / 1e6;
    int n = snprintf(line, size, "%10.3f ", ms);
    // snprintf returns the length it wanted, so n can pass size after a cut; later adds are then
    // skipped, and n is clamped before the newline.
    auto add = [&](const char* fmt, auto... args) {
        if (n < static_cast<int>(size))
            n += snprintf(line + n, size - static_cast<size_t>(n), fmt, args...);
    };
    const char* port = PortName(r.handle);
    switch (r.kind) {
        case kOpen: {
            // The payload is the name and the path, each ended by its NUL, one after the other.
            const char* name = reinterpret_cast<const char*>(payload);
            const char* path = name + strlen(name) + 1;
            // Remembered so that later records of this handle show the port's name.
            if (ValidHandle(r.handle))
                snprintf(s.names[r.handle], sizeof s.names[r.handle], "%s", name);
            char dcb[96];
            FormatDcb(dcb, sizeof dcb, r.v + 1);
            add("%s open %s%s: %s", name, path, r.v[0] ? " (exclusive)" : "", dcb);
            break;
        }
        case kOpenFailed: {
            const char* name = reinterpret_cast<const char*>(payload);
            const char* why = name + strlen(name) + 1;
            add("%s open failed %d: %s", name, r.v[0], why);
            char sys[192];
            FormatSystemError(sys, sizeof sys, r.v[1], r.v[2]);
            add("%s", sys);
            break;
        }
        case kClose:
            add("%s close", port);
            break;
        case kParams: {
            // As asked (0: unchanged; the parity as its letter), the result, and what the port
            // holds afterwards.
            char dcb[96];
            FormatDcb(dcb, sizeof dcb, r.v + 5);
            // The parity asked for is printed as its letter when printable, e.g. 'E' gives "E";
            // otherwise as a number.
            const int32_t p = r.v[2];
            if (p >= 0x20 && p < 0x7F)
                add("%s params %d %d %c %d -> %d; held %s", port, r.v[0], r.v[1],
                    static_cast<char>(p), r.v[3], r.v[4], dcb);
            else
                add("%s params %d %d %d %d -> %d; held %s", port, r.v[0], r.v[1], p, r.v[3], r.v[4],
                    dcb);
            break;
        }
        case kHandshake:
            add("%s handshake %d -> %d", port, r.v[0], r.v[1]);
            break;
        case kTimeout:
            add("%s timeout %d ms", port, r.v[0]);
            break;
        case kBuffer:
            add("%s buffer %s %u -> %d", port, SideName(r.v[0]), static_cast<uint32_t>(r.v[1]),
                r.v[2]);
            break;
        case kPurge:
            add("%s purge %s -> %d", port, SideName(r.v[0]), r.v[1]);
            break;
        case kRx:
        case kRxMore:
        case kTx:
        case kTxMore:
        case kTxQueued:
        case kTxQueuedMore: {
            // Indexed by the kind minus kRx, so the six data kinds must stay in this order in
            // Kind; a "+" marks the rest of a chunk that was split.
            static const char* const kWhat[] = {"rx",  "rx+",       "tx",
                                                "tx+", "tx queued", "tx queued+"};
            add("%s %s %u \"", port, kWhat[r.kind - kRx], r.len);
            // The escaped bytes and the closing quote are written only when they surely fit, since
            // Escape does no bounds check of its own.
            if (static_cast<size_t>(n) + 6 * static_cast<size_t>(r.len) + 1 < size) {
                n += static_cast<int>(Escape(payload, r.len, line + n));
                line[n++] = '"';
            }
            break;
        }
        case kHeld:
            add("%s held: the device takes no output; %d bytes queued, %d waiting", port, r.v[0],
                r.v[1]);
            if (r.v[2] > 0) add(", %d not taken (the transmit queue is full)", r.v[2]);
            break;
        case kReleased:
            add("%s released: the transmit queue is sent", port);
            break;
        case kError: {
            static const char* const kOps[] = {"read", "write", "wait"};
            add("%s error %s", port, r.v[0] >= 0 && r.v[0] < 3 ? kOps[r.v[0]] : "?");
            char sys[192];
            FormatSystemError(sys, sizeof sys, r.v[1], r.v[2]);
            add("%s", sys);
            break;
        }
        case kRepeated:
            add("%s (the error above came %d times more)", port, r.v[0]);
            break;
        case kHangUp:
            add("%s hang-up: the device is gone", port);
            break;
        case kDropped: {
            // The count is stored as its low 31 bits and the bits above. For 2^31 + 5 drops, v[0]
            // = 5 and v[1] = 1, giving 5 | 1 << 31.
            const uint64_t count =
                static_cast<uint64_t>(r.v[0]) | (static_cast<uint64_t>(r.v[1]) << 31);
            add("-- %llu records dropped here: the trace file took them too slowly --",
                static_cast<unsigned long long>(count));
            break;
        }
        default:
            add("? record %u", static_cast<unsigned>(r.kind));
            break;
    }
    if (n > static_cast<int>(size)) n = static_cast<int>(size);
    line[n++] = '\n';
    Emit(line, static_cast<size_t>(n));
}

void FormatTaken(size_t n) {
    State& s = g_state;
    size_t at = 0;
    // Walks the taken bytes record by record by each record's size; a header that is short or runs
    // past n ends the walk.
    while (at + sizeof(Record) <= n) {
        Record r;
        // Copied out so the header is not read in place from a byte array.
        memcpy(&r, s.taken + at, sizeof r);
        if (r.size < sizeof r || at + r.size > n) break;
        FormatRecord(r, s.taken + at + sizeof r);
        at += r.size;
    }
}

}  // namespace

void WriterMain() {
    State& s = g_state;
    uint32_t wait = kFlushMs;
    for (;;) {
        // Returns on the wake event or after wait milliseconds.
        s.wake.Wait(wait);
        // Read before the take, so the take that follows seeing stop is the last one.
        const bool last = s.stop.load(std::memory_order_acquire);
        size_t n;
        uint64_t dropped;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            n = static_cast<size_t>(s.head - s.tail);
            const size_t at = static_cast<size_t>(s.tail % kRing);
            const size_t first = n < kRing - at ? n : kRing - at;
            // The ring is copied out under the lock, and the tail is moved up to the head, which
            // frees the whole ring for the hooks at once. The formatting and the writes then
            // happen outside the lock, so a hook never waits for them.
            memcpy(s.taken, s.ring + at, first);
            memcpy(s.taken + first, s.ring, n - first);
            s.tail = s.head;
            // Only at the end: while running, the note about drops is written by Append ahead of
            // the next record it keeps, but drops after the last kept record have no such record.
            dropped = last ? s.dropped : 0;
        }
        wait = n > 0 ? kFlushMs : kIdleMs;
        FormatTaken(n);
        if (dropped > 0) {
            Record d{};
            d.kind = kDropped;
            d.v[0] = static_cast<int32_t>(dropped & 0x7FFFFFFF);
            d.v[1] = static_cast<int32_t>(dropped >> 31);
            d.ns = NowNs();
            FormatRecord(d, nullptr);
        }
        if (last) {
            static const char kEnd[] = "# trace stopped\n";
            Emit(kEnd, sizeof kEnd - 1);
        }
        Flush();
        if (last) return;
    }
}

// Each byte becomes 1 to 6 characters, with "<XOFF>" the longest, which is why callers give room
// for 6 * n.
size_t Escape(const unsigned char* bytes, size_t n, char* out) {
    static const char kHex[] = "0123456789abcdef";
    char* o = out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = bytes[i];
        switch (c) {
            case '\r':
                *o++ = '\\';
                *o++ = 'r';
                break;
            case '\n':
                *o++ = '\\';
                *o++ = 'n';
                break;
            case '\t':
                *o++ = '\\';
                *o++ = 't';
                break;
            case '"':
            case '\\':
                *o++ = '\\';
                *o++ = static_cast<char>(c);
                break;
            case 0x11:
                memcpy(o, "<XON>", 5);
                o += 5;
                break;
            case 0x13:
                memcpy(o, "<XOFF>", 6);
                o += 6;
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    *o++ = static_cast<char>(c);
                } else {
                    *o++ = '\\';
                    *o++ = 'x';
                    *o++ = kHex[c >> 4];
                    *o++ = kHex[c & 15];
                }
                break;
        }
    }
    return static_cast<size_t>(o - out);
}

}  // namespace v24trace
