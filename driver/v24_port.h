// v24_port.h: what the files of the V24 driver share and nobody else sees: the port record, the
// table of ten of them, the look-up of a handle, and the procedures one file offers another. The
// public face is v24.h.
#ifndef NOVIK_DRIVER_V24_PORT_H
#define NOVIK_DRIVER_V24_PORT_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "comm.h"
#include "v24.h"

namespace v24 {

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
    // V24QuietDueIn: a caller waits, without blocking, for the line to fall quiet. Since when it
    // has been quiet: the wait's first call, or the last character taken from the system after it.
    bool quietWait = false;
    std::chrono::steady_clock::time_point quietSince;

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

extern PortTable g_table;
// Why the last V24Open failed (V24GetOpenFailure).
extern V24OpenFailure g_openFailure;
// V24SetSharePort: open a port that another program has open (without a lock of its own).
extern std::atomic<bool> g_sharePort;

// The open record of handle h, or nullptr with *rc the code to return.
V24Port* PortOf(int h, int* rc);

// ---- The port table and its watcher (v24.cpp) ----

// Keeps the system's reason for a refused call on the port (V24GetSystemError).
void NoteSystemError(V24Port& p);
// V24_ERR_API for a call on the port that the system refused, its cause kept.
int ApiFailed(V24Port& p);
// The line-status poll: line errors into p.lineErrors and, withStatus, the queues into p.status.
void StatusPoll(V24Port& p, bool withStatus);
// Posts the port's arrival notification, when the program asked for one (V24SetNotify).
void PostNotify(V24Port& p);
// The store of output held back past a write time-out: its length; offering it to the system
// (the caller holds txLock); making it larger; freeing it.
uint32_t StoreLength(V24Port& p);
bool SendStoreLocked(V24Port& p);
bool GrowStore(V24Port& p, uint32_t size);
void FreeStore(V24Port& p);
// The watcher thread of an open port.
int V24EventThread(V24Port* p);
// Frees a record whose watcher has ended (or never started); frees every retired record whose
// watcher has ended by now.
void ReleasePort(V24Port& p);
void ReapRetired();

// ---- Opening (v24_open.cpp), settings (v24_settings.cpp), names and texts (v24_names.cpp) ----

// "COM3" of "com3" or "\\.\COM3" into portName (8 bytes); false for a name of neither form.
bool PortNameOf(const char* name, char* portName);
// Sets a modem line (action 0 or 1) or reports it (2), as V24SetDTR and V24SetRTS do.
int SetLine(V24Port* p, int action, int* state, comm::EscapeAction on, comm::EscapeAction off);
// The sentence of V24OpenFailureText, cut to fit text; returns the length it would have whole.
size_t OpenFailureSentence(const V24OpenFailure& f, char* text, size_t size);

}  // namespace v24

// The open record of handle h as p, or the call returns the code of a bad handle.
#define V24_PORT(h)                         \
    int rc_ = 0;                            \
    v24::V24Port* p = v24::PortOf(h, &rc_); \
    if (p == nullptr) return rc_

#endif  // NOVIK_DRIVER_V24_PORT_H
