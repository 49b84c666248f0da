// The device thread of the simulator (zun_sim.cpp): its state and its steps, shared by the files
// that hold them: zun_sim.cpp (the thread's loop, its timer and requests, the line and the
// public calls), device_output.cpp (the device's output, paced, and its flow control) and
// device_input.cpp (the program's bytes, lines and commands, and the receptions).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "zun_sim.h"

namespace zunsim {

namespace device {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the timerfd's clock
using TimePoint = Clock::time_point;

inline constexpr unsigned char kEot = 0x04;
inline constexpr unsigned char kXon = 0x11;
inline constexpr unsigned char kXoff = 0x13;

// 19200 baud with 7 data bits, parity and 2 stop bits: 11 bits on the wire per character.
inline constexpr std::int64_t kBaud = 19200;
inline constexpr std::int64_t kBitsPerChar = 11;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Characters per burst when paced: a write every 4.6 ms, well below the program's 10 ms tick.
inline constexpr std::size_t kBurst = 8;
// While the slave is closed the master reports hang-up on every poll; look again this often.
inline constexpr int kClosedProbeMs = 10;

enum class Command { Fx, R, DumpAll, DumpTemperaments, DumpAdjustment, DumpInstrument, De, Du };

struct CommandText {
    const char* text;
    Command command;
};

inline constexpr CommandText kCommands[] = {
    {"FX", Command::Fx},
    {"R", Command::R},
    {"DA", Command::DumpAll},
    {"DT", Command::DumpTemperaments},
    {"DD", Command::DumpAdjustment},
    {"DS", Command::DumpInstrument},
    {"DE", Command::De},
    {"DU", Command::Du},
};

Dump dumpOf(Command c);

const char* modeName(Mode m);

std::string escaped(const std::string& bytes);

struct Action {
    enum class Kind { Bytes, Pause, End, HangUp };
    Kind kind;
    std::string bytes;
    Clock::duration pause{};
};

}  // namespace device

using namespace device;

struct Simulator::Impl {
    explicit Impl(Config c) : config(std::move(c)), faults(config.faults) {}

    // Set up before the thread starts, then read-only.
    Config config;
    std::string slave;
    int master = -1;
    int wakeFd = -1;
    int timerFd = -1;
    std::FILE* log = nullptr;
    TimePoint startTime;
    std::thread thread;
    bool started = false;

    // Shared with other threads, under mu.
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    Record rec;
    bool stopRequested = false;
    bool hangUpRequested = false;
    bool holdRequested = false;
    bool releaseRequested = false;
    // Spontaneous transfers and new faults, in the order they were asked for.
    struct Request {
        std::optional<Dump> spontaneous;
        std::optional<Faults> faults;
    };
    std::vector<Request> requests;

    // The device thread's own state.
    Faults faults;
    Mode mode = Mode::Normal;
    std::deque<Action> out;
    std::size_t frontPos = 0;  // bytes of the front action already written
    std::optional<TimePoint> pauseUntil;
    std::string control;  // XON/XOFF to the program, ahead of all data
    bool xoffFromProgram = false;
    bool blocked = false;      // the last write came back short: wait for POLLOUT
    bool slaveClosed = false;  // the master reports hang-up: nobody holds the slave open
    bool anchored = false;
    TimePoint anchorTime;
    std::uint64_t anchorCount = 0;
    std::uint64_t dataSent = 0;
    std::string line;
    TimePoint lastInput;
    std::optional<TimePoint> modeUntil;
    std::optional<TimePoint> xonAt;
    bool prevWasMarker = false;
    int receptionLines = 0;
    bool xoffDone = false;

    void wake() const {
        const std::uint64_t one = 1;
        // A full counter already means "wake up"; nothing is lost when this write fails.
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void note(const char* what, const std::string& detail = {});

    Config currentConfig() const {
        Config c = config;
        c.faults = faults;
        return c;
    }

    void setMode(Mode m);

    // --- output ----------------------------------------------------------------------------

    void queueAnswer(const std::string& bytes, const char* what, bool delayed,
                     bool hangUp = false) {
        if (faults.silent) {
            note("silent: no answer", what);
            return;
        }
        if (delayed && faults.answerDelay.count() > 0) {
            out.push_back({Action::Kind::Pause, {}, faults.answerDelay});
        }
        note("send", std::string(what) + " (" + std::to_string(bytes.size()) + " bytes)");
        out.push_back({Action::Kind::Bytes, bytes, {}});
        out.push_back({Action::Kind::End, {}, {}});
        if (hangUp) out.push_back({Action::Kind::HangUp, {}, {}});
        // Under way from now on, before the first write: one write of a long transfer lasts as
        // long as the program keeps reading, and the record must not call the device idle
        // meanwhile.
        std::lock_guard lock(mu);
        rec.sending = true;
    }

    void queueDump(Dump kind, bool delayed);

    void holdProgram(TimePoint now);

    // Writes XON/XOFF and whatever data is due. Short writes mark the master as blocked.
    void writeOutput(TimePoint now);

    // When the next paced burst is due: the moment kBurst more characters (or the rest) are due.
    std::optional<TimePoint> nextBurst() const;

    // --- input -----------------------------------------------------------------------------

    // One read per turn of the loop, so that requests made meanwhile come first (see run()).
    // The master is in packet mode: a read brings either data behind a zero byte, or one byte
    // of the slave's flow state (its output stopped by an XOFF from the device, or started).
    void readInput(TimePoint now);

    // The program closed the port. The master stays open for the next opener. An XOFF from the
    // program that closed is forgotten: otherwise the device would stay mute for every later
    // opener, none of which knows that it should send XON.
    void portClosed();

    void takeBytes(const std::string& bytes, TimePoint now);

    void onLine(TimePoint now);

    void onCommandLine(TimePoint now);

    void actOn(Command command, TimePoint now);

    // --- time ------------------------------------------------------------------------------

    // Runs what is due at `now`: XON after a hold, the end of a mode, pauses and queue marks.
    // Returns false once the device has hung up.
    bool advance(TimePoint now);

    static const char* endName(ReceptionEnd end);

    // Ends an open reception or firmware image (Mode::Receiving or Mode::Firmware) by EOT or
    // silence, or records the end of one the device hangs up in.
    void endReception(TimePoint now, ReceptionEnd end);

    std::optional<TimePoint> nextDeadline() const;

    void armTimer(std::optional<TimePoint> at) const;

    // --- hang-up ---------------------------------------------------------------------------

    // Closing the master discards what the slave has not read yet. So that the program sees
    // every line sent before the hang-up, wait (bounded) until the slave's input queue has stayed
    // empty for a while, looking through a second slave descriptor that is never read from. The
    // count only covers what the kernel has already passed on to the slave's queue, which lags
    // the master's write, hence the quiet period rather than a single look.
    void hangUpWhenRead();

    void closeMaster(const char* why);

    bool stopAsked() const;

    // --- the thread ------------------------------------------------------------------------

    // Picks up requests from other threads. Returns false when the thread should end.
    bool takeRequests();

    // A device plugged in again: what was under way on the old line went with it.
    void freshLine(TimePoint now);

    // Opens the pseudo-terminal pair the device sits on.
    void openLine();

    void publish();

    static void drainCounter(int fd);

    void run();
};

}  // namespace zunsim
