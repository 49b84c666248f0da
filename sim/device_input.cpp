// The program's bytes as the device takes them: lines, commands, and the receptions they end.
#include <cerrno>
#include <cstdio>

#include "content.h"
#include "device.h"

namespace zunsim {

// One read per turn of the loop, so that requests made meanwhile come first (see run()).
// The master is in packet mode: a read brings either data behind a zero byte, or one byte
// of the slave's flow state (its output stopped by an XOFF from the device, or started).
void Simulator::Impl::readInput(TimePoint now) {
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
void Simulator::Impl::portClosed() {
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

void Simulator::Impl::takeBytes(const std::string& bytes, TimePoint now) {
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

void Simulator::Impl::onLine(TimePoint now) {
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

void Simulator::Impl::onCommandLine(TimePoint now) {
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

void Simulator::Impl::actOn(Command command, TimePoint now) {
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

// Runs what is due at `now`: XON after a hold, the end of a mode, pauses and queue marks.
// Returns false once the device has hung up.
bool Simulator::Impl::advance(TimePoint now) {
    if (xonAt && now >= *xonAt) {
        xonAt.reset();
        control.push_back(static_cast<char>(kXon));
        note("xon to program");
    }
    if ((mode == Mode::Resetting || mode == Mode::Initialising) && modeUntil && now >= *modeUntil) {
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

const char* Simulator::Impl::endName(ReceptionEnd end) {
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
void Simulator::Impl::endReception(TimePoint now, ReceptionEnd end) {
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

}  // namespace zunsim
