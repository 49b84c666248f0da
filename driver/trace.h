// trace.h: the serial trace's hooks inside the driver (V24SetTraceFile and V24TraceStop in v24.h
// are its public face).
//
// Every hook is called behind On(), so a trace that is off costs one predictable branch. A hook
// only copies a small binary record into a ring in static storage (no allocation, no system
// call); the trace's writer thread turns the records into lines and writes them out. A full ring
// drops records and counts them; the count appears in the trace where they were lost. Open,
// close, errors and holds have a reserve in the ring that data cannot take, so they are kept
// when data are dropped.
#ifndef NOVIK_DRIVER_TRACE_H
#define NOVIK_DRIVER_TRACE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "comm.h"

namespace v24trace {

extern std::atomic<bool> g_on;

inline bool On() {
    return __builtin_expect(g_on.load(std::memory_order_relaxed), 0);
}

// Which way data went.
enum class Dir : uint8_t {
    Rx,       // received from the device
    Tx,       // sent by a write
    TxQueued  // sent from the transmit queue after a hold
};

// What failed.
enum class Op : uint8_t { Read, Write, Wait };

void Open(int h, const char* name, const char* path, bool exclusive, const comm::Dcb& held);
void OpenFailed(const char* name, int code, int sysError, int err, const char* why);
void Close(int h);
void Params(int h, int baud, int databits, int parity, int stopbits, int rc, const comm::Dcb& held);
void Handshake(int h, int mode, int rc);
void Timeout(int h, int32_t ms);
void BufferSize(int h, int side, uint32_t size, int rc);
void Purge(int h, int side, int rc);
void Data(int h, Dir dir, const void* bytes, size_t n);
// Output held back past the write time-out: queued bytes went into the transmit queue, which
// now holds waiting bytes; refused bytes found no room.
void Held(int h, uint32_t queued, uint32_t waiting, uint32_t refused);
// The transmit queue has been sent: the device takes output again.
void Released(int h);
void Error(int h, Op op, int sysError, int err);
void HangUp(int h);

// Writes bytes as the trace shows them into out (room for 6 * n characters; no NUL): printable
// characters as they are ('"' and '\' escaped), \r \n \t, <XON> and <XOFF> for the flow-control
// bytes, \xHH for every other byte. Returns the characters written. Pure.
size_t Escape(const unsigned char* bytes, size_t n, char* out);

}  // namespace v24trace

#endif  // NOVIK_DRIVER_TRACE_H
