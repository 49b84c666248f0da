// The program against a device whose bytes and timing come from the input. The document and the
// view run as in the window program, with a host whose clock is the tick (10 ms, the hosts' own
// schedule) and a line whose clock moves as the driver would block the program (wire_v24.h). The
// device answers the search, dumps its data, takes receptions, firmware images and resets, and
// holds the program's output with XOFF or hangs up, all as the input says; then the program runs
// through the search and one procedure chosen by the input (a second one may follow), with File
// New at a tick the input chooses.
//
// Checked, stopping the run with the reason:
// - no success message unless the device's side was complete: "Data are stored to ZUN !" only
//   when the device took "DE" after PUT DATA began and then exactly what a Save followed by an
//   Open of the data would send, through the end-marker line and the empty line after it (data
//   without an end marker: everything they hold); "ZUN-48 Data-Update Ready !" only when the
//   device took the update data so (and, after a firmware update, the whole image in firmware
//   mode); "ZUN-9 Firmware Reset Ready" only when the device took "DU" as a command;
// - the captured messages only as the receiver's rules (tests/support/ReceiverModel.h) work out
//   the end of what the driver delivered in this reception: EOT for the one, the time-out for
//   the other; the buffer then holds what those rules make of those bytes, every one of them
//   sent by the device after the request was given;
// - while the device is a ZUN-48 that sends nothing but answers, the search writes "R" at least
//   once in every 400 ticks of searching;
// - no transfer command is enabled while no model is known (PUT DATA of loaded data apart).
// Sanitizer reports and crashes stop the run too.
//
// A sending that begins while the device still runs the firmware mode, the start-up or the reset
// of a procedure stopped half-way is not checked: nothing tells the program about it. Nor is an
// update for the model the program assumed (File New during a search assumes a ZUN-48) when the
// device is the other one. A sending that begins while a reception left open by an earlier
// sending still runs counts as taken when that reception takes "DE" and then the whole sending.
//
// NOVIK_FUZZ_KNOWN names checks to leave out while their faults are known and not yet mended,
// comma separated:
// - "search": the "R" check;
// - "put-end": PUT DATA of data whose sending lacks the empty line after the end marker, when
//   the device got exactly the data as they stand;
// - "model": commands enabled without a model;
// - "hangup-held": a sending reported done although the device hung up during it, having taken
//   its beginning;
// - "timeout-rest": the device still sends the rest of a dump whose reception the receive
//   time-out ended (with data or with none): a writing procedure reported done although the
//   device ignored its command meanwhile, or the next reception holding that rest;
// - "answer-pending": the device still owes the answer to a query of a search that File New
//   stopped: a procedure that follows at once has its command ignored, and reports done, or
//   takes that answer for its data;
// - "question-model": an update reported done that was confirmed after the model it was asked
//   for had been forgotten (the device went away while the question was open).
// NOVIK_FUZZ_STATS=1 prints what the runs went through at exit, NOVIK_FUZZ_TRACE=1 the course
// of each run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "ReceiverModel.h"
#include "TickSchedule.h"
#include "fuzz_support.h"
#include "resource.h"
#include "wire_v24.h"

using namespace fuzzsupport;
using wire::kMs;
using wire::kNever;
using wire::Micros;

namespace {

constexpr Micros kSecond = 1000 * kMs;
constexpr Micros kTickPeriod = 10 * kMs;

const char* const kStored = "Data are stored to ZUN !";
const char* const kUpdateReady = "ZUN-48 Data-Update Ready !";
const char* const kResetReady = "ZUN-9 Firmware Reset Ready";
const char* const kCaptured =
    "ZUN-Data are captured in working storage! \nNow you can save this data to disc \nor you can "
    "save this data to ZUN !";
const char* const kTimeout =
    "TimeOut !!! \n ZUN-Data are captured in working storage! \nNow you can save this data to disc "
    "\nor you can save this data to ZUN !";
const char* const kStorageFull =
    "Working storage full ! \nThe ZUN-Data do not fit and are discarded !";
const char kMarker[] = "END________";

// ---- Checks left out, and what the runs went through ----

struct Known {
    bool search = false;
    bool putEnd = false;
    bool model = false;
    bool hangUpHeld = false;
    bool timeoutRest = false;
    bool answerPending = false;
    bool questionModel = false;
};
Known s_known;

struct Stats {
    long runs = 0, identified = 0, ticks = 0;
    long captured = 0, timedOut = 0, full = 0, noDevice = 0;
    long stored = 0, storedNoMarker = 0, updates = 0, firmware = 0, resets = 0;
    long fileNew = 0, hangUps = 0, held = 0, searchChecked = 0;
    long openReception = 0, notReady = 0, otherModel = 0;
    long knownPutEnd = 0, knownHangUp = 0, knownBusy = 0, knownQuestion = 0;
};
Stats s_stats;

bool s_trace = false;  // NOVIK_FUZZ_TRACE=1: the course of a run on stderr

void Trace(const std::string& what) {
    if (s_trace)
        std::fprintf(stderr, "%9.3f s  %s\n", static_cast<double>(wire::Now()) / 1e6, what.c_str());
}

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "device fuzz: %s\n", what);
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
    std::abort();
}

std::string Printable(std::string_view s) {
    std::string out;
    for (const char byte : s) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// ---- The input ----

// Bytes handed out in order; zeros once they are used up, so that a short input means the
// plain course of things.
class Input {
  public:
    Input() = default;
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int Below(int n) { return Byte() % n; }
    std::string Bytes(int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += static_cast<char>(Byte());
        return out;
    }

  private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
};

enum class Model { Zun48, Zun9, Mute48 };

enum Procedure {
    kGetAll,
    kGetTemperaments,
    kGetAdjustment,
    kGetInstrument,
    kWaitForData,
    kPutFile,
    kPutCapture,
    kDataUpdate,
    kFirmwareUpdate,
    kPutFileFromSearch,
    kLoadFile,
    kPutAgain,
    kProcedures,
    kNone = -1,
};

// The first bytes of an input: the device and the course of the run.
struct Config {
    Model model = Model::Zun48;
    int lineEnd = 0;         // 0 CR, 1 CR LF, 2 LF CR, 3 each line its own
    Micros answerDelay = 0;  // before every answer and dump asked for, up to the port time-out
    int otherAnswer = 0;     // to the other model's query: 0 none, 1 a line, 2 lines, 3 line, noise
    int first = kGetAll;
    int second = kNone;
    int fileNewTick = -1;  // ticks after the procedure began; -1 none
    int captureThen = 0;   // PUT after a capture: 0 at once, 1 after Save, 2 after Save and Open
    int dumpEnd = 0;       // 0 marker and EOT, 1 EOT, 2 marker then silence, 3 silence
    bool gaps = false;     // pauses between the lines of a dump
    int xoffAfter = 0;     // lines of a reception before the device holds the output ...
    Micros xoffHold = 0;   // ... this long (0: never)
    Micros hangUpAt = kNever;  // after the procedure began
    Micros plugInAfter = kNever;
    Micros spontaneousAfter = 0;  // WAIT FOR DATA: the device sends of its own accord, after
                                  // the reception has begun (tick 10)
    int boxDelay = 0;             // the user reads a message: 0 at once, 1 as the input says, 2, 3
    int loadTick = 0;             // a file opened during the search, at this search tick
    int imageLines = 1;
    int updateLines = 1;

    static constexpr std::size_t kBytes = 20;

    explicit Config(Input& in) {
        const int m = in.Below(4);
        model = m == 1 ? Model::Zun9 : m == 3 ? Model::Mute48 : Model::Zun48;
        lineEnd = in.Below(4);
        answerDelay = std::min<Micros>(in.Byte() * 4 * kMs, 1000 * kMs);
        otherAnswer = in.Below(4);
        first = in.Below(kPutAgain);
        const int s = in.Byte();
        second = s == 0 ? kNone : (s - 1) % kProcedures;
        if (second == kPutFileFromSearch) second = kLoadFile;
        const int f = in.Byte();
        fileNewTick = f == 0 ? -1 : f < 128 ? f * 4 : 512 + (f - 128) * 75;
        captureThen = in.Below(3);
        dumpEnd = std::max(0, in.Below(8) - 4);
        gaps = in.Below(2) == 1;
        xoffAfter = in.Below(16);
        const int h = in.Byte();
        xoffHold = h == 0 ? 0 : h <= 200 ? h * 20 * kMs : (h - 200) * 1500 * kMs;
        const int u = in.Byte();
        hangUpAt = u == 0 ? kNever : u < 128 ? u * 50 * kMs : (u - 128) * kSecond;
        const int p = in.Byte();
        plugInAfter = p == 255 ? kNever : (p + 1) * 500 * kMs;
        spontaneousAfter = 150 * kMs + in.Byte() * 40 * kMs;  // once the wait has begun
        boxDelay = in.Below(4);
        loadTick = in.Byte() * 4;
        imageLines = 1 + in.Below(12);
        updateLines = in.Below(12);
    }
};

// Device bytes without the flow control characters and EOT, which the device sends only where
// it means them; and data without NUL bytes: the sender cuts a line at a NUL, CR LF included, so
// that the device runs it on into the next line or command, a fault of its own (the update_file
// target checks that rule).
std::string Clean(std::string s) {
    for (char& c : s) {
        if (c == 0x00) c = '0';
        if (c == static_cast<char>(0x80)) c = static_cast<char>(0xB0);  // a NUL once bit 7 goes
        if (c == 0x04) c = '4';
        if (c == static_cast<char>(wire::kXon)) c = '1';
        if (c == static_cast<char>(wire::kXoff)) c = '3';
    }
    return s;
}

bool EndsWithMarker(std::string_view line) {
    return line.size() >= 11 && line.substr(line.size() - 11) == kMarker;
}

// ---- The device ----

enum class Mode { Normal, Receiving, Resetting, Firmware, Initialising };

// One reception after "DE": every byte the device took in it, and its lines.
struct Reception {
    Micros startedAt = 0;
    Micros endedAt = kNever;
    std::string bytes;
    std::vector<std::string> lines;
    bool complete = false;  // the end-marker line and the empty line after it
};

// A command the device did not take because it was still sending.
struct Ignored {
    std::string line;
    int transfer = 0;     // what it was sending
    bool answer = false;  // ... an answer to a query
};

class ZunDevice : public wire::Device {
  public:
    static constexpr Micros kResetTime = 3 * kSecond;
    static constexpr Micros kInitTime = 30 * kSecond;
    static constexpr Micros kLineSilence = 10 * kSecond;

    ZunDevice(const Config& config, Input& fuel) : m_config(config), m_fuel(fuel) {}

    // ---- What the harness arranges ----
    void ScheduleHangUp(Micros at) { m_hangUpAt = at; }
    void ScheduleSpontaneous(Micros at) { m_spontaneousAt = at; }
    void CancelSpontaneous() { m_spontaneousAt = kNever; }
    bool Receiving() const { return m_mode == Mode::Receiving; }
    bool Ready() const { return m_mode == Mode::Normal || m_mode == Mode::Receiving; }
    // What the device is still sending (its answer delay included): the transfer, and whether it
    // answers a query; 0 when it sends nothing.
    int Sending(bool* answer) const {
        *answer = m_lastIsAnswer;
        return wire::LineFreeAt() > wire::Now() ? m_lastTransfer : 0;
    }
    bool IsAnswer(int transfer) const {
        return transfer >= 0 && static_cast<std::size_t>(transfer) < m_answers.size() &&
               m_answers[static_cast<std::size_t>(transfer)];
    }

    // ---- Records ----
    std::vector<Reception> receptions;
    std::vector<Ignored> ignored;
    std::string image;           // the bytes of the last firmware image
    int images = 0;              // firmware images begun
    std::vector<Micros> resets;  // "DU" taken by a ZUN-9
    int nextTransfer = 1;
    Micros nonAnswerSentAt = -1;            // last time something else than an answer went out
    Micros nonAnswerUntil = INT64_MIN / 2;  // ... and when its last byte arrives
    int hangUps = 0;
    bool held = false;

    // ---- wire::Device ----
    void Take(unsigned char c) override {
        const Micros now = wire::Now();
        // The LF behind "DE" or "DU" belongs to the command, the one behind the empty line that
        // ends a reception to the reception.
        const bool lfAfterLine = std::exchange(m_afterLine, c == '\r') && c == '\n';
        if (lfAfterLine && m_lfEndsReception) {
            m_lfEndsReception = false;
            receptions.back().bytes += '\n';
            return;
        }
        m_lfEndsReception = false;
        if (lfAfterLine && ((m_mode == Mode::Receiving && receptions.back().bytes.empty()) ||
                            (m_mode == Mode::Firmware && image.empty())))
            return;
        switch (m_mode) {
            case Mode::Resetting:
            case Mode::Initialising:
                return;
            case Mode::Receiving:
                receptions.back().bytes += static_cast<char>(c);
                m_lastByteAt = now;
                break;
            case Mode::Firmware:
                image += static_cast<char>(c);
                m_lastByteAt = now;
                break;
            case Mode::Normal:
                break;
        }
        if (c == '\n') return;
        if (c != '\r') {
            m_line += static_cast<char>(c);
            return;
        }
        const std::string line = std::exchange(m_line, {});
        if (m_mode == Mode::Normal)
            Command(line);
        else if (m_mode == Mode::Receiving)
            ReceptionLine(line);
    }

    Micros NextEvent() const override {
        Micros t = std::min({m_hangUpAt, m_plugInAt, m_spontaneousAt});
        if (m_mode == Mode::Resetting || m_mode == Mode::Initialising) t = std::min(t, m_modeUntil);
        if (m_mode == Mode::Receiving)
            t = std::min(t, std::max(m_lastByteAt, m_holdUntil) + kLineSilence);
        if (m_mode == Mode::Firmware) t = std::min(t, m_lastByteAt + kLineSilence);
        return t;
    }

    void OnEvent() override {
        const Micros now = wire::Now();
        if (m_hangUpAt <= now) {
            m_hangUpAt = kNever;
            wire::HangUp();
            Trace("device hangs up");
            ++hangUps;
            if (m_mode == Mode::Receiving) receptions.back().endedAt = now;
            m_mode = Mode::Normal;
            m_line.clear();
            m_spontaneousAt = kNever;
            if (m_config.plugInAfter != kNever) m_plugInAt = now + m_config.plugInAfter;
            return;
        }
        if (m_plugInAt <= now) {
            m_plugInAt = kNever;
            wire::PlugIn();
            Trace("device plugged in");
            return;
        }
        if (m_spontaneousAt <= now) {
            m_spontaneousAt = kNever;
            if (m_mode == Mode::Normal && !Busy()) Dump(now);
            return;
        }
        switch (m_mode) {
            case Mode::Resetting:
            case Mode::Initialising:
                m_mode = Mode::Normal;
                break;
            case Mode::Receiving:
                m_mode = Mode::Normal;  // never completed
                receptions.back().endedAt = now;
                m_line.clear();
                break;
            case Mode::Firmware:
                m_mode = Mode::Initialising;
                m_modeUntil = now + kInitTime;
                break;
            case Mode::Normal:
                break;
        }
    }

  private:
    // Sending, or about to: its answer delay counts.
    bool Busy() const { return wire::LineFreeAt() > wire::Now(); }

    std::string LineEnd() {
        const int style = m_config.lineEnd == 3 ? m_fuel.Below(3) : m_config.lineEnd;
        return style == 0 ? "\r" : style == 1 ? "\r\n" : "\n\r";
    }

    void Answer(const std::string& bytes) {
        if (bytes.empty()) return;
        m_lastTransfer = nextTransfer++;
        m_lastIsAnswer = true;
        m_answers.resize(static_cast<std::size_t>(nextTransfer));
        m_answers[static_cast<std::size_t>(m_lastTransfer)] = true;
        wire::Send(bytes, wire::Now() + m_config.answerDelay, m_lastTransfer);
    }

    // The answer of a device to the other model's query, as the input has it: never the right
    // answer to it.
    std::string OtherAnswer(bool toFx) {
        std::string out;
        const int lines = m_config.otherAnswer == 0   ? 0
                          : m_config.otherAnswer == 2 ? 2 + m_fuel.Below(2)
                                                      : 1;
        for (int i = 0; i < lines; ++i) {
            std::string text = Clean(m_fuel.Bytes(m_fuel.Below(24)));
            if (i == 0 && toFx && !text.empty() && text[0] == 'Q') text[0] = 'q';
            if (i == 0 && !toFx && text.rfind("ZUN-48", 0) == 0) text[0] = 'z';
            out += text + LineEnd();
        }
        if (m_config.otherAnswer == 3) out += Clean(m_fuel.Bytes(1 + m_fuel.Below(8)));
        return out;
    }

    void Command(const std::string& line) {
        const Micros now = wire::Now();
        if (s_trace) Trace("device takes \"" + Printable(line) + (Busy() ? "\", ignored" : "\""));
        if (Busy()) {
            // A device that sends takes no command.
            ignored.push_back({line, m_lastTransfer, m_lastIsAnswer});
            return;
        }
        const bool mute = m_config.model == Model::Mute48;
        const bool large = m_config.model != Model::Zun9;
        if (line == "FX") {
            if (m_config.model == Model::Zun9)
                Answer("Q" + Clean(m_fuel.Bytes(m_fuel.Below(12))) + LineEnd());
            else if (!mute)
                Answer(OtherAnswer(true));
        } else if (line == "R") {
            if (m_config.model == Model::Zun48)
                Answer("ZUN-48" + Clean(m_fuel.Bytes(m_fuel.Below(12))) + LineEnd());
            else if (!mute)
                Answer(OtherAnswer(false));
        } else if (line == "DA" || line == "DT" || line == "DD" || line == "DS") {
            if (!mute) Dump(now + m_config.answerDelay);
        } else if (line == "DE") {
            m_mode = Mode::Receiving;
            m_lastByteAt = now;
            receptions.push_back({now, kNever, {}, {}, false});
            m_holdDone = false;
            m_holdUntil = 0;
            MaybeHold(0);
        } else if (line == "DU") {
            if (large) {
                m_mode = Mode::Firmware;
                m_lastByteAt = now;
                image.clear();
                ++images;
            } else {
                m_mode = Mode::Resetting;
                m_modeUntil = now + kResetTime;
                resets.push_back(now);
            }
        }
    }

    // XOFF once the reception has taken the configured number of lines, XON after the hold.
    void MaybeHold(std::size_t lines) {
        if (m_config.xoffHold == 0 || m_holdDone ||
            lines != static_cast<std::size_t>(m_config.xoffAfter))
            return;
        m_holdDone = true;
        held = true;
        if (s_trace)
            Trace("device holds the output for " + std::to_string(m_config.xoffHold / kMs) + " ms");
        const Micros now = wire::Now();
        wire::SendFlow(true, now + wire::kCharTime);
        wire::SendFlow(false, now + m_config.xoffHold);
        // While it holds the output back, the device waits for the rest of the reception.
        m_holdUntil = now + m_config.xoffHold;
    }

    void ReceptionLine(const std::string& line) {
        Reception& r = receptions.back();
        if (line.empty() && !r.lines.empty() && EndsWithMarker(r.lines.back())) {
            r.complete = true;
            r.endedAt = wire::Now();
            m_mode = Mode::Normal;
            m_lfEndsReception = true;
            return;
        }
        r.lines.push_back(line);
        MaybeHold(r.lines.size());
    }

    // A dump as the input has it, from `earliest` on: lines, noise between them, pauses up to
    // 1.5 s, and the end the configuration names. An EOT ends it.
    void Dump(Micros earliest) {
        const int id = nextTransfer++;
        m_lastTransfer = id;
        m_lastIsAnswer = false;
        Micros t = earliest;
        auto send = [&](const std::string& piece) {
            if (piece.empty()) return;  // no pause without bytes behind it
            Micros gap = 0;
            if (m_config.gaps) {
                const int g = m_fuel.Byte();
                gap = g < 200 ? 0 : (g - 200) * 27 * kMs;
            }
            t = wire::Send(piece, t + gap, id);
        };
        const int lines = m_fuel.Below(32);
        bool bulkDone = false;
        for (int i = 0; i < lines; ++i) {
            const int kind = m_fuel.Below(16);
            std::string text = Clean(m_fuel.Bytes(m_fuel.Below(48)));
            if (kind <= 9) {
                send(text + LineEnd());
            } else if (kind == 10) {
                send("=" + text + LineEnd());
            } else if (kind == 11) {
                send(std::string(static_cast<std::size_t>(500 + m_fuel.Below(200)),
                                 static_cast<char>('A' + i % 26)) +
                     LineEnd());
            } else if (kind == 12) {
                send(text);  // noise, no line end
            } else if (kind == 13 && !bulkDone) {
                // Enough long lines to fill the working storage, or nearly.
                bulkDone = true;
                const int count = m_fuel.Byte() * 4;
                const std::string line(500, 'B');
                for (int k = 0; k < count; ++k) send(line + LineEnd());
            } else if (kind == 14) {
                send(text + '\x04' + Clean(m_fuel.Bytes(m_fuel.Below(8))) + LineEnd());
                Sent(t);
                return;
            } else {
                for (char& c : text)
                    if (c != '\r') c = static_cast<char>(c | 0x80);
                send(text + LineEnd());
            }
        }
        if (m_config.dumpEnd == 0 || m_config.dumpEnd == 2)
            send(Clean(m_fuel.Bytes(m_fuel.Below(6))) + kMarker + LineEnd());
        if (m_config.dumpEnd <= 1) send(std::string("\x04") + LineEnd());
        Sent(t);
    }

    void Sent(Micros until) {
        nonAnswerSentAt = wire::Now();
        nonAnswerUntil = std::max(nonAnswerUntil, until);
    }

    const Config& m_config;
    Input& m_fuel;
    Mode m_mode = Mode::Normal;
    std::string m_line;
    Micros m_modeUntil = 0;
    Micros m_lastByteAt = 0;
    Micros m_hangUpAt = kNever;
    Micros m_plugInAt = kNever;
    Micros m_spontaneousAt = kNever;
    bool m_holdDone = false;
    Micros m_holdUntil = 0;
    int m_lastTransfer = 0;
    bool m_lastIsAnswer = false;
    std::vector<bool> m_answers;     // by transfer: an answer to a query
    bool m_afterLine = false;        // the last byte taken was a CR
    bool m_lfEndsReception = false;  // ... the one that completed a reception
};

// ---- The host ----

// Draws nothing, records nothing: the view keeps what it shows. Message boxes go to the harness.
class FuzzHost : public fw::Host, private fw::DrawContext {
  public:
    std::function<int(std::string_view, unsigned)> onBox;

    void SetTimer(fw::View&, unsigned, unsigned) override {}
    void KillTimer(fw::View&, unsigned) override {}
    fw::DrawContext& GetClientDC(fw::View&) override { return *this; }
    int MessageBox(std::string_view text, const char*, unsigned type) override {
        return onBox(text, type);
    }
    int RunDialog(fw::Dialog&) override { return fw::IDCANCEL; }

  private:
    fw::Rect GetClientRect() const override { return {0, 0, 500, 200}; }
    void FillSolidRect(const fw::Rect&, fw::Color) override {}
    void Draw3dRect(const fw::Rect&, fw::Color, fw::Color) override {}
    void TextOut(int, int, std::string_view) override {}
};

// ---- What the sending of data gives ----

// The data a Save followed by an Open of these data hold: up to the first end-marker CR where
// the loader finds it, and one CR more; data without one are sent as they stand.
std::string AsReopened(const std::string& data) {
    for (std::size_t i = 13; i < data.size(); ++i)
        if (data[i] == '\r' && data.compare(i - 11, 11, kMarker) == 0)
            return data.substr(0, i + 1) + '\r';
    return data;
}

// Whether the data hold an end-marker line where the loader finds it.
bool HasMarker(const std::string& data) {
    for (std::size_t i = 13; i < data.size(); ++i)
        if (data[i] == '\r' && data.compare(i - 11, 11, kMarker) == 0) return true;
    return false;
}

// What a device takes of a sending in one reception: everything, or up to the first end-marker
// line and the empty line after it (with its LF), where it ends the reception. Bytes stored with
// bit 7 set can make such lines that the loader does not see: 0x8D goes out as a CR.
std::string ThroughDeviceEnd(const std::string& sent) {
    std::string line;
    bool afterMarker = false;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const char c = sent[i];
        if (c == '\n') continue;
        if (c != '\r') {
            line += c;
            continue;
        }
        if (line.empty() && afterMarker)
            return sent.substr(0, i + 1 + (i + 1 < sent.size() && sent[i + 1] == '\n'));
        afterMarker = EndsWithMarker(line);
        line.clear();
    }
    return sent;
}

// ---- The harness ----

class Harness {
  public:
    Harness(const std::uint8_t* data, std::size_t size)
        : m_configInput(data, std::min(size, Config::kBytes)),
          m_config(m_configInput),
          m_fuel(size > Config::kBytes ? data + Config::kBytes : nullptr,
                 size > Config::kBytes ? size - Config::kBytes : 0),
          m_device(m_config, m_fuel) {}

    void Run();

  private:
    // Where the device stood when a sending began: the index its first new reception gets, the
    // reception open then with the bytes it had taken, whether it took commands, its hang-ups
    // and the commands it had ignored so far.
    struct Sending {
        std::size_t first = SIZE_MAX;
        int open = -1;
        std::size_t openBytes = 0;
        bool ready = true;
        int hangUps = 0;
        std::size_t ignored = 0;
        std::size_t resets = 0;     // "DU" taken by a ZUN-9
        int images = 0;             // firmware images begun
        bool modelChanged = false;  // while the update's question was open
        bool otherModel = false;    // the program took the device for the other model
    };

    void Build();
    void CountEmptyCall();
    void PollRead(const wire::Chunk& chunk, bool waiting);
    void Tick();
    void AfterTick(int stateBefore, bool waitingBefore, std::size_t rBefore, Micros start);
    bool TickUntilIdle(int budget);
    void Perform(int procedure);
    bool Command(unsigned id);
    bool Load(const std::string& file);
    std::string DataFile(bool good);
    int OnBox(std::string_view text, unsigned type);

    Sending SendingNow() const;
    const Reception* ReceptionSince(const Sending& sending, std::string* took) const;
    bool DeviceNotReady(const Sending& sending) const;
    bool KnownHangUp(const Sending& sending, const std::string& took,
                     const std::string& expected) const;
    bool KnownBusy(const Sending& sending, const char* command) const;
    bool ForOtherModel() const;
    bool TimedOut(int transfer) const {
        return std::find(m_timedOut.begin(), m_timedOut.end(), transfer) != m_timedOut.end();
    }
    void CheckStored();
    void CheckUpdate();
    void CheckReset();
    void CheckReception(std::string_view text);

    Input m_configInput;
    Config m_config;
    Input m_fuel;
    ZunDevice m_device;
    FuzzHost m_host;
    struct Destroy {
        void operator()(CNOVIKDoc* doc) const { doc->~CNOVIKDoc(); }
    };
    std::unique_ptr<CNOVIKDoc, Destroy> m_doc;
    std::unique_ptr<CNOVIKView> m_view;

    Micros m_deadline = 0;
    bool m_nested = false;
    int m_countdown = 3;         // the receive time-out's countdown, as its rules run it
    int m_countdownAtPurge = 3;  // ... when the receive side was last purged
    std::size_t m_rWritten = 0;  // "R" lines the program wrote
    struct Poll {
        int reads = 0;
        bool lines = false;  // lines other than the query's echo
        bool done = false;
    } m_poll;  // the search's poll in this tick

    // The search check.
    bool m_stretch = false;
    bool m_armed = false;
    Micros m_stretchStart = 0;
    int m_sinceR = 0;

    // The procedure.
    bool m_begun = false;
    int m_ticksSinceBegun = 0;
    bool m_fileNewDone = false;
    bool m_loadPending = false;   // a data file was opened: its captured message comes next
    int m_receptionFloor = 0;     // transfers the device began before the request are not its
    std::vector<int> m_timedOut;  // transfers still going when the time-out ended their reception
    std::string m_putData;
    Sending m_put;
    Sending m_update;
    bool m_firmware = false;
    std::string m_image, m_updateData;  // as stored, LFs dropped
};

void Harness::Build() {
    CNOVIKView::ResetModuleStateForTest();
    CNOVIKDoc::ResetTimeoutCountdownForTest();
    wire::Reset(&m_device);
    wire::onEmptyRead = [this] {
        // The receive time-out's countdown: an empty call counts while the time-out is armed,
        // except one of the receiver's own on a device that has gone away, which ends the
        // reception at once; reloaded when it fires. The search's reads count by their poll.
        if (m_doc->GetState() == ST_SEARCH) return;
        if (m_doc->GetState() == ST_RECEIVING && m_doc->LinkGone()) return;
        CountEmptyCall();
    };
    wire::onLineRead = [this](const wire::Chunk& chunk, bool waiting) {
        if (m_doc->GetState() == ST_SEARCH) PollRead(chunk, waiting);
    };
    wire::onPurgeReceived = [this] { m_countdownAtPurge = m_countdown; };
    wire::onProgramLine = [this](const std::string& line) {
        if (line == "R") ++m_rWritten;
        if (s_trace) Trace("program writes \"" + Printable(line) + "\"");
    };
    m_host.onBox = [this](std::string_view text, unsigned type) { return OnBox(text, type); };
    // In the same storage every run: the buffer's pages are not mapped and cleared afresh.
    alignas(CNOVIKDoc) static unsigned char storage[sizeof(CNOVIKDoc)];
    m_doc.reset(new (storage) CNOVIKDoc);
    m_doc->SetHost(&m_host);
    m_doc->OnNewDocument();
    m_view = std::make_unique<CNOVIKView>(*m_doc, m_host);
    m_view->OnActivateView(true, m_view.get(), nullptr);
}

void Harness::CountEmptyCall() {
    if (m_doc->m_bTimeoutArmed != 1) return;
    m_countdown = m_countdown > 0 ? m_countdown - 1 : 3;
}

// A poll of the search for the answer to its query reads the line the answer comes in and then
// the lines already behind it (up to 8 reads), with the LFs around each line taken off, until it
// finds the answer. It counts as one empty call when it found no line but the query's echo, and
// nothing else waits to be read behind its last read.
void Harness::PollRead(const wire::Chunk& chunk, bool waiting) {
    constexpr int kAnswerLines = 8;
    if (m_poll.done) return;
    ++m_poll.reads;
    const std::size_t from = chunk.bytes.find_first_not_of('\n');
    const std::string text =
        from == std::string::npos
            ? std::string()
            : chunk.bytes.substr(from, chunk.bytes.find_last_not_of('\n') + 1 - from);
    if (!text.empty() && text != m_doc->m_szLastCommand) {
        m_poll.lines = true;
        const std::string_view prefix = m_view->m_nTick == 200 ? "Q" : "ZUN-48";
        if (text.compare(0, prefix.size(), prefix) == 0) {
            m_poll.done = true;
            return;
        }
    }
    if (!waiting) {
        m_poll.done = true;
        if (!m_poll.lines) CountEmptyCall();
    } else if (m_poll.reads == kAnswerLines) {
        m_poll.done = true;
    }
}

void Harness::Tick() {
    const Micros start = std::max(wire::Now(), m_deadline);
    wire::AdvanceTo(start);
    if (m_begun && !m_fileNewDone && m_ticksSinceBegun == m_config.fileNewTick) {
        m_fileNewDone = true;
        ++s_stats.fileNew;
        m_device.CancelSpontaneous();
        m_loadPending = false;  // a file just opened is dropped before its message
        Trace("File New");
        m_view->OnCommand(res::ID_FILE_NEW);
    }
    const int stateBefore = m_doc->GetState();
    const bool waitingBefore = m_view->IsWaitingForDevice();
    const std::size_t rBefore = m_rWritten;
    m_poll = {};
    m_view->OnTimer(res::TICK_TIMER_ID);
    if (s_trace && m_doc->GetState() != stateBefore)
        Trace("state " + std::to_string(stateBefore) + " -> " + std::to_string(m_doc->GetState()));
    using tick::Clock;
    auto at = [](Micros t) { return Clock::time_point(std::chrono::microseconds(t)); };
    const auto next = tick::NextDeadline(at(m_deadline), at(start), at(wire::Now()),
                                         std::chrono::microseconds(kTickPeriod));
    m_deadline =
        std::chrono::duration_cast<std::chrono::microseconds>(next.time_since_epoch()).count();
    ++s_stats.ticks;
    if (m_begun) ++m_ticksSinceBegun;
    AfterTick(stateBefore, waitingBefore, rBefore, start);
}

void Harness::AfterTick(int stateBefore, bool waitingBefore, std::size_t rBefore, Micros start) {
    // The receive time-out ended a reception, with data or with none, while the device still
    // sends its dump.
    if (stateBefore == ST_RECEIVING &&
        (m_doc->GetState() == ST_RECEIVED_TIMEOUT || m_doc->GetState() == ST_NO_DATA)) {
        bool answer = false;
        const int sending = m_device.Sending(&answer);
        if (sending != 0 && !answer) m_timedOut.push_back(sending);
    }
    // The search writes "R" once a cycle while a ZUN-48 sends nothing but answers. Ticks of
    // ST_NO_DATA belong to the search; the wait for a device that went away does not.
    const bool searching = (stateBefore == ST_SEARCH || stateBefore == ST_NO_DATA) &&
                           !waitingBefore && !m_view->IsWaitingForDevice();
    if (!searching) {
        m_stretch = false;
    } else {
        if (!m_stretch) {
            m_stretch = true;
            m_stretchStart = start;
            m_sinceR = 0;
            m_armed = m_config.model != Model::Zun9 && wire::Plugged() &&
                      m_device.nonAnswerUntil + 3 * kSecond < start &&
                      !m_doc->IsReceptionUnfinished() && !s_known.search;
        }
        ++m_sinceR;
        if (m_rWritten != rBefore) m_sinceR = 0;
        if (m_device.nonAnswerSentAt >= m_stretchStart || !wire::Plugged()) m_armed = false;
        if (m_armed && m_sinceR > 401)
            Fail("the search wrote no \"R\" for more than one cycle (400 ticks)");
        if (m_armed && m_sinceR == 0) ++s_stats.searchChecked;
    }
    // Without a model nothing but PUT DATA of loaded data can be enabled.
    constexpr unsigned kPutDataFlag = 1u << 2;
    if (!s_known.model && m_view->GetModel() == MODEL_NONE &&
        (m_view->GetEnableFlags() & ~kPutDataFlag) != 0)
        Fail("a transfer command is enabled with no model identified",
             "flags " + std::to_string(m_view->GetEnableFlags()));
}

bool Harness::TickUntilIdle(int budget) {
    for (int i = 0; i < budget; ++i) {
        if (m_doc->GetState() == ST_IDLE) return true;
        Tick();
    }
    return m_doc->GetState() == ST_IDLE;
}

int Harness::OnBox(std::string_view text, unsigned type) {
    if (s_trace) Trace("message \"" + Printable(text) + "\"");
    if (text == kStored) CheckStored();
    if (text == kUpdateReady) CheckUpdate();
    if (text == kResetReady) CheckReset();
    if (text == kCaptured || text == kTimeout || text == kStorageFull) CheckReception(text);
    if (text == "!!! NO TUNING SET FOUND !!!") ++s_stats.noDevice;

    Micros delay = 0;
    const int style = m_config.boxDelay == 1 ? m_fuel.Below(4) : m_config.boxDelay;
    if (style == 1) delay = 100 * kMs;
    if (style == 2) delay = 2 * kSecond;
    if (style == 3) delay = 20 * kSecond;
    const int answer =
        (type & 0x0F) == fw::MB_OKCANCEL && m_fuel.Below(8) == 7 ? fw::IDCANCEL : fw::IDOK;
    // While the box is open, the host goes on delivering ticks: those of a box a tick opened
    // find the view busy; those of a box a command opened run the procedures.
    if (m_nested) {
        wire::AdvanceTo(wire::Now() + delay);
        return answer;
    }
    m_nested = true;
    const Micros until = wire::Now() + delay;
    while (wire::Now() + kTickPeriod <= until) {
        const Micros start = wire::Now() + kTickPeriod;
        wire::AdvanceTo(start);
        if (m_view->m_bBusy) {
            m_view->OnTimer(res::TICK_TIMER_ID);  // finds the view busy
            continue;
        }
        const int stateBefore = m_doc->GetState();
        const bool waitingBefore = m_view->IsWaitingForDevice();
        const std::size_t rBefore = m_rWritten;
        m_poll = {};
        m_view->OnTimer(res::TICK_TIMER_ID);
        AfterTick(stateBefore, waitingBefore, rBefore, start);
    }
    wire::AdvanceTo(until);
    m_nested = false;
    return answer;
}

// ---- The device's side of a sending ----

Harness::Sending Harness::SendingNow() const {
    Sending s;
    const auto& all = m_device.receptions;
    s.first = all.size();
    if (m_device.Receiving()) {
        s.open = static_cast<int>(all.size()) - 1;
        s.openBytes = all.back().bytes.size();
    }
    s.ready = m_device.Ready();
    s.hangUps = m_device.hangUps;
    s.ignored = m_device.ignored.size();
    s.resets = m_device.resets.size();
    s.images = m_device.images;
    return s;
}

// The reception in which the device took a sending, and what it took in it: the first reception
// it began after the sending began; or, when one was still open then (left open by an earlier
// sending), that one, which takes the "DE" as a line of data. Null for none.
const Reception* Harness::ReceptionSince(const Sending& sending, std::string* took) const {
    const auto& all = m_device.receptions;
    if (sending.open >= 0) {
        const Reception& r = all[static_cast<std::size_t>(sending.open)];
        // Without its "DE", the open reception had ended by silence before the "DE" came.
        const std::string rest = r.bytes.substr(sending.openBytes);
        if (rest.rfind("DE\r\n", 0) == 0) {
            *took = rest.substr(4);
            ++s_stats.openReception;
            return &r;
        }
    }
    if (sending.first >= all.size()) return nullptr;
    *took = all[sending.first].bytes;
    return &all[sending.first];
}

// A sending that began while the device was still in the firmware mode, the start-up or the reset
// of a procedure stopped half-way cannot reach it, and nothing tells the program so.
bool Harness::DeviceNotReady(const Sending& sending) const {
    if (sending.ready) return false;
    ++s_stats.notReady;
    return true;
}

// The device hung up while the sending went on, and took the beginning of it.
bool Harness::KnownHangUp(const Sending& sending, const std::string& took,
                          const std::string& expected) const {
    if (!s_known.hangUpHeld || m_device.hangUps == sending.hangUps ||
        expected.compare(0, took.size(), took) != 0)
        return false;
    ++s_stats.knownHangUp;
    return true;
}

// The device ignored the sending's command because it was still sending: the rest of a dump the
// time-out had ended, or the answer to a query of a search that was stopped.
bool Harness::KnownBusy(const Sending& sending, const char* command) const {
    const auto& all = m_device.ignored;
    for (std::size_t i = sending.ignored; i < all.size(); ++i) {
        if (all[i].line != command) continue;
        const bool known = all[i].answer ? s_known.answerPending
                                         : s_known.timeoutRest && TimedOut(all[i].transfer);
        if (!known) continue;
        ++s_stats.knownBusy;
        return true;
    }
    return false;
}

void Harness::CheckStored() {
    ++s_stats.stored;
    if (DeviceNotReady(m_put)) return;
    std::string took;
    const Reception* r = ReceptionSince(m_put, &took);
    if (r == nullptr) {
        if (KnownBusy(m_put, "DE")) return;
        Fail("\"Data are stored to ZUN !\" but the device took no \"DE\"");
    }
    const std::string expected = ThroughDeviceEnd(ExpectedSent(AsReopened(m_putData)));
    const bool marker = HasMarker(m_putData);
    if (took == expected && (r->complete || !marker)) {
        if (!marker) ++s_stats.storedNoMarker;
        return;
    }
    if (KnownHangUp(m_put, took, expected)) return;
    if (s_known.putEnd && marker && took == ThroughDeviceEnd(ExpectedSent(m_putData))) {
        ++s_stats.knownPutEnd;
        return;
    }
    Fail("\"Data are stored to ZUN !\" but the device did not take the data through their end",
         "data:     " + Printable(m_putData) + "\nexpected: " + Printable(expected) +
             "\ndevice:   " + Printable(took) +
             (r->complete ? "\n(reception complete)" : "\n(reception not complete)"));
}

// An update for the model the program assumed, on the other one; or one whose question stayed
// open while the device went away and the search began anew, so that the answer started the
// procedure for no model.
bool Harness::ForOtherModel() const {
    if (m_update.otherModel && !m_update.modelChanged) {
        ++s_stats.otherModel;
        return true;
    }
    if (!s_known.questionModel || !m_update.modelChanged) return false;
    ++s_stats.knownQuestion;
    return true;
}

void Harness::CheckUpdate() {
    ++s_stats.updates;
    if (DeviceNotReady(m_update) || ForOtherModel()) return;
    // A firmware update that began while the device was still receiving gave it "DU" as a line
    // of data: that reception, left open by an earlier sending, is what went wrong.
    if (m_firmware && m_update.open >= 0) {
        ++s_stats.openReception;
        return;
    }
    // After a firmware update the data follow the image, in a reception of their own.
    Sending sending = m_update;
    if (m_firmware) sending.open = -1;
    while (m_firmware && sending.first + 1 < m_device.receptions.size()) ++sending.first;
    std::string took;
    const Reception* r = ReceptionSince(sending, &took);
    const std::string expected = ExpectedSent(m_updateData);
    if (r == nullptr || !r->complete || took != expected) {
        if (r == nullptr && KnownBusy(m_update, m_firmware ? "DU" : "DE")) return;
        if (r != nullptr && KnownHangUp(sending, took, expected)) return;
        Fail("\"ZUN-48 Data-Update Ready !\" but the device did not take the update data",
             r ? "device: " + Printable(took) : std::string("no reception"));
    }
    if (m_firmware) {
        ++s_stats.firmware;
        const bool taken =
            m_device.images > m_update.images && m_device.image == ExpectedSent(m_image);
        if (!taken && !KnownBusy(m_update, "DU"))
            Fail("\"ZUN-48 Data-Update Ready !\" but the device did not take the whole image",
                 "image:  " + Printable(ExpectedSent(m_image)) +
                     "\ndevice: " + Printable(m_device.image));
    }
}

void Harness::CheckReset() {
    ++s_stats.resets;
    if (DeviceNotReady(m_update) || ForOtherModel()) return;
    if (m_device.resets.size() > m_update.resets) return;
    // A reception left open by a sending stopped half-way takes "DU" as a line of data.
    if (m_update.open >= 0) {
        ++s_stats.openReception;
        return;
    }
    if (KnownBusy(m_update, "DU") || KnownHangUp(m_update, "", "")) return;
    Fail("\"ZUN-9 Firmware Reset Ready\" but the device took no \"DU\"");
}

void Harness::CheckReception(std::string_view text) {
    const std::string buffer = BufferText(*m_doc);
    if (m_loadPending) {
        // A data file opened: its data end with the marker line and one CR more.
        m_loadPending = false;
        if (text != kCaptured || AsReopened(buffer) != buffer || !HasMarker(buffer))
            Fail("a data file opened is shown otherwise than as data through their end marker",
                 Printable(buffer));
        return;
    }
    // What the driver delivered since the request purged the line, with the CR each call took
    // (none after a call that stopped at the limit).
    std::string delivered;
    int empties = 0;
    for (const auto& chunk : wire::ChunksSincePurge()) {
        delivered += chunk.bytes;
        if (!chunk.byLimit) delivered += '\r';
        if (chunk.bytes.empty()) ++empties;
        if (chunk.oldestTransfer < m_receptionFloor) {
            // The rest of a dump whose reception the time-out ended.
            // Or the answer to a query of a search that File New stopped.
            if ((s_known.timeoutRest && TimedOut(chunk.oldestTransfer)) ||
                (s_known.answerPending && m_device.IsAnswer(chunk.oldestTransfer))) {
                ++s_stats.knownBusy;
                return;
            }
            Fail("the reception holds bytes the device sent before the request",
                 Printable(chunk.bytes) + "\n(transfer " + std::to_string(chunk.oldestTransfer) +
                     ", the request's first " + std::to_string(m_receptionFloor) + ")");
        }
    }
    // Disarmed, the countdown holds: it then cannot fire within what was delivered.
    const int countdown = m_doc->m_bTimeoutArmed == 1 ? m_countdownAtPurge : empties + 1;
    const testsupport::ReceiverOutcome o = testsupport::ReceiveAll(delivered, 0, countdown);
    const int expectedState = text == kCaptured  ? ST_RECEIVED
                              : text == kTimeout ? ST_RECEIVED_TIMEOUT
                                                 : ST_READY;
    if (o.state != expectedState)
        Fail("the message does not say how the reception ended",
             "message: " + Printable(text) + "\nreceiver's rules: state " +
                 std::to_string(o.state) + "\ndelivered: " + Printable(delivered));
    if (text == kCaptured) ++s_stats.captured;
    if (text == kTimeout) ++s_stats.timedOut;
    if (text == kStorageFull) {
        ++s_stats.full;
        return;
    }
    if (m_doc->m_nLength != o.length || buffer != o.data)
        Fail("the buffer holds other than what the device sent",
             "buffer:    " + Printable(buffer) + "\nexpected:  " + Printable(o.data) +
                 "\ndelivered: " + Printable(delivered));
}

// ---- The user ----

bool Harness::Command(unsigned id) {
    fw::CmdUI ui(id);
    if (m_view->OnUpdateCommand(id, ui) && !ui.IsEnabled()) return false;
    const Micros now = wire::Now();
    switch (id) {
        case res::ID_PUT_DATA:
            m_putData = BufferText(*m_doc);
            m_put = SendingNow();
            break;
        case res::ID_WAIT_FOR_DATA:
            m_device.ScheduleSpontaneous(now + m_config.spontaneousAfter);
            [[fallthrough]];
        case res::ID_GET_DATA:
        case res::ID_TEMPERAMENTS:
        case res::ID_ADJUSTMENT:
        case res::ID_INSTRUMENT:
            m_receptionFloor = m_device.nextTransfer;
            break;
        case res::ID_FIRMWARE_UPDATE:
        case res::ID_DATA_UPDATE:
            m_firmware = id == res::ID_FIRMWARE_UPDATE;
            m_update = SendingNow();
            break;
        default:
            break;
    }
    if (s_trace) Trace("command " + std::to_string(id));
    const int model = m_view->GetModel();
    m_view->OnCommand(id);
    if (id == res::ID_FIRMWARE_UPDATE || id == res::ID_DATA_UPDATE) {
        // File New during a search assumes a ZUN-48, whatever is plugged in.
        m_update.otherModel = (model == MODEL_SMALL) != (m_config.model == Model::Zun9);
        m_update.modelChanged = m_view->GetModel() != model;
    }
    return true;
}

std::string Harness::DataFile(bool good) {
    std::string file = "ZUN DATA " + Clean(m_fuel.Bytes(m_fuel.Below(8))) + "\r\n";
    const int lines = m_fuel.Below(24);
    for (int i = 0; i < lines; ++i) file += Clean(m_fuel.Bytes(m_fuel.Below(40))) + "\r\n";
    if (good) file += Clean(m_fuel.Bytes(m_fuel.Below(4))) + kMarker + "\r\n";
    file += Clean(m_fuel.Bytes(m_fuel.Below(8)));
    return file;
}

bool Harness::Load(const std::string& file) {
    WriteFile("data.txt", file);
    const std::string path = std::filesystem::current_path().string() + "/data.txt";
    Trace("File Open");
    const bool ok = m_doc->OnOpenDocument(path);
    if (ok && m_doc->GetState() == ST_RECEIVED) m_loadPending = true;
    return ok;
}

void Harness::Perform(int procedure) {
    switch (procedure) {
        case kGetAll:
            Command(res::ID_GET_DATA);
            break;
        case kGetTemperaments:
            Command(res::ID_TEMPERAMENTS);
            break;
        case kGetAdjustment:
            Command(res::ID_ADJUSTMENT);
            break;
        case kGetInstrument:
            Command(res::ID_INSTRUMENT);
            break;
        case kWaitForData:
            Command(res::ID_WAIT_FOR_DATA);
            break;
        case kPutFile:
            Load(DataFile(m_fuel.Below(8) != 7));
            if (!TickUntilIdle(50)) return;
            Command(res::ID_PUT_DATA);
            break;
        case kPutCapture:
            if (!Command(res::ID_GET_DATA) || !TickUntilIdle(3000)) return;
            if (m_config.captureThen >= 1) {
                const std::string path = std::filesystem::current_path().string() + "/saved.txt";
                if (m_doc->OnSaveDocument(path) && m_config.captureThen == 2) {
                    Trace("File Open of what was saved");
                    if (m_doc->OnOpenDocument(path) && m_doc->GetState() == ST_RECEIVED)
                        m_loadPending = true;
                    if (!TickUntilIdle(50)) return;
                }
            }
            Command(res::ID_PUT_DATA);
            break;
        case kDataUpdate:
            Command(res::ID_DATA_UPDATE);
            break;
        case kFirmwareUpdate:
            Command(res::ID_FIRMWARE_UPDATE);
            break;
        case kPutFileFromSearch:
        case kPutAgain:
            Command(res::ID_PUT_DATA);
            break;
        case kLoadFile:
            Load(DataFile(m_fuel.Below(2) == 0));
            break;
        default:
            break;
    }
}

void Harness::Run() {
    ++s_stats.runs;
    // The update files, well formed: the update data end with the marker line and an empty
    // line, as the device needs them.
    std::string image, update = "ZUN-48 DATA UPDATE\r\n";
    for (int i = 0; i < m_config.imageLines; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, ":10%04X00%08X\r\n", i * 16,
                      static_cast<unsigned>(i) * 2654435761u);
        image += line;
    }
    for (int i = 0; i < m_config.updateLines; ++i)
        update += "=U" + std::to_string(i) + " 440.0\r\n";
    update += std::string(kMarker) + "\r\n\r\n";
    for (const std::string* file : {&image, &update}) {
        std::string stored;
        for (char c : *file)
            if (c != '\n') stored += c;
        (file == &image ? m_image : m_updateData) = stored;
    }
    WriteFile(CNOVIKDoc::kFirmwareFile, image);
    WriteFile(CNOVIKDoc::kUpdateDataFile, update);

    Build();

    // The search, with a data file opened on the way when the procedure says so.
    bool identified = false;
    for (int i = 0; i < 2000 && !identified; ++i) {
        if (m_config.first == kPutFileFromSearch && i == m_config.loadTick)
            Load(DataFile(m_fuel.Below(8) != 7));
        Tick();
        identified = m_doc->GetState() == ST_IDLE;
    }
    if (identified) {
        if (m_view->GetModel() != MODEL_NONE) ++s_stats.identified;
        m_begun = true;
        if (m_config.hangUpAt != kNever) m_device.ScheduleHangUp(wire::Now() + m_config.hangUpAt);
        Perform(m_config.first);
        const int budget = m_config.first == kFirmwareUpdate ? 12000 : 3000;
        if (TickUntilIdle(budget) && m_config.second != kNone) {
            Perform(m_config.second);
            TickUntilIdle(m_config.second == kFirmwareUpdate ? 12000 : 3000);
        }
    }
    s_stats.hangUps += m_device.hangUps;
    s_stats.held += m_device.held;
    m_view.reset();
    m_doc.reset();
    wire::Reset(nullptr);
    wire::onEmptyRead = nullptr;
    wire::onPurgeReceived = nullptr;
    wire::onLineRead = nullptr;
    wire::onProgramLine = nullptr;
}

void PrintStats() {
    const Stats& s = s_stats;
    std::fprintf(stderr,
                 "device fuzz: %ld runs, %ld identified, %ld ticks\n"
                 "  captured %ld, timed out %ld, storage full %ld, no tuning set %ld\n"
                 "  stored %ld (data without marker %ld), updates %ld (with firmware %ld), "
                 "resets %ld\n"
                 "  File New %ld, hang-ups %ld, output held %ld, search cycles checked %ld\n"
                 "  sendings into an open reception %ld, to a device not ready %ld, for the other "
                 "model %ld\n"
                 "  left out as known: put-end %ld, hangup-held %ld, busy %ld, question %ld\n",
                 s.runs, s.identified, s.ticks, s.captured, s.timedOut, s.full, s.noDevice,
                 s.stored, s.storedNoMarker, s.updates, s.firmware, s.resets, s.fileNew, s.hangUps,
                 s.held, s.searchChecked, s.openReception, s.notReady, s.otherModel, s.knownPutEnd,
                 s.knownHangUp, s.knownBusy, s.knownQuestion);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateDirectory("novik-fuzz-device");
    if (const char* known = std::getenv("NOVIK_FUZZ_KNOWN")) {
        const std::string list = std::string(",") + known + ",";
        auto has = [&](const char* name) {
            return list.find(std::string(",") + name + ",") != std::string::npos;
        };
        s_known.search = has("search");
        s_known.putEnd = has("put-end");
        s_known.model = has("model");
        s_known.hangUpHeld = has("hangup-held");
        s_known.timeoutRest = has("timeout-rest");
        s_known.answerPending = has("answer-pending");
        s_known.questionModel = has("question-model");
    }
    if (const char* trace = std::getenv("NOVIK_FUZZ_TRACE")) s_trace = std::strcmp(trace, "1") == 0;
    if (const char* stats = std::getenv("NOVIK_FUZZ_STATS"); stats && std::strcmp(stats, "1") == 0)
        std::atexit(PrintStats);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness(data, size).Run();
    return 0;
}
