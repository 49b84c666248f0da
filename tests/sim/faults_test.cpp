// Faults on demand: each does what it says, on the line as the program reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "port.h"
#include "zun_sim.h"

namespace {

using namespace simtest;
using zunsim::Config;
using zunsim::Dump;
using zunsim::Faults;
using zunsim::Mode;
using zunsim::Model;
using zunsim::Record;

// The ZUN-48, whose Adjustment dump has 155 lines, unpaced, with a fixed seed: two calls give the
// same clean dump, so a faulty dump differs from it only by its fault.
Config base() {
    Config c;
    c.model = Model::Zun48;
    c.paced = false;
    c.seed = 11;
    return c;
}

// Unlike dataLines, keeps a tail without a CR as a last line, so a dump cut off inside a line is
// still compared in full.
std::vector<std::string> splitAtCr(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t cr = bytes.find('\r'); cr != std::string::npos; cr = bytes.find('\r', start)) {
        lines.push_back(bytes.substr(start, cr - start));
        start = cr + 1;
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// Every line gets a trailing CR, so joinWithCr(splitAtCr(s)) gives back s whenever s ends with a
// CR.
std::string joinWithCr(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + '\r';
    return s;
}

std::string without(std::string s, char c) {
    s.erase(std::remove(s.begin(), s.end(), c), s.end());
    return s;
}

// True for an empty line as well.
bool printable(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// One row: the fault, and what the faulty dump must be compared with the clean one.
struct FaultCase {
    // Names the instantiated test; name is what PrintTo shows in failure messages.
    const char* id;
    const char* name;
    // Switches the one fault on in a default Faults; check gets the faulty bytes first and the
    // bytes base() gives without the fault second.
    std::function<void(Faults&)> set;
    std::function<void(const std::string& got, const std::string& clean)> check;
};

const FaultCase kCases[] = {
    {"StopAfter", "stop after 5 lines: those lines, no marker, no EOT",
     [](Faults& f) { f.stopAfterLines = 5; },
     [](const std::string& got, const std::string& clean) {
         // The clean dump's first five lines, each with its CR, and nothing more: no marker line,
         // no EOT line.
         auto lines = splitAtCr(clean);
         EXPECT_EQ(got, joinWithCr({lines.begin(), lines.begin() + 5}));
     }},
    {"Garbage", "garbage line after every 10th: removing them gives the clean dump",
     [](Faults& f) { f.garbageEvery = 10; },
     [](const std::string& got, const std::string& clean) {
         auto lines = splitAtCr(got);
         std::vector<std::string> kept;
         int garbage = 0;
         for (std::size_t i = 0; i < lines.size(); ++i) {
             // Line numbers of the clean dump: every 11th line out is an inserted one.
             if ((i + 1) % 11 == 0 && i + 2 < lines.size()) {
                 ++garbage;
                 // A garbage line holds no plain EOT, which would end the program's reception
                 // there.
                 EXPECT_FALSE(lines[i].find('\x04') != std::string::npos);
                 // Line ends and EOT with bit 7 set: data on the line, not a line's end.
                 for (const char c : {'\x8A', '\x8D', '\x84'})
                     EXPECT_NE(lines[i].find(c), std::string::npos) << i;
                 continue;
             }
             kept.push_back(lines[i]);
         }
         // Dropping the garbage must leave the clean dump byte for byte, so no real line was
         // touched.
         EXPECT_EQ(joinWithCr(kept), clean);
         EXPECT_EQ(garbage, 15);  // 155 lines: after lines 10 to 150
         // Bytes with bit 7 set are outside printable(), so some line must fail it.
         EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return !printable(l); }));
     }},
    {"Bit7", "bit 7 on every 3rd line: clearing it gives the clean dump",
     [](Faults& f) { f.bit7Every = 3; },
     [](const std::string& got, const std::string& clean) {
         // Clearing bit 7 everywhere restores the clean dump exactly; the first two lines were
         // sent as they are.
         std::string cleared = got;
         for (char& c : cleared) c = static_cast<char>(c & 0x7F);
         EXPECT_EQ(cleared, clean);
         const auto lines = splitAtCr(cleared);
         EXPECT_TRUE(printable(lines[0]) && printable(lines[1]));
         // The third line, its CR included, has bit 7 on every byte.
         const std::string third =
             got.substr(lines[0].size() + lines[1].size() + 2, lines[2].size() + 1);
         EXPECT_EQ(third.back(), '\x8D');
         EXPECT_TRUE(
             std::all_of(third.begin(), third.end(), [](char c) { return (c & 0x80) != 0; }));
     }},
    {"Nul", "NUL in every 4th line: removing NULs gives the clean dump",
     [](Faults& f) { f.nulEvery = 4; },
     [](const std::string& got, const std::string& clean) {
         EXPECT_EQ(without(got, '\0'), clean);
         EXPECT_EQ(std::count(got.begin(), got.end(), '\0'), 38);  // lines 4 to 152
     }},
    {"LongLine", "600-character line after every 50th", [](Faults& f) { f.longLineEvery = 50; },
     [](const std::string& got, const std::string& clean) {
         auto lines = splitAtCr(got);
         std::vector<std::string> kept;
         int longOnes = 0;
         for (const std::string& l : lines) {
             if (l.size() > 500) {
                 EXPECT_EQ(l.size(), 600u);
                 ++longOnes;
             } else {
                 kept.push_back(l);
             }
         }
         EXPECT_EQ(longOnes, 3);
         EXPECT_EQ(joinWithCr(kept), clean);
         EXPECT_EQ(lines[50].size(), 600u);
     }},
    {"EotInLine", "EOT inside line 3 ends the dump there", [](Faults& f) { f.eotInLine = 3; },
     [](const std::string& got, const std::string& clean) {
         auto lines = splitAtCr(clean);
         std::string third = lines[2];
         third.insert(third.size() / 2, 1, '\x04');
         EXPECT_EQ(got, joinWithCr({lines[0], lines[1], third}));
     }},
    {"LfLineEnds", "LF line ends, answers included",
     [](Faults& f) { f.lineEnd = zunsim::LineEnd::Lf; },
     [](const std::string& got, const std::string& clean) {
         // No CR is left anywhere; turning each LF back into a CR gives the clean dump, so every
         // CR was replaced one for one.
         EXPECT_EQ(got.find('\r'), std::string::npos);
         std::string back = got;
         std::replace(back.begin(), back.end(), '\n', '\r');
         EXPECT_EQ(back, clean);
     }},
    {"CrLfLineEnds", "CR LF line ends", [](Faults& f) { f.lineEnd = zunsim::LineEnd::CrLf; },
     [](const std::string& got, const std::string& clean) {
         // One LF per clean CR, and removing the LFs restores the clean dump, so each end became
         // CR LF.
         EXPECT_EQ(std::count(got.begin(), got.end(), '\n'),
                   std::count(clean.begin(), clean.end(), '\r'));
         EXPECT_EQ(without(got, '\n'), clean);
     }},
    {"LfCrLineEnds", "LF CR line ends", [](Faults& f) { f.lineEnd = zunsim::LineEnd::LfCr; },
     [](const std::string& got, const std::string& clean) {
         // The dump's last three bytes fix the order, EOT, LF, CR; the count and removal checks
         // show one LF beside each CR.
         EXPECT_EQ(got.rfind("\x04\n\r"), got.size() - 3);
         EXPECT_EQ(std::count(got.begin(), got.end(), '\n'),
                   std::count(clean.begin(), clean.end(), '\r'));
         EXPECT_EQ(without(got, '\n'), clean);
     }},
    {"Noise", "noise after every 5th line: before its next line, never first or last",
     [](Faults& f) { f.noiseEvery = 5; },
     [](const std::string& got, const std::string& clean) {
         // Noise is prefixed to the line that follows it, so the line count stays the clean one
         // and each faulty line ends with its clean line.
         const auto lines = splitAtCr(got);
         const auto cleanLines = splitAtCr(clean);
         ASSERT_EQ(lines.size(), cleanLines.size());
         EXPECT_EQ(lines[0], cleanLines[0]);
         for (std::size_t i = 1; i < lines.size(); ++i) {
             const std::string& l = lines[i];
             ASSERT_TRUE(
                 l.size() >= cleanLines[i].size() &&
                 l.compare(l.size() - cleanLines[i].size(), std::string::npos, cleanLines[i]) == 0)
                 << i;
             const std::string noise = l.substr(0, l.size() - cleanLines[i].size());
             EXPECT_EQ(!noise.empty(), i % 5 == 0) << i;  // the EOT line (156) after line 155
             // At most four noise bytes, and none of them, with bit 7 cleared, is NUL, CR, LF,
             // EOT, XON or XOFF, so noise can end no line, no dump and stop no output.
             EXPECT_LE(noise.size(), 4u);
             for (const char c : noise) {
                 const int low = c & 0x7F;
                 for (const int never : {0x00, 0x0D, 0x0A, 0x04, 0x11, 0x13}) EXPECT_NE(low, never);
             }
         }
         // The dump still ends with a plain EOT and CR.
         EXPECT_EQ(got.substr(got.size() - 2), "\x04\r");
     }},
};

// Lets failure messages show the row's description instead of the parameter struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DumpFaults : public ::testing::TestWithParam<FaultCase> {};

// Each row is checked twice: on bytes alone, the faulty dump against the clean one, and on a
// running simulator, which must put exactly those bytes on the line for DD, and then nothing but
// the answer to the next R.
TEST_P(DumpFaults, ProgramReadsTheFaultyDump) {
    const FaultCase& c = GetParam();
    Config config = base();
    c.set(config.faults);
    const std::string expected = zunsim::dumpBytes(config, Dump::Adjustment);
    const std::string clean = zunsim::dumpBytes(base(), Dump::Adjustment);
    // The row checks count on 155 lines; a change to the model's table fails here before any row's
    // own check.
    ASSERT_EQ(zunsim::dumpLineCount(Model::Zun48, Dump::Adjustment), 155);
    c.check(expected, clean);

    zunsim::Simulator sim(config);
    sim.start();
    Port port(sim.slavePath());
    port.write("DD\r\n");
    ASSERT_TRUE(sim.waitForTransfers(1, kTimeout));
    EXPECT_EQ(port.readBytes(expected.size()), expected);

    // Nothing behind it: the next bytes are the answer to the next query, ended alike.
    port.write("R\r\n");
    // The answer must be the plain CR answer with its last CR swapped for the fault's line end.
    // The table is indexed by LineEnd's value, so it needs the order Cr, Lf, CrLf, LfCr.
    const std::string answer = zunsim::answerBytes(config);
    EXPECT_EQ(port.readBytes(answer.size()), answer);
    const char* const ends[] = {"\r", "\n", "\r\n", "\n\r"};
    const std::string crAnswer = zunsim::answerBytes(base());
    EXPECT_EQ(answer, crAnswer.substr(0, crAnswer.size() - 1) +
                          ends[static_cast<int>(config.faults.lineEnd)]);
}

// The row's id names each instance, as in Table/DumpFaults.ProgramReadsTheFaultyDump/Garbage.
INSTANTIATE_TEST_SUITE_P(Table, DumpFaults, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.id); });

// While silent the device takes commands and a spontaneous dump but puts nothing on the line; the
// first line read after clearing the fault must be the answer to the new R.
TEST(Faults, SilentSendsNothingUntilTheFaultIsCleared) {
    Config config = base();
    config.faults.silent = true;
    zunsim::Simulator sim(config);
    sim.start();
    Port port(sim.slavePath());
    port.write("R\r\nDA\r\n");
    // Both commands are recorded before the fault is cleared, so they were received while the
    // device was silent.
    ASSERT_TRUE(sim.waitForCommands(2, kTimeout));
    sim.sendSpontaneous(Dump::All);
    sim.setFaults({});
    port.write("R\r\n");
    EXPECT_EQ(port.readLine(), zunsim::answerBytes(config));
    ASSERT_TRUE(sim.waitForTransfers(1, kTimeout));
    EXPECT_EQ(sim.record().transfersSent, 1);
}

// Three dump lines arrive, then the line goes dead; a predicate that never accepts makes readUntil
// read until the hang-up.
TEST(Faults, HangUpAfterLinesDeliversThoseLinesThenTheLineGoesDead) {
    Config config = base();
    config.faults.hangUpAfterLines = 3;
    zunsim::Simulator sim(config);
    sim.start();
    Port port(sim.slavePath());
    port.write("DD\r\n");
    const std::string got = port.readUntil([](const std::string&) { return false; });
    EXPECT_TRUE(port.hungUp());
    auto lines = splitAtCr(zunsim::dumpBytes(base(), Dump::Adjustment));
    EXPECT_EQ(got, joinWithCr({lines[0], lines[1], lines[2]}));
    EXPECT_TRUE(sim.waitForMode(Mode::HungUp, kTimeout));
    // Writing to the old slave fails once the device has hung up.
    EXPECT_EQ(::write(port.fd(), "R\r\n", 3), -1);
}

// A hang-up needs no command in flight.
TEST(Faults, HangUpOnRequest) {
    zunsim::Simulator sim(base());
    sim.start();
    Port port(sim.slavePath());
    sim.hangUp();
    port.readUntil([](const std::string&) { return false; });
    EXPECT_TRUE(port.hungUp());
    EXPECT_TRUE(sim.waitForMode(Mode::HungUp, kTimeout));
}

// Both ways of hanging up must leave a device that plugIn brings back on a fresh slave path, with
// its faults and its record kept.
TEST(Faults, PluggedInAgainTheDeviceAnswersOnANewLine) {
    struct Row {
        const char* name;
        bool byFault;  // hung up by Faults::hangUpAfterLines, else by hangUp()
    };
    for (const Row row : {Row{"hang-up on request", false}, Row{"hang-up after lines", true}}) {
        SCOPED_TRACE(row.name);
        Config config = base();
        if (row.byFault) config.faults.hangUpAfterLines = 2;
        zunsim::Simulator sim(config);
        // plugIn is refused before start and while the line is still alive.
        EXPECT_THROW(sim.plugIn(), std::logic_error);  // not started
        sim.start();
        EXPECT_THROW(sim.plugIn(), std::logic_error);  // still there
        const std::string first = sim.slavePath();
        Port old(first);
        if (row.byFault) {
            old.write("DD\r\n");
            old.readUntil([](const std::string&) { return false; });  // the lines, then dead
            ASSERT_TRUE(sim.waitForMode(Mode::HungUp, kTimeout));
        } else {
            sim.hangUp();  // plugIn waits for it
        }
        sim.plugIn();
        old.readUntil([](const std::string&) { return false; });
        // The old port stays dead after plugIn; only the new path answers.
        EXPECT_TRUE(old.hungUp());  // the old line stays dead
        EXPECT_NE(sim.slavePath(), first);
        EXPECT_EQ(sim.record().mode, Mode::Normal);
        EXPECT_EQ(sim.record().plugIns, 1);

        Port port(sim.slavePath());
        port.write("R\r\n");
        EXPECT_EQ(port.readLine(), zunsim::answerBytes(config));
        // The faults stay the device's own: the same dump breaks off the same way again.
        port.write("DD\r\n");
        // hangUpAfterLines = 2 fires again on the new line; the hang-up on request set no fault,
        // so there the whole dump arrives.
        if (row.byFault) {
            port.readUntil([](const std::string&) { return false; });
            EXPECT_TRUE(port.hungUp());
        } else {
            EXPECT_EQ(port.readDump(), zunsim::dumpBytes(config, Dump::Adjustment));
        }
        // The record is carried over: in the fault row the DD on the old line stays first, ahead
        // of the R and DD on the new one.
        std::vector<std::string> commands = {"R", "DD"};
        if (row.byFault) commands.insert(commands.begin(), "DD");
        EXPECT_EQ(sim.record().commands, commands);  // the record goes on
    }
}

// answerDelay holds back the identification answer, the answer to the other model's query and a
// dump alike; the two-line dumpLines keep the dump short.
TEST(Faults, AnswerDelayHoldsBackEveryAnswerAndDumpAskedFor) {
    Config config = base();
    config.faults.answerDelay = 300ms;
    config.faults.otherAnswer = {"?"};
    config.dumpLines = {"=a", "END________"};
    const struct {
        const char* query;
        std::string answer;
    } rows[] = {
        {"R", zunsim::answerBytes(config)},
        {"FX", zunsim::otherAnswerBytes(config)},
        {"DD", zunsim::dumpBytes(config, Dump::Adjustment)},
    };
    zunsim::Simulator sim(config);
    sim.start();
    Port port(sim.slavePath());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        const auto start = Clock::now();
        port.write(std::string(row.query) + "\r\n");
        EXPECT_EQ(port.readBytes(row.answer.size()), row.answer);
        // The device waits on its own clock after the query arrived: never less than the delay.
        EXPECT_GE(Clock::now() - start, 300ms);
    }
}

// The query the model does not answer gets the lines of otherAnswer, each with the fault's line
// end; the third row shows that an empty line still gets its end, "\n\r".
TEST(Faults, TheOtherModelsQueryIsAnsweredWithTheGivenLines) {
    struct Row {
        Model model;
        const char* query;  // the other model's
        std::vector<std::string> lines;
        zunsim::LineEnd lineEnd;
        std::string expected;
    };
    const Row rows[] = {
        {Model::Zun48, "FX", {"?"}, zunsim::LineEnd::Cr, "?\r"},
        {Model::Zun48, "FX", {"ERR 12"}, zunsim::LineEnd::CrLf, "ERR 12\r\n"},
        {Model::Zun9, "R", {"?", "ERR 12", ""}, zunsim::LineEnd::LfCr, "?\n\rERR 12\n\r\n\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        Config config = base();
        config.model = row.model;
        config.faults.otherAnswer = row.lines;
        config.faults.lineEnd = row.lineEnd;
        ASSERT_EQ(zunsim::otherAnswerBytes(config), row.expected);
        zunsim::Simulator sim(config);
        sim.start();
        Port port(sim.slavePath());
        port.write(std::string(row.query) + "\r\n");
        EXPECT_EQ(port.readBytes(row.expected.size()), row.expected);
        ASSERT_TRUE(sim.waitForTransfers(1, kTimeout));
        // Only the query itself is recorded.
        EXPECT_EQ(sim.record().commands, std::vector<std::string>{row.query});
    }
    // Noise goes between the lines of an answer, as between those of a dump.
    Config config = base();
    // noiseEvery = 1 prefixes noise to every line but the first, so "A" stays clean, "B" and "C"
    // follow their noise, and the count stays three because noise holds no CR.
    config.faults.otherAnswer = {"A", "B", "C"};
    config.faults.noiseEvery = 1;
    const std::string noisy = zunsim::otherAnswerBytes(config);
    const auto lines = splitAtCr(noisy);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "A");
    EXPECT_TRUE(lines[1].size() > 1 && lines[1].back() == 'B') << lines[1];
    EXPECT_TRUE(lines[2].size() > 1 && lines[2].back() == 'C') << lines[2];
    EXPECT_EQ(noisy.back(), '\r');
}

TEST(Faults, XoffHoldStopsTheProgramsOutputUntilTheDeviceSendsXon) {
    Config config = base();
    // Long enough that the held state is seen however slowly this thread gets to look.
    config.faults.xoffHold = 2000ms;
    // After one received line the device sends XOFF, waits 2000 ms and sends XON; bytesSent is 1
    // after the XOFF and 2 after the XON.
    config.faults.xoffAfterLines = 1;
    zunsim::Simulator sim(config);
    sim.start();
    // The slave honours XON/XOFF from the device, so output is stopped in the kernel, not by the
    // test.
    Port port(sim.slavePath(), /*ixon=*/true);  // as the program opens it: XON/XOFF honoured
    port.write("DE\r\nfirst line\r\n");
    ASSERT_TRUE(sim.waitUntil([](const Record& r) { return r.bytesSent >= 1; }, kTimeout));

    // The line discipline stops the slave's output once the XOFF has passed through it.
    const auto stopped = [&port] {
        // A zero-timeout poll that finds no POLLOUT means the slave cannot take output: the stop
        // is in effect.
        pollfd p{port.fd(), POLLOUT, 0};
        return ::poll(&p, 1, 0) == 0;
    };
    const auto until = Clock::now() + kTimeout;
    // Stops looking once the stop is seen, once the XON is already out (too late to see it), or at
    // kTimeout.
    while (!stopped() && sim.record().bytesSent < 2 && Clock::now() < until) {
        // A negative fd is ignored by poll, so this only sleeps up to 1 ms.
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 1);  // wait for the kernel to pass the XOFF on, bounded
    }
    ASSERT_TRUE(stopped()) << "the XON came before the held output was seen";
    // A write during the stop fails with EAGAIN instead of going out.
    EXPECT_EQ(::write(port.fd(), "x", 1), -1);
    EXPECT_EQ(errno, EAGAIN);

    // Writable again only after the device's XON; then the line reaches the device.
    pollfd p{port.fd(), POLLOUT, 0};
    // Up to 20 s for the XON, well beyond the 2000 ms hold.
    ASSERT_EQ(::poll(&p, 1, 20'000), 1);
    ASSERT_TRUE(sim.waitUntil([](const Record& r) { return r.bytesSent == 2; }, kTimeout));
    // The marker line and an empty line complete the device's reception; it holds "first line" and
    // the two, as DE was a command and the "x" was refused.
    port.write("END________\r\n\r\n");
    ASSERT_TRUE(sim.waitUntil(
        [](const Record& r) { return !r.receptions.empty() && r.receptions[0].complete; },
        kTimeout));
    EXPECT_EQ(sim.record().receptions[0].lines,
              (std::vector<std::string>{"first line", "END________", ""}));
}

}  // namespace
