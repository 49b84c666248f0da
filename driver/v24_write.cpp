// v24_write.cpp: the V24 driver's writing (the write time-out and the output held back past it),
// breaks, the modem lines' status and the line errors.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm.h"
#include "trace.h"
#include "v24.h"
#include "v24_port.h"

namespace v24 {
namespace {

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
}  // namespace v24

using namespace v24;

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
