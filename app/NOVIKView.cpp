// The transfer control. Every duration is counted in ticks of the 10 ms timer; no clock is read.
// A tick does a small, bounded piece of the current state's work; the state code lives in the
// document, so that its receiver and file loader can end a procedure and the commands can start
// one by setting it.
#include "NOVIKView.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "Backups.h"
#include "NOVIKDoc.h"
#include "Procedures.h"
#include "resource.h"
#include "v24.h"

namespace {

// Module-wide values of the view: the text the formatted status lines are built in, the pace
// counter shared by the receive redraw and the send pacing, and the port index of the last tick.
std::string s_strStatus;
int s_nPace = 0;
int s_nLastPort = 0;
bool s_bTicked = false;  // a tick has run since program start

// Lines one poll for an answer looks at, of those already there; more behind them are a
// transfer, not an answer.
constexpr int kAnswerLines = 8;

// Pixel layout and colours of the client area.
constexpr int kStatusX = 10, kStatusY = 3;
constexpr int kCaution1Y = 21, kCaution2Y = 39;
constexpr int kCounterY = 60;
constexpr int kLabelX = 350, kLabelY = 3;
constexpr fw::Rect kProgressFrame{108, 63, 452, 77};
constexpr int kTrackLeft = 110, kTrackTop = 65, kTrackRight = 450, kTrackBottom = 75;
constexpr int kBarFull = 340;
constexpr fw::Color kWhite = fw::Rgb(255, 255, 255);
constexpr fw::Color kFrameDark = fw::Rgb(20, 20, 20);
constexpr fw::Color kFrameLight = fw::Rgb(230, 230, 230);
constexpr fw::Color kBarBlue = fw::Rgb(0, 0, 255);

constexpr const char* kCapturedText =
    "ZUN-Data are captured in working storage! \nNow you can save this data to disc \nor you can "
    "save this data to ZUN !";
constexpr const char* kTimeoutText =
    "TimeOut !!! \n ZUN-Data are captured in working storage! \nNow you can save this data to disc "
    "\nor you can save this data to ZUN !";
constexpr const char* kStorageFullText =
    "Working storage full ! \nThe ZUN-Data do not fit and are discarded !";
// The status line of data in working storage: this, the document's title and ">".
constexpr const char* kFileTitlePrefix = "ZUN-FILE: <";
constexpr const char* kStillSendingText = "ZUN is still sending, please wait !";
// Why a search found nothing, for the status bar, beside "!!! NO TUNING SET FOUND !!!".
constexpr const char* kNeverQuietNote = "the line never went quiet";
constexpr const char* kEchoNote = "the line echoes what is sent: a loopback plug, or a modem ?";
constexpr const char* kNoEndMarkerNote =
    "No END________ line: these data cannot be sent back to ZUN !";
constexpr const char* kTransmittingText = "transmitting data to ZUN !                      ";
constexpr const char* kStoppedTakingText = "ZUN does not take any more data !";
// The device has gone away (unplugged); %i is the port's number.
constexpr const char* kGoneFormat = "ZUN on COM%i is gone, please plug it in again !";
constexpr const char* kCaution1 = CNOVIKView::kCautionLines[0];
constexpr const char* kCaution2 = CNOVIKView::kCautionLines[1];
constexpr const char* kLargeFirmwareQuestion =
    " ZUN-48-L FIRMWARE- AND DATA UPDATE\n CAUTION:\n ALL DATA WILL BE DESTROYED !!!\n (time "
    "approx. 30 minutes)";
constexpr const char* kSmallFirmwareQuestion =
    " ZUN-9 firmware reset\n CAUTION:\n ALL DATA WILL BE DESTROYED !!!";
constexpr const char* kDataUpdateQuestion =
    " ZUN-48-L DATA UPDATE\n CAUTION:\n ALL DATA WILL BE DESTROYED !!!\n (time approx. 15 "
    "minutes)";

}  // namespace

// The view's command table: the transfer commands, File New and the printing of the view.
static const fw::CommandMap<CNOVIKView> s_commandMap = {
    {res::ID_PUT_DATA, &CNOVIKView::OnPutData, &CNOVIKView::OnUpdatePutData},
    {res::ID_GET_DATA, &CNOVIKView::OnGetData, &CNOVIKView::OnUpdateGetData},
    {res::ID_FIRMWARE_UPDATE, &CNOVIKView::OnFirmwareUpdate, &CNOVIKView::OnUpdateFirmwareUpdate},
    {res::ID_TEMPERAMENTS, &CNOVIKView::OnTemperaments, &CNOVIKView::OnUpdateTemperaments},
    {res::ID_ADJUSTMENT, &CNOVIKView::OnAdjustment, &CNOVIKView::OnUpdateAdjustment},
    {res::ID_WAIT_FOR_DATA, &CNOVIKView::OnWaitForData, &CNOVIKView::OnUpdateWaitForData},
    {res::ID_INSTRUMENT, &CNOVIKView::OnInstrument, &CNOVIKView::OnUpdateInstrument},
    {res::ID_DATA_UPDATE, &CNOVIKView::OnDataUpdate, &CNOVIKView::OnUpdateDataUpdate},
    {res::ID_FILE_NEW, &CNOVIKView::OnFileNew, nullptr},
    {res::ID_FILE_PRINT, &CNOVIKView::OnFilePrint, nullptr},
    {res::ID_FILE_PRINT_DIRECT, &CNOVIKView::OnFilePrint, nullptr},
    {res::ID_FILE_PRINT_PREVIEW, &CNOVIKView::OnFilePrintPreview, nullptr},
};

CNOVIKView::CNOVIKView(CNOVIKDoc& doc, fw::Host& host) : fw::View(doc, host), m_pDoc(&doc) {
    // The formatted lines are at most "ZUN-FILE: <...>"; "Line: 399999" never reallocates.
    s_strStatus.reserve(64);
    DisableAllCommands();
}

CNOVIKView::~CNOVIKView() = default;

void CNOVIKView::ResetModuleStateForTest() {
    s_strStatus.clear();
    s_nPace = 0;
    s_nLastPort = 0;
    s_bTicked = false;
}

// ---- Framework overrides ----

void CNOVIKView::OnActivateView(bool activate, fw::View* activated, fw::View* deactivated) {
    if (activate)
        SetTimer(res::TICK_TIMER_ID, res::TICK_PERIOD_MS);
    else
        KillTimer(res::TICK_TIMER_ID);
    fw::View::OnActivateView(activate, activated, deactivated);
}

void CNOVIKView::OnDraw(fw::DrawContext& /*dc*/) {
    // Nothing is redrawn: the ticks draw what they show when they show it.
    (void)GetDocument();
}

bool CNOVIKView::OnCommand(unsigned id) {
    return s_commandMap.Run(*this, id);
}
bool CNOVIKView::OnUpdateCommand(unsigned id, fw::CmdUI& ui) {
    return s_commandMap.Update(*this, id, ui);
}
bool CNOVIKView::HandlesCommand(unsigned id) const {
    return s_commandMap.Names(id);
}

// ---- The tick ----

void CNOVIKView::OnTimer(unsigned id) {
    if (id != res::TICK_TIMER_ID) {
        fw::View::OnTimer(id);
        return;
    }
    // A message box of a tick runs a nested message loop that keeps delivering timer messages:
    // those ticks find the flag set and leave, so the machine pauses while the box is open.
    if (m_bBusy) return;
    m_bBusy = true;

    CNOVIKDoc& doc = *m_pDoc;
    const int port = doc.m_dlgInterface.m_nPortIndex;
    if (port != s_nLastPort) {
        // Another port: whatever ran is abandoned and the device is searched for anew there.
        doc.CloseLink();
        m_nTick = 0;
        m_nModel = MODEL_NONE;
        m_bSending = false;
        m_bSendDone = false;
        m_bDeviceGone = false;  // the device of another port is another device
        m_bFoundAgain = false;
        m_bEchoSeen = false;
        m_strSearchNote.clear();
        m_strWaitNote.clear();
        // A data file named on the command line has set the state that shows it as captured;
        // at start-up no port was in use before, and that state stays.
        const bool fileAtStart = !s_bTicked && doc.GetState() == ST_RECEIVED;
        if (!fileAtStart) doc.SetState(ST_SEARCH);
        s_bTicked = true;
        m_bBusy = false;
        s_nLastPort = port;
        return;
    }
    s_nLastPort = port;
    s_bTicked = true;

    // The state is read once: a state set during this tick is handled from the next tick on.
    const int state = doc.GetState();
    const Procedures::State* row = Procedures::StateRow(state);
    // The wait for a device that went away belongs to the search; whatever ended the search
    // (File New, File Open) ended the wait. Once it is found again, its data come back with it.
    if (state != ST_SEARCH) m_bDeviceGone = false;
    if (state != ST_SEARCH && state != ST_NO_DATA && state != ST_READY) m_bFoundAgain = false;
    if (m_nTick == 0 && row && row->startsByWriting && !QuietBeforeWriting()) {
        m_bBusy = false;
        return;
    }
    if (row && !(this->*row->handler)()) {
        m_bBusy = false;
        return;
    }
    // The sending block belongs to the procedure that switched it on. Once the state has moved
    // on to another procedure of the table, whatever set it, the block stops with it: left
    // running, it would go on sending whatever the buffer holds then, and its end would be
    // taken for the next one's. A code outside the table is no procedure and changes nothing.
    const Procedures::State* now = Procedures::StateRow(doc.GetState());
    if (m_bSending && now && !now->ownsSending) {
        m_bSending = false;
        m_bSendDone = false;
    }
    if (!RunSendingBlock()) {
        m_bBusy = false;
        return;
    }
    m_bWasSending = m_bSending;
    m_bBusy = false;
}

bool CNOVIKView::TimerReady(unsigned id) {
    if (id != res::TICK_TIMER_ID || m_bBusy) return true;
    const CNOVIKDoc& doc = *m_pDoc;
    if (doc.m_dlgInterface.m_nPortIndex != s_nLastPort) return true;
    bool reads = false;
    switch (doc.GetState()) {
        case ST_RECEIVING:
            reads = true;
            break;
        case ST_SEARCH:
            // The search reads at ticks 200 and 400 of a cycle, the counter being one below.
            reads = !m_bDeviceGone && !m_bSearchWaitsQuiet &&
                    (m_nTick == ticks::search::kReadSmall - 1 ||
                     m_nTick == ticks::search::kReadLarge - 1);
            break;
        default:
            break;
    }
    return !reads || m_pDoc->LineDue();
}

// ---- Generic states ----

bool CNOVIKView::OnStateReset() {
    DrawDeviceLabel();
    m_bSendDone = false;
    m_bSending = false;
    m_nTick = 0;
    m_pDoc->OnNewDocument();
    m_pDoc->ResetTransfer();
    m_pDoc->PurgeLink();
    m_strStatusBarNote.clear();
    m_strSearchNote.clear();
    m_strWaitNote.clear();
    // A reset without an identified device assumes the large model.
    if (m_nModel == MODEL_NONE) m_nModel = MODEL_LARGE;
    EnableIdleCommands();
    m_pDoc->SetState(ST_IDLE);
    return true;
}

bool CNOVIKView::OnStateIdle() {
    m_nTick = 0;
    // An adapter pulled out while nothing runs is found at the next look.
    if (++m_nGoneCheck >= ticks::kGoneCheck) {
        m_nGoneCheck = 0;
        if (m_pDoc->LinkGone()) WaitForDevice();
    }
    return true;
}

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

// ---- Receive procedures ----

bool CNOVIKView::OnStateRequest() {
    CNOVIKDoc& doc = *m_pDoc;
    const int state = doc.GetState();
    const Procedures::Request* req = Procedures::RequestOfState(state);
    if (!req) return true;

    if (AdvanceTick() == 0) {
        DrawDeviceLabel();
        DrawStatusLine("Waiting for ZUN Data !");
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
            DrawStatusLine("Waiting for ZUN Data !");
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

void CNOVIKView::DrawFileTitle() {
    s_strStatus = kFileTitlePrefix;
    s_strStatus += m_pDoc->GetTitle();
    s_strStatus += '>';
    DrawText(kStatusX, kStatusY, s_strStatus);
    m_strStatusLine = s_strStatus;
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
        DrawText(kStatusX, kCaution1Y, kCaution1);
        DrawText(kStatusX, kCaution2Y, kCaution2);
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

// ---- Enable flags ----

void CNOVIKView::DisableAllCommands() {
    m_bEnableDataUpdate = 0;
    m_bEnableRequests = 0;
    m_bEnablePutData = 0;
    m_bEnableWait = 0;
    m_bEnableFirmwareUpdate = 0;
    m_bEnableInstrument = 0;
}

void CNOVIKView::EnableIdleCommands() {
    m_bEnableRequests = 1;
    m_bEnablePutData = 0;
    m_bEnableDataUpdate = 1;
    if (m_nModel == MODEL_LARGE) {
        m_bEnableWait = 1;
        m_bEnableFirmwareUpdate = 1;
        m_bEnableInstrument = 1;
    } else if (m_nModel == MODEL_SMALL) {
        m_bEnableWait = 0;
        m_bEnableFirmwareUpdate = 0;
        m_bEnableInstrument = 1;
    }
}

void CNOVIKView::EnablePutDataOnly() {
    DisableAllCommands();
    m_bEnablePutData = 1;
}

// ---- Command handlers ----

void CNOVIKView::OnPutData() {
    // With nothing to send there is nothing the device could store.
    if (m_pDoc->m_nLength < 1) return;
    // A line longer than the sender takes would reach the device cut up, and the sending would
    // still end in success: the data are refused before anything goes out.
    if (const int line = m_pDoc->FindLongLine(); line > 0) {
        Tell(Outcome::kRefusedFile, CNOVIKDoc::LongLineMessage(m_pDoc->GetTitle(), line).c_str());
        return;
    }
    m_nLineCount = 0;
    m_nTick = 0;
    m_pDoc->SetState(ST_SEND_DATA);
}

void CNOVIKView::StartRequest(int state) {
    m_nLineCount = 0;
    m_bEnableRequests = 0;
    m_bEnablePutData = 0;
    m_bEnableWait = 0;
    m_pDoc->SetState(state);
    m_nTick = 0;
}

void CNOVIKView::StartRequestDisablingAll(int state) {
    m_nLineCount = 0;
    DisableAllCommands();
    m_pDoc->SetState(state);
    m_nTick = 0;
}

void CNOVIKView::OnGetData() {
    StartRequest(ST_REQ_ALL_DATA);
}

void CNOVIKView::OnTemperaments() {
    StartRequest(ST_REQ_TEMPERAMENTS);
}

void CNOVIKView::OnWaitForData() {
    StartRequest(ST_WAIT_DATA);
}

void CNOVIKView::OnAdjustment() {
    StartRequestDisablingAll(ST_REQ_ADJUSTMENT);
}

void CNOVIKView::OnInstrument() {
    StartRequestDisablingAll(ST_REQ_INSTRUMENT);
}

void CNOVIKView::OnFirmwareUpdate() {
    const char* question = nullptr;
    if (m_nModel == MODEL_LARGE)
        question = kLargeFirmwareQuestion;
    else if (m_nModel == MODEL_SMALL)
        question = kSmallFirmwareQuestion;
    else
        return;
    const int asked = m_nModel;
    if (MessageBox(question, "", fw::MB_OKCANCEL) != fw::IDOK) {
        Record(Outcome::kDeclined);
        m_pDoc->SetState(ST_IDLE);
        return;
    }
    if (ModelChangedSince(asked)) return;
    // Only a confirmed update gives up the buffer; a cancelled one leaves it as it was.
    m_pDoc->OnNewDocument();
    m_nTick = 0;
    m_pDoc->SetState(m_nModel == MODEL_LARGE ? ST_FW_UPDATE : ST_SMALL_RESET);
}

void CNOVIKView::OnDataUpdate() {
    const int asked = m_nModel;
    if (MessageBox(kDataUpdateQuestion, "", fw::MB_OKCANCEL) != fw::IDOK) {
        Record(Outcome::kDeclined);
        m_pDoc->SetState(ST_IDLE);
        return;
    }
    if (ModelChangedSince(asked)) return;
    m_nTick = 0;
    if (m_nModel == MODEL_LARGE)
        m_pDoc->SetState(ST_DATA_UPDATE);
    else if (m_nModel == MODEL_SMALL)
        m_pDoc->SetState(ST_SMALL_RESET);
    else
        m_pDoc->SetState(ST_IDLE);
}

// The ticks go on while a question is open: when the device went away meanwhile (the search
// runs, or found another model), the answer was given for a device that is no longer there and
// starts nothing. The search, or whatever runs now, goes on.
bool CNOVIKView::ModelChangedSince(int asked) const {
    return m_nModel != asked;
}

std::string CNOVIKView::InterruptQuestion(const char* question) {
    std::string text;
    for (const char* line : kCautionLines) text += std::string(line) + "\n";
    return text + question;
}

void CNOVIKView::OnFileNew() {
    // Cut off, these procedures leave the device's tuning set defective: the user decides, under
    // the caution that the firmware update shows, and the procedure goes on meanwhile.
    if (MustNotBeInterrupted(m_pDoc->GetState()) &&
        MessageBox(InterruptQuestion(kNewQuestion), "", fw::MB_OKCANCEL) != fw::IDOK)
        return;
    StartAfresh();
}

void CNOVIKView::StartAfresh() {
    // No new document: the reset state empties this one and aborts whatever runs.
    m_pDoc->SetState(ST_RESET);
    DrawDeviceLabel();
}

void CNOVIKView::OnDocumentRenamed() {
    // Only the status line of data held in working storage names the document.
    if (m_shown.status.rfind(kFileTitlePrefix, 0) != 0) return;
    DrawDeviceLabel();
    DrawFileTitle();
}

void CNOVIKView::OnFilePrint() {
    GetHost().PrintView(*this, false);
}
void CNOVIKView::OnFilePrintPreview() {
    GetHost().PrintView(*this, true);
}

// ---- Update handlers ----

void CNOVIKView::OnUpdatePutData(fw::CmdUI& ui) {
    ui.Enable(m_bEnablePutData != 0);
}
void CNOVIKView::OnUpdateGetData(fw::CmdUI& ui) {
    ui.Enable(m_bEnableRequests != 0);
}
void CNOVIKView::OnUpdateFirmwareUpdate(fw::CmdUI& ui) {
    ui.Enable(m_bEnableFirmwareUpdate != 0);
}
void CNOVIKView::OnUpdateTemperaments(fw::CmdUI& ui) {
    ui.Enable(m_bEnableRequests != 0);
}
void CNOVIKView::OnUpdateAdjustment(fw::CmdUI& ui) {
    ui.Enable(m_bEnableRequests != 0);
}
void CNOVIKView::OnUpdateWaitForData(fw::CmdUI& ui) {
    ui.Enable(m_bEnableWait != 0);
}
void CNOVIKView::OnUpdateInstrument(fw::CmdUI& ui) {
    ui.Enable(m_bEnableInstrument != 0);
}
void CNOVIKView::OnUpdateDataUpdate(fw::CmdUI& ui) {
    ui.Enable(m_bEnableDataUpdate != 0);
}

// ---- Drawing ----

void CNOVIKView::Tell(const char* text) {
    MessageBox(text, nullptr, fw::MB_OK);
}

void CNOVIKView::Tell(Outcome outcome, const char* text, int linkCode) {
    Record(outcome, linkCode);
    Tell(text);
}

void CNOVIKView::Record(Outcome outcome, int linkCode) {
    m_outcome = outcome;
    m_nOutcomeCode = outcome == Outcome::kLinkError ? linkCode : 0;
}

void CNOVIKView::DrawText(int x, int y, const std::string& text) {
    GetClientDC().TextOut(x, y, text);
    // The record of what shows: the texts of the layout by their position.
    std::string* shown = x != kStatusX     ? nullptr
                         : y == kStatusY   ? &m_shown.status
                         : y == kCaution1Y ? &m_shown.caution[0]
                         : y == kCaution2Y ? &m_shown.caution[1]
                         : y == kCounterY  ? &m_shown.counter
                                           : nullptr;
    if (shown) *shown = text;
}

void CNOVIKView::DrawStatusLine(const char* text) {
    m_strStatusLine = text;
    DrawText(kStatusX, kStatusY, m_strStatusLine);
}

void CNOVIKView::DrawLineCounter() {
    char text[32];
    std::snprintf(text, sizeof text, "Line: %d", m_nLineCount);
    s_strStatus = text;
    DrawText(kStatusX, kCounterY, s_strStatus);
}

void CNOVIKView::DrawDeviceLabel() {
    fw::DrawContext& dc = GetClientDC();
    dc.FillSolidRect(dc.GetClientRect(), kWhite);
    // Cleared, keeping the texts' room for the next ones.
    for (std::string* text : {&m_shown.label, &m_shown.status, &m_shown.caution[0],
                              &m_shown.caution[1], &m_shown.counter})
        text->clear();
    m_shown.progress = -1.0;
    const int port = m_pDoc->m_dlgInterface.m_nPortIndex + 1;
    char label[32];
    if (m_nModel == MODEL_LARGE) {
        std::snprintf(label, sizeof label, "ZUN-48 on COM%i", port);
    } else if (m_nModel == MODEL_SMALL) {
        std::snprintf(label, sizeof label, " ZUN-9 on COM%i", port);
    } else {
        return;
    }
    dc.TextOut(kLabelX, kLabelY, label);
    m_shown.label = label;
}

void CNOVIKView::DrawProgress(int count) {
    if (m_nExpectedCount == 0) m_nExpectedCount = 1;
    int w = count * kBarFull / m_nExpectedCount;
    if (kTrackLeft + w > 447) w = kBarFull;
    // A negative scale (an update file of fewer than eight lines) would give a negative width
    // that reaches left over the line counter: the bar stays empty instead.
    if (w < 0) w = 0;
    fw::DrawContext& dc = GetClientDC();
    dc.Draw3dRect(kProgressFrame, kFrameDark, kFrameLight);
    dc.FillSolidRect({kTrackLeft, kTrackTop, kTrackRight, kTrackBottom}, kWhite);
    dc.FillSolidRect({kTrackLeft, kTrackTop, kTrackLeft + w, kTrackBottom}, kBarBlue);
    m_shown.progress = static_cast<double>(w) / kBarFull;
}
