// The view's receptions: a request and what the device sends back. Its timeline
// (ticks::request): the link opens at the request's first tick, after the rest of an abandoned
// reception has been waited out; its query goes out and the reception begins at tick 10. The
// reception reads a line every tick and redraws the counter and the bar every eleventh line
// (ticks::receiving), until the device ends it or the receive time-out does.
#include "Backups.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "Procedures.h"
#include "ViewParts.h"
#include "v24.h"

using namespace view_parts;

namespace {

constexpr const char* kWaitingText = "Waiting for ZUN Data !";
constexpr const char* kCapturedText =
    "ZUN-Data are captured in working storage! \nNow you can save this data to disc \nor you can "
    "save this data to ZUN !";
constexpr const char* kTimeoutText =
    "TimeOut !!! \n ZUN-Data are captured in working storage! \nNow you can save this data to disc "
    "\nor you can save this data to ZUN !";
constexpr const char* kStorageFullText =
    "Working storage full ! \nThe ZUN-Data do not fit and are discarded !";
constexpr const char* kNoEndMarkerNote =
    "No END________ line: these data cannot be sent back to ZUN !";

}  // namespace

// ---- Receive procedures ----

bool CNOVIKView::OnStateRequest() {
    CNOVIKDoc& doc = *m_pDoc;
    const int state = doc.GetState();
    const Procedures::Request* req = Procedures::RequestOfState(state);
    if (!req) return true;

    if (AdvanceTick() == 0) {
        DrawDeviceLabel();
        DrawStatusLine(kWaitingText);
        doc.StartLink();
        // Data the device sends of its own accord may come at any time: no time-out.
        if (state == ST_WAIT_DATA) doc.DisarmTimeout();
        StartQuietWait(ticks::kTransferQuietLimit);
        m_strStatusBarNote.clear();
    }
    if (doc.IsReceptionUnfinished()) {
        // A reception was abandoned (File New, a load, a full buffer) and the device may still
        // be sending its rest: the request would be ignored and that rest taken for the answer.
        // It goes out once the line has been quiet long enough.
        const bool told = m_bToldStillSending;
        const Quiet quiet = WaitForQuietLine();
        if (quiet == Quiet::kWaiting) {
            if (m_nTick == ticks::request::kQuery) m_nTick = ticks::request::kQuery - 1;
            return true;
        }
        doc.ForgetReception();
        if (quiet == Quiet::kNeverQuiet) {
            EndSearchEmpty(kNeverQuietNote);
            return true;
        }
        if (told) {
            DrawDeviceLabel();
            DrawStatusLine(kWaitingText);
        }
    }
    if (m_nTick == ticks::request::kQuery) {
        if (req->query) doc.SendCommand(req->query);
        doc.BeginReception();
        m_nRequest = state;
        doc.SetState(ST_RECEIVING);
        m_nExpectedCount = m_nModel == MODEL_SMALL ? req->smallScale : req->largeScale;
        m_nTick = 0;
    }
    return true;
}

bool CNOVIKView::OnStateReceiving() {
    if (AdvanceTick() == 0) {
        DrawStatusLine("Receiving data from ZUN !");
        s_nPace = 0;
        DisableAllCommands();
    }
    if (m_nTick > 1) m_nTick = 1;

    const int r = m_pDoc->ReceiveLines();
    // Data the reception ended with go to the backup folder before their message is shown.
    if (r == 1 && m_pBackups) m_pBackups->OnLineReceived(*m_pDoc, m_nModel, m_nRequest);
    if (r == 1) {
        m_nLineCount += 1;
        const int old = s_nPace;
        s_nPace = old + 1;
        if (old == ticks::receiving::kRedrawEvery - 1) {
            // Every eleventh line: the counter and the bar.
            s_nPace = 0;
            DrawLineCounter();
            DrawProgress(m_nLineCount);
        }
    }
    if (r >= 0) return true;

    // A reception that failed: tell why, then ST_RESET discards what came.
    if (r == CNOVIKDoc::kBufferFull) {
        Tell(Outcome::kStorageFull, kStorageFullText);
    } else if (const char* text = V24ErrorText(r)) {
        Tell(Outcome::kLinkError, text, r);
    }
    m_pDoc->SetState(ST_RESET);
    m_nTick = 0;
    return false;
}

void CNOVIKView::ShowCapturedData(const char* message) {
    Tell(message);
    // Data without an end marker are kept as they came; the user learns that a file saved
    // from them cannot be sent back as it stands.
    m_strStatusBarNote = m_pDoc->HasEndMarker() ? "" : kNoEndMarkerNote;
    ShowDataHeld();
}

void CNOVIKView::ShowDataHeld() {
    m_strWaitNote.clear();
    DrawDeviceLabel();
    DrawFileTitle();
    EnablePutDataOnly();
    m_pDoc->SetState(ST_IDLE);
}

bool CNOVIKView::OnStateReceived() {
    Record(Outcome::kCaptured);
    ShowCapturedData(kCapturedText);
    return true;
}

bool CNOVIKView::OnStateReceivedTimeout() {
    Record(Outcome::kTimedOut);
    ShowCapturedData(kTimeoutText);
    return true;
}
