// Beside each message it shows, the view records what the message means, for a host that acts on
// it (novik-cli's exit status) without reading the text. Where a procedure must get as far as
// writing, a pseudo-terminal stands in for the port and takes whatever is written.
#include <errno.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Texts.h"
#include "v24.h"
#include "view_fixture.h"

namespace viewtest {
namespace {

using Outcome = CNOVIKView::Outcome;

class OutcomeTest : public ViewFixture {
  public:
    // The outcome and code the view had recorded when each OK box opened.
    struct Seen {
        std::string text;
        Outcome outcome;
        int code;
    };

    // Builds document and view afresh, watching the view's message boxes.
    void Rebuild() {
        TearDown();
        Build();
        m_seen.clear();
        host.onMessageBox = [this](const testsupport::MessageBoxCall& box) {
            if (box.type == fw::MB_OK)
                m_seen.push_back({box.text, view->GetLastOutcome(), view->GetLastLinkCode()});
        };
    }

    void IdleWithLargeModel() {
        view->m_nModel = MODEL_LARGE;
        view->OnCommand(res::ID_FILE_NEW);
        Tick();
        ASSERT_EQ(State(), ST_IDLE);
    }
    void PlugSilentPort() {
        m_pty = std::make_unique<testsupport::PtyPair>();
        PlugPort(1, m_pty->SlavePath());
    }
    // Data loaded from a file, shown as captured.
    void Loaded() {
        m_cwd.WriteFile("DATA.txt", "LINE 1\r\nLINE 2\r\nEND________\r\n");
        ASSERT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/DATA.txt"));
        Tick();
        ASSERT_EQ(State(), ST_IDLE);
    }

    std::vector<Seen> m_seen;
    std::unique_ptr<testsupport::PtyPair> m_pty;
};

TEST_F(OutcomeTest, EveryMessageCarriesWhatItMeans) {
    struct Row {
        const char* what;
        std::function<void(OutcomeTest&)> start;
        std::string_view message;  // the last message box
        Outcome outcome;
        int code;
    };
    const Row rows[] = {
        {"nothing answered", [](OutcomeTest& t) { t.doc->SetState(ST_NO_DATA); }, texts::kNoDevice,
         Outcome::kNoDevice, 0},
        {"a reception ended by the device", [](OutcomeTest& t) { t.doc->SetState(ST_RECEIVED); },
         texts::kCaptured, Outcome::kCaptured, 0},
        {"a reception ended by the time-out",
         [](OutcomeTest& t) { t.doc->SetState(ST_RECEIVED_TIMEOUT); }, texts::kTimeout,
         Outcome::kTimedOut, 0},
        {"a reception from a port that cannot be opened",
         [](OutcomeTest& t) {
             t.IdleWithLargeModel();
             t.view->OnCommand(res::ID_GET_DATA);
         },
         texts::kV24WrongHandle, Outcome::kLinkError, V24_ERR_HANDLE},
        {"a sending to a port that cannot be opened",
         [](OutcomeTest& t) {
             t.Loaded();
             t.view->OnCommand(res::ID_PUT_DATA);
         },
         texts::kV24WrongHandle, Outcome::kLinkError, V24_ERR_HANDLE},
        {"an update without its files",
         [](OutcomeTest& t) {
             t.IdleWithLargeModel();
             t.view->OnCommand(res::ID_FIRMWARE_UPDATE);  // confirmed
         },
         "Missing ZUN48.UPD !", Outcome::kRefusedFile, 0},
        {"data sent whole",
         [](OutcomeTest& t) {
             t.PlugSilentPort();
             t.Loaded();
             t.view->OnCommand(res::ID_PUT_DATA);
         },
         texts::kStored, Outcome::kDone, 0},
        {"update data sent whole",
         [](OutcomeTest& t) {
             t.PlugSilentPort();
             t.m_cwd.WriteFile("ZUN48ALL.TXT", "=U1\r\nEND________\r\n");
             t.IdleWithLargeModel();
             t.view->OnCommand(res::ID_DATA_UPDATE);  // confirmed
         },
         texts::kLargeUpdateReady, Outcome::kDone, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rebuild();
        m_pty.reset();
        row.start(*this);
        const auto count = m_seen.size();
        ASSERT_GT(TickUntil([&] { return m_seen.size() > count; }, 3000), 0);
        EXPECT_EQ(m_seen.back().text, row.message);
        EXPECT_EQ(m_seen.back().outcome, row.outcome);
        EXPECT_EQ(m_seen.back().code, row.code);
        // Recorded until the next message.
        Tick(2);
        EXPECT_EQ(view->GetLastOutcome(), row.outcome);
    }
}

// The message of a link error: the driver's words, the system's cause only after a failed system
// call, and the program's own form for a code without words.
TEST(LinkErrorMessage, TheDriversWordsAndACauseForAFailedSystemCall) {
    struct Row {
        int code;
        int systemError;
        std::string message;
    };
    const Row rows[] = {
        {V24_ERR_API, EIO, std::string(texts::kV24ApiError) + " (Input/output error)"},
        {V24_ERR_API, 0, std::string(texts::kV24ApiError)},  // no cause known
        {V24_ERR_HANDLE, ENOTTY, std::string(texts::kV24WrongHandle)},
        {V24_ERR_CLOSED, EIO, std::string(texts::kV24Closed)},
        {V24_ERR_VALUE, 0, std::string(texts::kV24BadTimeout)},
        {V24_ERR_WRITE, EIO, "V24 Error -9"},  // the device took nothing
    };
    for (const Row& r : rows)
        EXPECT_EQ(CNOVIKView::LinkErrorMessage(r.code, r.systemError), r.message) << r.code;
}

TEST_F(OutcomeTest, AnUpdateNotConfirmedIsDeclined) {
    for (const unsigned command : {res::ID_FIRMWARE_UPDATE, res::ID_DATA_UPDATE}) {
        SCOPED_TRACE(command);
        Rebuild();
        IdleWithLargeModel();
        EXPECT_EQ(view->GetLastOutcome(), Outcome::kNone);
        host.QueueAnswer(fw::IDCANCEL);
        ASSERT_TRUE(view->OnCommand(command));
        EXPECT_EQ(view->GetLastOutcome(), Outcome::kDeclined);
        EXPECT_EQ(view->GetLastLinkCode(), 0);
        EXPECT_TRUE(m_seen.empty());  // the question alone
    }
}

}  // namespace
}  // namespace viewtest
