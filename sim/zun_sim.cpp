// zun_sim.cpp: the device thread on the master side of a pseudo-terminal.
//
// One thread does everything: it reads the program's bytes, acts on complete lines, and writes
// the device's output from a queue of actions (bytes, pauses, hang-up). It sleeps in poll() on the
// master, an eventfd for requests from other threads, and a timerfd armed on an absolute
// CLOCK_MONOTONIC deadline for pacing and for the device's own time-outs. Pacing counts
// characters against an anchor time, so the rate does not drift however late a wake-up comes.
#include "zun_sim.h"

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
#include <stdexcept>
#include <system_error>
#include <thread>

#include "content.h"

namespace zunsim {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the timerfd's clock
using TimePoint = Clock::time_point;

constexpr unsigned char kEot = 0x04;
constexpr unsigned char kXon = 0x11;
constexpr unsigned char kXoff = 0x13;

// 19200 baud with 7 data bits, parity and 2 stop bits: 11 bits on the wire per character.
constexpr std::int64_t kBaud = 19200;
constexpr std::int64_t kBitsPerChar = 11;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Characters per burst when paced: a write every 4.6 ms, well below the program's 10 ms tick.
constexpr std::size_t kBurst = 8;
// While the slave is closed the master reports hang-up on every poll; look again this often.
constexpr int kClosedProbeMs = 10;

enum class Command { Fx, R, DumpAll, DumpTemperaments, DumpAdjustment, DumpInstrument, De, Du };

struct CommandText {
    const char* text;
    Command command;
};

constexpr CommandText kCommands[] = {
    {"FX", Command::Fx},
    {"R", Command::R},
    {"DA", Command::DumpAll},
    {"DT", Command::DumpTemperaments},
    {"DD", Command::DumpAdjustment},
    {"DS", Command::DumpInstrument},
    {"DE", Command::De},
    {"DU", Command::Du},
};

Dump dumpOf(Command c) {
    switch (c) {
        case Command::DumpTemperaments:
            return Dump::Temperaments;
        case Command::DumpAdjustment:
            return Dump::Adjustment;
        case Command::DumpInstrument:
            return Dump::Instrument;
        default:
            return Dump::All;
    }
}

const char* modeName(Mode m) {
    switch (m) {
        case Mode::Normal:
            return "normal";
        case Mode::Receiving:
            return "receiving";
        case Mode::Resetting:
            return "resetting";
        case Mode::Firmware:
            return "firmware";
        case Mode::Initialising:
            return "initialising";
        case Mode::HungUp:
            return "hung-up";
    }
    return "?";
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

struct Action {
    enum class Kind { Bytes, Pause, End, HangUp };
    Kind kind;
    std::string bytes;
    Clock::duration pause{};
};

}  // namespace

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

    void note(const char* what, const std::string& detail = {}) {
        if (!log) return;
        const double t = std::chrono::duration<double>(Clock::now() - startTime).count();
        std::fprintf(log, "%10.3f %s%s%s\n", t, what, detail.empty() ? "" : " ", detail.c_str());
        std::fflush(log);
    }

    Config currentConfig() const {
        Config c = config;
        c.faults = faults;
        return c;
    }

    void setMode(Mode m) {
        if (m == mode) return;
        mode = m;
        note("mode", modeName(m));
        std::lock_guard lock(mu);
        rec.mode = m;
    }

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

    void queueDump(Dump kind, bool delayed) {
        if (faults.silent) {
            note("silent: no dump", dumpCommand(kind));
            return;
        }
        {
            // Under way already while it is worked out: a dump of megabytes takes a while.
            std::lock_guard lock(mu);
            rec.sending = true;
        }
        const detail::PlannedDump plan = detail::planDump(currentConfig(), kind);
        queueAnswer(plan.bytes, dumpCommand(kind), delayed, plan.hangUp);
    }

    void holdProgram(TimePoint now) {
        control.push_back(static_cast<char>(kXoff));
        xonAt = now + faults.xoffHold;
        xoffDone = true;
        note("xoff to program", std::to_string(faults.xoffHold.count()) + " ms");
    }

    // Writes XON/XOFF and whatever data is due. Short writes mark the master as blocked.
    void writeOutput(TimePoint now) {
        if (master < 0 || blocked) return;
        if (!control.empty()) {
            const ssize_t n = ::write(master, control.data(), control.size());
            if (n > 0) {
                control.erase(0, static_cast<std::size_t>(n));
                std::lock_guard lock(mu);
                rec.bytesSent += static_cast<std::size_t>(n);
            }
            if (!control.empty()) {
                blocked = true;
                return;
            }
        }
        if (xoffFromProgram || out.empty() || out.front().kind != Action::Kind::Bytes) return;
        const std::string& bytes = out.front().bytes;
        std::size_t want = bytes.size() - frontPos;
        if (config.paced) {
            if (!anchored) {
                anchored = true;
                anchorTime = now;
                anchorCount = dataSent;
            }
            const std::int64_t ns = (now - anchorTime) / std::chrono::nanoseconds(1);
            const std::uint64_t due =
                anchorCount + 1 +
                static_cast<std::uint64_t>(ns * kBaud / (kBitsPerChar * kNsPerSecond));
            if (due <= dataSent) return;
            want = std::min<std::uint64_t>(want, due - dataSent);
        }
        const ssize_t n = ::write(master, bytes.data() + frontPos, want);
        if (n > 0) {
            frontPos += static_cast<std::size_t>(n);
            dataSent += static_cast<std::uint64_t>(n);
            std::lock_guard lock(mu);
            rec.bytesSent += static_cast<std::size_t>(n);
        }
        if (n < 0 ? errno == EAGAIN || errno == EIO : static_cast<std::size_t>(n) < want) {
            // The pseudo-terminal's buffer is full (the program is not reading, or is gone).
            // Resume at the line rate from the moment it takes data again, without a catch-up.
            blocked = true;
            anchored = false;
        }
    }

    // When the next paced burst is due: the moment kBurst more characters (or the rest) are due.
    std::optional<TimePoint> nextBurst() const {
        if (!config.paced || !anchored || blocked || xoffFromProgram || out.empty() ||
            out.front().kind != Action::Kind::Bytes) {
            return std::nullopt;
        }
        const std::size_t left = out.front().bytes.size() - frontPos;
        const std::uint64_t last = dataSent + std::min(left, kBurst) - 1 - anchorCount;
        const std::int64_t ns =
            static_cast<std::int64_t>((last * kBitsPerChar * kNsPerSecond + kBaud - 1) / kBaud);
        return anchorTime + std::chrono::nanoseconds(ns);
    }

    // --- input -----------------------------------------------------------------------------

    // One read per turn of the loop, so that requests made meanwhile come first (see run()).
    // The master is in packet mode: a read brings either data behind a zero byte, or one byte
    // of the slave's flow state (its output stopped by an XOFF from the device, or started).
    void readInput(TimePoint now) {
        char buf[513];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 1 && buf[0] == TIOCPKT_DATA) {
            takeBytes(std::string(buf + 1, static_cast<std::size_t>(n - 1)), now);
        } else if (n == 1 && (buf[0] & (TIOCPKT_STOP | TIOCPKT_START))) {
            const bool held = (buf[0] & TIOCPKT_STOP) != 0;
            note(held ? "program's output stopped" : "program's output started");
            std::lock_guard lock(mu);
            rec.programHeld = held;
        } else if (n < 0 && errno == EIO) {
            portClosed();
        }
    }

    // The program closed the port. The master stays open for the next opener. An XOFF from the
    // program that closed is forgotten: otherwise the device would stay mute for every later
    // opener, none of which knows that it should send XON.
    void portClosed() {
        if (slaveClosed) return;
        slaveClosed = true;
        note("port closed by the program");
        {
            std::lock_guard lock(mu);
            rec.programHeld = false;  // the next opener starts with its output flowing
        }
        if (xoffFromProgram) {
            xoffFromProgram = false;
            anchored = false;
            note("xoff from program forgotten");
        }
    }

    void takeBytes(const std::string& bytes, TimePoint now) {
        note("rx", escaped(bytes));
        {
            std::lock_guard lock(mu);
            rec.bytes += bytes;
        }
        for (char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == kXoff) {
                xoffFromProgram = true;
                note("xoff from program");
                continue;
            }
            if (c == kXon) {
                if (xoffFromProgram) note("xon from program");
                xoffFromProgram = false;
                anchored = false;
                continue;
            }
            lastInput = now;
            if (c == kEot && (mode == Mode::Receiving || mode == Mode::Firmware)) {
                if (!line.empty()) note("unended line dropped", "\"" + escaped(line) + "\"");
                line.clear();
                endReception(now, ReceptionEnd::Eot);
                continue;
            }
            if (c == '\n') continue;
            if (c == '\r') {
                onLine(now);
                line.clear();
                continue;
            }
            line += ch;
        }
    }

    void onLine(TimePoint now) {
        note("line", "\"" + escaped(line) + "\"");
        {
            std::lock_guard lock(mu);
            rec.lines.push_back(line);
        }
        switch (mode) {
            case Mode::Normal:
                onCommandLine(now);
                break;
            case Mode::Receiving: {
                const bool complete = prevWasMarker && line.empty();
                prevWasMarker = detail::isEndMarker(line);
                ++receptionLines;
                {
                    std::lock_guard lock(mu);
                    rec.receptions.back().lines.push_back(line);
                    rec.receptions.back().complete = complete;
                    if (complete) rec.receptions.back().end = ReceptionEnd::EmptyLine;
                }
                if (!xoffDone && faults.xoffHold.count() > 0 &&
                    receptionLines == faults.xoffAfterLines) {
                    holdProgram(now);
                }
                if (complete) {
                    note("reception complete", std::to_string(receptionLines) + " lines");
                    setMode(Mode::Normal);
                }
                break;
            }
            case Mode::Firmware: {
                std::lock_guard lock(mu);
                rec.image.push_back(line);
                break;
            }
            case Mode::Resetting:
            case Mode::Initialising:
            case Mode::HungUp:
                note("ignored while", modeName(mode));
                break;
        }
    }

    void onCommandLine(TimePoint now) {
        const CommandText* found = nullptr;
        for (const CommandText& c : kCommands) {
            if (line == c.text) found = &c;
        }
        if (!found) {
            note("not a command");
            return;
        }
        if (out.empty()) {
            actOn(found->command, now);
        } else {
            note("busy sending: command ignored", line);
        }
        // Recorded once acted on: whoever sees the command in the record also sees what the
        // device made of it (a transfer under way, another mode).
        std::lock_guard lock(mu);
        rec.commands.push_back(line);
    }

    void actOn(Command command, TimePoint now) {
        const bool large = config.model == Model::Zun48;
        switch (command) {
            case Command::Fx:
            case Command::R:
                if (large == (command == Command::R)) {
                    queueAnswer(answerBytes(currentConfig()), "identification", true);
                } else if (!faults.otherAnswer.empty()) {
                    queueAnswer(otherAnswerBytes(currentConfig()), "other model's query", true);
                } else {
                    note("other model's query: ignored", line);
                }
                break;
            case Command::DumpAll:
            case Command::DumpTemperaments:
            case Command::DumpAdjustment:
            case Command::DumpInstrument:
                queueDump(dumpOf(command), true);
                break;
            case Command::De: {
                std::lock_guard lock(mu);
                rec.receptions.push_back({});
            }
                prevWasMarker = false;
                receptionLines = 0;
                xoffDone = false;
                lastInput = now;
                setMode(Mode::Receiving);
                if (faults.xoffHold.count() > 0 && faults.xoffAfterLines <= 0) holdProgram(now);
                break;
            case Command::Du:
                lastInput = now;
                if (large) {
                    {
                        std::lock_guard lock(mu);
                        rec.image.clear();
                        rec.imageEnd.reset();
                    }
                    setMode(Mode::Firmware);
                } else {
                    modeUntil = now + config.resetTime;
                    setMode(Mode::Resetting);
                }
                break;
        }
    }

    // --- time ------------------------------------------------------------------------------

    // Runs what is due at `now`: XON after a hold, the end of a mode, pauses and queue marks.
    // Returns false once the device has hung up.
    bool advance(TimePoint now) {
        if (xonAt && now >= *xonAt) {
            xonAt.reset();
            control.push_back(static_cast<char>(kXon));
            note("xon to program");
        }
        if ((mode == Mode::Resetting || mode == Mode::Initialising) && modeUntil &&
            now >= *modeUntil) {
            modeUntil.reset();
            setMode(Mode::Normal);
        }
        if ((mode == Mode::Receiving || mode == Mode::Firmware) &&
            now >= lastInput + config.lineSilence) {
            endReception(now, ReceptionEnd::Silence);
        }
        while (!out.empty()) {
            Action& a = out.front();
            if (a.kind == Action::Kind::Pause) {
                if (!pauseUntil) pauseUntil = now + a.pause;
                if (now < *pauseUntil) break;
                pauseUntil.reset();
                anchored = false;
            } else if (a.kind == Action::Kind::End) {
                std::lock_guard lock(mu);
                ++rec.transfersSent;
            } else if (a.kind == Action::Kind::HangUp) {
                out.clear();
                hangUpWhenRead();
                return false;
            } else if (frontPos < a.bytes.size()) {
                break;
            }
            out.pop_front();
            frontPos = 0;
        }
        if (out.empty()) anchored = false;
        return true;
    }

    static const char* endName(ReceptionEnd end) {
        switch (end) {
            case ReceptionEnd::EmptyLine:
                return "by the empty line";
            case ReceptionEnd::Eot:
                return "by EOT";
            case ReceptionEnd::Silence:
                return "by silence";
            case ReceptionEnd::HangUp:
                return "by hang-up";
        }
        return "";
    }

    // Ends an open reception or firmware image (Mode::Receiving or Mode::Firmware) by EOT or
    // silence, or records the end of one the device hangs up in.
    void endReception(TimePoint now, ReceptionEnd end) {
        if (mode == Mode::Receiving) {
            note("reception ended",
                 std::string(endName(end)) + ", " + std::to_string(receptionLines) + " lines");
            {
                std::lock_guard lock(mu);
                rec.receptions.back().end = end;
            }
            if (end != ReceptionEnd::HangUp) setMode(Mode::Normal);
            return;
        }
        if (mode != Mode::Firmware) return;
        bool gotImage;
        {
            std::lock_guard lock(mu);
            rec.imageEnd = end;
            gotImage = !rec.image.empty();
            note("firmware image ended",
                 std::string(endName(end)) + ", " + std::to_string(rec.image.size()) + " lines");
        }
        if (end == ReceptionEnd::HangUp) return;
        if (gotImage && config.initTime.count() > 0) {
            modeUntil = now + config.initTime;
            setMode(Mode::Initialising);
        } else {
            setMode(Mode::Normal);
        }
    }

    std::optional<TimePoint> nextDeadline() const {
        std::optional<TimePoint> t;
        auto consider = [&t](std::optional<TimePoint> c) {
            if (c && (!t || *c < *t)) t = c;
        };
        consider(xonAt);
        consider(pauseUntil);
        consider(nextBurst());
        if (mode == Mode::Resetting || mode == Mode::Initialising) consider(modeUntil);
        if (mode == Mode::Receiving || mode == Mode::Firmware) {
            consider(lastInput + config.lineSilence);
        }
        return t;
    }

    void armTimer(std::optional<TimePoint> at) const {
        itimerspec due{};
        if (at) {
            const auto ns = at->time_since_epoch() / std::chrono::nanoseconds(1);
            // A zero it_value would disarm the timer; a deadline is never at the clock's origin.
            due.it_value.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
            due.it_value.tv_nsec = static_cast<long>(ns % kNsPerSecond);
            if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) due.it_value.tv_nsec = 1;
        }
        ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &due, nullptr);
    }

    // --- hang-up ---------------------------------------------------------------------------

    // Closing the master discards what the slave has not read yet. So that the program sees
    // every line sent before the hang-up, wait (bounded) until the slave's input queue has stayed
    // empty for a while, looking through a second slave descriptor that is never read from. The
    // count only covers what the kernel has already passed on to the slave's queue, which lags
    // the master's write, hence the quiet period rather than a single look.
    void hangUpWhenRead() {
        publish();  // the transfer is out; waiters need not wait for the program to read it
        if (!slaveClosed) {
            const int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (probe >= 0) {
                constexpr int kLookMs = 20;
                constexpr int kQuietLooks = 10;  // 200 ms without unread data
                const TimePoint start = Clock::now();
                int quietLooks = 0;
                while (Clock::now() - start < std::chrono::seconds(10) && !stopAsked()) {
                    ::poll(nullptr, 0, kLookMs);
                    int queued = 0;
                    if (::ioctl(probe, FIONREAD, &queued) != 0) break;
                    quietLooks = queued == 0 ? quietLooks + 1 : 0;
                    if (quietLooks >= kQuietLooks) break;
                }
                ::close(probe);
            }
        }
        closeMaster("hang-up");
    }

    void closeMaster(const char* why) {
        endReception(Clock::now(), ReceptionEnd::HangUp);
        if (master >= 0) ::close(master);
        master = -1;
        note(why);
        setMode(Mode::HungUp);
    }

    bool stopAsked() const {
        std::lock_guard lock(mu);
        return stopRequested;
    }

    // --- the thread ------------------------------------------------------------------------

    // Picks up requests from other threads. Returns false when the thread should end.
    bool takeRequests() {
        std::vector<Request> taken;
        bool hang;
        bool hold;
        bool release;
        {
            std::lock_guard lock(mu);
            if (stopRequested) return false;
            hang = hangUpRequested;
            hold = holdRequested;
            release = releaseRequested;
            holdRequested = releaseRequested = false;
            taken.swap(requests);
        }
        if (hold) {
            control.push_back(static_cast<char>(kXoff));
            xonAt = Clock::now() + std::chrono::hours(24 * 365);  // until released
            note("xoff to program on request");
        }
        if (release && xonAt) {
            note("hold released on request");
            xonAt = Clock::now();  // advance() sends the XON
        }
        if (hang) {
            out.clear();
            closeMaster("hang-up on request");
            return false;
        }
        for (const Request& r : taken) {
            if (r.faults) {
                faults = *r.faults;
                note("faults changed");
            } else if (mode != Mode::Normal || !out.empty()) {
                note("spontaneous transfer ignored: device busy", dumpCommand(*r.spontaneous));
            } else {
                queueDump(*r.spontaneous, false);
            }
        }
        return true;
    }

    // A device plugged in again: what was under way on the old line went with it.
    void freshLine(TimePoint now) {
        out.clear();
        frontPos = 0;
        pauseUntil.reset();
        control.clear();
        xoffFromProgram = false;
        blocked = false;
        slaveClosed = false;
        anchored = false;
        line.clear();
        lastInput = now;
        modeUntil.reset();
        xonAt.reset();
        prevWasMarker = false;
        receptionLines = 0;
        xoffDone = false;
        setMode(Mode::Normal);
        std::lock_guard lock(mu);
        hangUpRequested = holdRequested = releaseRequested = false;
        rec.sending = false;
        rec.xoffFromProgram = false;
        rec.programHeld = false;
        ++rec.plugIns;
    }

    // Opens the pseudo-terminal pair the device sits on.
    void openLine() {
        auto fail = [](const char* what) {
            throw std::system_error(errno, std::generic_category(), what);
        };
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) fail("posix_openpt");
        if (::grantpt(master) != 0) fail("grantpt");
        if (::unlockpt(master) != 0) fail("unlockpt");
        char name[128];
        if (::ptsname_r(master, name, sizeof name) != 0) fail("ptsname_r");
        slave = name;
        if (::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");

        // The slave starts raw, so that nothing the device sends is translated or echoed back
        // to it. ICRNL in particular would turn every CR into LF. The program sets its own
        // modes on open; they stay on the pseudo-terminal after it closes.
        termios t{};
        if (::tcgetattr(master, &t) != 0) fail("tcgetattr");
        ::cfmakeraw(&t);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (::tcsetattr(master, TCSANOW, &t) != 0) fail("tcsetattr");
        // Packet mode tells when the slave's output is stopped by the device's XOFF and
        // started again.
        int packet = 1;
        if (::ioctl(master, TIOCPKT, &packet) != 0) fail("TIOCPKT");
    }

    void publish() {
        {
            std::lock_guard lock(mu);
            rec.sending = !out.empty();
            rec.xoffFromProgram = xoffFromProgram;
        }
        changed.notify_all();
    }

    static void drainCounter(int fd) {
        std::uint64_t count;
        // Non-blocking; an empty counter (EAGAIN) is fine.
        [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
    }

    void run() {
        short masterEvents = 0;  // what the last poll reported for the master
        bool probeClosed = false;
        for (;;) {
            // Requests first: one made before the program wrote something is then acted on
            // before that input, as the caller would expect.
            if (!takeRequests()) break;
            TimePoint now = Clock::now();
            if (probeClosed) {
                // Still closed while the master reports hang-up; otherwise somebody opened it.
                pollfd p{master, POLLIN, 0};
                ::poll(&p, 1, 0);
                if (!(p.revents & POLLHUP)) {
                    slaveClosed = false;
                    note("port opened by the program");
                }
                blocked = false;  // POLLOUT cannot be watched while closed: just try again
                if (p.revents & POLLIN) readInput(now);
            } else {
                if (masterEvents & POLLOUT) blocked = false;
                if (masterEvents & (POLLIN | POLLHUP | POLLERR)) readInput(now);
                if (masterEvents & POLLHUP) portClosed();
            }
            if (!advance(now)) break;
            writeOutput(now);
            if (!advance(Clock::now())) break;
            publish();

            armTimer(nextDeadline());
            pollfd fds[3] = {{wakeFd, POLLIN, 0}, {timerFd, POLLIN, 0}, {-1, 0, 0}};
            probeClosed = slaveClosed;
            if (!slaveClosed) {
                fds[2].fd = master;
                fds[2].events = static_cast<short>(POLLIN | (blocked ? POLLOUT : 0));
            }
            const int r = ::poll(fds, 3, slaveClosed ? kClosedProbeMs : -1);
            if (r < 0 && errno != EINTR) {
                note("poll failed", std::to_string(errno));
                break;
            }
            if (fds[0].revents & POLLIN) drainCounter(wakeFd);
            if (fds[1].revents & POLLIN) drainCounter(timerFd);
            masterEvents = fds[2].revents;
        }
        publish();
    }
};

Simulator::Simulator(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Simulator::~Simulator() {
    stop();
    // Kept until now so that sendSpontaneous() and friends stay harmless after stop().
    if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

void Simulator::start() {
    Impl& d = *impl_;
    if (d.started) throw std::logic_error("zunsim::Simulator::start called twice");
    auto fail = [](const char* what) {
        throw std::system_error(errno, std::generic_category(), what);
    };

    d.openLine();

    d.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wakeFd < 0) fail("eventfd");
    d.timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (d.timerFd < 0) fail("timerfd_create");
    if (!d.config.logPath.empty()) {
        d.log = std::fopen(d.config.logPath.c_str(), "w");
        if (!d.log) fail(d.config.logPath.c_str());
    }
    d.startTime = Clock::now();
    d.lastInput = d.startTime;
    d.note("start",
           std::string(d.config.model == Model::Zun48 ? "ZUN-48" : "ZUN-9") + " on " + d.slave);
    d.started = true;
    d.thread = std::thread([&d] { d.run(); });
}

void Simulator::stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        {
            std::lock_guard lock(d.mu);
            d.stopRequested = true;
        }
        d.wake();
        d.thread.join();
    }
    if (d.master >= 0) {
        ::close(d.master);
        d.master = -1;
    }
    if (d.timerFd >= 0) ::close(d.timerFd);
    d.timerFd = -1;
    if (d.log) {
        d.note("stop");
        std::fclose(d.log);
        d.log = nullptr;
    }
}

std::string Simulator::slavePath() const {
    return impl_->slave;
}

void Simulator::sendSpontaneous(Dump kind) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->requests.push_back({kind, std::nullopt});
    }
    if (impl_->wakeFd >= 0) impl_->wake();
}

void Simulator::hangUp() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->hangUpRequested = true;
    }
    if (impl_->wakeFd >= 0) impl_->wake();
}

void Simulator::plugIn() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        if (!d.started || d.stopRequested || (d.rec.mode != Mode::HungUp && !d.hangUpRequested))
            throw std::logic_error("zunsim::Simulator::plugIn: the device has not hung up");
    }
    // The device thread ends by itself once it has hung up.
    if (d.thread.joinable()) d.thread.join();
    if (d.master >= 0) ::close(d.master);
    d.master = -1;
    d.openLine();
    d.freshLine(Clock::now());
    d.note("plugged in again", d.slave);
    d.thread = std::thread([&d] { d.run(); });
}

void Simulator::hold() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->holdRequested = true;
    }
    if (impl_->wakeFd >= 0) impl_->wake();
}

void Simulator::releaseHold() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->releaseRequested = true;
    }
    if (impl_->wakeFd >= 0) impl_->wake();
}

void Simulator::setFaults(const Faults& faults) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->requests.push_back({std::nullopt, faults});
    }
    if (impl_->wakeFd >= 0) impl_->wake();
}

Record Simulator::record() const {
    std::lock_guard lock(impl_->mu);
    return impl_->rec;
}

bool Simulator::waitUntil(const std::function<bool(const Record&)>& cond, Millis timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->changed.wait_for(lock, timeout, [&] { return cond(impl_->rec); });
}

bool Simulator::waitForBytes(std::size_t n, Millis timeout) const {
    return waitUntil([n](const Record& r) { return r.bytes.size() >= n; }, timeout);
}

bool Simulator::waitForLines(std::size_t n, Millis timeout) const {
    return waitUntil([n](const Record& r) { return r.lines.size() >= n; }, timeout);
}

bool Simulator::waitForCommands(std::size_t n, Millis timeout) const {
    return waitUntil([n](const Record& r) { return r.commands.size() >= n; }, timeout);
}

bool Simulator::waitForTransfers(int n, Millis timeout) const {
    return waitUntil([n](const Record& r) { return r.transfersSent >= n && !r.sending; }, timeout);
}

bool Simulator::waitForMode(Mode mode, Millis timeout) const {
    return waitUntil([mode](const Record& r) { return r.mode == mode; }, timeout);
}

}  // namespace zunsim
