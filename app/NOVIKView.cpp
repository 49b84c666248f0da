// The transfer control. Every duration is counted in ticks of the 10 ms timer; no clock is read.
// A tick does a small, bounded piece of the current state's work; the state code lives in the
// document, so that its receiver and file loader can end a procedure and the commands can start
// one by setting it. The procedures' rows and timelines are in Procedures.h; their ticks in
// NOVIKViewSearch.cpp, NOVIKViewReceive.cpp and NOVIKViewSend.cpp, the drawing in
// NOVIKViewDraw.cpp. Here: the tick itself, the commands that start the procedures and the rules
// that enable them.
#include "NOVIKView.h"

#include <string>

#include "Backups.h"
#include "NOVIKDoc.h"
#include "Procedures.h"
#include "ViewParts.h"
#include "resource.h"

using namespace view_parts;

namespace {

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

void CNOVIKView::SearchAnew() {
    s_nLastPort = -1;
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
    bool drains = false;
    switch (doc.GetState()) {
        case ST_RECEIVING:
            reads = true;
            break;
        case ST_SEARCH:
            // The search reads at ticks 200 and 400 of a cycle, the counter being one below.
            // Before "R" it also waits out the rest of an answer to "FX" (DiscardAnswerRest):
            // here, where waiting does not block, so that the tick then takes it at once.
            reads = !m_bDeviceGone && !m_bSearchWaitsQuiet &&
                    (m_nTick == ticks::search::kReadSmall - 1 ||
                     m_nTick == ticks::search::kReadLarge - 1);
            drains = reads && m_nTick == ticks::search::kReadSmall - 1;
            break;
        default:
            break;
    }
    if (!reads) return true;
    return m_pDoc->LineDue() && (!drains || m_pDoc->AnswerQuiet());
}

fw::View::TimerWait CNOVIKView::TimerWaitFor(unsigned /*id*/) {
    return m_pDoc->LineWait();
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
