#include "wire_v24.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

#include "v24.h"

namespace wire {

std::function<void()> onEmptyRead;
std::function<void()> onPurgeReceived;
std::function<void(const Chunk&, bool)> onLineRead;
std::function<void(const std::string&)> onProgramLine;

namespace {

// Bytes the device sends back to back: byte i arrives at start + (i + 1) character times.
struct Segment {
    Micros start;
    std::string bytes;
    int transfer;
    std::size_t taken = 0;  // bytes read or purged

    // How many bytes have arrived by t.
    std::size_t ArrivedBy(Micros t) const {
        if (t < start + kCharTime) return 0;
        return std::min(bytes.size(), static_cast<std::size_t>((t - start) / kCharTime));
    }
    Micros NextArrival() const { return start + static_cast<Micros>(taken + 1) * kCharTime; }
};

struct Flow {
    Micros at;
    bool hold;
};

struct Line {
    Device* device = nullptr;
    Micros now = 0;
    bool plugged = true;
    bool open = false;
    bool gone = false;  // the open handle lost its device
    bool held = false;
    Micros lineFree = 0;
    std::deque<Segment> rx;  // what the device sent that the program has not read
    std::deque<Flow> flow;
    std::string systemQueue;  // written, held back by the device: flushed when it hangs up
    std::string store;        // the driver's transmit queue: kept
    std::vector<Chunk> chunks;
    std::string programLine;  // what the program has written of its current line
};
Line s_line;

Micros NextDeviceEvent() {
    return s_line.device ? s_line.device->NextEvent() : kNever;
}

// The device receives bytes of the program's output.
void Deliver(std::string_view bytes) {
    for (char c : bytes)
        if (s_line.device) s_line.device->Take(static_cast<unsigned char>(c));
}

void Release() {
    s_line.held = false;
    const std::string queued =
        std::exchange(s_line.systemQueue, {}) + std::exchange(s_line.store, {});
    Deliver(queued);
}

// The next time anything happens by itself: a flow control byte, a device event or, with
// `arrivals`, the next received byte.
Micros NextHappening(bool arrivals) {
    Micros t = NextDeviceEvent();
    if (!s_line.flow.empty()) t = std::min(t, s_line.flow.front().at);
    if (arrivals && !s_line.rx.empty()) t = std::min(t, s_line.rx.front().NextArrival());
    return t;
}

// Whether a byte has arrived and waits to be read.
bool ByteWaiting() {
    return !s_line.rx.empty() && s_line.rx.front().NextArrival() <= s_line.now;
}

// Whether a byte other than LF has arrived and waits to be read.
bool NonLfWaiting() {
    for (const Segment& seg : s_line.rx) {
        const std::size_t arrived = seg.ArrivedBy(s_line.now);
        for (std::size_t i = seg.taken; i < arrived; ++i)
            if (seg.bytes[i] != '\n') return true;
        if (arrived < seg.bytes.size()) break;
    }
    return false;
}

// Takes the next byte, which has arrived.
unsigned char TakeByte(int* transfer) {
    Segment& seg = s_line.rx.front();
    const auto c = static_cast<unsigned char>(seg.bytes[seg.taken++]);
    *transfer = seg.transfer;
    if (seg.taken == seg.bytes.size()) s_line.rx.pop_front();
    return c;
}

int Check(int h) {
    if (h < 0 || h > 9) return V24_ERR_HANDLE;
    if (h != 0 || !s_line.open) return V24_ERR_CLOSED;
    return 0;
}

// The program writes: delivered at once unless the device holds the output. Then the system
// takes what fits into its output queue at once; for the rest the write waits up to its time-out
// and puts what still cannot go into the driver's transmit queue, as far as it has room. The count
// of bytes sent or queued.
std::size_t Write(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') continue;
        if (c == '\r') {
            if (onProgramLine) onProgramLine(s_line.programLine);
            s_line.programLine.clear();
        } else {
            s_line.programLine += c;
        }
    }
    AdvanceTo(s_line.now);
    if (s_line.gone || bytes.empty()) return 0;
    if (!s_line.held) {
        Deliver(bytes);
        return bytes.size();
    }
    const std::size_t fit =
        s_line.store.empty()
            ? std::min(bytes.size(),
                       kSystemQueueSize - std::min(kSystemQueueSize, s_line.systemQueue.size()))
            : 0;
    s_line.systemQueue.append(bytes.substr(0, fit));
    bytes.remove_prefix(fit);
    if (bytes.empty()) return fit;
    const Micros limit =
        std::max<Micros>(kPortTimeout, static_cast<Micros>(bytes.size()) * 32000 * kMs / 19200);
    const Micros deadline = s_line.now + limit;
    while (s_line.held && !s_line.gone) {
        const Micros next = NextHappening(false);
        if (next > deadline) {
            AdvanceTo(deadline);
            break;
        }
        AdvanceTo(next);
    }
    if (s_line.gone) return fit;
    if (!s_line.held) {
        Deliver(bytes);
        return fit + bytes.size();
    }
    const std::size_t room = kTxQueueSize - std::min(kTxQueueSize, s_line.store.size());
    const std::size_t stored = std::min(room, bytes.size());
    s_line.store.append(bytes.substr(0, stored));
    return fit + stored;
}

}  // namespace

void Reset(Device* device) {
    s_line = Line{};
    s_line.device = device;
}

Micros Now() {
    return s_line.now;
}

void AdvanceTo(Micros t) {
    for (;;) {
        const Micros flowAt = s_line.flow.empty() ? kNever : s_line.flow.front().at;
        const Micros eventAt = NextDeviceEvent();
        const Micros next = std::min(flowAt, eventAt);
        if (next > t && next > s_line.now) break;
        s_line.now = std::max(s_line.now, next);
        if (flowAt <= eventAt) {
            const bool hold = s_line.flow.front().hold;
            s_line.flow.pop_front();
            if (hold)
                s_line.held = true;
            else
                Release();
        } else {
            s_line.device->OnEvent();
        }
    }
    s_line.now = std::max(s_line.now, t);
}

Micros Send(std::string_view bytes, Micros earliest, int transfer) {
    const Micros start = std::max({earliest, s_line.lineFree, s_line.now});
    if (bytes.empty()) return start;
    s_line.rx.push_back({start, std::string(bytes), transfer});
    s_line.lineFree = start + static_cast<Micros>(bytes.size()) * kCharTime;
    return s_line.lineFree;
}

Micros LineFreeAt() {
    return s_line.lineFree;
}

void SendFlow(bool hold, Micros at) {
    Flow f{std::max(at, s_line.now), hold};
    auto it = std::upper_bound(s_line.flow.begin(), s_line.flow.end(), f,
                               [](const Flow& a, const Flow& b) { return a.at < b.at; });
    s_line.flow.insert(it, f);
}

bool OutputHeld() {
    return s_line.held;
}

void HangUp() {
    s_line.plugged = false;
    if (s_line.open) s_line.gone = true;
    s_line.rx.clear();
    s_line.flow.clear();
    s_line.systemQueue.clear();
    s_line.held = false;
    s_line.lineFree = s_line.now;
}

void PlugIn() {
    s_line.plugged = true;
}

bool Plugged() {
    return s_line.plugged;
}

const std::vector<Chunk>& ChunksSincePurge() {
    return s_line.chunks;
}

}  // namespace wire

using wire::s_line;

extern "C" {

const char* V24PortName(int n) {
    static char names[V24_COM_PORTS][5];
    if (n < 1 || n > V24_COM_PORTS) return nullptr;
    char* name = names[n - 1];
    std::memcpy(name, "COM", 3);
    name[3] = static_cast<char>('0' + n);
    name[4] = '\0';
    return name;
}

int V24Open(const char* name, int /*exclusive*/) {
    if (name == nullptr || std::strncmp(name, "COM", 3) != 0) return V24_ERR_NAME;
    if (s_line.open) return V24_ERR_ACCESS;
    if (!s_line.plugged) return V24_ERR_NAME;
    s_line.open = true;
    s_line.gone = false;
    return 0;
}

int V24Close(int h) {
    if (int e = wire::Check(h)) return e;
    s_line.open = false;
    s_line.gone = false;
    s_line.systemQueue.clear();
    s_line.store.clear();
    return 0;
}

int V24SetParams(int h, int, int, int, int) {
    return wire::Check(h);
}

int V24SetHandshake(int h, int mode) {
    if (int e = wire::Check(h)) return e;
    return mode >= 0 && mode <= 3 ? 0 : V24_ERR_VALUE;
}

int V24Purge(int h, int side) {
    if (int e = wire::Check(h)) return e;
    wire::AdvanceTo(s_line.now);
    if (side == V24_RX) {
        while (!s_line.rx.empty()) {
            wire::Segment& seg = s_line.rx.front();
            seg.taken = std::max(seg.taken, seg.ArrivedBy(s_line.now));
            if (seg.taken < seg.bytes.size()) break;
            s_line.rx.pop_front();
        }
        s_line.chunks.clear();
        if (wire::onPurgeReceived) wire::onPurgeReceived();
        return 0;
    }
    if (side == V24_TX) {
        s_line.systemQueue.clear();
        s_line.store.clear();
        return 0;
    }
    return V24_ERR_VALUE;
}

int V24GetCount(int h, int side) {
    if (int e = wire::Check(h)) return e;
    wire::AdvanceTo(s_line.now);
    if (side == V24_RX) {
        int n = 0;
        for (const auto& seg : s_line.rx) {
            const std::size_t arrived = seg.ArrivedBy(s_line.now);
            if (arrived > seg.taken) n += static_cast<int>(arrived - seg.taken);
            if (arrived < seg.bytes.size()) break;
        }
        return n;
    }
    if (side == V24_TX) return static_cast<int>(s_line.systemQueue.size() + s_line.store.size());
    return V24_ERR_VALUE;
}

int V24PutChar(int h, int c) {
    if (int e = wire::Check(h)) return e;
    const char byte = static_cast<char>(c & 0xFF);
    return wire::Write(std::string_view(&byte, 1)) == 1 ? 0 : V24_ERR_WRITE;
}

int V24PutString(int h, const char* text) {
    if (int e = wire::Check(h)) return e;
    if (text == nullptr) return 0;
    return static_cast<int>(wire::Write(text));
}

int V24GetLine(int h, char* buf, unsigned limit, int terminator) {
    if (int e = wire::Check(h)) return e;
    if (buf == nullptr) return V24_ERR_VALUE;
    const auto term = static_cast<unsigned char>(terminator);
    wire::AdvanceTo(s_line.now);
    wire::Chunk chunk;
    unsigned count = 0;
    while (count < limit && !s_line.gone) {
        if (!wire::ByteWaiting()) {
            // Waits for the next character, up to the port time-out.
            const wire::Micros deadline = s_line.now + wire::kPortTimeout;
            bool came = false;
            while (!s_line.gone) {
                const wire::Micros next = wire::NextHappening(true);
                if (next > deadline) {
                    wire::AdvanceTo(deadline);
                    break;
                }
                wire::AdvanceTo(next);
                if (wire::ByteWaiting()) {
                    came = true;
                    break;
                }
            }
            if (!came) break;
        }
        int transfer = 0;
        const unsigned char c = wire::TakeByte(&transfer);
        if (c == term) break;
        buf[count++] = static_cast<char>(c);
        chunk.bytes += static_cast<char>(c);
        chunk.oldestTransfer = std::min(chunk.oldestTransfer, transfer);
    }
    buf[count] = '\0';
    chunk.byLimit = count == limit;
    s_line.chunks.push_back(chunk);
    if (count == 0 && wire::onEmptyRead) wire::onEmptyRead();
    if (wire::onLineRead) wire::onLineRead(chunk, !s_line.gone && wire::NonLfWaiting());
    return static_cast<int>(count);
}

// What has arrived by now, taken without waiting (no record of a line: these bytes are skipped).
int V24Read(int h, void* buf, int count) {
    if (int e = wire::Check(h)) return e;
    if (count <= 0) return 0;
    if (buf == nullptr) return V24_ERR_VALUE;
    wire::AdvanceTo(s_line.now);
    auto* out = static_cast<unsigned char*>(buf);
    int n = 0;
    int transfer = 0;
    while (n < count && !s_line.gone && wire::ByteWaiting()) out[n++] = wire::TakeByte(&transfer);
    return n;
}

int V24Peek(int h) {
    if (wire::Check(h) != 0) return -1;
    wire::AdvanceTo(s_line.now);
    if (s_line.gone || !wire::ByteWaiting()) return -1;
    const wire::Segment& seg = s_line.rx.front();
    return static_cast<unsigned char>(seg.bytes[seg.taken]);
}

int V24GetChar(int h) {
    if (int e = wire::Check(h)) return e;
    wire::AdvanceTo(s_line.now);
    if (s_line.gone || !wire::ByteWaiting()) return V24_ERR_NO_CHAR;
    int transfer = 0;
    return wire::TakeByte(&transfer);
}

// The clock is simulated: a read waits for its line or its time-out in no time at all, so a line
// is always due.
int V24GetCharTimeout(int h, unsigned char* c, int timeoutMs) {
    if (int e = wire::Check(h)) return e;
    if (c == nullptr) return V24_ERR_VALUE;
    wire::AdvanceTo(s_line.now);
    const wire::Micros deadline = s_line.now + timeoutMs * wire::kMs;
    while (!s_line.gone && !wire::ByteWaiting()) {
        const wire::Micros next = wire::NextHappening(true);
        if (next > deadline) {
            wire::AdvanceTo(deadline);
            return 0;
        }
        wire::AdvanceTo(next);
    }
    if (s_line.gone) return 0;
    int transfer = 0;
    *c = wire::TakeByte(&transfer);
    return 1;
}

int V24LineDue(int h, int /*terminator*/, unsigned /*limit*/) {
    if (int e = wire::Check(h)) return e;
    return 1;
}

// Nothing to watch: the clock is the caller's, and a line is always due.
int V24WaitHandle(int h) {
    if (int e = wire::Check(h)) return e;
    return V24_ERR_CLOSED;
}

int V24LineDueIn(int h) {
    if (int e = wire::Check(h)) return e;
    return 0;
}

int V24QuietDueIn(int h, int /*ms*/) {
    if (int e = wire::Check(h)) return e;
    return 0;
}

int V24DeviceGone(int h) {
    if (int e = wire::Check(h)) return e;
    return s_line.gone ? 1 : 0;
}

int V24StableName(const char* name, char* out, size_t size) {
    static constexpr char kName[] = "/dev/serial/by-id/usb-ZUN-if00-port0";
    if (name == nullptr || std::strncmp(name, "COM", 3) != 0) return V24_ERR_NAME;
    if (out == nullptr || size < sizeof kName) return V24_ERR_VALUE;
    std::memcpy(out, kName, sizeof kName);
    return s_line.plugged ? 1 : 0;
}

int V24GetOpenFailure(V24OpenFailure* failure) {
    if (failure == nullptr) return V24_ERR_VALUE;
    *failure = V24OpenFailure{};
    return 0;
}

int V24GetSystemError(int h) {
    if (int e = wire::Check(h)) return e;
    return 0;
}

const char* V24SystemErrorText(int /*err*/) {
    return nullptr;
}

// The codes the real driver has words for get words; a refused write (-9) has none.
const char* V24ErrorText(int code) {
    switch (code) {
        case V24_ERR_HANDLE:
        case V24_ERR_CLOSED:
        case V24_ERR_VALUE:
        case V24_ERR_API:
            return "V24 error (stand-in)";
        default:
            return nullptr;
    }
}

}  // extern "C"
