// v24.cpp: the V24 serial line driver: a static table of ten port records, plain functions,
// negative codes. It stands on the communication services of comm.h.
#include "v24.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "comm.h"
#include "port_info.h"
#include "trace.h"

namespace {

constexpr int kPorts = 10;
constexpr uint32_t kChunk = 512;
// The largest transmit queue V24SetBufferSize accepts.
constexpr uint32_t kMaxTxQueue = 1u << 20;
constexpr uint32_t kWatcherWaitMs = 5000;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum WatcherState { kNone = 0, kRunning = 1, kEnded = 2 };

struct V24Port {
    char portName[8] = {};  // "COM3": the port as the program knows it
    int handle = 0;
    comm::Device device;        // the open device,
    char devicePath[256] = {};  // found at "/dev/ttyUSB0"

    // Arrival notification; read by the watcher, so guarded. The lock is held while the poster
    // runs, so that after V24SetNotify returns the old poster is never called again.
    std::mutex notifyLock;
    V24PostFn notifyPost = nullptr;
    void* notifyWindow = nullptr;
    uint32_t notifyMessage = 0;

    std::atomic<int> open{0};
    std::atomic<int> lastError{0};  // system code of the last failed call, or -7/-28 (watcher)
    std::atomic<int> lastErrno{0};  // the errno behind the last failed call (V24GetSystemError)
    int dtr = 0;
    int rts = 0;
    comm::Dcb dcb;         // line settings as last applied or read back
    comm::ComStat status;  // filled by the line-status poll

    std::thread watcher;
    std::atomic<int> watcherState{kNone};
    bool retired = false;      // closed, but its watcher had not ended: not reusable yet
    comm::Event watcherReady;  // signalled when the watcher is ready and when it ends
    comm::Event dataArrived;   // watcher -> readers: characters have arrived
    comm::Event rearm;         // readers, V24SetNotify, V24Close -> watcher

    unsigned char chunk[kChunk] = {};  // taken from the system, not yet handed out
    uint32_t chunkPos = 0;             // next character to hand out
    uint32_t chunkEnd = 0;             // just after the last valid one
    // V24LineDue: a caller waits, without blocking, for a line or for the silence that ends a
    // read. Since when the line has been silent, and whether that silence already lasted the
    // time-out, so that the V24GetLine that follows does not wait for it a second time.
    bool lineWait = false;
    bool silenceDue = false;
    std::chrono::steady_clock::time_point lineWaitSince;

    uint32_t txQueue = 0;
    uint32_t rxQueue = 0;
    uint32_t xonThreshold = 0;
    uint32_t xoffThreshold = 0;
    uint32_t lineErrors = 0;
    int32_t timeout = 0;
    int handshake = 0;

    // Bytes counted as written when a write time-out elapsed, copied here (the caller's memory
    // is never read after the call has returned): the port's transmit queue, at most txQueue
    // bytes. The watcher sends them as soon as the device takes output again; a write sends its
    // own bytes only behind them. Guarded by txLock, which is never held across a wait.
    // The store is the one piece of a port that lives on the heap: allocated when the port
    // opens (txQueue bytes), made larger when V24SetBufferSize raises txQueue beyond it, and
    // freed when the port closes, so that a program with no port open holds none of it. Reads
    // and writes never allocate.
    std::mutex txLock;
    uint32_t storeLen = 0;
    uint32_t storeSize = 0;  // bytes allocated at store
    unsigned char* store = nullptr;
    comm::Event txWake;  // writers -> watcher: the store holds bytes, watch for room to send
};

int V24EventThread(V24Port* p);
void ReleasePort(V24Port& p);

// Makes the store hold at least size bytes, keeping what it holds. false when the memory cannot
// be had (the store stays as it was).
bool GrowStore(V24Port& p, uint32_t size) {
    std::lock_guard<std::mutex> lock(p.txLock);
    if (size <= p.storeSize) return true;
    auto* bigger = new (std::nothrow) unsigned char[size];
    if (bigger == nullptr) return false;
    if (p.storeLen > 0) memcpy(bigger, p.store, p.storeLen);
    delete[] p.store;
    p.store = bigger;
    p.storeSize = size;
    return true;
}

// Frees the store of a port that is closing (its watcher has ended or never started).
void FreeStore(V24Port& p) {
    std::lock_guard<std::mutex> lock(p.txLock);
    delete[] p.store;
    p.store = nullptr;
    p.storeSize = 0;
    p.storeLen = 0;
}

struct PortTable {
    V24Port ports[kPorts];
    // A program that ends with ports open must not leave a joinable thread behind.
    ~PortTable() {
        for (int h = 0; h < kPorts; ++h)
            if (ports[h].open.load()) V24Close(h);
        for (auto& p : ports)
            if (p.watcher.joinable()) {
                if (p.watcherState.load() == kEnded)
                    p.watcher.join();
                else
                    p.watcher.detach();
            }
    }
};

PortTable g_table;
V24OpenFailure g_openFailure;
// V24SetSharePort: open a port that another program has open (without a lock of its own).
std::atomic<bool> g_sharePort{false};

V24Port* PortOf(int h, int* rc) {
    if (h < 0 || h >= kPorts) {
        *rc = V24_ERR_HANDLE;
        return nullptr;
    }
    V24Port* p = &g_table.ports[h];
    if (p->open.load(std::memory_order_acquire) == 0) {
        *rc = V24_ERR_CLOSED;
        return nullptr;
    }
    return p;
}

#define V24_PORT(h)               \
    int rc_ = 0;                  \
    V24Port* p = PortOf(h, &rc_); \
    if (p == nullptr) return rc_

// ---- The port's last system error ----

// Keeps what the system said about a call on the port that it refused, for V24GetSystemError:
// by the time a caller shows the failure, the port may be closed.
void NoteSystemError(V24Port& p) {
    p.lastError.store(comm::GetLastError());
    p.lastErrno.store(comm::GetLastErrno());
}

// V24_ERR_API for a call on the port that the system refused, its cause kept.
int ApiFailed(V24Port& p) {
    NoteSystemError(p);
    return V24_ERR_API;
}

// ---- Line-status poll ----

void StatusPoll(V24Port& p, bool withStatus) {
    uint32_t errors = 0;
    comm::ComStat st;
    if (comm::ClearCommError(&p.device, &errors, withStatus ? &st : nullptr)) {
        if (withStatus) p.status = st;
        if (errors & (comm::CE_RXOVER | comm::CE_OVERRUN)) p.lineErrors |= V24_LINE_OVERRUN;
        if (errors & comm::CE_RXPARITY) p.lineErrors |= V24_LINE_PARITY;
        if (errors & comm::CE_FRAME) p.lineErrors |= V24_LINE_FRAMING;
        return;
    }
    NoteSystemError(p);
    if (withStatus && comm::GetLastError() == comm::kErrDeviceGone) {
        // A device that is gone holds nothing that can still be read or sent.
        p.status = comm::ComStat{};
    }
}

// ---- Notification ----

void PostNotify(V24Port& p) {
    std::lock_guard<std::mutex> lock(p.notifyLock);
    if (p.notifyPost != nullptr && p.notifyMessage != 0)
        p.notifyPost(p.notifyWindow, p.notifyMessage, p.handle, 0);
}

// ---- The store of held-back output ----

uint32_t StoreLength(V24Port& p) {
    std::lock_guard<std::mutex> lock(p.txLock);
    return p.storeLen;
}

// Offers the store to the system without waiting. Caller holds txLock. false when the device
// refused (gone); what it did not take stays in the store.
bool SendStoreLocked(V24Port& p) {
    if (p.storeLen == 0) return true;
    const long k = comm::WriteFile(&p.device, p.store, p.storeLen);
    if (k < 0) {
        NoteSystemError(p);
        if (v24trace::On())
            v24trace::Error(p.handle, v24trace::Op::Write, comm::GetLastError(),
                            comm::GetLastErrno());
        return false;
    }
    const uint32_t sent = static_cast<uint32_t>(k);
    if (v24trace::On() && sent > 0) {
        v24trace::Data(p.handle, v24trace::Dir::TxQueued, p.store, sent);
        if (sent == p.storeLen) v24trace::Released(p.handle);
    }
    memmove(p.store, p.store + sent, p.storeLen - sent);
    p.storeLen -= sent;
    return true;
}

void SendStore(V24Port& p) {
    std::lock_guard<std::mutex> lock(p.txLock);
    SendStoreLocked(p);
}

// ---- The watcher: arrivals, and the store sent when the device takes output again ----

int V24EventThread(V24Port* p) {
    comm::SetThreadPriorityBelowNormal();
    if (!comm::SetCommMask(&p->device)) {
        p->lastError.store(V24_ERR_EVENT_MASK);
        p->lastErrno.store(comm::GetLastErrno());
        // Ends without reporting ready; the signal only lets V24Open stop waiting at once.
        p->watcherState.store(kEnded, std::memory_order_release);
        p->watcherReady.Set();
        return -1;
    }
    p->watcherState.store(kRunning, std::memory_order_release);
    p->watcherReady.Set();

    bool parked = false;  // a burst was announced and no reader has found the queue empty yet
    bool hungUp = false;  // announced once; a hung-up device reports readable for ever
    while (p->open.load(std::memory_order_acquire) == 1) {
        const unsigned ev = comm::WaitCommEvent(
            &p->device, !parked && !hungUp, !hungUp && StoreLength(*p) > 0, &p->rearm, &p->txWake);
        if (ev & comm::kEvWoken) {
            // A reader found the queue empty (or V24SetNotify, V24Close): announce the next
            // arrival. A doorbell whose signal was taken already changes nothing.
            if (p->rearm.TryTake()) parked = false;
        }
        // The store changed: the next wait looks for room to send when it holds bytes.
        if (ev & comm::kEvTxWoken) p->txWake.TryTake();
        if (ev & comm::kEvTxEmpty) SendStore(*p);
        if (ev & comm::kEvFailed) {
            p->lastError.store(V24_ERR_EVENT_MASK);
            p->lastErrno.store(comm::GetLastErrno());
        }
        if (ev & (comm::kEvFailed | comm::kEvHangUp)) {
            if (v24trace::On()) {
                if (ev & comm::kEvFailed)
                    v24trace::Error(p->handle, v24trace::Op::Wait, comm::GetLastError(),
                                    comm::GetLastErrno());
                else
                    v24trace::HangUp(p->handle);
            }
            hungUp = true;
            p->dataArrived.Set();
            PostNotify(*p);
        } else if (ev & comm::kEvRxChar) {
            p->dataArrived.Set();
            PostNotify(*p);
            parked = true;  // until a reader found the queue empty
        }
    }
    p->watcherState.store(kEnded, std::memory_order_release);
    p->watcherReady.Set();  // the last touch of the record
    return 0;
}

// Closes the device and releases the events of a record whose watcher has ended (or never
// started).
void ReleasePort(V24Port& p) {
    if (p.watcher.joinable()) p.watcher.join();
    comm::CloseHandle(&p.device);
    p.watcherReady.Close();
    p.dataArrived.Close();
    p.rearm.Close();
    p.txWake.Close();
    FreeStore(p);
    p.watcherState.store(kNone);
    p.retired = false;
}

// Records whose watcher outlived V24Close (or V24Open's wait) are freed once it has ended.
void ReapRetired() {
    for (auto& p : g_table.ports)
        if (p.retired && p.watcherState.load(std::memory_order_acquire) == kEnded) ReleasePort(p);
}

// ---- Taking characters ----

// Reads from the system once: into the caller's buffer when at least a chunk is wanted, else
// into the chunk. Returns the bytes read, 0 when nothing waits, -1 on failure.
long ReadOnce(V24Port& p, unsigned char* dst, size_t want) {
    long r;
    if (want >= kChunk) {
        r = comm::ReadFile(&p.device, dst, want);
    } else {
        p.chunkPos = p.chunkEnd = 0;
        r = comm::ReadFile(&p.device, p.chunk, kChunk);
        if (r > 0) p.chunkEnd = static_cast<uint32_t>(r);
    }
    if (r < 0) {
        NoteSystemError(p);
        if (v24trace::On())
            v24trace::Error(p.handle, v24trace::Op::Read, comm::GetLastError(),
                            comm::GetLastErrno());
        StatusPoll(p, true);
    } else {
        if (v24trace::On() && r > 0)
            v24trace::Data(p.handle, v24trace::Dir::Rx, want >= kChunk ? dst : p.chunk,
                           static_cast<size_t>(r));
        p.dataArrived.Reset();      // completed at once: what the watcher announced is taken
        if (r == 0) p.rearm.Set();  // found empty: the watcher may announce the next arrival
    }
    return r;
}

// Takes up to n (>= 1) characters into dst, each wait for the next arrival lasting up to
// timeoutMs (unsigned; 0xFFFFFFFF no limit). Every read completes at once, so nothing is ever
// written into dst after this returns. Returns the number taken.
size_t TakeChars(V24Port& p, unsigned char* dst, size_t n, uint32_t timeoutMs) {
    size_t taken = 0;
    for (;;) {
        const uint32_t avail = p.chunkEnd - p.chunkPos;
        if (avail > 0) {
            const size_t m = std::min<size_t>(avail, n - taken);
            memcpy(dst + taken, p.chunk + p.chunkPos, m);
            p.chunkPos += static_cast<uint32_t>(m);
            taken += m;
            if (taken == n) return taken;
        }
        const long r = ReadOnce(p, dst + taken, n - taken);
        if (r < 0) return taken;
        if (r > 0) {
            if (n - taken >= kChunk) taken += static_cast<size_t>(r);
            if (taken == n) return taken;
            continue;
        }
        if (timeoutMs == 0) return taken;
        if (!p.dataArrived.Wait(timeoutMs)) {
            p.rearm.Set();
            return taken;
        }
    }
}

// The next character without taking it, or -1; refills an empty chunk once. *gone when the
// device refused the read (it will not deliver anything any more).
int Peek(V24Port& p, bool* gone = nullptr) {
    if (p.chunkPos == p.chunkEnd && ReadOnce(p, nullptr, 0) < 0 && gone != nullptr) *gone = true;
    return p.chunkPos < p.chunkEnd ? p.chunk[p.chunkPos] : -1;
}

// ---- Writing ----

// The time budget of one write, started when its first wait begins.
class WriteBudget {
  public:
    explicit WriteBudget(uint32_t ms) : ms_(ms) {}
    uint32_t Remaining() {
        if (ms_ == 0 || ms_ == kInfinite) return ms_;
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            start_ = now;
            started_ = true;
        }
        const auto used =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
        return used >= ms_ ? 0 : ms_ - static_cast<uint32_t>(used);
    }

  private:
    uint32_t ms_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
};

// The write procedure: time-out W = n * 32000 / baud ms, at least the port time-out. Bytes
// still held back when W has elapsed count as written as far as the store can take them; the
// count returned is what was sent or stored, so a byte counted as written is never lost.
int WriteBytes(V24Port& p, const unsigned char* d, size_t n) {
    if (n == 0) return 0;
    int64_t w = p.dcb.BaudRate != 0 ? static_cast<int64_t>(n) * 32000 / p.dcb.BaudRate : 0;
    if (w < p.timeout) w = p.timeout;
    // The wait takes W as unsigned, like the receive time-out: -1 waits without limit.
    const uint32_t wait = w < 0 ? static_cast<uint32_t>(w)
                                : static_cast<uint32_t>(std::min<int64_t>(w, kInfinite - 1));
    WriteBudget budget(wait);
    size_t done = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(p.txLock);
            // Older bytes first: this write's own go to the system only behind the store.
            if (!SendStoreLocked(p)) return static_cast<int>(done);
            if (p.storeLen == 0) {
                const long k = comm::WriteFile(&p.device, d + done, n - done);
                if (k < 0) {
                    NoteSystemError(p);
                    if (v24trace::On())
                        v24trace::Error(p.handle, v24trace::Op::Write, comm::GetLastError(),
                                        comm::GetLastErrno());
                    return static_cast<int>(done);
                }
                if (v24trace::On() && k > 0)
                    v24trace::Data(p.handle, v24trace::Dir::Tx, d + done, static_cast<size_t>(k));
                done += static_cast<size_t>(k);
                if (done == n) return static_cast<int>(n);
            }
        }
        p.lastError.store(comm::kErrIoPending);
        const uint32_t left = budget.Remaining();
        if (left == 0 || !comm::WaitWritable(&p.device, left)) break;
    }
    // W has elapsed: the rest counts as written as far as the transmit queue has room.
    {
        std::lock_guard<std::mutex> lock(p.txLock);
        const uint32_t room = p.txQueue > p.storeLen ? p.txQueue - p.storeLen : 0;
        const size_t m = std::min<size_t>(room, n - done);
        memcpy(p.store + p.storeLen, d + done, m);
        p.storeLen += static_cast<uint32_t>(m);
        done += m;
        if (v24trace::On())
            v24trace::Held(p.handle, static_cast<uint32_t>(m), p.storeLen,
                           static_cast<uint32_t>(n - done));
    }
    p.txWake.Set();  // the watcher sends them once the device takes output again
    return static_cast<int>(done);
}

int ModemBit(int h, uint32_t bit) {
    V24_PORT(h);
    uint32_t status = 0;
    if (!comm::GetCommModemStatus(&p->device, &status)) return ApiFailed(*p);
    return static_cast<int>(status & bit);
}

}  // namespace

// ==== Port table and fields ====

int V24PortCount(void) {
    return kPorts;
}

int V24SetTimeout(int h, int32_t timeoutMs) {
    V24_PORT(h);
    p->timeout = timeoutMs;
    if (v24trace::On()) v24trace::Timeout(h, timeoutMs);
    return 0;
}

int V24GetTimeout(int h) {
    V24_PORT(h);
    return p->timeout;
}

int V24GetHandshake(int h) {
    V24_PORT(h);
    return p->handshake;
}

int V24GetBufferSize(int h, int side) {
    V24_PORT(h);
    if (side == V24_RX) return static_cast<int>(p->rxQueue);
    if (side == V24_TX) return static_cast<int>(p->txQueue);
    return V24_ERR_VALUE;
}

int V24GetFlowThresholds(int h, uint32_t* xonThreshold, uint32_t* xoffThreshold, uint32_t* xonLimit,
                         uint32_t* xoffLimit) {
    V24_PORT(h);
    if (xonThreshold) *xonThreshold = p->xonThreshold;
    if (xoffThreshold) *xoffThreshold = p->xoffThreshold;
    if (xonLimit) *xonLimit = p->dcb.XonLim;
    if (xoffLimit) *xoffLimit = p->dcb.XoffLim;
    return 0;
}

uint32_t V24GetNotifyMessage(int h) {
    int rc = 0;
    V24Port* p = PortOf(h, &rc);
    if (p == nullptr) return 0;
    std::lock_guard<std::mutex> lock(p->notifyLock);
    return p->notifyMessage;
}

// ==== Opening, configuring, closing ====

static int SetLine(V24Port* p, int action, int* state, comm::EscapeAction on,
                   comm::EscapeAction off);

namespace {

// The port part of a name ("COM3" of "com3" or "\\.\COM3"): its first five characters, in upper
// case. false when the name has neither form.
bool PortNameOf(const char* name, char* portName /* 8 bytes */) {
    if (name == nullptr) return false;
    const char* part;
    if (strncasecmp(name, "COM", 3) == 0)
        part = name;
    else if (strncmp(name, "\\\\.\\", 4) == 0)
        part = name + 4;
    else
        return false;
    size_t i = 0;
    for (; i < 5 && part[i] != '\0'; ++i)
        portName[i] = static_cast<char>(toupper(static_cast<unsigned char>(part[i])));
    portName[i] = '\0';
    return true;
}

// Records why the open failed, for V24GetOpenFailure and the sentence made of it, and returns
// its code.
int OpenFailed(int code, int reason, const char* portName, const char* devicePath, int sysError) {
    g_openFailure = V24OpenFailure{};
    g_openFailure.code = code;
    g_openFailure.reason = reason;
    snprintf(g_openFailure.portName, sizeof g_openFailure.portName, "%s", portName);
    if (reason == V24_OPEN_BAD_NAME || !comm::ParseComNumber(portName, &g_openFailure.port))
        g_openFailure.port = 0;
    snprintf(g_openFailure.devicePath, sizeof g_openFailure.devicePath, "%s", devicePath);
    g_openFailure.sysError = sysError;
    return code;
}

// Text put together piece by piece into a fixed buffer, cut to fit (always NUL-terminated); len
// counts the whole.
struct TextOut {
    char* text;
    size_t size;
    size_t len = 0;
    TextOut& operator<<(const char* piece) {
        for (; *piece != '\0'; ++piece, ++len)
            if (len + 1 < size) text[len] = *piece;
        if (size > 0) text[std::min(len, size - 1)] = '\0';
        return *this;
    }
    TextOut& operator<<(int n) {
        char digits[16];
        snprintf(digits, sizeof digits, "%d", n);
        return *this << digits;
    }
};

// The sentence of V24OpenFailureText: "COM3 (/dev/ttyUSB0): in use by another program (minicom,
// pid 1234)"; without the device where the name stands for none; "" for a successful open. Cut
// to fit text; returns the length it would have whole.
size_t OpenFailureSentence(const V24OpenFailure& f, char* text, size_t size) {
    TextOut out{text, size};
    out << "";
    const char* words = V24OpenReasonText(f.reason);
    if (f.code == 0 || words == nullptr) return 0;
    if (f.reason == V24_OPEN_BAD_NAME)
        out << "\"" << f.portName << "\": ";
    else if (f.devicePath[0] != '\0')
        out << f.portName << " (" << f.devicePath << "): ";
    else
        out << f.portName << ": ";
    out << words;
    if (f.reason == V24_OPEN_IN_USE && f.holderPid != 0)
        out << " (" << (f.holderName[0] != '\0' ? f.holderName : "?") << ", pid " << f.holderPid
            << ")";
    else if (const char* hint = V24OpenReasonHint(f.reason))
        out << " (" << hint << ")";
    return out.len;
}

int OpenFailed(V24Port& p, int code, int reason, int sysError) {
    return OpenFailed(code, reason, p.portName, p.devicePath, sysError);
}

// Undoes the open from the point where the device is open: the record stays free.
int OpenFailedAfterDevice(V24Port& p, int code, int reason, int sysError) {
    p.open.store(0);
    comm::CloseHandle(&p.device);
    p.watcherReady.Close();
    p.dataArrived.Close();
    p.rearm.Close();
    p.txWake.Close();
    FreeStore(p);
    return OpenFailed(p, code, reason, sysError);
}

// The first record that is neither open nor kept by a watcher that outlived its close; records
// whose late watcher has ended by now are freed first. nullptr when all ten are taken.
V24Port* FreeRecord() {
    ReapRetired();
    for (auto& p : g_table.ports)
        if (p.open.load() == 0 && !p.retired) return &p;
    return nullptr;
}

// The record starts as a port just opened: nothing of the port that used it before (time-out,
// handshake, notification, line errors, queued output, received characters, errors) carries
// over.
void ResetRecord(V24Port& p, const char* portName) {
    memcpy(p.portName, portName, sizeof p.portName);
    p.timeout = 1000;
    p.handshake = 0;
    p.lastError.store(0);
    p.lastErrno.store(0);
    p.handle = static_cast<int>(&p - g_table.ports);
    {
        std::lock_guard<std::mutex> lock(p.notifyLock);
        p.notifyPost = nullptr;
        p.notifyWindow = nullptr;
        p.notifyMessage = 0;
    }
    p.dtr = 0;
    p.rts = 0;
    p.lineErrors = 0;
    p.storeLen = 0;
    p.chunkPos = p.chunkEnd = 0;
    p.status = comm::ComStat{};
    p.devicePath[0] = '\0';
}

// Why the system refused to open the device, as the driver's code and reason. A device another
// program holds and one this user may not open both come as access denied; the errno tells them
// apart. heldBy: the program the open found holding the device, when it found one.
int DeviceRefused(V24Port& p, const comm::Holder& heldBy) {
    const int err = comm::GetLastError();
    const int sysError = comm::GetLastErrno();
    p.lastError.store(err);
    p.lastErrno.store(sysError);
    switch (err) {
        case comm::kErrFileNotFound:
            return OpenFailed(p, V24_ERR_NAME, V24_OPEN_NO_DEVICE, sysError);
        case comm::kErrAccessDenied:
            if (sysError == EBUSY) {
                OpenFailed(p, V24_ERR_ACCESS, V24_OPEN_IN_USE, sysError);
                // Named where the system lets us see the holder (ModemManager and brltty grab
                // new USB adapters).
                comm::Holder holder = heldBy;
                if (holder.pid != 0 ||
                    comm::FindHolder(p.devicePath, static_cast<int>(getpid()), &holder)) {
                    g_openFailure.holderPid = holder.pid;
                    snprintf(g_openFailure.holderName, sizeof g_openFailure.holderName, "%s",
                             holder.name);
                }
                return V24_ERR_ACCESS;
            }
            return OpenFailed(p, V24_ERR_ACCESS, V24_OPEN_PERMISSION, sysError);
        case comm::kErrNotEnoughMemory:
        case comm::kErrOutOfMemory:
            return OpenFailed(p, V24_ERR_MEMORY, V24_OPEN_MEMORY, sysError);
        case comm::kErrNotSupported:
            return OpenFailed(p, V24_ERR_API, V24_OPEN_NOT_SERIAL, sysError);
        default:
            return OpenFailed(p, V24_ERR_API, V24_OPEN_CANNOT_OPEN, sysError);
    }
}

// Finds the device the port name stands for and opens it. 0, or the failure's code.
int OpenDevice(V24Port& p, bool exclusive) {
    if (!comm::ResolvePortName(p.portName, p.devicePath, sizeof p.devicePath)) {
        p.devicePath[0] = '\0';
        p.lastError.store(comm::kErrFileNotFound);
        return OpenFailed(p, V24_ERR_NAME, V24_OPEN_UNKNOWN_PORT, 0);
    }
    // Another program that has the device open is refused whatever hold it took (a lock, exclusive
    // use, or none at all), unless the program asked to share the port (V24SetSharePort).
    comm::Holder heldBy;
    if (!comm::CreateFile(p.devicePath, exclusive, &p.device,
                          g_sharePort.load() ? nullptr : &heldBy))
        return DeviceRefused(p, heldBy);
    return 0;
}

// Queue sizes and line settings: the device keeps its own speed and framing until the caller
// sets them; the port starts raw with no flow control. A failure closes the device again, so
// the port is free for the next attempt. 0, or the failure's code.
int SetUpLine(V24Port& p) {
    p.rxQueue = 4096;
    p.txQueue = 2048;
    p.xoffThreshold = 3072;
    p.xonThreshold = 1024;
    if (!comm::SetupComm(&p.device, p.rxQueue, p.txQueue))
        return OpenFailedAfterDevice(p, V24_ERR_API, V24_OPEN_QUEUE_SIZES, comm::GetLastErrno());
    if (!comm::GetCommState(&p.device, &p.dcb))
        return OpenFailedAfterDevice(p, V24_ERR_API, V24_OPEN_SETTINGS_UNREADABLE,
                                     comm::GetLastErrno());
    p.dcb.fBinary = true;
    p.dcb.fParity = true;
    p.dcb.fOutxCtsFlow = false;
    p.dcb.fOutxDsrFlow = false;
    p.dcb.fDtrControl = comm::DTR_CONTROL_ENABLE;
    p.dcb.fRtsControl = comm::RTS_CONTROL_ENABLE;
    p.dcb.fOutX = false;
    p.dcb.fInX = false;
    p.dcb.fAbortOnError = false;
    p.dcb.XonChar = 0x11;
    p.dcb.XoffChar = 0x13;
    p.dcb.XonLim = 1024;
    p.dcb.XoffLim = 4096 - 3072;
    p.dcb.EofChar = 0;
    p.dcb.EvtChar = 0;
    if (!comm::SetCommState(&p.device, p.dcb))
        return OpenFailedAfterDevice(p, V24_ERR_API, V24_OPEN_SETTINGS_REFUSED,
                                     comm::GetLastErrno());
    // Reads and writes of the device never block (O_NONBLOCK): there are no time-outs to set.
    return 0;
}

// The watcher's events and thread. It must report ready within 5000 ms; one that is late keeps
// the record out of use until it has ended, so that it never finds its events released or its
// record reused. 0, or the failure's code.
int StartWatcher(V24Port& p) {
    // Reads and writes complete at once and need no events of their own.
    if (!p.watcherReady.Create() || !p.dataArrived.Create() || !p.rearm.Create() ||
        !p.txWake.Create())
        return OpenFailedAfterDevice(p, V24_ERR_EVENT, V24_OPEN_EVENTS, comm::GetLastErrno());
    p.watcherState.store(kNone);
    try {
        p.watcher = std::thread(V24EventThread, &p);
    } catch (const std::system_error& e) {
        return OpenFailedAfterDevice(p, V24_ERR_API, V24_OPEN_WATCHER_START, e.code().value());
    }
    p.watcherReady.Wait(kWatcherWaitMs);
    if (p.watcherState.load(std::memory_order_acquire) == kRunning) return 0;
    p.open.store(0);
    p.rearm.Set();
    if (p.watcherState.load(std::memory_order_acquire) == kEnded)
        ReleasePort(p);
    else
        p.retired = true;
    return OpenFailed(p, V24_ERR_THREAD_START, V24_OPEN_WATCHER_READY, p.lastErrno.load());
}

// DTR and RTS go up as a device expects of an opened port. A pseudo-terminal has no modem lines:
// its refusal is no failure of the open, and not the port's last error either.
void RaiseModemLines(V24Port& p) {
    SetLine(&p, 1, &p.dtr, comm::SETDTR, comm::CLRDTR);
    SetLine(&p, 1, &p.rts, comm::SETRTS, comm::CLRRTS);
}

}  // namespace

static int OpenPort(const char* name, int exclusive) {
    // A name of neither form touches no record, and a full table is found before any device is
    // opened.
    char portName[8];
    if (!PortNameOf(name, portName)) {
        char given[41];
        snprintf(given, sizeof given, "%s", name ? name : "");
        return OpenFailed(V24_ERR_NAME, V24_OPEN_BAD_NAME, given, "", 0);
    }
    V24Port* rec = FreeRecord();
    if (rec == nullptr) return OpenFailed(V24_ERR_NO_SLOT, V24_OPEN_NO_SLOT, portName, "", 0);
    V24Port& p = *rec;
    ResetRecord(p, portName);
    if (const int rc = OpenDevice(p, exclusive != 0); rc < 0) return rc;
    if (const int rc = SetUpLine(p); rc < 0) return rc;
    if (!GrowStore(p, p.txQueue))
        return OpenFailedAfterDevice(p, V24_ERR_MEMORY, V24_OPEN_MEMORY, ENOMEM);
    // Open from here on: the watcher runs while the flag is set.
    p.open.store(1, std::memory_order_release);
    if (const int rc = StartWatcher(p); rc < 0) return rc;
    RaiseModemLines(p);
    p.chunkPos = p.chunkEnd = 0;
    g_openFailure = V24OpenFailure{};
    return p.handle;
}

int V24Close(int h) {
    V24_PORT(h);
    if (v24trace::On()) v24trace::Close(h);
    p->open.store(0, std::memory_order_release);
    // Wake the watcher (a close() would not wake its poll), and let it end before the device
    // is closed: the descriptor number must not be reused under it.
    p->rearm.Set();
    p->watcherReady.Wait(kWatcherWaitMs);
    if (p->watcherState.load(std::memory_order_acquire) == kEnded) {
        ReleasePort(*p);
    } else {
        // Only a notification poster that blocks can hold the watcher this long. The record
        // keeps its device and events until the watcher has ended; V24Open frees it then.
        p->retired = true;
    }
    return 0;
}

static int SetParams(int h, int baud, int databits, int parity, int stopbits) {
    V24_PORT(h);
    comm::Dcb d = p->dcb;
    if (baud != 0) d.BaudRate = static_cast<uint32_t>(baud);
    switch (databits) {
        case 0:
            break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 16:
            d.ByteSize = static_cast<uint8_t>(databits);
            break;
        default:
            return V24_ERR_VALUE;
    }
    switch (parity) {
        case 0:
            break;
        case 'N':
            d.Parity = comm::NOPARITY;
            break;
        case 'O':
            d.Parity = comm::ODDPARITY;
            break;
        case 'E':
            d.Parity = comm::EVENPARITY;
            break;
        default:
            return V24_ERR_VALUE;
    }
    switch (stopbits) {
        case 0:
            break;
        case 1:
            d.StopBits = comm::ONESTOPBIT;
            break;
        case 2:
            d.StopBits = comm::TWOSTOPBITS;
            break;
        default:
            return V24_ERR_VALUE;
    }
    if (!comm::SetCommState(&p->device, d)) return ApiFailed(*p);
    p->dcb = d;
    return 0;
}

int V24GetParams(int h, int* baud, int* databits, int* parity, int* stopbits) {
    V24_PORT(h);
    comm::Dcb d;
    if (!comm::GetCommState(&p->device, &d)) {
        NoteSystemError(*p);
        return V24_ERR_HANDLE;
    }
    if (baud) *baud = static_cast<int>(d.BaudRate);
    if (databits) {
        if (d.ByteSize != 7 && d.ByteSize != 8) return V24_ERR_VALUE;
        *databits = d.ByteSize;
    }
    if (parity) {
        switch (d.Parity) {
            case comm::NOPARITY:
                *parity = 'N';
                break;
            case comm::ODDPARITY:
                *parity = 'O';
                break;
            case comm::EVENPARITY:
                *parity = 'E';
                break;
            default:
                return V24_ERR_VALUE;
        }
    }
    if (stopbits) {
        switch (d.StopBits) {
            case comm::ONESTOPBIT:
                *stopbits = 1;
                break;
            case comm::TWOSTOPBITS:
                *stopbits = 2;
                break;
            default:
                return V24_ERR_VALUE;
        }
    }
    p->dcb = d;
    return 0;
}

int V24SetDefaultParams(int h) {
    V24_PORT(h);
    return V24SetParams(h, 2400, 8, 'N', 1);
}

static int SetHandshake(int h, int mode) {
    V24_PORT(h);
    if (mode < 0 || mode > 3) return V24_ERR_VALUE;
    comm::Dcb d = p->dcb;
    d.fOutX = false;
    d.fInX = false;
    d.fOutxCtsFlow = false;
    d.fRtsControl = comm::RTS_CONTROL_ENABLE;
    d.fDtrControl = comm::DTR_CONTROL_ENABLE;
    if (mode == 1 || mode == 2) {
        d.fOutX = true;
        d.fInX = true;
    } else if (mode == 3) {
        d.fOutxCtsFlow = true;
        d.fRtsControl = comm::RTS_CONTROL_HANDSHAKE;
    }
    if (!comm::SetCommState(&p->device, d)) return ApiFailed(*p);
    p->dcb = d;
    p->handshake = mode;
    // Raised as V24SetRTS and V24SetDTR raise them; a refusal (no modem lines) is no failure of
    // the mode.
    if (mode != 3) SetLine(p, 1, &p->rts, comm::SETRTS, comm::CLRRTS);
    SetLine(p, 1, &p->dtr, comm::SETDTR, comm::CLRDTR);
    return 0;
}

static int SetBufferSize(int h, int side, uint32_t size) {
    V24_PORT(h);
    if (side == V24_RX) {
        if (!comm::SetupComm(&p->device, size, p->txQueue)) return ApiFailed(*p);
        p->rxQueue = size;
        p->xoffThreshold = static_cast<uint32_t>(static_cast<uint64_t>(size) * 3 / 4);
        p->xonThreshold = size / 4;
        comm::Dcb d = p->dcb;
        d.XonLim = size / 4;
        d.XoffLim = size - p->xoffThreshold;
        if (!comm::SetCommState(&p->device, d)) return ApiFailed(*p);
        p->dcb = d;
    } else if (side == V24_TX) {
        // The store grows first, so that a size it cannot take changes nothing.
        if (size > 0 && size <= kMaxTxQueue && !GrowStore(*p, size)) {
            p->lastError.store(comm::kErrNotEnoughMemory);
            p->lastErrno.store(ENOMEM);
            return V24_ERR_API;
        }
        if (!comm::SetupComm(&p->device, p->rxQueue, size)) return ApiFailed(*p);
        p->txQueue = size;
    } else {
        return V24_ERR_VALUE;
    }
    return comm::SetupComm(&p->device, p->rxQueue, p->txQueue) ? 0 : ApiFailed(*p);
}

static int SetLine(V24Port* p, int action, int* state, comm::EscapeAction on,
                   comm::EscapeAction off) {
    switch (action) {
        case 0:
        case 1:
            if (!comm::EscapeCommFunction(&p->device, action ? on : off)) return V24_ERR_API;
            *state = action;
            return action;
        case 2:
            return *state;
        default:
            return V24_ERR_VALUE;
    }
}

int V24SetDTR(int h, int action) {
    V24_PORT(h);
    const int rc = SetLine(p, action, &p->dtr, comm::SETDTR, comm::CLRDTR);
    return rc == V24_ERR_API ? ApiFailed(*p) : rc;
}

int V24SetRTS(int h, int action) {
    V24_PORT(h);
    if (p->handshake == 3) return V24_ERR_RTS_HANDSHAKE;
    const int rc = SetLine(p, action, &p->rts, comm::SETRTS, comm::CLRRTS);
    return rc == V24_ERR_API ? ApiFailed(*p) : rc;
}

// ==== Receiving ====

int V24GetChar(int h) {
    V24_PORT(h);
    unsigned char c;
    if (TakeChars(*p, &c, 1, static_cast<uint32_t>(p->timeout)) == 0) return V24_ERR_NO_CHAR;
    return c;
}

int V24GetCharTimeout(int h, unsigned char* c, int timeoutMs) {
    V24_PORT(h);
    if (c == nullptr) return V24_ERR_VALUE;
    return TakeChars(*p, c, 1, static_cast<uint32_t>(timeoutMs)) == 1 ? 1 : 0;
}

int V24Peek(int h) {
    V24_PORT(h);
    return Peek(*p);
}

int V24WaitChar(int h) {
    V24_PORT(h);
    p->dataArrived.Reset();
    bool gone = false;
    const int c = Peek(*p, &gone);
    if (c >= 0 || gone) return c;  // a device that is gone is not waited for
    p->rearm.Set();
    if (!p->dataArrived.Wait(static_cast<uint32_t>(p->timeout))) return -1;
    return Peek(*p);
}

int V24GetLine(int h, char* buf, unsigned limit, int terminator) {
    V24_PORT(h);
    if (buf == nullptr) return V24_ERR_VALUE;
    if (limit > 0x7FFFFFFFu) limit = 0x7FFFFFFFu;  // the count must fit the result
    const unsigned char term = static_cast<unsigned char>(terminator);
    unsigned char* out = reinterpret_cast<unsigned char*>(buf);
    unsigned count = 0;
    while (count < limit) {
        // Fast path: serve the line out of the chunk without a system call.
        const uint32_t avail = p->chunkEnd - p->chunkPos;
        if (avail > 0) {
            const unsigned char* from = p->chunk + p->chunkPos;
            const uint32_t m = std::min<uint32_t>(avail, limit - count);
            if (const void* t = memchr(from, term, m)) {
                const uint32_t len =
                    static_cast<uint32_t>(static_cast<const unsigned char*>(t) - from);
                memcpy(out + count, from, len);
                count += len;
                p->chunkPos += len + 1;  // the terminator is taken, not stored
                break;
            }
            memcpy(out + count, from, m);
            count += m;
            p->chunkPos += m;
            continue;
        }
        // The chunk is empty: take one character, waiting up to the port time-out (read afresh
        // for each character). A silence V24LineDue has already seen last that long is not
        // waited for again.
        const uint32_t wait = p->silenceDue ? 0 : static_cast<uint32_t>(p->timeout);
        if (TakeChars(*p, out + count, 1, wait) == 0) break;
        if (out[count] == term) break;
        ++count;
    }
    out[count] = '\0';
    p->lineWait = p->silenceDue = false;
    return static_cast<int>(count);
}

int V24LineDue(int h, int terminator, unsigned limit) {
    V24_PORT(h);
    const unsigned char term = static_cast<unsigned char>(terminator);
    auto lineHeld = [&] {
        const uint32_t held = p->chunkEnd - p->chunkPos;
        return held >= limit || memchr(p->chunk + p->chunkPos, term, held) != nullptr;
    };
    if (lineHeld()) return 1;
    // Room at the front of the chunk, then what the system holds, taken without waiting.
    const uint32_t held = p->chunkEnd - p->chunkPos;
    if (p->chunkPos > 0) {
        memmove(p->chunk, p->chunk + p->chunkPos, held);
        p->chunkPos = 0;
        p->chunkEnd = held;
    }
    long r = 0;
    if (p->chunkEnd < kChunk) {
        r = comm::ReadFile(&p->device, p->chunk + p->chunkEnd, kChunk - p->chunkEnd);
        if (r < 0) {
            NoteSystemError(*p);
            StatusPoll(*p, true);
            return 1;  // the read fails at once: nothing to wait for
        }
        if (r > 0) {
            if (v24trace::On())
                v24trace::Data(p->handle, v24trace::Dir::Rx, p->chunk + p->chunkEnd,
                               static_cast<size_t>(r));
            p->chunkEnd += static_cast<uint32_t>(r);
            p->dataArrived.Reset();
        } else {
            p->rearm.Set();
        }
    }
    if (lineHeld() || p->chunkEnd == kChunk) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (!p->lineWait || r > 0) {
        // The wait for the next character begins now, as a read's would.
        p->lineWait = true;
        p->lineWaitSince = now;
    }
    if (p->timeout < 0) return 0;  // no time-out: only a line ends the wait
    const auto silent =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - p->lineWaitSince).count();
    if (silent < p->timeout) return 0;
    p->silenceDue = true;
    return 1;
}

int V24WaitHandle(int h) {
    V24_PORT(h);
    return p->device.fd >= 0 ? p->device.fd : V24_ERR_CLOSED;
}

int V24LineDueIn(int h) {
    V24_PORT(h);
    if (!p->lineWait || p->silenceDue) return 0;
    if (p->timeout < 0) return -1;
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - p->lineWaitSince)
                            .count();
    return silent >= p->timeout ? 0 : static_cast<int>(p->timeout - silent);
}

int V24Read(int h, void* buf, int count) {
    V24_PORT(h);
    if (count <= 0) return 0;
    if (buf == nullptr) return V24_ERR_VALUE;
    return static_cast<int>(TakeChars(*p, static_cast<unsigned char*>(buf),
                                      static_cast<size_t>(count),
                                      static_cast<uint32_t>(p->timeout)));
}

int V24GetCount(int h, int side) {
    V24_PORT(h);
    StatusPoll(*p, true);
    if (side == V24_RX) return static_cast<int>(p->chunkEnd - p->chunkPos + p->status.cbInQue);
    if (side == V24_TX) return static_cast<int>(p->status.cbOutQue + StoreLength(*p));
    return V24_ERR_VALUE;
}

int V24IsEmpty(int h, int side) {
    V24_PORT(h);
    StatusPoll(*p, true);
    if (side == V24_RX) return p->chunkPos == p->chunkEnd && p->status.cbInQue == 0 ? 1 : 0;
    if (side == V24_TX) return p->status.cbOutQue == 0 && StoreLength(*p) == 0 ? 1 : 0;
    return V24_ERR_VALUE;
}

static int Purge(int h, int side) {
    V24_PORT(h);
    if (side == V24_RX) {
        if (!comm::PurgeComm(&p->device, comm::PURGE_RXABORT | comm::PURGE_RXCLEAR))
            return ApiFailed(*p);
        p->chunkPos = p->chunkEnd = 0;
        p->lineWait = p->silenceDue = false;
        return 0;
    }
    if (side == V24_TX) {
        std::lock_guard<std::mutex> lock(p->txLock);  // the watcher sends nothing meanwhile
        if (!comm::PurgeComm(&p->device, comm::PURGE_TXABORT | comm::PURGE_TXCLEAR))
            return ApiFailed(*p);
        p->storeLen = 0;
        return 0;
    }
    return V24_ERR_VALUE;
}

// ==== Transmitting, line control, status ====

int V24PutChar(int h, int c) {
    V24_PORT(h);
    const unsigned char b = static_cast<unsigned char>(c);
    return WriteBytes(*p, &b, 1) >= 1 ? 0 : V24_ERR_WRITE;
}

int V24PutString(int h, const char* text) {
    V24_PORT(h);
    if (text == nullptr) return 0;
    return WriteBytes(*p, reinterpret_cast<const unsigned char*>(text), strlen(text));
}

int V24Write(int h, const void* buf, int count) {
    V24_PORT(h);
    if (count <= 0 || buf == nullptr) return 0;
    return WriteBytes(*p, static_cast<const unsigned char*>(buf), static_cast<size_t>(count));
}

int V24Printf(int h, const char* format, ...) {
    V24_PORT(h);
    if (format == nullptr) return 0;
    char text[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return 0;
    if (n > 255) n = 255;  // vsnprintf kept the first 255 characters and a NUL
    return WriteBytes(*p, reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(n));
}

int V24SetBreak(int h) {
    V24_PORT(h);
    comm::SetCommBreak(&p->device);
    return 0;
}

int V24ClearBreak(int h) {
    V24_PORT(h);
    comm::ClearCommBreak(&p->device);
    return 0;
}

int V24SendBreak(int h) {
    V24_PORT(h);
    comm::SetCommBreak(&p->device);
    comm::Sleep(500);
    comm::ClearCommBreak(&p->device);
    return 0;
}

int V24GetCarrier(int h) {
    return ModemBit(h, comm::MS_RLSD_ON);
}
int V24GetDataSetReady(int h) {
    return ModemBit(h, comm::MS_DSR_ON);
}
int V24GetClearToSend(int h) {
    return ModemBit(h, comm::MS_CTS_ON);
}
int V24GetRing(int h) {
    return ModemBit(h, comm::MS_RING_ON);
}

int V24GetErrors(int h) {
    V24_PORT(h);
    StatusPoll(*p, false);
    const int flags = static_cast<int>(p->lineErrors);
    p->lineErrors = 0;
    return flags;
}

int V24SetNotify(int h, V24PostFn post, void* window, uint32_t message) {
    V24_PORT(h);
    {
        std::lock_guard<std::mutex> lock(p->notifyLock);
        p->notifyPost = post;
        p->notifyWindow = window;
        p->notifyMessage = message;
    }
    if (post == nullptr || message == 0) return 0;
    p->rearm.Set();
    if (V24IsEmpty(h, V24_RX) == 0) PostNotify(*p);
    return 0;
}

// ==== Port names and messages ====

namespace {

// "COM1" to "COM<V24_COM_PORTS>", and the range as the bad-name hint says it, made from the count
// when the program is built: raising V24_COM_PORTS is all a new port needs here.
struct PortNames {
    char name[V24_COM_PORTS][8] = {};
    char range[24] = {};
};

constexpr int PutPortName(char* out, int n) {
    int len = 0;
    for (const char c : {'C', 'O', 'M'}) out[len++] = c;
    if (n >= 10) out[len++] = static_cast<char>('0' + n / 10);
    out[len++] = static_cast<char>('0' + n % 10);
    out[len] = '\0';
    return len;
}

constexpr PortNames MakePortNames() {
    static_assert(V24_COM_PORTS >= 1 && V24_COM_PORTS <= 99);
    PortNames names;
    for (int n = 1; n <= V24_COM_PORTS; ++n) PutPortName(names.name[n - 1], n);
    int len = PutPortName(names.range, 1);
    for (const char c : {' ', 't', 'o', ' '}) names.range[len++] = c;
    PutPortName(names.range + len, V24_COM_PORTS);
    return names;
}

constexpr PortNames kPortNames = MakePortNames();

}  // namespace

const char* V24PortName(int n) {
    return n >= 1 && n <= V24_COM_PORTS ? kPortNames.name[n - 1] : nullptr;
}

int V24SetPortPath(int n, const char* path) {
    return comm::SetPortPath(n, path) ? 0 : V24_ERR_VALUE;
}

int V24ResolvePort(const char* name, char* path, size_t size) {
    char portName[8];
    if (!PortNameOf(name, portName)) return V24_ERR_NAME;
    if (path == nullptr || size == 0) return V24_ERR_VALUE;
    char resolved[256];
    if (!comm::ResolvePortName(portName, resolved, sizeof resolved)) return V24_ERR_NAME;
    if (strlen(resolved) >= size) return V24_ERR_VALUE;
    memcpy(path, resolved, strlen(resolved) + 1);
    return 0;
}

int V24OpenFailureText(char* text, size_t size) {
    // Whole up to 319 characters, as the driver has always kept it.
    char sentence[320];
    OpenFailureSentence(g_openFailure, sentence, sizeof sentence);
    if (text != nullptr && size > 0) snprintf(text, size, "%s", sentence);
    return static_cast<int>(strlen(sentence));
}

int V24GetOpenFailure(V24OpenFailure* failure) {
    if (failure == nullptr) return V24_ERR_VALUE;
    *failure = g_openFailure;
    return g_openFailure.code;
}

const char* V24OpenReasonText(int reason) {
    switch (reason) {
        case V24_OPEN_OK:
            return "";
        case V24_OPEN_BAD_NAME:
            return "not a port name";
        case V24_OPEN_NO_SLOT:
            return "all ten ports of the driver are in use";
        case V24_OPEN_UNKNOWN_PORT:
            return "no such port";
        case V24_OPEN_NO_DEVICE:
            return "no such device";
        case V24_OPEN_IN_USE:
            return "in use by another program";
        case V24_OPEN_PERMISSION:
            return "permission denied";
        case V24_OPEN_MEMORY:
            return "not enough memory";
        case V24_OPEN_NOT_SERIAL:
            return "not a serial device";
        case V24_OPEN_CANNOT_OPEN:
            return "the device cannot be opened";
        case V24_OPEN_QUEUE_SIZES:
            return "the device refused its queue sizes";
        case V24_OPEN_SETTINGS_UNREADABLE:
            return "the device's settings cannot be read";
        case V24_OPEN_SETTINGS_REFUSED:
            return "the device refused the line settings";
        case V24_OPEN_EVENTS:
            return "no event could be created";
        case V24_OPEN_WATCHER_START:
            return "the watcher thread cannot be started";
        case V24_OPEN_WATCHER_READY:
            return "the watcher thread did not start";
        default:
            return nullptr;
    }
}

const char* V24OpenReasonHint(int reason) {
    switch (reason) {
        case V24_OPEN_BAD_NAME:
            return kPortNames.range;
        case V24_OPEN_UNKNOWN_PORT:
            return "no serial device known by that name";
        case V24_OPEN_PERMISSION:
            return "is the user in the group dialout?";
        default:
            return nullptr;
    }
}

int V24GetSystemError(int h) {
    V24_PORT(h);
    return p->lastErrno.load();
}

const char* V24SystemErrorText(int err) {
    return err != 0 ? strerrordesc_np(err) : nullptr;
}

const char* V24ErrorText(int code) {
    switch (code) {
        case V24_ERR_HANDLE:
            return "V24 Wrong Port Handle";
        case V24_ERR_CLOSED:
            return "V24 Closed";
        case V24_ERR_VALUE:
            return "V24 Timout Value not alowed";
        case V24_ERR_API:
            return "V24 Error at API Function";
        default:
            return nullptr;
    }
}

int V24SetSharePort(int on) {
    return g_sharePort.exchange(on != 0) ? 1 : 0;
}

// ==== Traced entry points: the calls whose arguments and results the serial trace shows ====

int V24Open(const char* name, int exclusive) {
    if (!v24trace::On()) return OpenPort(name, exclusive);
    comm::ClearLastError();  // what failed below is then the open's own system error
    const int h = OpenPort(name, exclusive);
    if (h >= 0) {
        const V24Port& p = g_table.ports[h];
        v24trace::Open(h, p.portName, p.devicePath, exclusive != 0, p.dcb);
    } else {
        char sentence[320];
        OpenFailureSentence(g_openFailure, sentence, sizeof sentence);
        v24trace::OpenFailed(name, h, comm::GetLastError(), comm::GetLastErrno(), sentence);
    }
    return h;
}

int V24SetParams(int h, int baud, int databits, int parity, int stopbits) {
    const int rc = SetParams(h, baud, databits, parity, stopbits);
    int rcPort = 0;
    if (v24trace::On())
        if (const V24Port* p = PortOf(h, &rcPort))
            v24trace::Params(h, baud, databits, parity, stopbits, rc, p->dcb);
    return rc;
}

int V24SetHandshake(int h, int mode) {
    const int rc = SetHandshake(h, mode);
    int rcPort = 0;
    if (v24trace::On() && PortOf(h, &rcPort) != nullptr) v24trace::Handshake(h, mode, rc);
    return rc;
}

int V24SetBufferSize(int h, int side, uint32_t size) {
    const int rc = SetBufferSize(h, side, size);
    int rcPort = 0;
    if (v24trace::On() && PortOf(h, &rcPort) != nullptr) v24trace::BufferSize(h, side, size, rc);
    return rc;
}

int V24Purge(int h, int side) {
    const int rc = Purge(h, side);
    int rcPort = 0;
    if (v24trace::On() && PortOf(h, &rcPort) != nullptr) v24trace::Purge(h, side, rc);
    return rc;
}

// ==== A device that went away ====

int V24DeviceGone(int h) {
    V24_PORT(h);
    return comm::DeviceGone(&p->device) ? 1 : 0;
}
