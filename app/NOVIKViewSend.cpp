// The view's sendings and updates, and the line-sending block that all of them share: one line
// every fifth tick (ticks::sending), each once everything before it has left the program.
// Timelines: PUT DATA (ticks::send_data) sends "DE" at tick 100 and the lines from 200; the
// ZUN-9's firmware reset (ticks::small_reset) sends "DU" at its first tick and is ready after
// 300; the ZUN-48's firmware update (ticks::firmware) loads the image at 10, sends "DU" at 100,
// the image's first line at 500 and the rest from 1200, then waits 7000 ticks for the device's
// start-up (ticks::wait_init); the data update (ticks::data_update) opens the link at 20, sends
// "DE" at 50 and the lines from 100. A device that takes none of the output for 6000 ticks
// (ticks::kOutputStall) stops the procedure.
#include <string>

#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "Procedures.h"
#include "ViewParts.h"
#include "v24.h"

using namespace view_parts;

namespace {

constexpr const char* kTransmittingText = "transmitting data to ZUN !                      ";
constexpr const char* kStoppedTakingText = "ZUN does not take any more data !";

}  // namespace

// ---- Send and update procedures ----

std::string CNOVIKView::LinkErrorMessage(int code, int systemError) {
    const char* words = V24ErrorText(code);
    if (words == nullptr) return "V24 Error " + std::to_string(code);
    std::string message = words;
    // Only a refused system call has a cause worth naming; the other codes say it all.
    if (code == V24_ERR_API)
        if (const char* cause = V24SystemErrorText(systemError))
            message = message + " (" + cause + ")";
    return message;
}

bool CNOVIKView::LinkFailed() {
    const int code = m_pDoc->GetLinkError();
    if (code >= 0) return false;
    // The device did not get what was sent: say so rather than report success, and reset.
    Tell(Outcome::kLinkError, LinkErrorMessage(code, m_pDoc->GetLinkSystemError()).c_str(), code);
    // The reset would empty the buffer: data on their way to a device that was unplugged stay,
    // to be sent again once it is back. The updates' buffer holds their files, not the user's.
    if (m_pDoc->GetState() == ST_SEND_DATA) {
        if (m_pDoc->LinkGone())
            WaitForDevice();
        else
            KeepUnsentData();
        return true;
    }
    m_pDoc->SetState(ST_RESET);
    m_nTick = 0;
    return true;
}

void CNOVIKView::KeepUnsentData() {
    // The data PUT DATA could not deliver may be the only copy of a tuning set: they stay in
    // working storage, shown as after a capture, to be saved or sent again. What the device did
    // not take is discarded, so that nothing of it goes out later into another procedure.
    m_bSending = false;
    m_bSendDone = false;
    m_nTick = 0;
    m_pDoc->PurgeLink();
    ShowDataHeld();
}

CNOVIKView::Output CNOVIKView::WaitForOutput() {
    CNOVIKDoc& doc = *m_pDoc;
    if (doc.OutputDrained()) return Output::kGone;
    if (doc.GetOutputStall() < ticks::kOutputStall) return Output::kWaiting;
    // The device stopped taking data: what it holds would never be sent whole.
    Tell(Outcome::kStoppedTaking, kStoppedTakingText);
    if (doc.GetState() == ST_SEND_DATA) {
        KeepUnsentData();
        return Output::kStopped;
    }
    doc.SetState(ST_RESET);
    m_nTick = 0;
    return Output::kStopped;
}

CNOVIKView::Output CNOVIKView::WaitForDelivery() {
    const Output output = WaitForOutput();
    if (output != Output::kGone || !m_pDoc->LinkGone()) return output;
    m_pDoc->NoteOutputLost();
    LinkFailed();
    return Output::kStopped;
}

bool CNOVIKView::RunSendingBlock() {
    if (!m_bSending) return true;
    CNOVIKDoc& doc = *m_pDoc;
    if (m_bWasSending != m_bSending) {
        // Sending was switched on since the previous tick.
        m_nExpectedCount = doc.GetLineCount() - 8;
        if (m_nExpectedCount < 8) m_nExpectedCount = 8;
        m_nLineCount = 0;
        s_nPace = 0;
        DrawStatusLine(kTransmittingText);
        DisableAllCommands();
    }
    const int old = s_nPace;
    s_nPace = old + 1;
    if (old == ticks::sending::kLineEvery - 1) {
        // A line goes out only when everything before it has left the program: while the
        // device holds output back, the pace stays here and looks again every tick. So the
        // call that finds the buffer exhausted also means that all of it has gone.
        switch (WaitForOutput()) {
            case Output::kStopped:
                return false;
            case Output::kWaiting:
                s_nPace = old;
                return true;
            case Output::kGone:
                break;
        }
        // One line every fifth tick; the call that finds the buffer exhausted counts too.
        if (!doc.SendNextLine()) m_bSendDone = true;
        if (LinkFailed()) return false;
        m_nLineCount += 1;
        s_nPace = 0;
        DrawLineCounter();
        DrawProgress(m_nLineCount);
    }
    return true;
}

bool CNOVIKView::OnStateSendData() {
    CNOVIKDoc& doc = *m_pDoc;
    if (AdvanceTick() == 0) {
        doc.StartLink();
        // Captured data end at their marker line: the empty line that closes them is owed.
        doc.BeginDataSending();
    }
    if (m_nTick == ticks::send_data::kCommand) {
        DrawDeviceLabel();
        doc.SendCommand("DE");
        if (LinkFailed()) return false;
    }
    if (m_nTick == ticks::send_data::kLines) m_bSending = true;
    if (m_nTick > ticks::send_data::kHold) m_nTick = ticks::send_data::kHold;
    if (m_bSendDone) {
        const Output output = WaitForDelivery();
        if (output == Output::kWaiting) return true;
        if (output == Output::kStopped) return false;
        m_nTick = 0;
        m_bSending = false;
        Tell(Outcome::kDone, "Data are stored to ZUN !");
        m_bSendDone = false;
        DrawDeviceLabel();
        // The data stay in the buffer; only the position goes back to the start.
        doc.Rewind();
        doc.SetState(ST_IDLE);
    }
    return true;
}

bool CNOVIKView::OnStateSmallReset() {
    if (AdvanceTick() == 0) {
        // Like every other procedure, the reset leaves nothing to start but File New.
        DisableAllCommands();
        DrawDeviceLabel();
        DrawStatusLine("ZUN-9 firmware reset >DU< !");
        // The link is the one the identification left open, not started afresh: an error an
        // earlier procedure recorded on it is none of this reset's.
        m_pDoc->ClearLinkError();
        m_pDoc->SendCommand("DU");
        if (LinkFailed()) return false;
        m_nExpectedCount = ticks::small_reset::kReady;
    }
    DrawProgress(m_nTick);
    if (m_nTick > ticks::small_reset::kReady) {
        // Ready only once the command has left the program.
        const Output output = WaitForOutput();
        if (output == Output::kStopped) return false;
        if (output == Output::kWaiting) return true;
        Tell(Outcome::kDone, "ZUN-9 Firmware Reset Ready");
        DrawDeviceLabel();
        m_nTick = 0;
        m_pDoc->SetState(ST_RESET);
    }
    return true;
}

bool CNOVIKView::OnStateFirmwareUpdate() {
    CNOVIKDoc& doc = *m_pDoc;
    if (AdvanceTick() == 0) {
        // Both files are checked before the device is touched: update data found missing only
        // after the new firmware went out would leave the device without its data.
        const char* name = nullptr;
        int line = 0;
        const auto why = CNOVIKDoc::CheckUpdateFiles(true, &name, &line);
        if (why != CNOVIKDoc::UpdateFileError::None) {
            Tell(Outcome::kRefusedFile, CNOVIKDoc::UpdateFileMessage(name, why, line).c_str());
            doc.SetState(ST_RESET);
            m_nTick = 0;
            return false;
        }
        m_nExpectedCount = ticks::firmware::kLines;
        doc.StartLink();
        DisableAllCommands();
    }
    if (m_nTick == ticks::firmware::kLoadImage) {
        m_bSendDone = false;
        if (!doc.LoadFirmwareImage()) {
            Tell(Outcome::kRefusedFile,
                 CNOVIKDoc::UpdateFileMessage(CNOVIKDoc::kFirmwareFile, doc.GetUpdateFileError(),
                                              doc.GetUpdateFileLine())
                     .c_str());
            doc.SetState(ST_RESET);
            m_nTick = 0;
            return false;
        }
    }
    if (m_nTick == ticks::firmware::kCommand) {
        DrawDeviceLabel();
        DrawStatusLine("Wait ZUN-48 ready ! >DU<");
        doc.SendCommand("DU");
        if (LinkFailed()) return false;
    }
    if (m_nTick == ticks::firmware::kFirstLine) {
        // The image's first line goes out alone, long before the rest.
        doc.SendNextLine();
        if (LinkFailed()) return false;
    }
    if (!m_bSending) DrawProgress(m_nTick);
    if (m_nTick == ticks::firmware::kLines) {
        m_bSending = true;
        DrawDeviceLabel();
        DrawCaution();
    }
    if (m_bSending && m_bSendDone) {
        m_bSending = false;
        m_nTick = 0;
        doc.OnNewDocument();
        m_bSendDone = false;
        doc.SetState(ST_WAIT_INIT);
        return false;
    }
    return true;
}

bool CNOVIKView::OnStateWaitInit() {
    if (AdvanceTick() == 0) {
        m_bSending = false;
        m_bSendDone = false;
        m_nExpectedCount = ticks::wait_init::kDone;
        DrawDeviceLabel();
        DrawStatusLine("Waiting ZUN-48 init !");
    }
    if (m_nTick == ticks::wait_init::kDone) {
        m_nTick = 0;
        m_pDoc->SetState(ST_DATA_UPDATE);
    }
    if (!m_bSending) DrawProgress(m_nTick);
    return true;
}

bool CNOVIKView::OnStateDataUpdate() {
    CNOVIKDoc& doc = *m_pDoc;
    if (AdvanceTick() == 0) {
        if (!doc.LoadUpdateData()) {
            Tell(Outcome::kRefusedFile,
                 CNOVIKDoc::UpdateFileMessage(CNOVIKDoc::kUpdateDataFile, doc.GetUpdateFileError(),
                                              doc.GetUpdateFileLine())
                     .c_str());
            doc.SetState(ST_RESET);
            m_nTick = 0;
            return false;
        }
        m_nExpectedCount = doc.GetLineCount() - 8;
    }
    if (m_nTick == ticks::data_update::kOpenLink) {
        m_bSending = false;
        m_bSendDone = false;
        DisableAllCommands();
        doc.StartLink();
    }
    if (m_nTick == ticks::data_update::kCommand) {
        DrawDeviceLabel();
        DrawStatusLine(" >DE< !");
        doc.SendCommand("DE");
        if (LinkFailed()) return false;
    }
    if (m_nTick == ticks::data_update::kLines) {
        m_bSendDone = false;
        m_bSending = true;
        DrawDeviceLabel();
        DrawStatusLine("transmitting ZUN48ALL.TXT");
    }
    if (!m_bSending) DrawProgress(m_nTick);
    if (m_bSending && m_bSendDone) {
        const Output output = WaitForDelivery();
        if (output == Output::kWaiting) return true;
        if (output == Output::kStopped) return false;
        m_nTick = 0;
        m_bSending = false;
        Tell(Outcome::kDone, "ZUN-48 Data-Update Ready !");
        doc.SetState(ST_RESET);
        return false;
    }
    if (m_nTick > ticks::data_update::kHold) m_nTick = ticks::data_update::kHold;
    return true;
}
