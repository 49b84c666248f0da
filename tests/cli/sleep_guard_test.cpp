// The machine is kept from sleeping while a procedure writes to the device: the login manager's
// inhibitor is taken when the procedure begins and let go when it ends, however it ends. A fake
// login manager on a private message bus stands for the system's.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceHold.h"
#include "FakeLogin.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "SleepGuard.h"
#include "TerminalHost.h"
#include "TestEnv.h"
#include "Texts.h"
#include "cli_program.h"
#include "resource.h"
#include "v24.h"
#include "zun_sim.h"

namespace {

using namespace std::chrono_literals;
using clitest::AsDataFile;
using clitest::kDump;
using clitest::On;
using clitest::Result;
using clitest::TempDir;
using testsupport::FakeLoginManager;
using testsupport::ScopedEnv;

constexpr const char* kBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";

std::unique_ptr<zunsim::Simulator> StartSim(const zunsim::Faults& faults = {}) {
    zunsim::Config c;
    c.model = zunsim::Model::Zun9;
    c.dumpLines = kDump;
    c.faults = faults;
    return clitest::StartDevice(c);
}

void ExpectOneSleepInhibitor(const FakeLoginManager& login, const std::string& who) {
    const auto calls = login.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep");
    EXPECT_EQ(calls[0].who, who);
    EXPECT_EQ(calls[0].why, texts::kSleepReason);
    EXPECT_EQ(calls[0].mode, "block");
}

TEST(SleepGuard, HeldFromTheBeginningToTheEndOfAProcedureAskedForOnce) {
    FakeLoginManager login;
    ScopedEnv bus(kBusVariable, login.Address());
    guard::SleepGuard inhibitor("novik-test");

    inhibitor.Follow(false);
    EXPECT_TRUE(login.Calls().empty());
    inhibitor.Follow(true);
    inhibitor.Follow(true);  // every tick of the procedure
    ExpectOneSleepInhibitor(login, "novik-test");
    EXPECT_TRUE(inhibitor.IsHeld());
    EXPECT_TRUE(login.Held(0));

    inhibitor.Follow(false);
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_TRUE(login.WaitReleased(0, 10s));

    // Let go in between (a message box waits for the user): the next tick asks again.
    inhibitor.Follow(true);
    inhibitor.Release();
    EXPECT_TRUE(login.WaitReleased(1, 10s));
    inhibitor.Follow(true);
    ASSERT_EQ(login.Calls().size(), 3u);
    EXPECT_TRUE(login.Held(2));
}

TEST(SleepGuard, WithoutALoginManagerNothingIsHeldAndNothingIsAskedAgainEachTick) {
    // A bus on which no login manager runs, and no bus at all.
    FakeLoginManager emptyBus(false);
    TempDir dir;
    const std::string noBus = "unix:path=" + dir.PathOf("no-bus");
    for (const std::string& address : {emptyBus.Address(), noBus}) {
        SCOPED_TRACE(address);
        ScopedEnv bus(kBusVariable, address);
        guard::SleepGuard inhibitor("novik-test");
        inhibitor.Follow(true);
        EXPECT_FALSE(inhibitor.IsHeld());
        inhibitor.Follow(true);
        inhibitor.Follow(false);
        EXPECT_FALSE(inhibitor.IsHeld());
    }
}

// ---- The terminal host ----

// The host lets go when the procedure ends, while the program goes on: a run that ends with the
// program would let go in any case.
TEST(TerminalHostSleepGuard, HeldWhileThePutSendsAndLetGoWhenItEnds) {
    FakeLoginManager login;
    ScopedEnv bus(kBusVariable, login.Address());
    testsupport::TempCwd cwd;
    cwd.WriteFile("f.txt", AsDataFile(kDump));
    auto sim = StartSim();
    ASSERT_EQ(V24SetPortPath(1, sim->slavePath().c_str()), 0);

    cli::HostOptions options;
    options.quiet = true;
    options.tickMsOverride = 1;
    cli::TerminalHost host(options);
    guard::SleepGuard inhibitor("novik-test");
    host.SetSleepGuard(&inhibitor);
    CNOVIKDoc doc;
    doc.SetHost(&host);
    doc.OnNewDocument();
    doc.m_dlgInterface.m_nPortIndex = 0;
    {
        CNOVIKView view(doc, host);
        host.ShowView(&view);
        view.OnActivateView(true, &view, nullptr);
        const auto idle = [&] { return doc.GetState() == ST_IDLE; };
        host.RunUntil([&] { return idle() && view.GetModel() != MODEL_NONE; });
        ASSERT_TRUE(doc.OnOpenDocument("f.txt"));
        host.RunUntil(idle);
        EXPECT_TRUE(login.Calls().empty()) << "held before anything was sent";

        view.OnCommand(res::ID_PUT_DATA);
        bool heldWhileSending = false;
        host.RunUntil([&] {
            if (view.IsSending() && login.Calls().size() == 1 && login.Held(0))
                heldWhileSending = true;
            return idle();
        });
        EXPECT_EQ(view.GetLastOutcome(), CNOVIKView::Outcome::kDone);
        EXPECT_TRUE(heldWhileSending);
        EXPECT_TRUE(login.WaitReleased(0, 10s));
        EXPECT_EQ(login.Calls().size(), 1u);
        view.OnActivateView(false, nullptr, &view);
        host.ShowView(nullptr);
    }
    doc.CloseLink();
    V24SetPortPath(1, nullptr);
}

// ---- novik-cli ----

TEST(CliSleepGuard, PutTakesTheInhibitorAndTheRunEndsWithoutIt) {
    FakeLoginManager login;
    ScopedEnv bus(kBusVariable, login.Address());
    TempDir dir;
    auto sim = StartSim();
    dir.Write("f.txt", AsDataFile(kDump));
    const Result r = clitest::RunCli(dir, On(*sim, {"put", "f.txt"}));
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectOneSleepInhibitor(login, "novik-cli");
    EXPECT_TRUE(login.WaitReleased(0, 10s));
}

TEST(CliSleepGuard, HeldWhileTheDeviceHoldsTheSendingBackAndLetGoWhenTheSendingFails) {
    FakeLoginManager login;
    ScopedEnv bus(kBusVariable, login.Address());
    TempDir dir;
    auto sim = StartSim(testsupport::HoldOutputAfter(2));
    // Long enough that the hold comes before the end, however late the device says it.
    std::vector<std::string> lines;
    for (int i = 1; i <= 400; ++i) lines.push_back("C " + std::to_string(i) + " 0.00");
    lines.push_back("THE END________");
    dir.Write("f.txt", AsDataFile(lines));
    clitest::Program p(dir, On(*sim, {"put", "f.txt"}));
    // Two lines are in, the rest is held back: the procedure is in the middle of its sending.
    ASSERT_TRUE(sim->waitUntil(
        [](const zunsim::Record& rec) {
            return !rec.receptions.empty() && rec.receptions.back().lines.size() >= 2;
        },
        zunsim::Millis(20000)));
    ASSERT_TRUE(login.WaitForCalls(1, 10s));
    EXPECT_TRUE(login.Held(0));

    const Result r = p.Finish();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(texts::kStoppedTaking), std::string::npos) << r.err;
    ExpectOneSleepInhibitor(login, "novik-cli");
    EXPECT_TRUE(login.WaitReleased(0, 10s));
}

TEST(CliSleepGuard, WithoutABusThePutWorksAndSaysNothingAboutIt) {
    TempDir dir;
    ScopedEnv bus(kBusVariable, "unix:path=" + dir.PathOf("no-bus"));
    auto sim = StartSim();
    dir.Write("f.txt", AsDataFile(kDump));
    const Result r = clitest::RunCli(dir, On(*sim, {"put", "f.txt"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(texts::kStored), std::string::npos) << r.err;
    for (const char* word : {"bus", "sleep", "inhibit", "login"})
        EXPECT_EQ(r.err.find(word), std::string::npos) << r.err;
    ASSERT_TRUE(sim->waitUntil(
        [](const zunsim::Record& rec) {
            return !rec.receptions.empty() && rec.receptions.back().complete;
        },
        zunsim::Millis(20000)));
}

}  // namespace
