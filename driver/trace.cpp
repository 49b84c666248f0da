// trace.cpp: the serial trace. The driver's hooks put binary records into a ring in static
// storage; a writer thread of the trace's own takes them out every 50 ms while records come
// (every second while the ports are quiet; at once when the ring is half full, or for an open, a
// close, an error), makes lines of them and writes the lines to the trace file. The caller's thread
// never waits for the file: when the writer falls behind (a slow disk, a pipe nobody reads), the
// ring fills and further data records are dropped and counted, and the trace says so at the place
// where they were lost.
//
// This file holds the ring, the hooks and the public face; trace_writer.cpp holds the writer.
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "trace_state.h"
#include "v24.h"

namespace v24trace {

std::atomic<bool> g_on{false};
State g_state;

uint64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

namespace {

// Room that data records never take, so that open, close, errors and holds are kept while data
// are being dropped.
constexpr size_t kReserve = 16384;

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

void PackDcb(const comm::Dcb& d, int32_t* v) {
    v[0] = static_cast<int32_t>(d.BaudRate);
    v[1] = d.ByteSize;
    v[2] = d.Parity;
    v[3] = d.StopBits;
    v[4] = (d.fOutX ? 1 : 0) | (d.fInX ? 2 : 0) | (d.fOutxCtsFlow ? 4 : 0);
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
