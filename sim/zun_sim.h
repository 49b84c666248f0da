// zun_sim.h: a ZUN-9 or ZUN-48 tuning device played on the master side of a pseudo-terminal.
//
// The device talks over a serial line in ASCII lines. The program sends a command text followed by
// CR LF ("FX", "R", "DA", "DT", "DD", "DS", "DE", "DU"); the device answers with lines ended by CR
// and ends a data transfer with an end-marker line ("END" and eight underscores, optionally with
// text in front) and a line holding EOT (0x04). The program opens the slave side of the
// pseudo-terminal (slavePath()) as if it were a serial port.
//
// What the device does:
//   "FX"  ZUN-9 answers with a line beginning "Q"; ZUN-48 ignores it, or answers with the lines
//         of Faults::otherAnswer.
//   "R"   ZUN-48 answers with a line beginning "ZUN-48"; ZUN-9 ignores it, or answers with the
//         lines of Faults::otherAnswer.
//   "DA", "DT", "DD", "DS"   a dump (all data, temperaments, adjustment, current instrument).
//   "DE"  the device takes lines until the end-marker line and the empty line after it, and keeps
//         them (Record::receptions). A reception that never sees that empty line ends after
//         Config::lineSilence without a byte, at an EOT (0x04) from the program, or when the
//         device hangs up, and is kept as incomplete; Reception::end says which.
//   "DU"  ZUN-9 resets: it ignores everything for Config::resetTime. ZUN-48 enters firmware mode
//         and takes the image's lines (Record::image); the image ends when no byte came for
//         Config::lineSilence (the program sends nothing to mark its end), or at an EOT
//         (Record::imageEnd says which). Then the device
//         initialises for Config::initTime, ignoring everything, and is ready for "DE" again.
//   A transfer the user starts on the device: sendSpontaneous().
// Commands that arrive while the device is still sending a transfer are recorded and ignored.
// A line is a command only when it is exactly one of the texts above (the LF is dropped).
//
// Output goes at the real line rate (19200 baud, 7 data bits, odd parity, 2 stop bits: 11 bits a
// character, about 1745 characters a second) unless Config::paced is false. The device obeys
// XON/XOFF from the program: XOFF (0x13) stops its output, XON (0x11) resumes it; neither is data.
//
// The port: the program may close and reopen the slave at any time; the device goes on (what it
// sends meanwhile waits in the pseudo-terminal for the next opener, who purges it). An XOFF of a
// program that then closed the port is forgotten. The simulator never holds the slave open, so
// the program's own settings and exclusive-access checks behave as on a real port.
//
// Threads: start() runs the device in one background thread. Every member function may be called
// from any thread; record() and waitUntil() see a consistent snapshot. stop() (also run by the
// destructor) joins the thread and closes the master; after it, requests are ignored.
//
// Errors: start() throws std::system_error when the pseudo-terminal cannot be set up, and
// std::logic_error when called twice. dumpBytes() throws std::invalid_argument for a dump size
// that cannot hold even the first line and the end-marker line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zunsim {

using Millis = std::chrono::milliseconds;

enum class Model { Zun9, Zun48 };

// The four dumps, named after what they hold: "DA", "DT", "DD", "DS".
enum class Dump { All, Temperaments, Adjustment, Instrument };

enum class LineEnd { Cr, Lf, CrLf, LfCr };

// Faults on demand. Zero or a negative count means "off". "Every n-th line" counts the dump's own
// lines from 1; the first line and the end-marker line are never altered and never followed by an
// inserted line, so a dump stays recognisable. stopAfterLines, hangUpAfterLines and eotInLine
// count the lines as they go out (inserted lines included, the EOT line not); noiseEvery counts
// them with the EOT line. Only dumps are affected, except where said otherwise.
struct Faults {
    bool silent = false;       // sends nothing at all: no answers, no dumps, no spontaneous data
    int stopAfterLines = 0;    // a dump stops after this many lines: no end-marker line, no EOT
    int hangUpAfterLines = 0;  // a dump stops after this many lines and the device hangs up
                               // (closes the master) once the program has read them
                               // (waited for up to 10 s: closing discards unread data)
    int garbageEvery = 0;      // after every n-th line, a line of random bytes (0x01 to 0xFF, never
                               // CR, LF, EOT, XON or XOFF), always with 0x8A, 0x8D and 0x84 in it
    int bit7Every = 0;         // every n-th line goes out with bit 7 set on each of its bytes, its
                               // line end included (so it runs on into the next line)
    int nulEvery = 0;          // every n-th line carries a NUL byte in its middle
    int longLineEvery = 0;     // after every n-th line, a line of 600 characters
    int eotInLine = 0;         // this line carries an EOT in its middle; the dump ends with it
    int noiseEvery = 0;  // between every n-th line and the next, 1 to 4 random bytes that read
                         // as none of NUL, CR, LF, EOT, XON and XOFF, with bit 7 cleared or not;
                         // never before the first line nor after the last (dumps and answers of
                         // several lines)
    LineEnd lineEnd = LineEnd::Cr;  // line end of every line the device sends, answers included
    Millis xoffHold{0};      // in a "DE" reception, hold the program's output with XOFF this long
    int xoffAfterLines = 0;  // ... after this many lines of the reception (0: right after "DE")
    Millis answerDelay{0};   // wait this long before every answer and every dump asked for
    // The other model's query ("FX" to a ZUN-48, "R" to a ZUN-9) is answered with these lines,
    // each with the line end ("" is an empty line); none: it is ignored.
    std::vector<std::string> otherAnswer;
};

struct Config {
    Model model = Model::Zun48;
    std::uint64_t seed = 1;     // dump contents and identification are a function of the seed
    bool paced = true;          // false: send as fast as the pseudo-terminal takes it
    Millis resetTime{3000};     // ZUN-9: silence after "DU"
    Millis initTime{30000};     // ZUN-48: initialisation after the firmware image
    Millis lineSilence{10000};  // ends an open reception or firmware image; must exceed the
                                // program's 7 s pause between the image's first line and the rest
    std::optional<std::size_t> dumpSize;  // every dump: exactly this many bytes before its EOT
                                          // line, end-marker line and line ends included
                                          // (faults other than lineEnd change the size)
    std::vector<std::string> dumpLines;   // when not empty, every dump sends these lines as they
                                          // stand (add the end-marker line yourself), then EOT
    Faults faults;
    std::string logPath;  // when set, every byte received and every event, as text
};

// The device's state as the program would find it.
enum class Mode {
    Normal,        // takes commands
    Receiving,     // takes lines after "DE"
    Resetting,     // ZUN-9 after "DU"
    Firmware,      // ZUN-48 taking a firmware image
    Initialising,  // ZUN-48 after its firmware image
    HungUp,        // the master is closed; the device is gone
};

// How a reception after "DE", or a firmware image after "DU", ended.
enum class ReceptionEnd {
    EmptyLine,  // the empty line after the end-marker line (a firmware image has none)
    Eot,        // an EOT (0x04) from the program; the line it interrupted is dropped
    Silence,    // Config::lineSilence without a byte
    HangUp,     // the device hung up
};

// One reception after "DE": the lines without their line ends.
struct Reception {
    std::vector<std::string> lines;
    bool complete = false;            // ended by the end-marker line and the empty line after it
    std::optional<ReceptionEnd> end;  // how it ended; none while it is open
};

// Everything the device received and did. LF bytes are dropped from lines; XON and XOFF bytes
// appear in `bytes` only.
struct Record {
    std::string bytes;                     // every byte received, in order
    std::vector<std::string> lines;        // every line received (ended by CR), in every mode
    std::vector<std::string> commands;     // lines taken as commands (known command texts received
                                           // while the device takes commands, ignored or not),
                                           // each once the device has acted on it
    std::vector<Reception> receptions;     // receptions after "DE", oldest first
    std::vector<std::string> image;        // lines of the last firmware image
    std::optional<ReceptionEnd> imageEnd;  // how it ended; none while it is open
    std::size_t bytesSent = 0;             // bytes written to the master (flow control included)
    int transfersSent = 0;         // answers and dumps written completely (or up to a fault)
    int plugIns = 0;               // times plugIn() gave the device a new pseudo-terminal
    bool sending = false;          // an answer or dump is under way
    bool xoffFromProgram = false;  // the program has stopped the device's output
    bool programHeld = false;      // the program's output is stopped by the device's XOFF
                                   // (as the program's terminal reports it)
    Mode mode = Mode::Normal;
};

// The exact bytes of a dump as the device sends it with this configuration: its lines, faults
// applied, then EOT and the line end (unless a fault cuts the dump short). Pure; no device needed.
std::string dumpBytes(const Config& config, Dump kind);

// The exact bytes of the identification answer of the configured model ("Q..." or "ZUN-48...").
std::string answerBytes(const Config& config);

// The exact bytes of the answer to the other model's query (Faults::otherAnswer with its line
// ends and noise); empty when the device ignores that query.
std::string otherAnswerBytes(const Config& config);

// The command text that asks for a dump: "DA", "DT", "DD" or "DS".
const char* dumpCommand(Dump kind);

// The number of lines of a generated dump (before faults), as the device's data has them.
int dumpLineCount(Model model, Dump kind);

class Simulator {
  public:
    explicit Simulator(Config config = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens a pseudo-terminal pair, sets the slave to raw mode (no CR/LF translation, no echo, no
    // flow control of its own) and starts the device thread.
    void start();
    // Stops the device thread and closes the master. Safe to call more than once.
    void stop();

    // The slave side's device path, e.g. "/dev/pts/3"; empty before start().
    std::string slavePath() const;

    // A transfer the user starts on the device. Ignored while the device sends or is not taking
    // commands. Returns at once; the transfer shows up in the record.
    void sendSpontaneous(Dump kind = Dump::All);
    // Closes the master at once, as a pulled cable would; data still in flight is lost.
    void hangUp();
    // Plugs the device in again after it hung up (hangUp(), or Faults::hangUpAfterLines once
    // that has happened): a new pseudo-terminal, so slavePath() names another device, and the
    // device taking commands afresh (Mode::Normal) with its model, seed and faults. What was
    // under way when it hung up is gone; the record goes on. Waits for a requested hang-up to
    // be done first. Call it from the thread that called start(), as slavePath(). Throws
    // std::logic_error when the device has not hung up and is not asked to, std::system_error
    // when the pseudo-terminal cannot be set up.
    void plugIn();
    // Stops the program's output with XOFF now, in any mode, until releaseHold().
    void hold();
    // Ends a hold of the program's output (hold() or Faults::xoffHold) now: XON goes out at
    // once. A test that decides when the device takes data again gives Faults::xoffHold a
    // length it never reaches.
    void releaseHold();
    // New faults, taking effect with the next answer or dump.
    void setFaults(const Faults& faults);

    // A copy of the record.
    Record record() const;
    // Waits until cond(record) holds (checked under the record's lock, so keep it quick) or the
    // time-out passes. Returns whether it holds.
    bool waitUntil(const std::function<bool(const Record&)>& cond, Millis timeout) const;
    bool waitForBytes(std::size_t n, Millis timeout) const;
    bool waitForLines(std::size_t n, Millis timeout) const;
    bool waitForCommands(std::size_t n, Millis timeout) const;
    // Waits until n answers or dumps have been written completely and nothing else is under way.
    bool waitForTransfers(int n, Millis timeout) const;
    bool waitForMode(Mode mode, Millis timeout) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zunsim
