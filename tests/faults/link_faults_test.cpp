// The link failing under a procedure: the device hanging up while data or a firmware image go
// out, the device holding the program's output back, a port held by another program or not
// allowed, and the chosen port changed while a procedure runs.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DeviceHold.h"
#include "Texts.h"
#include "fault_fixture.h"

namespace faulttest {
namespace {

using LinkFaultTest = FaultFixture;

std::string Joined(const std::vector<std::string>& lines, const char* end) {
    std::string out;
    for (const auto& l : lines) out += l + end;
    return out;
}

// The lines a device took are the first of those sent, whole: nothing cut, nothing invented.
void ExpectPrefix(const std::vector<std::string>& got, const std::vector<std::string>& sent) {
    ASSERT_LE(got.size(), sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], sent[i]) << i;
}

TEST_F(LinkFaultTest, HangUpWhilePuttingDataIsReportedNotTakenForSuccess) {
    auto& sim = StartDevice({});
    Build();
    Identify(MODEL_LARGE);
    const auto lines = OpenDataFile(40);
    const std::string buffer = Buffer();
    const std::string title = doc->GetTitle();
    ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
    Tick(200 + 5 * 10);  // "DE" and ten lines
    ASSERT_TRUE(sim.waitUntil(
        [](const zunsim::Record& r) {
            return !r.receptions.empty() && r.receptions[0].lines.size() == 10;
        },
        kSimWait));
    sim.hangUp();
    ASSERT_TRUE(sim.waitForMode(zunsim::Mode::HungUp, kSimWait));

    ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 500), 0);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_NE(host.Boxes()[0].text, texts::kStored);
    EXPECT_EQ(host.Boxes()[0].text, "V24 Error -9");
    // The data stay, to be sent again once the device is back; the program waits for it.
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_TRUE(view->IsWaitingForDevice());
    Tick();
    EXPECT_FALSE(view->m_bSending);
    EXPECT_EQ(Buffer(), buffer);
    EXPECT_EQ(doc->GetTitle(), title);
    const auto got = sim.record().receptions.at(0);
    EXPECT_FALSE(got.complete);
    ExpectPrefix(got.lines, lines);
}

TEST_F(LinkFaultTest, HangUpDuringAFirmwareUpdateStopsItWithAMessage) {
    std::vector<std::string> image;
    for (int i = 1; i <= 40; ++i) image.push_back(":10" + std::to_string(1000 + i) + "00FF");
    m_cwd.WriteFile("ZUN48.UPD", Joined(image, "\r\n"));
    m_cwd.WriteFile("ZUN48ALL.TXT", "=U1 440.0\rEND________\r\r");
    zunsim::Config config;
    config.lineSilence = 5s;  // the image must not end between its first line and the rest
    auto& sim = StartDevice(config);
    Build();
    Identify(MODEL_LARGE);
    ASSERT_TRUE(view->OnCommand(res::ID_FIRMWARE_UPDATE));  // the question is answered OK
    host.ClearRecords();
    Tick(1200 + 5 * 5);  // the first line alone, then five more
    ASSERT_TRUE(
        sim.waitUntil([](const zunsim::Record& r) { return r.image.size() == 6; }, kSimWait));
    sim.hangUp();
    ASSERT_TRUE(sim.waitForMode(zunsim::Mode::HungUp, kSimWait));

    ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 500), 0);
    EXPECT_EQ(host.Boxes()[0].text, "V24 Error -9");
    EXPECT_EQ(State(), ST_RESET);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);  // not on to the wait for the device's start-up
    Tick(100);
    EXPECT_EQ(host.Boxes().size(), 1u);
    ExpectPrefix(sim.record().image, image);
}

class XoffTest : public FaultFixture {
  public:
    // PUT DATA of a data file of `fileLines` lines while the device stops the program's output
    // with XOFF once it has taken `heldAfter` lines, for as long as the test wants. Every write
    // waits at most 100 ms for XON. Returns once the output is stopped, having ticked on for as
    // long as all the lines left would take at the usual pace; nothing may claim success
    // meanwhile. Returns the lines the buffer holds.
    std::vector<std::string> PutDataHeldBack(int fileLines, int heldAfter) {
        zunsim::Config config;
        config.faults = testsupport::HoldOutputAfter(heldAfter);
        config.lineSilence = std::chrono::hours(1);
        m_sim = &StartDevice(config);
        Build();
        Identify(MODEL_LARGE);
        const auto lines = OpenDataFile(fileLines);
        SetPortTimeout(100);
        EXPECT_TRUE(view->OnCommand(res::ID_PUT_DATA));
        EXPECT_GT(TickUntil([&] { return view->GetLineCount() == heldAfter; }, 1000), 0);
        EXPECT_TRUE(
            m_sim->waitUntil([](const zunsim::Record& r) { return r.programHeld; }, kSimWait));
        Tick(5 * static_cast<int>(lines.size()) + 100);
        EXPECT_TRUE(host.Boxes().empty());
        EXPECT_EQ(State(), ST_SEND_DATA);
        EXPECT_GT(V24GetCount(doc->m_hPort, V24_TX), 0);
        EXPECT_FALSE(m_sim->record().receptions.at(0).complete);
        return lines;
    }

    // XON, and PUT DATA runs to its end: everything reaches the device, in order, before the
    // success message.
    void ReleaseAndExpectEverything(const std::vector<std::string>& lines) {
        m_sim->releaseHold();
        const std::size_t written = static_cast<std::size_t>(view->GetLineCount());
        ASSERT_TRUE(m_sim->waitUntil(
            [&](const zunsim::Record& r) { return r.receptions.at(0).lines.size() >= written; },
            kSimWait));  // what was held back has gone
        ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 5 * (int)lines.size() + 100), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, texts::kStored);
        EXPECT_EQ(State(), ST_IDLE);
        ASSERT_TRUE(m_sim->waitUntil(
            [](const zunsim::Record& r) { return r.receptions.at(0).complete; }, kSimWait));
        EXPECT_EQ(m_sim->record().receptions[0].lines, lines);
    }

    zunsim::Simulator* m_sim = nullptr;
};

TEST_F(XoffTest, OutputHeldLongerThanAWriteTimeOutArrivesWholeAfterXon) {
    ReleaseAndExpectEverything(PutDataHeldBack(20, 2));
}

TEST_F(XoffTest, OutputHeldPastTheLastWriteArrivesWholeAfterXon) {
    // 21 lines with the empty one after the marker: the last of them is held back.
    ReleaseAndExpectEverything(PutDataHeldBack(20, 20));
}

TEST_F(XoffTest, OutputHeldLongerThanTheDriverCanStoreArrivesWholeAfterXon) {
    // Some 5,700 bytes follow the XOFF, more than the driver keeps of held-back output.
    ReleaseAndExpectEverything(PutDataHeldBack(300, 2));
}

TEST_F(XoffTest, DeviceThatNeverTakesDataAgainStopsTheSendingWithAMessageAndKeepsTheData) {
    const auto lines = PutDataHeldBack(20, 2);
    const std::string buffer = Buffer();
    const std::string title = doc->GetTitle();
    const int ticks = TickUntil([&] { return !host.Boxes().empty(); }, 7000);
    ASSERT_GT(ticks, 0);
    EXPECT_GE(5 * static_cast<int>(lines.size()) + 100 + ticks, 6000);  // 60 s without a byte
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kStoppedTaking);
    EXPECT_EQ(view->GetLastOutcome(), CNOVIKView::Outcome::kStoppedTaking);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_FALSE(view->m_bSending);
    EXPECT_EQ(V24GetCount(doc->m_hPort, V24_TX),
              0);  // discarded, not sent later into another procedure
    const auto got = m_sim->record().receptions.at(0);
    EXPECT_FALSE(got.complete);
    ExpectPrefix(got.lines, lines);
    // The tuning set the device did not take is still there, to be saved or sent again.
    EXPECT_EQ(Buffer(), buffer);
    EXPECT_EQ(doc->GetTitle(), title);
    EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
    EXPECT_FALSE(Enabled(res::ID_GET_DATA));

    // Once the device takes data again, the same PUT DATA delivers all of it. (The device still
    // counts the interrupted reception as open: the new one ends it, with every line behind.)
    m_sim->setFaults({});
    m_sim->releaseHold();
    ASSERT_TRUE(m_sim->waitUntil([](const zunsim::Record& r) { return !r.programHeld; }, kSimWait));
    host.ClearRecords();
    ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
    ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 5 * (int)lines.size() + 1000), 0);
    EXPECT_EQ(host.Boxes()[0].text, texts::kStored);
    ASSERT_TRUE(m_sim->waitUntil(
        [](const zunsim::Record& r) { return r.receptions.back().complete; }, kSimWait));
    const auto last = m_sim->record().receptions.back().lines;
    ASSERT_GE(last.size(), lines.size());
    EXPECT_EQ(std::vector<std::string>(last.end() - static_cast<long>(lines.size()), last.end()),
              lines);
}

TEST_F(LinkFaultTest, ZunNineResetIsReadyOnlyOnceItsCommandHasGone) {
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "held, then released" : "held for good");
        TearDown();
        zunsim::Config config;
        config.model = zunsim::Model::Zun9;
        auto& sim = StartDevice(config);
        Build();
        Identify(MODEL_SMALL);
        SetPortTimeout(20);
        sim.hold();
        ASSERT_TRUE(sim.waitUntil([](const zunsim::Record& r) { return r.programHeld; }, kSimWait));
        host.QueueAnswer(fw::IDOK);
        ASSERT_TRUE(view->OnCommand(res::ID_DATA_UPDATE));
        host.ClearRecords();
        Tick(400);  // well past the 300 ticks of the reset
        EXPECT_TRUE(host.Boxes().empty());
        EXPECT_EQ(State(), ST_SMALL_RESET);
        if (released) {
            sim.releaseHold();
            ASSERT_TRUE(sim.waitForCommands(2, kSimWait));  // "DU" has arrived
            ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 100), 0);
            EXPECT_EQ(host.Boxes()[0].text, texts::kSmallResetReady);
        } else {
            const int ticks = TickUntil([&] { return !host.Boxes().empty(); }, 7000);
            ASSERT_GT(ticks, 0);
            EXPECT_GE(400 + ticks, 6000);
            EXPECT_EQ(host.Boxes()[0].text, texts::kStoppedTaking);
            EXPECT_EQ(sim.record().commands, std::vector<std::string>{"FX"});
        }
        EXPECT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(State(), ST_RESET);
    }
}

// ---- Ports that cannot be had ----

struct HeldCase {
    const char* name;
    bool byLock;  // another program's lock; otherwise this process's driver holds the port
};

TEST_F(LinkFaultTest, PortHeldByAnotherProgramKeepsTheSearchQuietUntilAnotherPortIsChosen) {
    for (const HeldCase c : {HeldCase{"held through the driver", false},
                             HeldCase{"locked by another program", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        auto& sim = StartDevice({});
        int holder = -1, lockFd = -1;
        if (c.byLock) {
            lockFd = ::open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(lockFd, 0);
            ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        } else {
            holder = V24Open("COM1", 1);
            ASSERT_GE(holder, 0);
        }
        Build();
        Tick(1000);  // two and a half search cycles
        EXPECT_EQ(State(), ST_SEARCH);
        EXPECT_EQ(doc->m_hPort, V24_ERR_ACCESS);
        EXPECT_EQ(view->GetModel(), MODEL_NONE);
        EXPECT_TRUE(host.Boxes().empty());
        EXPECT_FALSE(Enabled(res::ID_GET_DATA));
        EXPECT_TRUE(sim.record().bytes.empty());  // nothing reached the device

        // Released, and chosen again under another name: found.
        if (c.byLock) {
            ::close(lockFd);
        } else {
            ASSERT_EQ(V24Close(holder), 0);
        }
        PlugPort(2, sim.slavePath());
        doc->m_dlgInterface.m_nPortIndex = 1;
        Tick();
        Identify(MODEL_LARGE);
        EXPECT_EQ(view->GetDeviceLabel(), "ZUN-48 on COM2");
    }
}

TEST_F(LinkFaultTest, PortWithoutPermissionKeepsTheSearchQuiet) {
    // Root opens a node of mode 000 all the same; so the program runs in a child process that,
    // when started as root, gives up root first.
    testsupport::PtyPair pty;
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    PlugPort(1, pty.SlavePath());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0) {
            const gid_t nogroup = 65534;
            if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(77);
        }
        Build();
        Tick(500);
        int failed = 0;
        if (State() != ST_SEARCH) failed |= 1;
        if (doc->m_hPort != V24_ERR_ACCESS) failed |= 2;
        if (!host.Boxes().empty()) failed |= 4;
        if (view->GetModel() != MODEL_NONE) failed |= 8;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "root cannot give up root here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
    EXPECT_EQ(pty.ReadAvailable(), "");  // nothing was sent
}

// ---- The chosen port changed mid-procedure ----

struct ChangeCase {
    const char* name;
    unsigned command;                            // 0: the device search itself
    int ticks;                                   // ticks of the procedure before the change
    zunsim::Model model = zunsim::Model::Zun48;  // the device on the first port
};

TEST_F(LinkFaultTest, PortChangedMidProcedureAbandonsItAndSearchesTheNewPort) {
    const ChangeCase cases[] = {
        {"device search, between the two probes", 0, 160},
        {"GET DATA, receiving", res::ID_GET_DATA, 10 + 30},
        {"WAIT FOR DATA, waiting", res::ID_WAIT_FOR_DATA, 20},
        {"PUT DATA, sending", res::ID_PUT_DATA, 213},
        {"FIRMWARE AND DATA UPDATE, before the image", res::ID_FIRMWARE_UPDATE, 700},
        {"FIRMWARE AND DATA UPDATE, sending the image", res::ID_FIRMWARE_UPDATE, 1213},
        {"DATA UPDATE, sending", res::ID_DATA_UPDATE, 113},
        {"ZUN-9 firmware reset, waiting", res::ID_DATA_UPDATE, 150, zunsim::Model::Zun9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        std::string image;
        for (int i = 1; i <= 40; ++i) image += ":10" + std::to_string(1000 + i) + "00FF\r\n";
        m_cwd.WriteFile("ZUN48.UPD", image);
        m_cwd.WriteFile("ZUN48ALL.TXT", "=U1 440.0\r=U2 441.0\r=U3 442.0\rEND________\r\r");
        zunsim::Config config;
        config.model = c.model;
        config.lineSilence = 300ms;
        StartDevice(config, 1);
        auto& second = StartDevice({}, 2);
        Build();
        if (c.command == 0) {
            Tick(c.ticks);
        } else {
            Identify(c.model == zunsim::Model::Zun9 ? MODEL_SMALL : MODEL_LARGE);
            if (c.command == res::ID_PUT_DATA) OpenDataFile(20);
            ASSERT_TRUE(view->OnCommand(c.command));
            Tick();
            // Waiting for data that never come: each empty poll costs only a moment.
            if (c.command == res::ID_WAIT_FOR_DATA) SetPortTimeout(10);
            Tick(c.ticks - 1);
            ASSERT_NE(State(), ST_IDLE);
        }
        const int length = doc->m_nLength;

        doc->m_dlgInterface.m_nPortIndex = 1;  // COM2, as the interface dialog stores it
        Tick();
        EXPECT_EQ(State(), ST_SEARCH);
        EXPECT_EQ(view->GetModel(), MODEL_NONE);
        EXPECT_FALSE(view->m_bSending);
        EXPECT_EQ(doc->m_bLinkOpen, 0);

        Identify(MODEL_LARGE);
        EXPECT_EQ(view->GetDeviceLabel(), "ZUN-48 on COM2");
        EXPECT_TRUE(host.Boxes().empty());
        // The new device heard the search and nothing of the abandoned procedure (the LF of
        // "R" may still be on its way when the answer has been read).
        ASSERT_TRUE(second.waitForBytes(7, kSimWait));
        EXPECT_EQ(second.record().bytes, "FX\r\nR\r\n");
        // Nothing was invented: the buffer's length is the one it had.
        EXPECT_EQ(doc->m_nLength, length);
        EXPECT_FALSE(Enabled(res::ID_PUT_DATA));
    }
}

}  // namespace
}  // namespace faulttest
