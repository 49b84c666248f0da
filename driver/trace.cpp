// trace.cpp: the serial trace. The driver's hooks put binary records into a ring in static
// storage; a writer thread of the trace's own takes them out every 50 ms while records come
// (every second while the ports are quiet; at once when the ring is half full, or for an open, a
// close, an error), makes lines of them and writes the lines to the trace file. The caller's thread
// never waits for the file: when the writer falls behind (a slow disk, a pipe nobody reads), the
// ring fills and further data records are dropped and counted, and the trace says so at the place
// where they were lost.
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "v24.h"

namespace v24trace {

std::atomic<bool> g_on{false};

namespace {

constexpr size_t kRing = size_t{1} << 19;
// Room that data records never take, so that open, close, errors and holds are kept while data
// are being dropped.
constexpr size_t kReserve = 16384;
constexpr uint32_t kMaxPayload = 1024;  // longer data go into several records
constexpr int kHandles = 10;
constexpr uint32_t kFlushMs = 50;
constexpr uint32_t kIdleMs = 1000;  // the wait after a take that found nothing: an idle port
constexpr int kGiveUpMs = 2000;  // when stopping: how long a file that takes nothing is waited for

enum Kind : uint16_t {
    kOpen,
    kOpenFailed,
    kClose,
    kParams,
    kHandshake,
    kTimeout,
    kBuffer,
    kPurge,
    kRx,
    kRxMore,  // the rest of a chunk longer than one record
    kTx,
    kTxMore,
    kTxQueued,
    kTxQueuedMore,
    kHeld,
    kReleased,
    kError,
    kRepeated,
    kHangUp,
    kDropped
};

struct Record {
    uint32_t size;  // header and payload, rounded up to 8
    uint16_t kind;
    int16_t handle;
    uint32_t len;  // payload bytes after the header
    int32_t v[11];
    uint64_t ns;  // monotonic clock
};
static_assert(sizeof(Record) % 8 == 0, "records stay 8-byte aligned in the ring");

struct State {
    std::mutex lock;  // guards the ring: head, tail, dropped
    unsigned char ring[kRing];
    uint64_t head = 0;     // bytes ever appended
    uint64_t tail = 0;     // bytes ever taken by the writer
    uint64_t dropped = 0;  // records lost since the last note about it

    comm::Event wake;  // hooks -> writer: take the ring now
    std::atomic<bool> stop{false};
    std::thread writer;
    int fd = -1;
    uint64_t startNs = 0;

    // Runs of one error on one port are traced once, with a count of the repeats.
    std::atomic<uint64_t> lastError[kHandles];
    std::atomic<uint32_t> repeats[kHandles];

    // The writer's own.
    unsigned char taken[kRing];
    char out[1 << 16];
    size_t outLen = 0;
    bool failed = false;  // the file refused a write, or took nothing when stopping
    int failedErrno = 0;  // why: the write's errno, EAGAIN for a file that took nothing
    char names[kHandles][40];
};

State g_state;

uint64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool IsData(uint16_t kind) {
    return kind >= kRx && kind <= kTxQueuedMore;
}

// Copies n bytes into the ring at position pos (a count of bytes ever appended), wrapping
// around its end. Caller holds the lock and made room.
void PutAt(uint64_t pos, const void* from, size_t n) {
    State& s = g_state;
    const size_t at = static_cast<size_t>(pos % kRing);
    const size_t first = n < kRing - at ? n : kRing - at;
    memcpy(s.ring + at, from, first);
    memcpy(s.ring, static_cast<const unsigned char*>(from) + first, n - first);
}

// The two texts one after the other, each with its NUL, cut to fit size; returns the length.
uint32_t PackTexts(char* out, size_t size, const char* a, const char* b) {
    const int n = snprintf(out, size / 2, "%s", a != nullptr ? a : "");
    const size_t first = static_cast<size_t>(n) < size / 2 ? static_cast<size_t>(n) : size / 2 - 1;
    const int m = snprintf(out + first + 1, size - first - 1, "%s", b != nullptr ? b : "");
    const size_t rest =
        static_cast<size_t>(m) < size - first - 1 ? static_cast<size_t>(m) : size - first - 2;
    return static_cast<uint32_t>(first + 1 + rest + 1);
}

void Append(Kind kind, int h, std::initializer_list<int32_t> values, const void* payload = nullptr,
            uint32_t len = 0) {
    State& s = g_state;
    Record r{};
    r.kind = kind;
    r.handle = static_cast<int16_t>(h);
    r.len = len;
    int i = 0;
    for (int32_t v : values) r.v[i++] = v;
    r.size = static_cast<uint32_t>((sizeof(Record) + len + 7) & ~size_t{7});
    const bool data = IsData(kind);
    bool wake;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const size_t used = static_cast<size_t>(s.head - s.tail);
        const size_t limit = data ? kRing - kReserve : kRing;
        const size_t note = s.dropped > 0 ? sizeof(Record) : 0;
        if (used + note + r.size > limit) {
            ++s.dropped;
            return;
        }
        r.ns = NowNs();
        if (note) {
            // Said where it happened: the lost records came between the last one and this one.
            Record d{};
            d.size = sizeof(Record);
            d.kind = kDropped;
            d.handle = -1;
            d.v[0] = static_cast<int32_t>(s.dropped & 0x7FFFFFFF);
            d.v[1] = static_cast<int32_t>(s.dropped >> 31);
            d.ns = r.ns;
            PutAt(s.head, &d, sizeof d);
            s.head += sizeof d;
            s.dropped = 0;
        }
        // The header and the payload as one record; either may wrap around the ring's end.
        PutAt(s.head, &r, sizeof r);
        if (len > 0) PutAt(s.head + sizeof r, payload, len);
        s.head += r.size;
        wake = !data || s.head - s.tail >= kRing / 2;
    }
    if (wake) s.wake.Set();
}

// The end of a run of one error: its repeats are counted in one line.
void EndErrorRun(int h) {
    State& s = g_state;
    if (s.lastError[h].exchange(0, std::memory_order_relaxed) == 0) return;
    const uint32_t n = s.repeats[h].exchange(0, std::memory_order_relaxed);
    if (n > 0) Append(kRepeated, h, {static_cast<int32_t>(n)});
}

bool ValidHandle(int h) {
    return h >= 0 && h < kHandles;
}

void PackDcb(const comm::Dcb& d, int32_t* v) {
    v[0] = static_cast<int32_t>(d.BaudRate);
    v[1] = d.ByteSize;
    v[2] = d.Parity;
    v[3] = d.StopBits;
    v[4] = (d.fOutX ? 1 : 0) | (d.fInX ? 2 : 0) | (d.fOutxCtsFlow ? 4 : 0);
}

// ---- The writer ----

// "19200 7O2" and the flow control, from a packed control block at v.
int FormatDcb(char* out, size_t size, const int32_t* v) {
    static const char kParity[] = "NOEMS";
    static const char* const kStop[] = {"1", "1.5", "2"};
    const char parity = v[2] >= 0 && v[2] < 5 ? kParity[v[2]] : '?';
    const char* stop = v[3] >= 0 && v[3] < 3 ? kStop[v[3]] : "?";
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
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN) {
            s.failed = true;  // the file refuses (full disk, closed pipe): nothing more is written
            s.failedErrno = errno;
            break;
        }
        pollfd p{s.fd, POLLOUT, 0};
        if (poll(&p, 1, 100) == 0 && s.stop.load(std::memory_order_acquire)) {
            stalledMs += 100;
            if (stalledMs >= kGiveUpMs) {
                s.failed = true;
                s.failedErrno = EAGAIN;
            }
        }
    }
    s.outLen = 0;
}

void Emit(const char* line, size_t n) {
    State& s = g_state;
    if (n > sizeof s.out) n = sizeof s.out;
    if (s.outLen + n > sizeof s.out) Flush();
    memcpy(s.out + s.outLen, line, n);
    s.outLen += n;
}

const char* PortName(int h) {
    static char unknown[16];
    if (ValidHandle(h) && g_state.names[h][0] != '\0') return g_state.names[h];
    snprintf(unknown, sizeof unknown, "handle %d", h);
    return unknown;
}

// The system error part of an error line.
int FormatSystemError(char* out, size_t size, int32_t sysError, int32_t err) {
    out[0] = '\0';
    if (sysError == 0 && err == 0) return 0;
    char text[128];
    const char* why = err != 0 ? strerror_r(err, text, sizeof text) : "";
    return snprintf(out, size, " (system error %d, errno %d%s%s)", sysError, err,
                    err != 0 ? ": " : "", why);
}

void FormatRecord(const Record& r, const unsigned char* payload) {
    State& s = g_state;
    static char line[kMaxPayload * 6 + 512];
    const size_t size = sizeof line - 1;  // room for the newline
    const double ms = static_cast<double>(r.ns - s.startNs) / 1e6;
    int n = snprintf(line, size, "%10.3f ", ms);
    auto add = [&](const char* fmt, auto... args) {
        if (n < static_cast<int>(size))
            n += snprintf(line + n, size - static_cast<size_t>(n), fmt, args...);
    };
    const char* port = PortName(r.handle);
    switch (r.kind) {
        case kOpen: {
            const char* name = reinterpret_cast<const char*>(payload);
            const char* path = name + strlen(name) + 1;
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
            static const char* const kWhat[] = {"rx",  "rx+",       "tx",
                                                "tx+", "tx queued", "tx queued+"};
            add("%s %s %u \"", port, kWhat[r.kind - kRx], r.len);
            if (n + 6 * static_cast<size_t>(r.len) + 1 < size) {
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
    while (at + sizeof(Record) <= n) {
        Record r;
        memcpy(&r, s.taken + at, sizeof r);
        if (r.size < sizeof r || at + r.size > n) break;
        FormatRecord(r, s.taken + at + sizeof r);
        at += r.size;
    }
}

void WriterMain() {
    State& s = g_state;
    uint32_t wait = kFlushMs;
    for (;;) {
        s.wake.Wait(wait);
        const bool last = s.stop.load(std::memory_order_acquire);
        size_t n;
        uint64_t dropped;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            n = static_cast<size_t>(s.head - s.tail);
            const size_t at = static_cast<size_t>(s.tail % kRing);
            const size_t first = n < kRing - at ? n : kRing - at;
            memcpy(s.taken, s.ring + at, first);
            memcpy(s.taken + first, s.ring, n - first);
            s.tail = s.head;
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

// Stops the writer when the program ends without V24TraceStop: a thread must not outlive main.
struct StopAtExit {
    ~StopAtExit() { V24TraceStop(); }
} g_stopAtExit;

}  // namespace

// ---- Hooks ----

void Open(int h, const char* name, const char* path, bool exclusive, const comm::Dcb& held) {
    char payload[80 + 256];
    const uint32_t len = PackTexts(payload, sizeof payload, name, path);
    int32_t v[5];
    PackDcb(held, v);
    if (ValidHandle(h)) {
        g_state.lastError[h].store(0, std::memory_order_relaxed);
        g_state.repeats[h].store(0, std::memory_order_relaxed);
    }
    Append(kOpen, h, {exclusive ? 1 : 0, v[0], v[1], v[2], v[3], v[4]}, payload, len);
}

void OpenFailed(const char* name, int code, int sysError, int err, const char* why) {
    char payload[80 + 400];
    Append(kOpenFailed, -1, {code, sysError, err}, payload,
           PackTexts(payload, sizeof payload, name, why));
}

void Close(int h) {
    EndErrorRun(h);
    Append(kClose, h, {});
}

void Params(int h, int baud, int databits, int parity, int stopbits, int rc,
            const comm::Dcb& held) {
    int32_t v[5];
    PackDcb(held, v);
    Append(kParams, h, {baud, databits, parity, stopbits, rc, v[0], v[1], v[2], v[3], v[4]});
}

void Handshake(int h, int mode, int rc) {
    Append(kHandshake, h, {mode, rc});
}

void Timeout(int h, int32_t ms) {
    Append(kTimeout, h, {ms});
}

void BufferSize(int h, int side, uint32_t size, int rc) {
    Append(kBuffer, h, {side, static_cast<int32_t>(size), rc});
}

void Purge(int h, int side, int rc) {
    Append(kPurge, h, {side, rc});
}

void Data(int h, Dir dir, const void* bytes, size_t n) {
    if (g_state.lastError[h].load(std::memory_order_relaxed) != 0) EndErrorRun(h);
    const Kind first = dir == Dir::Rx ? kRx : dir == Dir::Tx ? kTx : kTxQueued;
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    for (size_t at = 0; at < n; at += kMaxPayload) {
        const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kMaxPayload, n - at));
        Append(at == 0 ? first : static_cast<Kind>(first + 1), h, {}, b + at, len);
    }
}

void Held(int h, uint32_t queued, uint32_t waiting, uint32_t refused) {
    Append(kHeld, h,
           {static_cast<int32_t>(queued), static_cast<int32_t>(waiting),
            static_cast<int32_t>(refused)});
}

void Released(int h) {
    Append(kReleased, h, {});
}

void Error(int h, Op op, int sysError, int err) {
    const uint64_t key = (static_cast<uint64_t>(op) + 1) << 56 |
                         (static_cast<uint64_t>(static_cast<uint32_t>(sysError)) << 24) |
                         (static_cast<uint32_t>(err) & 0xFFFFFF);
    State& s = g_state;
    if (s.lastError[h].load(std::memory_order_relaxed) == key) {
        s.repeats[h].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    EndErrorRun(h);
    s.lastError[h].store(key, std::memory_order_relaxed);
    Append(kError, h, {static_cast<int32_t>(op), sysError, err});
}

void HangUp(int h) {
    Append(kHangUp, h, {});
}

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

// ==== The public face ====

int V24SetTraceFile(const char* path) {
    using v24trace::g_state;
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return V24_ERR_VALUE;
    }
    V24TraceStop();
    // Not blocking: opening a FIFO must not wait for its reader, and the writer must be able to
    // give up on a file that takes nothing when the trace is stopped.
    const int fd =
        open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return V24_ERR_API;
    // The event stays for the life of the process: a hook on another thread (a port's watcher)
    // may still ring it just after the trace was stopped, and must not write to a descriptor
    // that has been closed and reused.
    if (!g_state.wake.IsCreated() && !g_state.wake.Create()) {
        const int err = errno;
        close(fd);
        errno = err;
        return V24_ERR_EVENT;
    }
    {
        std::lock_guard<std::mutex> guard(g_state.lock);
        g_state.head = g_state.tail = 0;
        g_state.dropped = 0;
    }
    for (int h = 0; h < v24trace::kHandles; ++h) {
        g_state.lastError[h].store(0);
        g_state.repeats[h].store(0);
        g_state.names[h][0] = '\0';
    }
    g_state.fd = fd;
    g_state.failed = false;
    g_state.failedErrno = 0;
    g_state.stop.store(false);
    g_state.startNs = v24trace::NowNs();

    // The first line: whose trace, and when it began on the wall clock.
    char when[64] = "";
    const time_t now = time(nullptr);
    tm utc;
    if (gmtime_r(&now, &utc) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    g_state.outLen = static_cast<size_t>(
        snprintf(g_state.out, sizeof g_state.out,
                 "# serial trace of %s (pid %d), started %s; times in ms since then\n",
                 program_invocation_short_name, static_cast<int>(getpid()), when));
    // The writer takes no signals: the program's handlers run on its own threads, and a pipe
    // whose reader went away makes a write fail with EPIPE instead of ending the program.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        g_state.writer = std::thread(v24trace::WriterMain);
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        close(fd);
        g_state.fd = -1;
        errno = EAGAIN;
        return V24_ERR_API;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    v24trace::g_on.store(true, std::memory_order_release);
    return 0;
}

int V24TraceStop(void) {
    using v24trace::g_state;
    if (!g_state.writer.joinable()) return 0;
    v24trace::g_on.store(false, std::memory_order_release);
    g_state.stop.store(true, std::memory_order_release);
    g_state.wake.Set();
    g_state.writer.join();
    close(g_state.fd);
    g_state.fd = -1;
    return 0;
}

int V24TraceResult(void) {
    using v24trace::g_state;
    if (g_state.writer.joinable() || !g_state.failed) return 0;
    errno = g_state.failedErrno;
    return V24_ERR_API;
}
