// v24.cpp: the V24 serial line driver: a static table of ten port records, plain functions,
// negative codes. It stands on the communication services of comm.h. This file holds the table,
// the watcher thread of each open port (arrivals, and the output held back sent when the device
// takes output again) and the port's fields; v24_open.cpp opens and closes, v24_settings.cpp
// sets the line, v24_read.cpp and v24_write.cpp move the characters, v24_names.cpp has the names
// and texts. What they share is in v24_port.h.
#include "v24.h"

#include <cstring>
#include <new>

#include "comm.h"
#include "trace.h"
#include "v24_port.h"

namespace v24 {

PortTable g_table;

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

}  // namespace v24

using namespace v24;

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

int V24GetSystemError(int h) {
    V24_PORT(h);
    return p->lastErrno.load();
}

// ==== A device that went away ====

int V24DeviceGone(int h) {
    V24_PORT(h);
    return comm::DeviceGone(&p->device) ? 1 : 0;
}
