// The adapter unplugged: the program says that the device is gone, keeps what it holds, and
// finds the device again by itself once it is plugged in under the same name.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "Texts.h"
#include "fault_fixture.h"

namespace faulttest {
namespace {

const char* const kGone = "ZUN on COM1 is gone, please plug it in again !";

class UnplugTest : public FaultFixture {
  public:
    // A device on COM1 under a name of its own: a link in the test's folder to the simulator's
    // pseudo-terminal, as zun-sim's --link makes it (a USB adapter's by-id name plays that part).
    zunsim::Simulator& StartLinkedDevice(zunsim::Config config = {}) {
        config.paced = false;
        m_sims.push_back(std::make_unique<zunsim::Simulator>(config));
        m_sims.back()->start();
        m_link = m_cwd.Path() + "/zun";
        Relink(*m_sims.back());
        PlugPort(1, m_link);
        return *m_sims.back();
    }

    // The adapter is pulled out: the line hangs up, and the name goes with the device.
    void Unplug(zunsim::Simulator& sim) {
        sim.hangUp();
        ASSERT_TRUE(sim.waitForMode(zunsim::Mode::HungUp, kSimWait));
        std::filesystem::remove(m_link);
    }

    // Plugged in again: another pseudo-terminal under the same name.
    void PlugInAgain(zunsim::Simulator& sim) {
        sim.plugIn();
        Relink(sim);
    }

    bool Waiting() const { return view->IsWaitingForDevice(); }

  private:
    void Relink(const zunsim::Simulator& sim) {
        std::filesystem::remove(m_link);
        std::filesystem::create_symlink(sim.slavePath(), m_link);
    }

    std::string m_link;
};

struct UnplugRow {
    const char* name;
    bool idleWithData;  // identified and holding a data file; else while the search runs
};

TEST_F(UnplugTest, AnUpdateConfirmedAfterTheDeviceWentAwayStartsNothing) {
    // The ticks go on while the update's question is open: the device is pulled out meanwhile
    // and found gone. The OK given afterwards was meant for a device that is no longer there.
    struct Row {
        const char* name;
        unsigned command;
    };
    for (const Row row : {Row{"DATA UPDATE", res::ID_DATA_UPDATE},
                          Row{"FIRMWARE UPDATE", res::ID_FIRMWARE_UPDATE}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        m_cwd.WriteFile("ZUN48.UPD", ":1010000000FF\r\n");
        m_cwd.WriteFile("ZUN48ALL.TXT", "=U1 440.0\rEND________\r\r");
        auto& sim = StartLinkedDevice();
        Build();
        Identify(MODEL_LARGE);
        OpenDataFile(5);
        const std::string buffer = Buffer();
        host.onMessageBox = [&](const testsupport::MessageBoxCall&) { Unplug(sim); };
        host.SetNestedTicks(view.get(), 200);
        ASSERT_TRUE(view->OnCommand(row.command));
        host.onMessageBox = nullptr;
        host.SetNestedTicks(nullptr, 0);
        ASSERT_EQ(host.Boxes().size(), 1u);  // the question
        EXPECT_EQ(State(), ST_SEARCH);
        EXPECT_TRUE(Waiting());
        EXPECT_EQ(Buffer(), buffer);
        Tick(300);
        EXPECT_EQ(State(), ST_SEARCH);
        EXPECT_TRUE(Waiting());
        EXPECT_EQ(host.Boxes().size(), 1u);
    }
}

TEST_F(UnplugTest, UnpluggedDeviceIsShownGoneAndFoundAgainWithoutARestart) {
    for (const UnplugRow row : {UnplugRow{"while the search runs", false},
                                UnplugRow{"idle, holding a data file", true}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        auto& sim = StartLinkedDevice();
        Build();
        std::vector<std::string> lines;
        if (row.idleWithData) {
            Identify(MODEL_LARGE);
            lines = OpenDataFile(20);
        } else {
            Tick(100);  // the search has opened the port
            ASSERT_GE(doc->m_hPort, 0);
        }
        const std::string buffer = Buffer();
        const std::string title = doc->GetTitle();
        const std::string path = doc->GetPathName();
        Unplug(sim);

        // Said within a second, on the status line and in the status bar; the port is let go.
        ASSERT_GT(TickUntil([&] { return Waiting(); }, 110), 0);
        EXPECT_EQ(view->GetShown().status, kGone);
        EXPECT_EQ(view->GetStatusBarNote(), kGone);
        EXPECT_EQ(doc->m_bLinkOpen, 0);
        EXPECT_EQ(view->GetModel(), MODEL_NONE);
        EXPECT_EQ(view->GetDeviceLabel(), "");
        EXPECT_FALSE(Enabled(res::ID_PUT_DATA));
        EXPECT_FALSE(Enabled(res::ID_GET_DATA));
        // Ten seconds on: no message box, no search repeated in silence, nothing lost.
        Tick(1000);
        EXPECT_TRUE(Waiting());
        EXPECT_EQ(State(), ST_SEARCH);
        EXPECT_EQ(doc->m_bLinkOpen, 0);
        EXPECT_TRUE(host.Boxes().empty());
        EXPECT_EQ(view->GetShown().status, kGone);
        EXPECT_EQ(Buffer(), buffer);
        EXPECT_EQ(doc->GetTitle(), title);
        EXPECT_EQ(doc->GetPathName(), path);

        PlugInAgain(sim);
        ASSERT_GT(TickUntil([&] { return !Waiting(); }, 100), 0);
        EXPECT_EQ(view->GetStatusBarNote(), "");
        Identify(MODEL_LARGE);
        EXPECT_EQ(view->GetDeviceLabel(), "ZUN-48 on COM1");
        EXPECT_EQ(sim.record().plugIns, 1);
        EXPECT_TRUE(host.Boxes().empty());
        EXPECT_EQ(Buffer(), buffer);
        EXPECT_EQ(doc->GetTitle(), title);
        EXPECT_EQ(doc->GetPathName(), path);
        // Back where it was: data to send, or a device to fetch from.
        EXPECT_EQ(Enabled(res::ID_PUT_DATA), row.idleWithData);
        EXPECT_EQ(Enabled(res::ID_GET_DATA), !row.idleWithData);
        if (!row.idleWithData) continue;
        EXPECT_EQ(view->GetShown().status, "ZUN-FILE: <" + title + ">");
        ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
        ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 800), 0);
        EXPECT_EQ(host.Boxes()[0].text, texts::kStored);
        ASSERT_TRUE(sim.waitUntil(
            [](const zunsim::Record& r) {
                return r.receptions.size() == 1 && r.receptions[0].complete;
            },
            kSimWait));
        EXPECT_EQ(sim.record().receptions[0].lines, lines);
    }
}

TEST_F(UnplugTest, WaitForDataFromAnUnpluggedDeviceEndsAndWaitsForTheDevice) {
    auto& sim = StartLinkedDevice();
    Build();
    Identify(MODEL_LARGE);
    ASSERT_TRUE(view->OnCommand(res::ID_WAIT_FOR_DATA));
    Tick(10);
    ASSERT_EQ(State(), ST_RECEIVING);
    SetPortTimeout(10);  // each empty poll of the wait costs a moment only
    Tick(30);
    ASSERT_TRUE(host.Boxes().empty());  // a device that is there may stay silent for ever
    Unplug(sim);

    ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 100), 0);
    EXPECT_EQ(host.Boxes()[0].text, texts::kNoDevice);
    EXPECT_EQ(view->GetLastOutcome(), CNOVIKView::Outcome::kNoDevice);
    ASSERT_GT(TickUntil([&] { return Waiting(); }, 10), 0);
    EXPECT_EQ(view->GetShown().status, kGone);
    EXPECT_EQ(host.Boxes().size(), 1u);
}

TEST_F(UnplugTest, ChoosingAnotherPortEndsTheWaitAndSearchesThere) {
    auto& sim = StartLinkedDevice();
    StartDevice({}, 2);
    Build();
    Identify(MODEL_LARGE);
    Unplug(sim);
    ASSERT_GT(TickUntil([&] { return Waiting(); }, 110), 0);

    doc->m_dlgInterface.m_nPortIndex = 1;  // COM2, as the interface dialog stores it
    Tick();
    EXPECT_FALSE(Waiting());
    EXPECT_EQ(view->GetStatusBarNote(), "");
    Identify(MODEL_LARGE);
    EXPECT_EQ(view->GetDeviceLabel(), "ZUN-48 on COM2");
    EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(UnplugTest, APortThatCouldNotBeOpenedIsTriedAgainOnTheNextCycle) {
    // Another program has the port (ModemManager takes a new USB adapter for a while), or the
    // device node is there before its permissions are.
    auto& sim = StartDevice({});
    const int lockFd = ::open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    Build();
    Tick(400);  // one cycle
    EXPECT_EQ(doc->m_hPort, V24_ERR_ACCESS);
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_TRUE(sim.record().bytes.empty());

    ::close(lockFd);
    ASSERT_GT(TickUntil([&] { return doc->m_hPort >= 0; }, 100), 0);  // the next cycle opens it
    SetPortTimeout(500);
    ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 400), 0);
    EXPECT_EQ(view->GetModel(), MODEL_LARGE);
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_FALSE(Waiting());
}

}  // namespace
}  // namespace faulttest
