// A stand-in for the serial line driver with a clock, for the device fuzz target: the V24
// functions the document calls, over a line to a device that lives in virtual time. Nothing here
// reads a real clock or opens a real port.
//
// The line. What the device sends arrives byte by byte at the line rate (19200 baud, 11 bits a
// character), each byte tagged with the transfer it belongs to. XON and XOFF from the device are
// no data: XOFF holds the program's output from the moment it arrives, XON lets it go again.
// V24GetLine waits for each character up to the port time-out (1000 ms) and moves the clock by
// what it waited, as the real driver blocks the program for that long. A write while the output
// is held goes into the system's output buffer (4096 bytes) at once; what does not fit waits up
// to the write time-out, then goes into the driver's transmit queue (2048 bytes). The device gets
// them once it takes output again; V24GetCount(h, V24_TX) counts them meanwhile. A hang-up
// flushes the system's buffer; the driver's queue stays until the port is closed or purged.
//
// The device. A device object behind the line takes every byte the program's output delivers,
// and has events of its own at times it names (its answers are scheduled with Send). A hang-up
// drops everything on the way in both directions and leaves an open handle gone for good
// (V24DeviceGone); a plug-in lets the port open again. The port's stable name stands for a
// device while one is plugged in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

using Micros = std::int64_t;
inline constexpr Micros kMs = 1000;
inline constexpr Micros kNever = INT64_MAX;
inline constexpr Micros kCharTime = 573;  // 11 bits at 19200 baud
inline constexpr Micros kPortTimeout = 1000 * kMs;
inline constexpr std::size_t kSystemQueueSize = 4096;  // the system's output buffer
inline constexpr std::size_t kTxQueueSize = 2048;      // the driver's transmit queue
inline constexpr unsigned char kXon = 0x11, kXoff = 0x13;

// The device end of the line.
class Device {
  public:
    virtual ~Device() = default;
    // A byte of the program's output reaches the device, at Now().
    virtual void Take(unsigned char c) = 0;
    // The earliest time at which the device has something to do of its own; kNever for none.
    virtual Micros NextEvent() const = 0;
    // Called once the clock has reached NextEvent().
    virtual void OnEvent() = 0;
};

// What one V24GetLine call delivered.
struct Chunk {
    std::string bytes;     // without the terminator
    bool byLimit = false;  // stopped at the limit: a terminator behind it is left for the next call
    int oldestTransfer = INT32_MAX;  // the lowest transfer tag among the bytes
};

// Everything back to the start: clock 0, port closed, device plugged in, nothing on the way.
void Reset(Device* device);
Micros Now();
// Moves the clock to t (never back), with every flow control byte and device event due on the way.
void AdvanceTo(Micros t);

// Device output: the bytes go out back to back, the first not before `earliest` nor before the
// line is free. Returns when the last one arrives.
Micros Send(std::string_view bytes, Micros earliest, int transfer);
// When the line has sent everything the device gave it so far.
Micros LineFreeAt();
// XOFF (hold) or XON from the device, arriving at `at`.
void SendFlow(bool hold, Micros at);
bool OutputHeld();

void HangUp();
void PlugIn();
bool Plugged();

// The calls of V24GetLine since the receive side was last purged, oldest first.
const std::vector<Chunk>& ChunksSincePurge();
// Called after each V24GetLine call on an open, present port that delivered no character, and
// after each purge of the receive side.
extern std::function<void()> onEmptyRead;
extern std::function<void()> onPurgeReceived;
// Called after each V24GetLine call on an open port with what it delivered, and whether a byte
// other than LF has arrived behind it and waits to be read.
extern std::function<void(const Chunk&, bool waiting)> onLineRead;
// Called with every line the program writes (its CR LF taken off), when it is written: also
// when the line is held back or the device is gone.
extern std::function<void(const std::string&)> onProgramLine;

}  // namespace wire
