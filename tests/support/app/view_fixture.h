// What the view tests share: each test runs in a fresh current directory (the port choice file
// and the update files live there), with every port name pointing at a path that does not exist
// unless the test plugs a device in, and with a document, a recording host and a view built
// afresh.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "RecordingHost.h"
#include "TestEnv.h"
#include "resource.h"

namespace viewtest {

inline constexpr unsigned kTick = res::TICK_TIMER_ID;

class ViewFixture : public ::testing::Test {
  public:
    // Builds document and view; a test that writes ZUN.INI does so before calling it.
    void Build() {
        CNOVIKView::ResetModuleStateForTest();
        CNOVIKDoc::ResetTimeoutCountdownForTest();
        host.Reset();
        doc = std::make_unique<CNOVIKDoc>();
        doc->SetHost(&host);
        doc->OnNewDocument();  // as the framework does at start-up
        view = std::make_unique<CNOVIKView>(*doc, host);
    }
    void SetUp() override { Build(); }
    void TearDown() override {
        view.reset();
        doc.reset();
    }

    // Plugs a device path in as port n (1 to 8).
    void PlugPort(int n, const std::string& path) {
        m_env.push_back(
            std::make_unique<testsupport::ScopedEnv>("NOVIK_COM" + std::to_string(n), path));
    }

    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) view->OnTimer(kTick);
    }
    // Ticks until pred holds, at most max ticks; returns the number of ticks run, or -1.
    template <class Pred>
    int TickUntil(Pred pred, int max) {
        for (int i = 1; i <= max; ++i) {
            Tick();
            if (pred()) return i;
        }
        return -1;
    }
    int State() const { return doc->GetState(); }
    bool Enabled(unsigned id) {
        fw::CmdUI ui(id);
        if (!view->OnUpdateCommand(id, ui)) return true;
        return ui.IsEnabled();
    }
    std::string Buffer() const {
        return std::string(reinterpret_cast<const char*>(doc->m_Buffer),
                           static_cast<size_t>(doc->m_nLength > 0 ? doc->m_nLength : 0));
    }

    testsupport::TempCwd m_cwd;
    // No test ever reaches a serial port of the machine.
    testsupport::NoMachinePorts m_noPorts{m_cwd.Path()};
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
    testsupport::RecordingHost host;
    std::unique_ptr<CNOVIKDoc> doc;
    std::unique_ptr<CNOVIKView> view;
};

}  // namespace viewtest
