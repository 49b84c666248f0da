// v24_read.cpp: the V24 driver's reading: characters taken from the system a chunk at a time,
// lines served out of the chunk, the wait of V24LineDue that never blocks (with the descriptor
// and the time left that a caller's event loop waits on between its calls), and the queues'
// counts and purges.
#include <chrono>
#include <cstring>

#include "comm.h"
#include "trace.h"
#include "v24.h"
#include "v24_port.h"

namespace v24 {
namespace {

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

// Takes what the system holds into the chunk without waiting, after moving what is held to the
// chunk's front. Returns the bytes taken (0 when nothing waits or the chunk is full), or -1 when
// the read failed. Arrivals restart a quiet wait (V24QuietDueIn).
long GatherHeld(V24Port& p) {
    const uint32_t held = p.chunkEnd - p.chunkPos;
    if (p.chunkPos > 0) {
        memmove(p.chunk, p.chunk + p.chunkPos, held);
        p.chunkPos = 0;
        p.chunkEnd = held;
    }
    if (p.chunkEnd == kChunk) return 0;
    const long r = comm::ReadFile(&p.device, p.chunk + p.chunkEnd, kChunk - p.chunkEnd);
    if (r < 0) {
        NoteSystemError(p);
        StatusPoll(p, true);
        return -1;
    }
    if (r > 0) {
        if (v24trace::On())
            v24trace::Data(p.handle, v24trace::Dir::Rx, p.chunk + p.chunkEnd,
                           static_cast<size_t>(r));
        p.chunkEnd += static_cast<uint32_t>(r);
        p.dataArrived.Reset();
        if (p.quietWait) p.quietSince = std::chrono::steady_clock::now();
    } else {
        p.rearm.Set();
    }
    return r;
}

}  // namespace
}  // namespace v24

using namespace v24;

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
    p->lineWait = p->silenceDue = p->quietWait = false;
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
    const long r = GatherHeld(*p);
    if (r < 0) return 1;  // the read fails at once: nothing to wait for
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

int V24QuietDueIn(int h, int ms) {
    V24_PORT(h);
    const auto now = std::chrono::steady_clock::now();
    if (!p->quietWait) {
        p->quietWait = true;
        p->quietSince = now;
    }
    if (GatherHeld(*p) < 0 || p->chunkEnd == kChunk) return 0;
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - p->quietSince).count();
    return quiet >= ms ? 0 : static_cast<int>(ms - quiet);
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

namespace {

// The work of V24Purge, on the record of a handle found open.
int PurgeSide(V24Port* p, int side) {
    if (side == V24_RX) {
        if (!comm::PurgeComm(&p->device, comm::PURGE_RXABORT | comm::PURGE_RXCLEAR))
            return ApiFailed(*p);
        p->chunkPos = p->chunkEnd = 0;
        p->lineWait = p->silenceDue = p->quietWait = false;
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

}  // namespace

int V24Purge(int h, int side) {
    V24_PORT(h);
    const int rc = PurgeSide(p, side);
    if (v24trace::On()) v24trace::Purge(h, side, rc);
    return rc;
}
