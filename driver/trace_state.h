// trace_state.h: what the serial trace's two halves share: the ring of binary records that the
// hooks fill (trace.cpp) and the writer thread empties into the trace file (trace_writer.cpp).
#ifndef NOVIK_DRIVER_TRACE_STATE_H
#define NOVIK_DRIVER_TRACE_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "comm.h"

namespace v24trace {

constexpr size_t kRing = size_t{1} << 19;
// Room that data records never take, so that open, close, errors and holds are kept while data
// are being dropped.
constexpr size_t kReserve = 16384;
constexpr uint32_t kMaxPayload = 1024;  // longer data go into several records
constexpr int kHandles = 10;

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

extern State g_state;

// The monotonic clock in nanoseconds: the records' time.
uint64_t NowNs();

inline bool ValidHandle(int h) {
    return h >= 0 && h < kHandles;
}

// The writer thread: takes the ring every 50 ms while records come, makes lines of them and
// writes them out, until g_state.stop.
void WriterMain();

}  // namespace v24trace

#endif  // NOVIK_DRIVER_TRACE_STATE_H
