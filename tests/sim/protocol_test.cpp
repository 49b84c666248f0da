// The device's protocol as the program meets it on the slave side of the pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>

#include "port.h"
#include "zun_sim.h"

namespace {

using namespace simtest;
using zunsim::Config;
using zunsim::Dump;
using zunsim::Mode;
using zunsim::Model;
using zunsim::Record;

Config unpaced(Model model) {
    Config c;
    c.model = model;
    c.paced = false;
    c.seed = 7;
    return c;
}

std::string modelId(Model m) {
    return m == Model::Zun48 ? "Zun48" : "Zun9";
}

struct Device {
    explicit Device(const Config& config) : sim(config) {
        sim.start();
        port = std::make_unique<Port>(sim.slavePath());
    }
    zunsim::Simulator sim;
    std::unique_ptr<Port> port;
};

// Each model answers its own query and ignores the other's. The ignored query goes first: the
// device works in order, so the first bytes read must be the answer to the second query.
struct QueryCase {
    Model model;
    const char* ignored;
    const char* answered;
    const char* answerStart;
};

void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << modelId(c.model);
}

class Identification : public ::testing::TestWithParam<QueryCase> {};

TEST_P(Identification, AnswersOwnQueryOnlyWithLineEndedByCr) {
    const QueryCase& c = GetParam();
    Device d(unpaced(c.model));
    d.port->write(std::string(c.ignored) + "\r\n" + c.answered + "\r\n");

    const std::string answer = d.port->readLine();
    EXPECT_EQ(answer, zunsim::answerBytes(unpaced(c.model)));
    EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << answer;
    EXPECT_EQ(answer.back(), '\r');
    ASSERT_TRUE(d.sim.waitForTransfers(1, kTimeout));
    const Record r = d.sim.record();
    EXPECT_EQ(r.commands, (std::vector<std::string>{c.ignored, c.answered}));
    EXPECT_EQ(r.transfersSent, 1);
}

INSTANTIATE_TEST_SUITE_P(BothModels, Identification,
                         ::testing::Values(QueryCase{Model::Zun9, "R", "FX", "Q"},
                                           QueryCase{Model::Zun48, "FX", "R", "ZUN-48"}),
                         [](const auto& row) { return modelId(row.param.model); });

// Every dump of both models: exactly the computed bytes, '=' first, the end-marker line last,
// then EOT and CR; and the line count the program's progress scale expects.
struct DumpCase {
    Model model;
    Dump kind;
};

void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << modelId(c.model) << " " << zunsim::dumpCommand(c.kind);
}

class Dumps : public ::testing::TestWithParam<DumpCase> {};

TEST_P(Dumps, SendsComputedLinesEndMarkerAndEot) {
    const DumpCase& c = GetParam();
    const Config config = unpaced(c.model);
    Device d(config);
    d.port->write(std::string(zunsim::dumpCommand(c.kind)) + "\r\n");

    const std::string got = d.port->readDump();
    ASSERT_EQ(got, zunsim::dumpBytes(config, c.kind));
    EXPECT_EQ(got.front(), '=');
    const std::string tail = "END________\r\x04\r";
    EXPECT_EQ(got.compare(got.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\r'), zunsim::dumpLineCount(c.model, c.kind) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, Dumps,
    ::testing::Values(DumpCase{Model::Zun9, Dump::All}, DumpCase{Model::Zun9, Dump::Temperaments},
                      DumpCase{Model::Zun9, Dump::Adjustment},
                      DumpCase{Model::Zun9, Dump::Instrument}, DumpCase{Model::Zun48, Dump::All},
                      DumpCase{Model::Zun48, Dump::Temperaments},
                      DumpCase{Model::Zun48, Dump::Adjustment},
                      DumpCase{Model::Zun48, Dump::Instrument}),
    [](const auto& row) {
        return modelId(row.param.model) + "_" + zunsim::dumpCommand(row.param.kind);
    });

TEST(Protocol, RecordsSentBlockByteForByteAndKeepsLinesUpToMarkerAndEmptyLine) {
    Device d(unpaced(Model::Zun48));
    // As the program sends a loaded file: every line with CR LF, the marker, one empty line.
    const std::string block =
        "DE\r\n;ZUN-48 ALL DATA\r\nN49 A4   440.000 +000.0\r\n\x01odd\x7f bytes\r\n"
        "THE END________\r\n\r\n";
    d.port->write(block);
    ASSERT_TRUE(d.sim.waitUntil(
        [](const Record& r) { return !r.receptions.empty() && r.receptions.back().complete; },
        kTimeout));
    d.port->write("R\r\n");  // taking commands again
    EXPECT_EQ(d.port->readLine(), zunsim::answerBytes(unpaced(Model::Zun48)));

    const Record r = d.sim.record();
    EXPECT_EQ(r.bytes, block + "R\r\n");
    ASSERT_EQ(r.receptions.size(), 1u);
    EXPECT_EQ(r.receptions[0].lines,
              (std::vector<std::string>{";ZUN-48 ALL DATA", "N49 A4   440.000 +000.0",
                                        "\x01odd\x7f bytes", "THE END________", ""}));
    EXPECT_EQ(r.commands, (std::vector<std::string>{"DE", "R"}));
}

// How a reception after "DE", or a firmware image after "DU", ends, as the record tells it.
TEST(Protocol, EachReceptionRecordsHowItEnded) {
    using zunsim::ReceptionEnd;
    struct Row {
        const char* name;
        const char* sent;  // by the program; a command text inside the data is data
        bool hangUp;       // then the device hangs up
        ReceptionEnd end;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"empty line after the marker",
         "DE\r\nFX\r\nEND________\r\n\r\n",
         false,
         ReceptionEnd::EmptyLine,
         {"FX", "END________", ""}},
        {"EOT",
         "DE\r\nFX\r\nEND________\r\nhalf\x04",
         false,
         ReceptionEnd::Eot,
         {"FX", "END________"}},
        {"silence",
         "DE\r\nFX\r\nEND________\r\n",
         false,
         ReceptionEnd::Silence,
         {"FX", "END________"}},
        {"hang-up", "DE\r\nFX\r\n", true, ReceptionEnd::HangUp, {"FX"}},
        {"image: EOT", "DU\r\nS1\r\nS2\r\n\x04", false, ReceptionEnd::Eot, {"S1", "S2"}},
        {"image: hang-up", "DU\r\nS1\r\n", true, ReceptionEnd::HangUp, {"S1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config config = unpaced(Model::Zun48);
        config.lineSilence = 200ms;
        config.initTime = 0ms;
        Device d(config);
        const std::string sent = row.sent;
        d.port->write(sent);
        ASSERT_TRUE(d.sim.waitForBytes(sent.size(), kTimeout));
        if (row.hangUp) d.sim.hangUp();
        const bool image = sent.rfind("DU", 0) == 0;
        ASSERT_TRUE(d.sim.waitUntil(
            [image](const Record& r) {
                return image ? r.imageEnd.has_value()
                             : !r.receptions.empty() && r.receptions[0].end.has_value();
            },
            kTimeout));
        const Record r = d.sim.record();
        if (image) {
            EXPECT_EQ(r.imageEnd, row.end);
            EXPECT_EQ(r.image, row.lines);
            continue;
        }
        ASSERT_EQ(r.receptions.size(), 1u);
        EXPECT_EQ(r.receptions[0].end, row.end);
        EXPECT_EQ(r.receptions[0].complete, row.end == ReceptionEnd::EmptyLine);
        EXPECT_EQ(r.receptions[0].lines, row.lines);
        EXPECT_EQ(r.commands, std::vector<std::string>{"DE"});
        if (!row.hangUp) {
            // Taking commands again.
            ASSERT_TRUE(d.sim.waitForMode(Mode::Normal, kTimeout));
            d.port->write("R\r\n");
            EXPECT_EQ(d.port->readLine(), zunsim::answerBytes(config));
        }
    }
}

TEST(Protocol, SpontaneousTransferSendsTheDumpUnasked) {
    const Config config = unpaced(Model::Zun9);
    Device d(config);
    d.sim.sendSpontaneous(Dump::Instrument);
    EXPECT_EQ(d.port->readDump(), zunsim::dumpBytes(config, Dump::Instrument));
    EXPECT_TRUE(d.sim.record().commands.empty());
}

TEST(Protocol, DumpFromGivenLinesAndOfExactSize) {
    Config config = unpaced(Model::Zun48);
    config.dumpLines = {"=first", "second line", "X END________"};
    {
        Device d(config);
        d.port->write("DS\r\n");
        EXPECT_EQ(d.port->readDump(), "=first\rsecond line\rX END________\r\x04\r");
    }
    config.dumpLines.clear();
    config.dumpSize = 400'001;  // one byte more than the program's buffer
    Device d(config);
    d.port->write("DA\r\n");
    const std::string got = d.port->readDump();
    EXPECT_EQ(got.size(), 400'001u + 2);
    EXPECT_EQ(got, zunsim::dumpBytes(config, Dump::All));
}

TEST(Protocol, SurvivesTheProgramClosingAndReopeningThePort) {
    const Config config = unpaced(Model::Zun48);
    zunsim::Simulator sim(config);
    sim.start();
    for (int round = 0; round < 3; ++round) {
        Port port(sim.slavePath());
        port.write("R\r\n");
        EXPECT_EQ(port.readLine(), zunsim::answerBytes(config)) << "round " << round;
        port.close();
        // The device notices the closing before the next round opens again.
        ASSERT_TRUE(sim.waitForTransfers(round + 1, kTimeout));
    }
    EXPECT_EQ(sim.record().commands.size(), 3u);
}

TEST(Protocol, XoffOfAProgramThatClosedThePortIsForgotten) {
    Config config = unpaced(Model::Zun9);
    config.dumpLines = {"=held dump", "END________"};
    zunsim::Simulator sim(config);
    sim.start();
    {
        Port port(sim.slavePath());
        port.write(
            "\x13"
            "DS\r\n");
        ASSERT_TRUE(sim.waitUntil([](const Record& r) { return r.sending && r.xoffFromProgram; },
                                  kTimeout));
    }
    // Nobody will send XON now; the device goes on by itself and the next opener gets the data.
    ASSERT_TRUE(sim.waitForTransfers(1, kTimeout));
    Port port(sim.slavePath());
    EXPECT_EQ(port.readDump(), zunsim::dumpBytes(config, Dump::Instrument));
}

TEST(Protocol, Zun9ResetIgnoresCommandsForResetTime) {
    Config config = unpaced(Model::Zun9);
    config.resetTime = 300ms;
    Device d(config);
    d.port->write("DU\r\nFX\r\n");  // one read: the query comes while resetting
    ASSERT_TRUE(d.sim.waitForLines(2, kTimeout));
    ASSERT_TRUE(d.sim.waitForMode(Mode::Normal, kTimeout));
    d.port->write("FX\r\n");
    // Nothing came for the query during the reset: the first bytes are the second answer.
    EXPECT_EQ(d.port->readLine(), zunsim::answerBytes(config));
    EXPECT_EQ(d.sim.record().commands, (std::vector<std::string>{"DU", "FX"}));
}

TEST(Protocol, Zun48FirmwareUpdateTakesImageThenInitialisesThenTakesData) {
    Config config = unpaced(Model::Zun48);
    config.lineSilence = 300ms;
    config.initTime = 2000ms;  // ample time to send a query while it lasts
    Device d(config);
    // In one write, so that no pause in between can end the image early.
    d.port->write("DU\r\nS00F000\r\nS1130000\r\nS9030000\r\n");
    ASSERT_TRUE(d.sim.waitForMode(Mode::Initialising, kTimeout));
    d.port->write("R\r\n");  // ignored while initialising
    ASSERT_TRUE(d.sim.waitForLines(5, kTimeout));
    ASSERT_TRUE(d.sim.waitForMode(Mode::Normal, kTimeout));
    d.port->write("DE\r\nA\r\nEND________\r\n\r\n");
    ASSERT_TRUE(d.sim.waitUntil(
        [](const Record& r) { return !r.receptions.empty() && r.receptions.back().complete; },
        kTimeout));

    const Record r = d.sim.record();
    EXPECT_EQ(r.image, (std::vector<std::string>{"S00F000", "S1130000", "S9030000"}));
    EXPECT_EQ(r.imageEnd, zunsim::ReceptionEnd::Silence);
    EXPECT_EQ(r.receptions.back().lines, (std::vector<std::string>{"A", "END________", ""}));
    EXPECT_EQ(r.commands, (std::vector<std::string>{"DU", "DE"}));
    EXPECT_EQ(r.transfersSent, 0);
}

TEST(Protocol, PacedNoFasterThanTheLineRate) {
    // The device's schedule starts after the query arrived and lets character n go out no
    // earlier than (n - 1) / 1745 s later: timed from before the query, 2000 characters can never
    // come faster than that. How close it keeps to the line rate is a figure of bench/sim, not a
    // test: a loaded machine can only make it slower.
    Config config = unpaced(Model::Zun9);
    config.paced = true;
    Device d(config);
    const auto start = Clock::now();
    d.port->write("DA\r\n");
    const std::string got = d.port->readBytes(2000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(got.size(), 2000u);
    const double rate = 1999 / seconds;
    std::printf("paced: 2000 characters in %.3f s, %.0f characters a second\n", seconds, rate);
    EXPECT_LE(rate, 1745.5);
    d.sim.stop();  // in the middle of a paced dump
}

TEST(Protocol, XoffFromProgramStopsTheDumpAndXonResumesIt) {
    Config config = unpaced(Model::Zun9);
    config.paced = true;
    // About 4000 bytes: 2.3 s at the line rate, ample time to stop it in the middle.
    for (int i = 0; i < 200; ++i) {
        config.dumpLines.push_back("LINE " + std::to_string(i) + " 0123456789");
    }
    Device d(config);
    d.port->write("DA\r\n");
    std::string got = d.port->readBytes(40);
    d.port->write("\x13");
    ASSERT_TRUE(d.sim.waitUntil([](const Record& r) { return r.xoffFromProgram; }, kTimeout));
    const std::size_t held = d.sim.record().bytesSent;
    // Held: the count must not move. A bounded wait for something that must not happen.
    EXPECT_FALSE(d.sim.waitUntil([held](const Record& r) { return r.bytesSent != held; }, 300ms));
    got += d.port->readBytes(held - got.size());
    EXPECT_EQ(got.size(), held);
    EXPECT_LT(held, zunsim::dumpBytes(config, Dump::All).size());

    d.port->write("\x11");
    got += d.port->readDump();
    EXPECT_EQ(got, zunsim::dumpBytes(config, Dump::All));
    // Flow control is recorded as received bytes, never as a line or command.
    const Record r = d.sim.record();
    EXPECT_EQ(r.bytes, "DA\r\n\x13\x11");
    EXPECT_EQ(r.lines, std::vector<std::string>{"DA"});
}

TEST(Protocol, CommandsDuringATransferAreIgnored) {
    Config config = unpaced(Model::Zun48);
    config.dumpLines = {"=a dump of a few lines", "0123456789", "0123456789", "END________"};
    Device d(config);
    // The program holds the device's output, so the dump stays under way while the query arrives.
    d.port->write(
        "\x13"
        "DS\r\n");
    ASSERT_TRUE(d.sim.waitUntil([](const Record& r) { return r.sending; }, kTimeout));
    d.port->write("R\r\n");
    ASSERT_TRUE(d.sim.waitForCommands(2, kTimeout));
    d.port->write("\x11");
    EXPECT_EQ(d.port->readDump(), zunsim::dumpBytes(config, Dump::Instrument));

    d.port->write("R\r\n");
    EXPECT_EQ(d.port->readLine(), zunsim::answerBytes(config));
    ASSERT_TRUE(d.sim.waitForTransfers(2, kTimeout));
    EXPECT_EQ(d.sim.record().transfersSent, 2);  // the dump and the second query's answer
}

}  // namespace
