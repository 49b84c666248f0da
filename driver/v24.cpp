// v24.cpp: the V24 serial line driver: a static table of ten port records, plain functions,
// negative codes. It stands on the communication services of comm.h.
#include "v24.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "comm.h"
#include "port_info.h"
#include "trace.h"

namespace {

constexpr int kPorts = 10;
constexpr uint32_t kChunk = 512;
// The largest transmit queue V24SetBufferSize accepts; the store of held-back output is that big
// so that it can hold whatever queue size was set. It is static storage like the rest of the
// table, and a page of it is touched only when output is held back that far.
constexpr uint32_t kMaxTxQueue = 1u << 20;
constexpr uint32_t kWatcherWaitMs = 5000;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum WatcherState { kNone = 0, kRunning = 1, kEnded = 2 };

struct V24Port {
    char devicePath[32] = {};  // "\\.\COM3": the name as the program knows the port
    int handle = 0;
    comm::Device device;  // the open device; its path:
    char osPath[256] = {};

    // Arrival notification; read by the watcher, so guarded. The lock is held while the poster
    // runs, so that after V24SetNotify returns the old poster is never called again.
    std::mutex notifyLock;
    V24PostFn notifyPost = nullptr;
    void* notifyWindow = nullptr;
    uint32_t notifyMessage = 0;

    std::atomic<int> open{0};
    std::atomic<int> lastError{0};  // system code of the last failed call, or -7/-28 (watcher)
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
    std::mutex txLock;
    uint32_t storeLen = 0;
    comm::Event txWake;  // writers -> watcher: the store holds bytes, watch for room to send
    unsigned char store[kMaxTxQueue];  // no initializer: untouched pages cost nothing
};

int V24EventThread(V24Port* p);
void ReleasePort(V24Port& p);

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
char g_openFailure[320];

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

// ---- Line-status poll ----

void StatusPoll(V24Port& p, bool withStatus) {
    uint32_t errors = 0;
    comm::ComStat st;
    if (comm::ClearCommError(&p.device, &errors, withStatus ? &st : nullptr)) {
        if (withStatus) p.status = st;
        if (errors & (comm::CE_RXOVER | comm::CE_OVERRUN)) p.lineErrors |= V24_LINE_OVERRUN;
        if (errors & comm::CE_RXPARITY) p.lineErrors |= V24_LINE_PARITY;
        if (errors & comm::CE_FRAME) p.lineErrors |= V24_LINE_FRAMING;
    } else if (withStatus && comm::GetLastError() == comm::kErrDeviceGone) {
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
        p.lastError.store(comm::GetLastError());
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
        if (ev & comm::kEvFailed) p->lastError.store(V24_ERR_EVENT_MASK);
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
        p.lastError.store(comm::GetLastError());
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
                    p.lastError.store(comm::GetLastError());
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
    if (!comm::GetCommModemStatus(&p->device, &status)) return V24_ERR_API;
    return static_cast<int>(status & bit);
}

void SetOpenFailure(const char* name, const char* path, const char* why) {
    if (path != nullptr && *path != '\0')
        snprintf(g_openFailure, sizeof g_openFailure, "%s (%s): %s", name, path, why);
    else
        snprintf(g_openFailure, sizeof g_openFailure, "%s: %s", name, why);
}

int OpenFailed(V24Port& p, int code, const char* why) {
    SetOpenFailure(p.devicePath + 4, p.osPath, why);
    return code;
}

// Undoes V24Open from the point where the device is open.
int OpenFailedAfterDevice(V24Port& p, int code, const char* why) {
    p.open.store(0);
    comm::CloseHandle(&p.device);
    p.watcherReady.Close();
    p.dataArrived.Close();
    p.rearm.Close();
    p.txWake.Close();
    return OpenFailed(p, code, why);
}

// The name's port part ("COM3" of "com3" or "\\.\COM3") made into the device path; false when
// the name has neither form.
bool DevicePathOf(const char* name, char* path /* 32 bytes */) {
    if (name == nullptr) return false;
    const char* part;
    if (strncasecmp(name, "COM", 3) == 0)
        part = name;
    else if (strncmp(name, "\\\\.\\", 4) == 0)
        part = name + 4;
    else
        return false;
    char buf[32] = "\\\\.\\";
    size_t i = 4;
    for (size_t k = 0; k < 5 && part[k] != '\0'; ++k)
        buf[i++] = static_cast<char>(toupper(static_cast<unsigned char>(part[k])));
    buf[i] = '\0';
    for (size_t k = 0; k < 4; ++k) buf[k] = static_cast<char>(toupper(buf[k]));
    memcpy(path, buf, sizeof buf);
    return true;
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

static int OpenPort(const char* name, int exclusive) {
    // 1-2. Name form and device path; a bad name touches no record.
    char devicePath[32];
    if (!DevicePathOf(name, devicePath)) {
        snprintf(g_openFailure, sizeof g_openFailure, "\"%.40s\": not a port name (COM1 to COM8)",
                 name ? name : "");
        return V24_ERR_NAME;
    }
    // 3. Record choice.
    ReapRetired();
    V24Port* rec = nullptr;
    for (auto& p : g_table.ports)
        if (p.open.load() == 0 && !p.retired) {
            rec = &p;
            break;
        }
    if (rec == nullptr) {
        SetOpenFailure(devicePath + 4, nullptr, "all ten ports of the driver are in use");
        return V24_ERR_NO_SLOT;
    }
    V24Port& p = *rec;
    // 4. Record set-up.
    memcpy(p.devicePath, devicePath, sizeof devicePath);
    p.timeout = 1000;
    p.handshake = 0;
    p.lastError.store(0);
    p.handle = static_cast<int>(rec - g_table.ports);
    {
        std::lock_guard<std::mutex> lock(p.notifyLock);
        p.notifyPost = nullptr;
        p.notifyWindow = nullptr;
        p.notifyMessage = 0;
    }
    p.dtr = 0;
    p.rts = 0;
    p.lineErrors = 0;  // an earlier port's errors are not this one's
    p.storeLen = 0;
    p.chunkPos = p.chunkEnd = 0;
    p.status = comm::ComStat{};
    p.osPath[0] = '\0';

    // 5. Open the device.
    if (!comm::ResolvePortName(p.devicePath + 4, p.osPath, sizeof p.osPath)) {
        p.lastError.store(comm::kErrFileNotFound);
        return OpenFailed(p, V24_ERR_NAME, "no such port (no serial device known by that name)");
    }
    if (!comm::CreateFile(p.osPath, exclusive != 0, &p.device)) {
        const int err = comm::GetLastError();
        p.lastError.store(err);
        switch (err) {
            case comm::kErrFileNotFound:
                return OpenFailed(p, V24_ERR_NAME, "no such device");
            case comm::kErrAccessDenied:
                if (comm::GetLastErrno() == EBUSY) {
                    // Named where the system lets us see the holder (ModemManager and brltty
                    // grab new USB adapters).
                    char why[128] = "in use by another program";
                    comm::Holder holder;
                    if (comm::FindHolder(p.osPath, static_cast<int>(getpid()), &holder))
                        snprintf(why, sizeof why, "in use by another program (%s, pid %d)",
                                 holder.name[0] != '\0' ? holder.name : "?", holder.pid);
                    return OpenFailed(p, V24_ERR_ACCESS, why);
                }
                return OpenFailed(p, V24_ERR_ACCESS,
                                  "permission denied (is the user in the group dialout?)");
            case comm::kErrNotEnoughMemory:
            case comm::kErrOutOfMemory:
                return OpenFailed(p, V24_ERR_MEMORY, "not enough memory");
            default:
                return OpenFailed(p, V24_ERR_API,
                                  err == comm::kErrNotSupported ? "not a serial device"
                                                                : "the device cannot be opened");
        }
    }
    // 6-9. Queues and line settings; a failure closes the device again.
    p.rxQueue = 4096;
    p.txQueue = 2048;
    p.xoffThreshold = 3072;
    p.xonThreshold = 1024;
    if (!comm::SetupComm(&p.device, p.rxQueue, p.txQueue))
        return OpenFailedAfterDevice(p, V24_ERR_API, "the device refused its queue sizes");
    if (!comm::GetCommState(&p.device, &p.dcb))
        return OpenFailedAfterDevice(p, V24_ERR_API, "the device's settings cannot be read");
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
        return OpenFailedAfterDevice(p, V24_ERR_API, "the device refused the line settings");
    // 10. Open. 11. Reads and writes of the device never block (O_NONBLOCK): no time-outs to set.
    p.open.store(1, std::memory_order_release);
    // 12. Events (the watcher's four; reads and writes complete at once and need none).
    if (!p.watcherReady.Create() || !p.dataArrived.Create() || !p.rearm.Create() ||
        !p.txWake.Create())
        return OpenFailedAfterDevice(p, V24_ERR_EVENT, "no event could be created");
    // 13. The watcher.
    p.watcherState.store(kNone);
    try {
        p.watcher = std::thread(V24EventThread, &p);
    } catch (const std::system_error&) {
        return OpenFailedAfterDevice(p, V24_ERR_API, "the watcher thread cannot be started");
    }
    // 14. Ready within 5000 ms, or the record is retired until its watcher has ended: it must
    // never find its events released or its record reused.
    p.watcherReady.Wait(kWatcherWaitMs);
    if (p.watcherState.load(std::memory_order_acquire) != kRunning) {
        p.open.store(0);
        p.rearm.Set();
        if (p.watcherState.load(std::memory_order_acquire) == kEnded)
            ReleasePort(p);
        else
            p.retired = true;
        return OpenFailed(p, V24_ERR_THREAD_START, "the watcher thread did not start");
    }
    // 15-16.
    const int h = p.handle;
    V24SetDTR(h, 1);
    V24SetRTS(h, 1);
    p.chunkPos = p.chunkEnd = 0;
    g_openFailure[0] = '\0';
    return h;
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
    if (!comm::SetCommState(&p->device, d)) return V24_ERR_API;
    p->dcb = d;
    return 0;
}

int V24GetParams(int h, int* baud, int* databits, int* parity, int* stopbits) {
    V24_PORT(h);
    comm::Dcb d;
    if (!comm::GetCommState(&p->device, &d)) return V24_ERR_HANDLE;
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
    if (!comm::SetCommState(&p->device, d)) return V24_ERR_API;
    p->dcb = d;
    p->handshake = mode;
    V24SetRTS(h, 1);
    V24SetDTR(h, 1);
    return 0;
}

static int SetBufferSize(int h, int side, uint32_t size) {
    V24_PORT(h);
    if (side == V24_RX) {
        if (!comm::SetupComm(&p->device, size, p->txQueue)) return V24_ERR_API;
        p->rxQueue = size;
        p->xoffThreshold = static_cast<uint32_t>(static_cast<uint64_t>(size) * 3 / 4);
        p->xonThreshold = size / 4;
        comm::Dcb d = p->dcb;
        d.XonLim = size / 4;
        d.XoffLim = size - p->xoffThreshold;
        if (!comm::SetCommState(&p->device, d)) return V24_ERR_API;
        p->dcb = d;
    } else if (side == V24_TX) {
        if (!comm::SetupComm(&p->device, p->rxQueue, size)) return V24_ERR_API;
        p->txQueue = size;
    } else {
        return V24_ERR_VALUE;
    }
    return comm::SetupComm(&p->device, p->rxQueue, p->txQueue) ? 0 : V24_ERR_API;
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
    return SetLine(p, action, &p->dtr, comm::SETDTR, comm::CLRDTR);
}

int V24SetRTS(int h, int action) {
    V24_PORT(h);
    if (p->handshake == 3) return V24_ERR_RTS_HANDSHAKE;
    return SetLine(p, action, &p->rts, comm::SETRTS, comm::CLRRTS);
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
        // for each character).
        if (TakeChars(*p, out + count, 1, static_cast<uint32_t>(p->timeout)) == 0) break;
        if (out[count] == term) break;
        ++count;
    }
    out[count] = '\0';
    return static_cast<int>(count);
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
            return V24_ERR_API;
        p->chunkPos = p->chunkEnd = 0;
        return 0;
    }
    if (side == V24_TX) {
        std::lock_guard<std::mutex> lock(p->txLock);  // the watcher sends nothing meanwhile
        if (!comm::PurgeComm(&p->device, comm::PURGE_TXABORT | comm::PURGE_TXCLEAR))
            return V24_ERR_API;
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

const char* V24PortName(int n) {
    static constexpr const char* kNames[V24_COM_PORTS] = {"COM1", "COM2", "COM3", "COM4",
                                                          "COM5", "COM6", "COM7", "COM8"};
    return n >= 1 && n <= V24_COM_PORTS ? kNames[n - 1] : nullptr;
}

int V24SetPortPath(int n, const char* path) {
    return comm::SetPortPath(n, path) ? 0 : V24_ERR_VALUE;
}

int V24ResolvePort(const char* name, char* path, size_t size) {
    char devicePath[32];
    if (!DevicePathOf(name, devicePath)) return V24_ERR_NAME;
    if (path == nullptr || size == 0) return V24_ERR_VALUE;
    char resolved[256];
    if (!comm::ResolvePortName(devicePath + 4, resolved, sizeof resolved)) return V24_ERR_NAME;
    if (strlen(resolved) >= size) return V24_ERR_VALUE;
    memcpy(path, resolved, strlen(resolved) + 1);
    return 0;
}

int V24OpenFailureText(char* text, size_t size) {
    const int len = static_cast<int>(strlen(g_openFailure));
    if (text != nullptr && size > 0) snprintf(text, size, "%s", g_openFailure);
    return len;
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

// ==== Traced entry points: the calls whose arguments and results the serial trace shows ====

int V24Open(const char* name, int exclusive) {
    if (!v24trace::On()) return OpenPort(name, exclusive);
    comm::ClearLastError();  // what failed below is then the open's own system error
    const int h = OpenPort(name, exclusive);
    if (h >= 0) {
        const V24Port& p = g_table.ports[h];
        v24trace::Open(h, p.devicePath + 4, p.osPath, exclusive != 0, p.dcb);
    } else {
        v24trace::OpenFailed(name, h, comm::GetLastError(), comm::GetLastErrno(), g_openFailure);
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
