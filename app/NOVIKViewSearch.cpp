// The view's device search and its waits. Its timeline, one cycle (ticks::search): the port opens
// at tick 100; "FX" goes out at 150, its answer is read at 200, where "R" goes out unless a ZUN-9
// answered; the answer to "R" is read at 400, and a new cycle begins. A device that sends of its
// own accord is waited out until its line has been quiet for 200 ticks (ticks::kQuiet), for at
// most 400 (ticks::kSearchQuietLimit) in the search and 18000 (ticks::kTransferQuietLimit) before
// a procedure that writes. While a device that went away is waited for, the port is looked at
// every 100 ticks (ticks::kGoneCheck).
#include <cstdio>
#include <cstring>

#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "Procedures.h"
#include "ViewParts.h"

using namespace view_parts;

namespace {

// Lines one poll for an answer looks at, of those already there; more behind them are a
// transfer, not an answer.
constexpr int kAnswerLines = 8;

constexpr const char* kStillSendingText = "ZUN is still sending, please wait !";
constexpr const char* kEchoNote = "the line echoes what is sent: a loopback plug, or a modem ?";
// The device has gone away (unplugged); %i is the port's number.
constexpr const char* kGoneFormat = "ZUN on COM%i is gone, please plug it in again !";

}  // namespace

// ---- A device that went away ----

void CNOVIKView::WaitForDevice() {
    CNOVIKDoc& doc = *m_pDoc;
    // Closed at once: a USB adapter keeps its ttyUSB number only while nobody holds the old one.
    doc.CloseLink();
    m_bSending = false;
    m_bSendDone = false;
    m_nModel = MODEL_NONE;
    m_nTick = 0;
    m_nGoneCheck = 0;
    m_bDeviceGone = true;
    m_bFoundAgain = false;
    DisableAllCommands();
    DrawDeviceLabel();
    char text[64];
    std::snprintf(text, sizeof text, kGoneFormat, doc.m_dlgInterface.m_nPortIndex + 1);
    m_strGoneNote = text;
    DrawStatusLine(text);
    doc.SetState(ST_SEARCH);
}

bool CNOVIKView::WaitForDeviceBack() {
    // Nothing is sent and nothing is opened until the port stands for the same device again;
    // then the search starts there from its first tick.
    if (++m_nGoneCheck < ticks::kGoneCheck) return true;
    m_nGoneCheck = 0;
    if (!m_pDoc->DeviceBack()) return true;
    m_bDeviceGone = false;
    m_bFoundAgain = true;
    DrawDeviceLabel();
    m_nTick = 0;
    return true;
}

// ---- A device that still sends ----

void CNOVIKView::StartQuietWait(int limit) {
    m_nQuietTicks = 0;
    m_nQuietWaited = 0;
    m_nQuietLimit = limit;
    m_nQuietLines = 0;
    m_bToldStillSending = false;
    m_strWaitNote.clear();
}

CNOVIKView::Quiet CNOVIKView::WaitForQuietLine() {
    const CNOVIKDoc::Arrivals seen = m_pDoc->DiscardArrivals();
    ++m_nQuietWaited;
    if (seen.bytes == 0) {
        if (m_bToldStillSending && m_nQuietWaited % ticks::kStillSendingNote == 0)
            NoteStillSending();
        if (++m_nQuietTicks < ticks::kQuiet) return Quiet::kWaiting;
        m_strWaitNote.clear();
        return Quiet::kQuiet;
    }
    m_nQuietTicks = 0;
    m_nQuietLines += seen.lines;
    if (m_nQuietWaited > m_nQuietLimit) {
        m_strWaitNote.clear();
        return Quiet::kNeverQuiet;
    }
    if (!m_bToldStillSending)
        TellStillSending();
    else if (m_nQuietWaited % ticks::kStillSendingNote == 0)
        NoteStillSending();
    return Quiet::kWaiting;
}

void CNOVIKView::TellStillSending() {
    // The status line may hold a longer text: the area is cleared first.
    DrawDeviceLabel();
    DrawStatusLine(kStillSendingText);
    m_bToldStillSending = true;
    NoteStillSending();
}

void CNOVIKView::NoteStillSending() {
    char text[96];
    std::snprintf(text, sizeof text, "ZUN has been sending for %d s, %d lines so far",
                  m_nQuietWaited / 100, m_nQuietLines);
    m_strWaitNote = text;
}

void CNOVIKView::EndSearchEmpty(const char* why) {
    m_szNoAnswerWhy = why;
    m_nTick = 0;
    m_pDoc->SetState(ST_NO_DATA);
}

// A procedure that writes to the device starts only once the rest of an abandoned reception is
// over: its first command would be lost in a dump the device still sends, and the lines after it
// taken for nothing, while the procedure reported them stored. The procedure's own ticks begin
// after the wait.
bool CNOVIKView::QuietBeforeWriting() {
    CNOVIKDoc& doc = *m_pDoc;
    if (!doc.IsReceptionUnfinished() || doc.m_bLinkOpen != 1) {
        m_bWritingWaitsQuiet = false;
        return true;
    }
    if (!m_bWritingWaitsQuiet) {
        m_bWritingWaitsQuiet = true;
        StartQuietWait(ticks::kTransferQuietLimit);
    }
    const Quiet quiet = WaitForQuietLine();
    if (quiet == Quiet::kWaiting) return false;
    m_bWritingWaitsQuiet = false;
    doc.ForgetReception();
    if (quiet == Quiet::kQuiet) return true;
    // Nothing is written into a line that never goes quiet. Data PUT DATA was to send stay,
    // to be shown again once the device is found.
    m_bFoundAgain = doc.GetState() == ST_SEND_DATA;
    EndSearchEmpty(kNeverQuietNote);
    return false;
}

// ---- Device identification ----

// The search's timeline, in ticks of one cycle: the port opens at 100; "FX" goes out at 150 and
// its answer is read at 200, where "R" goes out unless a ZUN-9 answered; the answer to "R" is read
// at 400, after which a new cycle begins.
bool CNOVIKView::OnStateSearch() {
    namespace search = ticks::search;
    CNOVIKDoc& doc = *m_pDoc;
    if (m_bDeviceGone) return WaitForDeviceBack();
    // Every entry into the search starts with the counter at 0; only a wait below holds it.
    if (m_nTick == 0) m_bSearchWaitsQuiet = false;
    if (m_bSearchWaitsQuiet) {
        // The device sends a transfer nobody asked for in this cycle and ignores the queries
        // meanwhile: once its line is quiet, a new cycle asks again.
        const Quiet quiet = WaitForQuietLine();
        if (quiet == Quiet::kWaiting) return true;
        m_bSearchWaitsQuiet = false;
        if (quiet == Quiet::kNeverQuiet) {
            EndSearchEmpty(kNeverQuietNote);
            return true;
        }
        doc.ForgetReception();
        DrawDeviceLabel();
        m_nTick = 0;  // a new cycle
        return true;
    }
    // A device that has gone away is no silent device: it is waited for, not asked again.
    const bool askingNow =
        m_nTick == 0 || m_nTick == search::kReadSmall - 1 || m_nTick == search::kReadLarge - 1;
    if (askingNow && doc.LinkGone()) {
        WaitForDevice();
        return true;
    }
    if (AdvanceTick() == 0) DisableAllCommands();
    if (m_nTick == search::kOpenPort) {
        // A port that could not be opened is tried again on every cycle: it may have been
        // plugged in, or given free by the program that held it, meanwhile.
        if (doc.m_bLinkOpen == 1 && doc.m_hPort < 0) doc.CloseLink();
        doc.StartLink();
    }
    if (m_nTick == search::kAskSmall) {
        // Whole lines that came before anything was asked are no answer: the device sends of
        // its own accord (the rest of a dump a stopped run left going, say).
        m_bSentUnasked = doc.DiscardArrivals().lines > 0;
        DrawDeviceLabel();
        DrawStatusLine("searching ZUN-9");
        doc.SendQuery("FX");
    }
    if (m_nTick == search::kReadSmall) SearchSmallModel();
    if (m_nTick == search::kReadLarge) SearchLargeModel();
    return true;
}

void CNOVIKView::SearchSmallModel() {
    CNOVIKDoc& doc = *m_pDoc;
    // The small model answers "FX" with a line beginning with "Q". Whatever else comes is a
    // large model's answer to a query it does not know, or no answer: "R" goes out, unless the
    // device was sending before it was asked.
    const Answer answer = PollAnswer("Q");
    m_nModel = MODEL_NONE;
    if (answer == Answer::kFound) {
        DrawDeviceLabel();
        m_nModel = MODEL_SMALL;
        DrawStatusLine("ZUN-9 identified !!");
        m_strSearchNote.clear();
        doc.SetState(ST_READY);
    } else if (m_bSentUnasked && answer != Answer::kNone) {
        StartSearchQuietWait();
    } else {
        // What was read of an answer to "FX" may not be all of it (a line end, the first lines,
        // nothing yet): "R" sent into the rest would be ignored.
        doc.DiscardAnswerRest();
        doc.PurgeLink();
        DrawDeviceLabel();
        DrawStatusLine("searching ZUN-48");
        doc.SendQuery("R");
    }
}

void CNOVIKView::SearchLargeModel() {
    // The large model answers "R" with a line beginning with "ZUN-48".
    const Answer answer = PollAnswer("ZUN-48");
    if (answer == Answer::kFound) {
        DrawDeviceLabel();
        m_nModel = MODEL_LARGE;
        DrawStatusLine("ZUN-48 identified !!");
        m_strSearchNote.clear();
        m_pDoc->SetState(ST_READY);
    } else if (answer == Answer::kStream) {
        StartSearchQuietWait();
    } else {
        m_pDoc->PurgeLink();
        m_nTick = 0;
    }
}

void CNOVIKView::StartSearchQuietWait() {
    // The device is known to send: whatever writes to it next, also after File New ends this
    // wait, waits for a quiet line first.
    m_pDoc->BeginReception();
    StartQuietWait(ticks::kSearchQuietLimit);
    m_bSearchWaitsQuiet = true;
    TellStillSending();
    WaitForQuietLine();
}

CNOVIKView::Answer CNOVIKView::PollAnswer(const char* prefix) {
    CNOVIKDoc& doc = *m_pDoc;
    const std::size_t length = std::strlen(prefix);
    doc.AnswerRead();    // read now, or given up with the time-out
    bool lines = false;  // lines that are no echo of the query
    // The first read waits for the answer as the port's time-out allows; the lines behind it
    // are looked at only while they are already there (a query's echo, the rest of a longer
    // answer to the other model's query), so that the answer is found behind them.
    for (int read = 0; read < kAnswerLines; ++read) {
        const int n = doc.ReceiveAnswer();
        // A driver error counts as a missing answer, and not towards the receive time-out.
        if (n < 0) return Answer::kNone;
        if (n > 0 && doc.AnswerEchoes()) {
            m_bEchoSeen = true;
        } else if (n > 0) {
            lines = true;
            m_bEchoSeen = false;
            if (std::strncmp(doc.m_szLastLine, prefix, length) == 0) {
                doc.CountAnswerPoll(true);
                return Answer::kFound;
            }
        }
        if (!doc.AnswerWaiting()) {
            doc.CountAnswerPoll(lines);
            return lines ? Answer::kOther : Answer::kNone;
        }
    }
    doc.CountAnswerPoll(true);
    return Answer::kStream;
}

bool CNOVIKView::OnStateReady() {
    if (m_nModel == MODEL_NONE) {
        // Data loaded before a device was found, then lost to a load that failed: with no model
        // known there is nothing to offer but the search, which goes on.
        DisableAllCommands();
        DrawDeviceLabel();
        m_nTick = 0;
        m_pDoc->SetState(ST_SEARCH);
        return true;
    }
    const bool foundAgain = m_bFoundAgain;
    m_bFoundAgain = false;
    if (foundAgain && m_pDoc->m_nLength > 0) {
        // The device is back where it was before it went away: its data are there to send, as
        // they were, and a new request still needs File New first.
        ShowDataHeld();
        return true;
    }
    DrawDeviceLabel();
    EnableIdleCommands();
    m_pDoc->SetState(ST_IDLE);
    return true;
}

bool CNOVIKView::OnStateNoData() {
    // The status bar says why, where the reason is known; a silent device needs no words.
    m_strSearchNote = m_bEchoSeen ? kEchoNote : m_szNoAnswerWhy ? m_szNoAnswerWhy : "";
    m_szNoAnswerWhy = nullptr;
    Tell(Outcome::kNoDevice, "!!! NO TUNING SET FOUND !!!");
    DrawDeviceLabel();
    m_nTick = 0;
    m_pDoc->SetState(ST_SEARCH);
    return true;
}
