// v24_open.cpp: opening and closing a V24 port, step by step, and the record of why an open
// failed.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "comm.h"
#include "port_info.h"
#include "trace.h"
#include "v24.h"
#include "v24_port.h"

namespace v24 {

V24OpenFailure g_openFailure;
std::atomic<bool> g_sharePort{false};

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

namespace {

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

int OpenFailed(V24Port& p, int code, int reason, int sysError) {
    return OpenFailed(code, reason, p.portName, p.devicePath, sysError);
}

// Undoes the open from the point where the device is open: the record stays free.
int OpenFailedAfterDevice(V24Port& p, int code, int reason, int sysError) {
    // No watcher runs yet (or its thread never started): releasing does not wait.
    p.open.store(0);
    ReleasePort(p);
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

int OpenPort(const char* name, int exclusive) {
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

}  // namespace
}  // namespace v24

using namespace v24;

int V24Open(const char* name, int exclusive) {
    const bool traced = v24trace::On();
    if (traced) comm::ClearLastError();  // what fails below is then the open's own system error
    const int h = OpenPort(name, exclusive);
    if (!traced) return h;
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

int V24SetSharePort(int on) {
    return g_sharePort.exchange(on != 0) ? 1 : 0;
}
