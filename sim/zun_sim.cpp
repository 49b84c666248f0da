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
#include "device.h"

namespace zunsim {

namespace device {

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
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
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

}  // namespace device

void Simulator::Impl::note(const char* what, const std::string& detail) {
    if (!log) return;
    const double t = std::chrono::duration<double>(Clock::now() - startTime).count();
    std::fprintf(log, "%10.3f %s%s%s\n", t, what, detail.empty() ? "" : " ", detail.c_str());
    std::fflush(log);
}

void Simulator::Impl::setMode(Mode m) {
    if (m == mode) return;
    mode = m;
    note("mode", modeName(m));
    std::lock_guard lock(mu);
    rec.mode = m;
}

std::optional<TimePoint> Simulator::Impl::nextDeadline() const {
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

void Simulator::Impl::armTimer(std::optional<TimePoint> at) const {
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

// Closing the master discards what the slave has not read yet. So that the program sees
// every line sent before the hang-up, wait (bounded) until the slave's input queue has stayed
// empty for a while, looking through a second slave descriptor that is never read from. The
// count only covers what the kernel has already passed on to the slave's queue, which lags
// the master's write, hence the quiet period rather than a single look.
void Simulator::Impl::hangUpWhenRead() {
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

void Simulator::Impl::closeMaster(const char* why) {
    endReception(Clock::now(), ReceptionEnd::HangUp);
    if (master >= 0) ::close(master);
    master = -1;
    note(why);
    setMode(Mode::HungUp);
}

bool Simulator::Impl::stopAsked() const {
    std::lock_guard lock(mu);
    return stopRequested;
}

// Picks up requests from other threads. Returns false when the thread should end.
bool Simulator::Impl::takeRequests() {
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
void Simulator::Impl::freshLine(TimePoint now) {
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
void Simulator::Impl::openLine() {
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

void Simulator::Impl::publish() {
    {
        std::lock_guard lock(mu);
        rec.sending = !out.empty();
        rec.xoffFromProgram = xoffFromProgram;
    }
    changed.notify_all();
}

void Simulator::Impl::drainCounter(int fd) {
    std::uint64_t count;
    // Non-blocking; an empty counter (EAGAIN) is fine.
    [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

void Simulator::Impl::run() {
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
