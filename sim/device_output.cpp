// The device's output: dumps queued as actions, written in paced bursts, held back by XOFF.
#include <cerrno>
#include <cstdio>

#include "content.h"
#include "device.h"

namespace zunsim {

void Simulator::Impl::queueDump(Dump kind, bool delayed) {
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

void Simulator::Impl::holdProgram(TimePoint now) {
    control.push_back(static_cast<char>(kXoff));
    xonAt = now + faults.xoffHold;
    xoffDone = true;
    note("xoff to program", std::to_string(faults.xoffHold.count()) + " ms");
}

// Writes XON/XOFF and whatever data is due. Short writes mark the master as blocked.
void Simulator::Impl::writeOutput(TimePoint now) {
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
std::optional<TimePoint> Simulator::Impl::nextBurst() const {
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

}  // namespace zunsim
