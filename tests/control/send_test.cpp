// The send and update procedures: what reaches the device, byte for byte and tick by tick.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "DeviceHold.h"
#include "Texts.h"
#include "control_fixture.h"

namespace controltest {
namespace {

class SendTest : public ControlFixture {
  public:
    // A data file of `lines` lines, the last the end marker, loaded and acknowledged: the buffer
    // then holds those lines and one empty line.
    std::vector<std::string> LoadDataFile(int lines) {
        std::vector<std::string> sent;
        std::string text;
        for (int i = 1; i < lines; ++i) sent.push_back("=A" + std::to_string(i) + " 415.3 0.0");
        sent.push_back("END________");
        for (const auto& l : sent) text += l + "\r\n";
        sent.push_back("");
        m_cwd.WriteFile("SET.txt", text);
        EXPECT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/SET.txt"));
        Tick();
        EXPECT_EQ(State(), ST_IDLE);
        EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
        host.ClearRecords();
        return sent;
    }
    static std::string AfterLast(const std::string& bytes, const std::string& mark) {
        const auto at = bytes.rfind(mark);
        return at == std::string::npos ? bytes : bytes.substr(at + mark.size());
    }
    static std::string Joined(const std::vector<std::string>& lines, const char* end) {
        std::string out;
        for (const auto& l : lines) out += l + end;
        return out;
    }
};

TEST_F(SendTest, PutDataSendsTheBufferLineByLineAtItsTicks) {
    auto& sim = StartDevice({});
    Build();
    Identify(MODEL_LARGE);
    const auto lines = LoadDataFile(19);
    ASSERT_EQ(lines.size(), 20u);
    // The identification's probes, once the simulator has them whole: it answered "R" at its
    // CR, and the LF behind it may still be on its way.
    const std::string probes = "FX\r\nR\r\n";
    ASSERT_TRUE(sim.waitForBytes(probes.size(), kSimWait));
    ASSERT_EQ(sim.record().bytes, probes);

    ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
    std::map<int, std::string> counterAt;  // tick -> line counter drawn
    int boxTick = 0;
    for (int t = 1; t <= 320 && !boxTick; ++t) {
        const size_t texts = host.Texts().size();
        Tick();
        for (size_t i = texts; i < host.Texts().size(); ++i)
            if (host.Texts()[i].y == 60) counterAt[t] = host.Texts()[i].text;
        if (!host.Boxes().empty()) boxTick = t;
        if (t == 99) {
            EXPECT_EQ(sim.record().bytes, probes);
        }
        if (t == 100) {
            EXPECT_TRUE(sim.waitForBytes(probes.size() + 4, kSimWait));
            EXPECT_EQ(sim.record().bytes, probes + "DE\r\n");
        }
        if (t == 199) {
            EXPECT_FALSE(view->m_bSending);
        }
        if (t == 200) {
            EXPECT_TRUE(view->m_bSending);
            EXPECT_EQ(host.VisibleText(10, 3), texts::kTransmitting);
            EXPECT_EQ(view->GetExpectedCount(), 11);  // 19 lines counted on loading, less 8
        }
        if (t == 203) {
            EXPECT_EQ(sim.record().bytes, probes + "DE\r\n");
        }
        if (t == 204) {
            EXPECT_TRUE(sim.waitForBytes(probes.size() + 4 + lines[0].size() + 2, kSimWait));
        }
    }
    EXPECT_EQ(counterAt.begin()->first, 204);
    EXPECT_EQ(counterAt.begin()->second, "Line: 1");
    EXPECT_EQ(counterAt[299], "Line: 20");
    EXPECT_EQ(counterAt.rbegin()->first, 304);
    EXPECT_EQ(counterAt.rbegin()->second, "Line: 21");
    EXPECT_EQ(counterAt.size(), 21u);
    EXPECT_EQ(boxTick, 305);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kStored);
    EXPECT_EQ(State(), ST_IDLE);

    // Everything arrived, bit for bit, as one reception ended by the marker and the empty line.
    ASSERT_TRUE(sim.waitUntil(
        [](const zunsim::Record& r) { return !r.receptions.empty() && r.receptions[0].complete; },
        kSimWait));
    EXPECT_EQ(sim.record().bytes, probes + "DE\r\n" + Joined(lines, "\r\n"));
    EXPECT_EQ(sim.record().receptions[0].lines, lines);
    // The data stay; sending them again needs them loaded again.
    EXPECT_EQ(Buffer(), Joined(lines, "\r"));
    for (unsigned id : {res::ID_PUT_DATA, res::ID_GET_DATA, res::ID_DATA_UPDATE})
        EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(SendTest, AFileOpenedWhilePutDataRunsIsRefusedAndTheDeviceGetsTheFirstWhole) {
    // Formerly the load went through: the device got the head of one file and the tail of the
    // other, and the counter went on past the end.
    auto& sim = StartDevice({});
    Build();
    Identify(MODEL_LARGE);
    const auto lines = LoadDataFile(19);
    m_cwd.WriteFile("OTHER.txt", "=B1 440.0 1.0\r\n=B2 440.0 2.0\r\nEND________\r\n");

    ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
    Tick(223);  // "DE" and four lines
    EXPECT_FALSE(doc->OnOpenDocument(m_cwd.Path() + "/OTHER.txt"));
    EXPECT_EQ(doc->GetTitle(), "SET.txt");
    EXPECT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 400), 0);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kStored);
    EXPECT_EQ(view->GetLineCount(), 21);
    ASSERT_TRUE(sim.waitUntil(
        [](const zunsim::Record& r) { return !r.receptions.empty() && r.receptions[0].complete; },
        kSimWait));
    EXPECT_EQ(sim.record().receptions[0].lines, lines);
}

TEST_F(SendTest, FirmwareAndDataUpdateOfTheLargeModelSendBothFilesWhole) {
    std::vector<std::string> image, data;
    for (int i = 1; i <= 40; ++i) image.push_back(":10" + std::to_string(1000 + i) + "00FF");
    for (int i = 1; i <= 30; ++i) data.push_back("=U" + std::to_string(i) + " 440.0");
    data.push_back("END________");
    data.push_back("");
    m_cwd.WriteFile("ZUN48.UPD", Joined(image, "\r\n"));
    m_cwd.WriteFile("ZUN48ALL.TXT", Joined(data, "\r"));

    zunsim::Config config;
    config.lineSilence = 300ms;
    config.initTime = 50ms;
    auto& sim = StartDevice(config);
    Build();
    Identify(MODEL_LARGE);
    host.QueueAnswer(fw::IDOK);
    ASSERT_TRUE(view->OnCommand(res::ID_FIRMWARE_UPDATE));
    ASSERT_EQ(State(), ST_FW_UPDATE);
    host.ClearRecords();

    Tick(100);
    EXPECT_EQ(host.VisibleText(10, 3), texts::kLargeWaitReady);
    ASSERT_TRUE(sim.waitForMode(zunsim::Mode::Firmware, kSimWait));
    Tick(399);
    EXPECT_TRUE(sim.record().image.empty());
    Tick();  // 500: the image's first line alone
    ASSERT_TRUE(
        sim.waitUntil([](const zunsim::Record& r) { return r.image.size() == 1; }, kSimWait));
    Tick(700);  // 1200: the rest follows
    EXPECT_EQ(host.VisibleText(10, 21), texts::kCaution);
    // 39 more lines from tick 1204 on, every fifth tick; the exhausted call at 1399.
    EXPECT_EQ(TickUntil([&] { return State() == ST_WAIT_INIT; }, 1000), 200);
    EXPECT_EQ(view->GetLineCount(), 40);

    // The device takes the image until it falls silent, then starts up; the program's 7000
    // ticks stand for that time.
    ASSERT_TRUE(sim.waitForMode(zunsim::Mode::Normal, kSimWait));
    EXPECT_EQ(sim.record().image, image);
    Tick(3500);
    EXPECT_EQ(host.VisibleText(10, 3), texts::kLargeInit);
    EXPECT_EQ(host.Pixel(110 + 169, 70), fw::Rgb(0, 0, 255));  // half of 7000 ticks
    EXPECT_EQ(host.Pixel(110 + 170, 70), fw::Rgb(255, 255, 255));
    Tick(3499);
    EXPECT_EQ(State(), ST_WAIT_INIT);
    Tick();
    EXPECT_EQ(State(), ST_DATA_UPDATE);

    Tick(50);
    EXPECT_EQ(host.VisibleText(10, 3), texts::kSendingDE);
    Tick(50);
    EXPECT_EQ(host.VisibleText(10, 3), texts::kTransmitting);
    EXPECT_EQ(view->GetExpectedCount(), 24);  // 32 lines less 8
    // 32 lines from tick 104 to 259, the exhausted call at 264, the message at 265.
    EXPECT_EQ(TickUntil([&] { return !host.Boxes().empty(); }, 1000), 165);
    EXPECT_EQ(host.Boxes().back().text, texts::kLargeUpdateReady);
    EXPECT_EQ(State(), ST_RESET);
    // The reset purges the link; on the real line the device has long taken the last line while
    // the box was open, here the simulator is given that moment.
    ASSERT_TRUE(sim.waitUntil(
        [](const zunsim::Record& r) { return !r.receptions.empty() && r.receptions[0].complete; },
        kSimWait));
    EXPECT_EQ(sim.record().receptions[0].lines, data);
    EXPECT_EQ(sim.record().commands, (std::vector<std::string>{"FX", "R", "DU", "DE"}));
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_TRUE(Enabled(res::ID_FIRMWARE_UPDATE));
    EXPECT_EQ(doc->m_nLength, 0);
}

TEST_F(SendTest, SmallModelResetSendsDuAndWaitsThreeHundredTicks) {
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    auto& sim = StartDevice(config);
    Build();
    Identify(MODEL_SMALL);
    host.QueueAnswer(fw::IDOK);
    ASSERT_TRUE(view->OnCommand(res::ID_DATA_UPDATE));
    EXPECT_EQ(host.Boxes()[0].text, texts::kDataUpdateQuestion);
    Tick();
    EXPECT_EQ(host.VisibleText(10, 3), texts::kSmallReset);
    ASSERT_TRUE(sim.waitForMode(zunsim::Mode::Resetting, kSimWait));
    EXPECT_EQ(sim.record().commands, (std::vector<std::string>{"FX", "DU"}));
    Tick(299);
    EXPECT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Pixel(449, 70), fw::Rgb(0, 0, 255));  // the bar is full at tick 300
    Tick();                                              // 301
    ASSERT_EQ(host.Boxes().size(), 2u);
    EXPECT_EQ(host.Boxes()[1].text, texts::kSmallResetReady);
    EXPECT_EQ(State(), ST_RESET);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_EQ(view->GetModel(), MODEL_SMALL);
    EXPECT_TRUE(Enabled(res::ID_GET_DATA));
    EXPECT_FALSE(Enabled(res::ID_FIRMWARE_UPDATE));
}

// What PUT DATA sends of data held in working storage is what a data file saved from them would
// send once opened: the lines through the end marker line, then the empty line that ends the
// device's reception. Data without a marker go out as they stand.
enum class Held { Captured, CapturedAndSaved, KeptAfterAFailedPut, SavedAndOpened };

struct HeldCase {
    const char* what;
    Held held;
    std::vector<std::string> dump;      // the device's lines before its EOT line
    std::vector<std::string> expected;  // the lines of the device's reception after "DE"
    bool complete;                      // ended by the marker line and the empty line
};

TEST_F(SendTest, PutDataOfDataHeldEndsAsTheirDataFileWould) {
    // Formerly data captured from the device went out without the empty line: the device's
    // reception stayed open, and what the program sent next was stored as data.
    std::vector<std::string> set;
    for (int i = 1; i <= 19; ++i) set.push_back("T" + std::to_string(i) + " 415.3 0.0");
    set.push_back("THE END________");
    auto with = [](std::vector<std::string> lines, std::vector<std::string> more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const HeldCase cases[] = {
        {"captured", Held::Captured, set, with(set, {""}), true},
        {"captured and saved", Held::CapturedAndSaved, set, with(set, {""}), true},
        {"kept after a PUT DATA the device did not take", Held::KeptAfterAFailedPut, set,
         with(set, {""}), true},
        {"captured, saved and opened", Held::SavedAndOpened, set, with(set, {""}), true},
        // A saved file ends at its first marker line: what stands behind it is never sent.
        {"lines behind the marker", Held::Captured, with(set, {"T3 441.0", "T4 442.0"}),
         with(set, {""}), true},
        {"no marker: as they stand",
         Held::Captured,
         {"T1 415.3 0.0", "T2 440.0 1.5"},
         {"T1 415.3 0.0", "T2 440.0 1.5"},
         false},
    };
    // One lambda call a row, so that a failed assertion ends only its own row.
    auto check = [&](const HeldCase& c) {
        TearDown();
        zunsim::Config config;
        config.dumpLines = c.dump;
        config.lineSilence = std::chrono::hours(1);  // a reception left open stays open
        if (c.held == Held::KeptAfterAFailedPut) config.faults = testsupport::HoldOutputAfter(2);
        auto& sim = StartDevice(config);
        Build();
        Identify(MODEL_LARGE);
        ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
        ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 1000), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        ASSERT_EQ(host.Boxes()[0].text, kCaptured);
        ASSERT_EQ(Buffer(), Joined(c.dump, "\r"));
        const std::string captured = Buffer();
        const std::string saved = m_cwd.Path() + "/SET.txt";
        auto readSaved = [&] {
            EXPECT_TRUE(doc->OnSaveDocument(saved));
            std::ifstream in(saved, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        };
        if (c.held == Held::CapturedAndSaved) {
            // Saved as ever: the lines with CR LF, nothing behind the marker line.
            ASSERT_EQ(readSaved(), Joined(c.dump, "\r\n"));
        }
        if (c.held == Held::SavedAndOpened) {
            readSaved();
            ASSERT_TRUE(doc->OnOpenDocument(saved));
            Tick();
            ASSERT_EQ(State(), ST_IDLE);
        }
        if (c.held == Held::KeptAfterAFailedPut) {
            ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
            ASSERT_GT(TickUntil([&] { return view->GetLineCount() == 2; }, 1000), 0);
            ASSERT_TRUE(
                sim.waitUntil([](const zunsim::Record& r) { return r.programHeld; }, kSimWait));
            ASSERT_GT(TickUntil([&] { return host.Boxes().size() == 2; }, 8000), 0);
            ASSERT_EQ(host.Boxes()[1].text, texts::kStoppedTaking);
            Tick();
            ASSERT_EQ(Buffer(), captured);
            sim.setFaults({});
            sim.releaseHold();
            ASSERT_TRUE(
                sim.waitUntil([](const zunsim::Record& r) { return !r.programHeld; }, kSimWait));
        }
        ASSERT_TRUE(Enabled(res::ID_PUT_DATA));
        host.ClearRecords();

        ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
        ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 1000), 0);
        EXPECT_EQ(host.Boxes()[0].text, texts::kStored);
        const std::string wire = Joined(c.expected, "\r\n");
        EXPECT_TRUE(sim.waitUntil(
            [&](const zunsim::Record& r) {
                return r.bytes.size() >= wire.size() && r.bytes.ends_with(wire);
            },
            kSimWait))
            << "after \"DE\" the device got: " << AfterLast(sim.record().bytes, "DE\r\n");
        const auto got = sim.record().receptions.back();
        EXPECT_EQ(got.complete, c.complete);
        // A reception the failed PUT DATA left open takes the new one's lines behind its own.
        ASSERT_GE(got.lines.size(), c.expected.size());
        EXPECT_EQ(std::vector<std::string>(got.lines.end() - static_cast<long>(c.expected.size()),
                                           got.lines.end()),
                  c.expected);
        if (c.held != Held::KeptAfterAFailedPut) {
            EXPECT_EQ(got.lines, c.expected);
        }
        // The data stay as they were: a save writes what it wrote before.
        if (c.held != Held::SavedAndOpened) {
            EXPECT_EQ(Buffer(), captured);
            EXPECT_EQ(readSaved(), Joined(c.dump, "\r\n"));
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

TEST_F(SendTest, FilesInLfLinesGoOutLineByLine) {
    // Files from an editor on this system end their lines with LF alone. Formerly a data file
    // in LF lines did not open, and update data in LF lines were refused or, longer, went out as
    // nothing at all while the update reported "Ready".
    const std::vector<std::string> lines = {"=U1 440.0", "=U2 441.0", "THE END________", ""};
    const std::string file = Joined(lines, "\n");
    struct Row {
        const char* what;
        unsigned command;
        std::string_view done;
    };
    auto check = [&](const Row& row) {
        TearDown();
        std::filesystem::remove("ZUN48ALL.TXT");
        auto& sim = StartDevice({});
        Build();
        Identify(MODEL_LARGE);
        if (row.command == res::ID_PUT_DATA) {
            m_cwd.WriteFile("SET.txt", file);
            ASSERT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/SET.txt"));
            Tick();
            ASSERT_EQ(State(), ST_IDLE);
        } else {
            m_cwd.WriteFile("ZUN48ALL.TXT", file);
        }
        host.ClearRecords();
        ASSERT_TRUE(view->OnCommand(row.command));  // an update is confirmed
        ASSERT_GT(
            TickUntil(
                [&] { return host.Boxes().size() > (row.command == res::ID_PUT_DATA ? 0u : 1u); },
                1000),
            0);
        EXPECT_EQ(host.Boxes().back().text, row.done);
        ASSERT_TRUE(sim.waitUntil(
            [](const zunsim::Record& r) {
                return !r.receptions.empty() && r.receptions[0].complete;
            },
            kSimWait));
        EXPECT_EQ(sim.record().receptions.at(0).lines, lines);
    };
    for (const Row& row : {Row{"PUT DATA", res::ID_PUT_DATA, texts::kStored},
                           Row{"DATA UPDATE", res::ID_DATA_UPDATE, texts::kLargeUpdateReady}}) {
        SCOPED_TRACE(row.what);
        check(row);
    }
}

struct GoneCase {
    const char* name;
    unsigned command;
    int failingTick;  // the tick whose command finds the device gone
};

TEST_F(SendTest, DeviceGoneEndsInTheDriversCodeNotInSuccess) {
    // Formerly both procedures ran to their end and reported success.
    const GoneCase cases[] = {
        {"PUT DATA", res::ID_PUT_DATA, 100},
        {"DATA UPDATE", res::ID_DATA_UPDATE, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_cwd.WriteFile("ZUN48ALL.TXT", "=U1\rEND________\r\r");
        auto& sim = StartDevice({});
        Build();
        Identify(MODEL_LARGE);
        if (c.command == res::ID_PUT_DATA) LoadDataFile(5);
        sim.hangUp();
        ASSERT_TRUE(sim.waitForMode(zunsim::Mode::HungUp, kSimWait));
        host.QueueAnswer(fw::IDOK);
        ASSERT_TRUE(view->OnCommand(c.command));
        host.ClearRecords();
        EXPECT_EQ(TickUntil([&] { return !host.Boxes().empty(); }, 2000), c.failingTick);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, "V24 Error -9");  // nothing was written
        // PUT DATA keeps its data and waits for the device at once; the update resets first
        // (its buffer held the update file), and the idle state finds the device gone.
        const bool put = c.command == res::ID_PUT_DATA;
        EXPECT_EQ(State(), put ? ST_SEARCH : ST_RESET);
        Tick(300);
        EXPECT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(State(), ST_SEARCH);
        EXPECT_TRUE(view->IsWaitingForDevice());
        EXPECT_EQ(doc->m_nLength > 0, put);
    }
}

TEST_F(SendTest, PortChangeStopsASendAndNothingMoreGoesOut) {
    auto& sim = StartDevice({});
    Build();
    Identify(MODEL_LARGE);
    LoadDataFile(19);
    view->OnCommand(res::ID_PUT_DATA);
    Tick(213);  // "DE" and two lines
    ASSERT_TRUE(sim.waitForLines(2 + 1 + 2, kSimWait));
    const int position = doc->m_nPos;
    doc->m_dlgInterface.m_nPortIndex = 3;
    Tick();
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_FALSE(view->m_bSending);
    Tick(300);
    EXPECT_EQ(view->GetLineCount(), 2);
    EXPECT_EQ(doc->m_nPos, 0);  // the link was closed; nothing was taken from the buffer since
    EXPECT_NE(position, 0);
    EXPECT_EQ(sim.record().lines.size(), 5u);  // FX, R, DE and the two lines
}

}  // namespace
}  // namespace controltest
