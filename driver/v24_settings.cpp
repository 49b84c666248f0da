// v24_settings.cpp: the line settings of an open V24 port: speed and framing, handshake, queue
// sizes, and the DTR and RTS lines.
#include <cerrno>
#include <cstring>

#include "comm.h"
#include "trace.h"
#include "v24.h"
#include "v24_port.h"

namespace v24 {

// Action 0 clears the line, 1 raises it, 2 only reports the state last stored here without asking
// the device, and anything else gives V24_ERR_VALUE. *state changes only after the escape call
// succeeds, so a refused call keeps the old state. On success the action itself (0 or 1) is
// returned. A bare V24_ERR_API is returned, and callers record the error.
int SetLine(V24Port* p, int action, int* state, comm::EscapeAction on, comm::EscapeAction off) {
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

namespace {

// The work of the setters below, on the record of a handle found open; each setter traces its
// call with the result.

int ApplyParams(V24Port* p, int baud, int databits, int parity, int stopbits) {
    // Works on a copy of the cached DCB, so a rejected argument or a refused SetCommState leaves
    // p->dcb as it was. A zero argument keeps that field: (0, 7, 'E', 0) changes only ByteSize and
    // Parity.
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
    // The cache takes the new state only once the device has accepted all fields together.
    if (!comm::SetCommState(&p->device, d)) return ApiFailed(*p);
    p->dcb = d;
    return 0;
}

int ApplyHandshake(V24Port* p, int mode) {
    // Mode 0 means no flow control, 1 and 2 both mean XON/XOFF in both directions, and 3 means
    // CTS/RTS hardware handshake. Every mode starts from all flow control off with RTS and DTR
    // enabled, so no flag of the previous mode survives a switch.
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

int ApplyBufferSize(V24Port* p, int side, uint32_t size) {
    if (side == V24_RX) {
        // The current transmit size is passed along, so only the receive queue changes.
        if (!comm::SetupComm(&p->device, size, p->txQueue)) return ApiFailed(*p);
        p->rxQueue = size;
        // Size 1024 gives xoffThreshold 768, xonThreshold 256, XonLim 256 and XoffLim
        // 1024-768=256. The 64-bit product keeps size*3 from overflowing for large sizes.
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
        // A size of 0, or one above kMaxTxQueue, skips the store and goes straight to SetupComm.
        if (!comm::SetupComm(&p->device, p->rxQueue, size)) return ApiFailed(*p);
        p->txQueue = size;
    } else {
        return V24_ERR_VALUE;
    }
    // After either branch, both queues are set once more with the recorded sizes.
    return comm::SetupComm(&p->device, p->rxQueue, p->txQueue) ? 0 : ApiFailed(*p);
}

}  // namespace
}  // namespace v24

using namespace v24;

int V24SetParams(int h, int baud, int databits, int parity, int stopbits) {
    V24_PORT(h);
    const int rc = ApplyParams(p, baud, databits, parity, stopbits);
    if (v24trace::On()) v24trace::Params(h, baud, databits, parity, stopbits, rc, p->dcb);
    return rc;
}

// Reads the live device state, not the cache. Null output pointers are skipped. Outputs filled
// before an unconvertible field stay written, but p->dcb is refreshed only when every requested
// field converts. Only byte sizes 7 and 8 are reported; other sizes give V24_ERR_VALUE. A failed
// GetCommState reports V24_ERR_HANDLE.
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
    // V24SetParams looks the handle up again and does the tracing.
    return V24SetParams(h, 2400, 8, 'N', 1);
}

int V24SetHandshake(int h, int mode) {
    V24_PORT(h);
    const int rc = ApplyHandshake(p, mode);
    if (v24trace::On()) v24trace::Handshake(h, mode, rc);
    return rc;
}

int V24SetBufferSize(int h, int side, uint32_t size) {
    V24_PORT(h);
    const int rc = ApplyBufferSize(p, side, size);
    if (v24trace::On()) v24trace::BufferSize(h, side, size, rc);
    return rc;
}

int V24SetDTR(int h, int action) {
    V24_PORT(h);
    const int rc = SetLine(p, action, &p->dtr, comm::SETDTR, comm::CLRDTR);
    // ApiFailed records the error for SetLine's bare V24_ERR_API. Success values and V24_ERR_VALUE
    // pass through unchanged.
    return rc == V24_ERR_API ? ApiFailed(*p) : rc;
}

int V24SetRTS(int h, int action) {
    V24_PORT(h);
    // In mode 3 the device drives RTS, so setting, clearing and even querying RTS are refused.
    if (p->handshake == 3) return V24_ERR_RTS_HANDSHAKE;
    const int rc = SetLine(p, action, &p->rts, comm::SETRTS, comm::CLRRTS);
    return rc == V24_ERR_API ? ApiFailed(*p) : rc;
}
