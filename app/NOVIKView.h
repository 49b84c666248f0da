// The transfer control: the view's 10 ms tick that runs every exchange with the device as a state
// machine on the document's state code (device search, requests and reception, sending, firmware
// and data update), the commands that start the procedures, the rules that enable them, and the
// drawing of the device label, status texts and the progress bar on the client area.
#pragma once

#include <string>

#include "View.h"

class CBackups;
class CNOVIKDoc;

// Device model codes, held in CNOVIKView::m_nModel.
inline constexpr int MODEL_NONE = 0;   // no device identified
inline constexpr int MODEL_LARGE = 1;  // ZUN-48 identified (or assumed after a reset)
inline constexpr int MODEL_SMALL = 2;  // ZUN-9 identified

class CNOVIKView : public fw::View {
  public:
    CNOVIKView(CNOVIKDoc& doc, fw::Host& host);
    ~CNOVIKView() override;

    CNOVIKDoc* GetDocument() const { return m_pDoc; }

    // ---- Framework overrides ----
    // Activation starts timer 101 with a period of 10 ms; deactivation stops it.
    void OnActivateView(bool activate, fw::View* activated, fw::View* deactivated) override;
    // Timer 101 runs one tick of the state machine; other timers are left to the base.
    void OnTimer(unsigned id) override;
    // A tick that reads a line from the device (a poll of the search, each receiving tick) is
    // ready once the line, or the port's silence that ends the read, has come: the read then
    // does not wait. Every other tick is ready at once.
    bool TimerReady(unsigned id) override;
    // While a tick is not ready: the port to watch and the time its read's silence is due.
    TimerWait TimerWaitFor(unsigned id) override;
    // Draws nothing: every output is drawn by the ticks directly on the client area.
    void OnDraw(fw::DrawContext& dc) override;

    bool OnCommand(unsigned id) override;
    bool OnUpdateCommand(unsigned id, fw::CmdUI& ui) override;
    bool HandlesCommand(unsigned id) const override;

    // ---- Drawing ----
    // Fills the whole client area with white and draws the label of the identified device with
    // its port at (350, 3); with no model the area stays white.
    void DrawDeviceLabel();
    // Draws the progress frame, track and bar for count against m_nExpectedCount (0 counts as 1
    // and is kept as 1).
    void DrawProgress(int count);

    // ---- Enable flags ----
    void DisableAllCommands();
    // Requests and DATA UPDATE on, PUT DATA off; WAIT FOR DATA, FIRMWARE AND DATA UPDATE and
    // ACTUAL INSTURMENT by the model (left alone with no model).
    void EnableIdleCommands();
    void EnablePutDataOnly();

    // ---- Command handlers ----
    void OnPutData();
    void OnGetData();
    void OnFirmwareUpdate();
    void OnTemperaments();
    void OnAdjustment();
    void OnWaitForData();
    void OnInstrument();
    void OnDataUpdate();
    // File New: ST_RESET stops whatever runs and empties the buffer, and the area is cleared. A
    // procedure that must not be interrupted is stopped only when the user says so under its
    // caution (kNewQuestion); it goes on while the question is open, and Cancel leaves it running.
    void OnFileNew();
    // What File New does once nobody needs to be asked: for a caller that has asked already
    // (the window closing, a second interrupt of novik-cli).
    void StartAfresh();
    // The document has a new name (Save As): a status line that named the document names it
    // anew, as after a capture.
    void OnDocumentRenamed();
    void OnFilePrint();
    void OnFilePrintPreview();

    // ---- Update handlers ----
    void OnUpdatePutData(fw::CmdUI& ui);
    void OnUpdateGetData(fw::CmdUI& ui);
    void OnUpdateFirmwareUpdate(fw::CmdUI& ui);
    void OnUpdateTemperaments(fw::CmdUI& ui);
    void OnUpdateAdjustment(fw::CmdUI& ui);
    void OnUpdateWaitForData(fw::CmdUI& ui);
    void OnUpdateInstrument(fw::CmdUI& ui);
    void OnUpdateDataUpdate(fw::CmdUI& ui);

    // ---- For the hosts ----
    // The caution drawn while the firmware image goes out, at (10, 21) and (10, 39).
    static constexpr const char* kCautionLines[2] = {
        "!!! CAUTION !!!          TUNING-SET GOES DEFECTIVE",
        "                              IF YOU INTERRUPT THIS PROCEDURE"};
    // Asked under the caution lines before File New stops a procedure that must not be
    // interrupted.
    static constexpr const char* kNewQuestion = "Interrupt it and prepare for new data ?";
    // The caution lines, one a line, then the question: the text of the box that asks before a
    // procedure that must not be interrupted is stopped.
    static std::string InterruptQuestion(const char* question);
    // The device is searched anew on the port in use from the next tick on, as after a change
    // of port: whatever ran is abandoned (the search of all ports, which tries each port in turn
    // and may come back to the one it began on).
    static void SearchAnew();
    int GetModel() const { return m_nModel; }
    // Where receptions that end with data are backed up; none unless a host sets it.
    void SetBackups(CBackups* backups) { m_pBackups = backups; }
    CBackups* GetBackups() const { return m_pBackups; }
    // The text last drawn as the status line at (10, 3); empty before the first one. Clearing
    // the area (DrawDeviceLabel) does not forget it.
    const std::string& GetStatusText() const { return m_strStatusLine; }
    // The label last drawn at (350, 3) by DrawDeviceLabel; empty when the last call drew none.
    const std::string& GetDeviceLabel() const { return m_shown.label; }

    // What the client area shows at this moment, as data, for a host that presents it in its
    // own way (a terminal has no pixels). A text is empty until it is drawn and after
    // DrawDeviceLabel has cleared the area; texts keep their blanks as drawn.
    struct Shown {
        std::string label;       // the device label
        std::string status;      // the status line
        std::string caution[2];  // the caution lines of the firmware update
        std::string counter;     // the line counter, "Line: 21"
        double progress = -1.0;  // the bar's share of its track, 0 to 1; negative: no bar
    };
    const Shown& GetShown() const { return m_shown; }

    // What the message the view showed last means, for a host that acts on it: the texts are
    // for people. Recorded before the message box opens.
    enum class Outcome {
        kNone,           // no message yet
        kDone,           // data stored to the device, the ZUN-9 reset or the data update ready
        kCaptured,       // data captured, ended by the device
        kTimedOut,       // data captured, but the device fell silent before their end
        kNoDevice,       // no tuning set answered
        kLinkError,      // the driver refused the link: GetLastLinkCode() has its code
        kStorageFull,    // the data did not fit the working storage and were discarded
        kStoppedTaking,  // the device took no more of the output: the sending was stopped
        kRefusedFile,    // an update file is missing or cannot be used (its message says why),
                         // or data hold a line longer than the sender takes
        kDeclined,       // an update was not confirmed (no message of its own)
    };
    Outcome GetLastOutcome() const { return m_outcome; }
    // The driver's code behind kLinkError; 0 for the other outcomes.
    int GetLastLinkCode() const { return m_nOutcomeCode; }
    // The message for a link the driver refused with code: the driver's words for it, "V24 Error
    // <code>" for a code without words; a failed system call (V24_ERR_API) followed by the
    // system's words for systemError (errno), "V24 Error at API Function (Input/output error)".
    static std::string LinkErrorMessage(int code, int systemError);
    // What the status bar says: that the device is gone, while the view waits for it to be
    // plugged in again; else about the data captured last, e.g. that they hold no end marker;
    // empty when there is nothing to say.
    // While the view waits for a device that still sends, how long it has sent and how many
    // lines went by; after a search that found nothing for a reason worth naming, that reason
    // ("the line never went quiet", an echo), until a device is identified.
    const std::string& GetStatusBarNote() const {
        if (m_bDeviceGone) return m_strGoneNote;
        if (!m_strWaitNote.empty()) return m_strWaitNote;
        return m_strSearchNote.empty() ? m_strStatusBarNote : m_strSearchNote;
    }
    // Whether the view waits for the device that went away to be plugged in again.
    bool IsWaitingForDevice() const { return m_bDeviceGone; }
    int GetLineCount() const { return m_nLineCount; }
    int GetExpectedCount() const { return m_nExpectedCount; }
    // Whether the line-sending block is sending the buffer's lines.
    bool IsSending() const { return m_bSending; }
    // The enable flags that the transfer commands' update handlers read, one bit each: a host
    // that shows the commands' states needs to ask the handlers again only when this changes.
    unsigned GetEnableFlags() const {
        return unsigned{m_bEnableDataUpdate != 0} | unsigned{m_bEnableRequests != 0} << 1 |
               unsigned{m_bEnablePutData != 0} << 2 | unsigned{m_bEnableWait != 0} << 3 |
               unsigned{m_bEnableFirmwareUpdate != 0} << 4 |
               unsigned{m_bEnableInstrument != 0} << 5;
    }

    // The module-wide status text, pace counter and last port index start afresh (each test
    // builds a new view; the program has only one).
    static void ResetModuleStateForTest();

    // ---- Fields ----
    int m_bEnableDataUpdate = 0;      // DATA UPDATE (32785)
    int m_bEnableRequests = 0;        // GET DATA, HISTORICAL TEMPERAMENTS, AJUSTMENT
    int m_bEnablePutData = 0;         // PUT DATA (32772)
    int m_bEnableWait = 0;            // WAIT FOR DATA (32783)
    int m_bEnableFirmwareUpdate = 0;  // FIRMWARE AND DATA UPDATE (32776)
    int m_bEnableInstrument = 0;      // ACTUAL INSTURMENT (32784)
    int m_nLineCount = 0;             // lines received or sent in the current transfer
    int m_nExpectedCount = 0;         // full scale of the progress bar
    bool m_bSending = false;          // the line-sending block of the tick is active
    bool m_bWasSending = false;       // m_bSending at the end of the previous tick
    bool m_bSendDone = false;         // the line sender found the buffer exhausted
    int m_nModel = MODEL_NONE;        // device model code
    int m_nTick = 0;                  // tick counter of the current state
    bool m_bBusy = false;             // a tick is being processed

  private:
    // The common start of GET DATA, HISTORICAL TEMPERAMENTS and WAIT FOR DATA: the requests,
    // PUT DATA and WAIT FOR DATA are disabled at once, the rest at the first receiving tick.
    void StartRequest(int state);
    // The common start of AJUSTMENT and ACTUAL INSTURMENT: everything is disabled at once.
    void StartRequestDisablingAll(int state);

    // The state handlers: a state's work for one tick, as the table of states names them;
    // false ends the tick at once (the sending block is skipped).
    friend struct Procedures;
    bool OnStateReady();
    bool OnStateReceived();
    bool OnStateReceivedTimeout();
    bool OnStateSearch();
    bool OnStateReceiving();
    bool OnStateRequest();
    bool OnStateSmallReset();
    bool OnStateFirmwareUpdate();
    bool OnStateWaitInit();
    bool OnStateDataUpdate();
    bool OnStateReset();
    bool OnStateSendData();
    bool OnStateNoData();
    bool OnStateIdle();

    // The line-sending block: one buffered line every fifth tick while m_bSending is set.
    bool RunSendingBlock();

    // Advances m_nTick and returns its value before (0 on the first tick of a state).
    int AdvanceTick() {
        const int old = m_nTick;
        m_nTick = old + 1;
        return old;
    }
    // The captured message (its outcome recorded by the state first), then the file title.
    void ShowCapturedData(const char* message);
    // Discards what the device sends, saying so while something comes: kQuiet once the line
    // has been quiet for kQuietTicks ticks in a row, kNeverQuiet when something still comes
    // after `limit` ticks of waiting. Start a wait with StartQuietWait.
    enum class Quiet { kWaiting, kQuiet, kNeverQuiet };
    void StartQuietWait(int limit);
    Quiet WaitForQuietLine();
    // The status line says that the device still sends; the status bar's note, while the wait
    // lasts, how long it has sent and how many lines went by.
    void TellStillSending();
    void NoteStillSending();
    bool QuietBeforeWriting();
    // The search found nothing, for the reason given: "!!! NO TUNING SET FOUND !!!" next.
    void EndSearchEmpty(const char* why);

    // The search's two polls, at ticks 200 and 400 of a cycle.
    void SearchSmallModel();
    void SearchLargeModel();
    void StartSearchQuietWait();
    // One tick of waiting for a device that went away to come back.
    bool WaitForDeviceBack();
    // What one poll for an answer found: a line beginning with the prefix (kFound), nothing or
    // only the query's echo (kNone), other lines (kOther), or line after line with more behind
    // them (kStream: a transfer, not an answer). Counts the poll towards the receive time-out.
    enum class Answer { kFound, kNone, kOther, kStream };
    Answer PollAnswer(const char* prefix);
    // A refused write of the link: its message, then ST_RESET (or, for PUT DATA to a device
    // that has gone away, the wait for it, with the data kept). False when the link is sound.
    bool LinkFailed();
    // The device has gone away: the link is closed, the status line and the status bar say so,
    // and the search waits, looking once a second, until the port stands for the same device
    // again. The buffer, the title and the file name stay as they are.
    void WaitForDevice();
    // A PUT DATA that failed: its data stay in working storage, shown as after a capture (PUT DATA
    // only, the file's title on the status line), and the device's share of them is discarded.
    void KeepUnsentData();
    // The data in working storage as after a capture: the file's title on the status line, PUT
    // DATA the only command (a new request needs File New first), the machine idle.
    void ShowDataHeld();
    // The status line naming the document's title, as after data were captured or loaded.
    void DrawFileTitle();
    // One tick of waiting until everything written has left the program (kGone). A device that
    // takes none of it for 6000 ticks stops the procedure with a message and ST_RESET.
    enum class Output { kGone, kWaiting, kStopped };
    Output WaitForOutput();
    // WaitForOutput at the end of a sending, which then fails when the device has gone away:
    // output it held back never reached it. kGone only when everything was delivered.
    Output WaitForDelivery();
    // Whether the model known when a question was asked is no longer the one known.
    bool ModelChangedSince(int asked) const;
    // A message box with the application's name as caption and an OK button.
    void Tell(const char* text);
    // The same, with what it means recorded first.
    void Tell(Outcome outcome, const char* text, int linkCode = 0);
    void Record(Outcome outcome, int linkCode = 0);

    void DrawStatusLine(const char* text);
    // Draws text at (x, y) and records it in shown, its field of m_shown.
    void DrawText(int x, int y, const std::string& text, std::string& shown);
    // The caution lines of the firmware update, at (10, 21) and (10, 39).
    void DrawCaution();
    void DrawLineCounter();

    CNOVIKDoc* m_pDoc;
    int m_nQuietTicks = 0;             // ticks in a row without a byte from the device
    bool m_bToldStillSending = false;  // the status line says that the device still sends
    int m_nQuietWaited = 0;            // ticks since the wait began
    int m_nQuietLimit = 0;             // ... after which a line still busy never goes quiet
    int m_nQuietLines = 0;             // lines that went by during the wait
    bool m_bSearchWaitsQuiet = false;  // the search waits out a device that still sends
    bool m_bSentUnasked = false;       // whole lines came in this cycle before "FX" went out
    int m_nAnswerRestTicks =
        -1;                     // ticks "R" has waited for the end of an answer to "FX" (-1: none)
    int m_nAnswerGap = 0;       // of them, the last ones without a byte
    bool m_bEchoSeen = false;   // the last line of an answer was the query's echo
    std::string m_strWaitNote;  // the status bar's text while a device is waited out
    std::string m_strSearchNote;            // why the last search found nothing, when it is known
    const char* m_szNoAnswerWhy = nullptr;  // ... as EndSearchEmpty gave it, until it is shown
    bool m_bWritingWaitsQuiet = false;      // a procedure that writes waits for it to stop first
    bool m_bDeviceGone = false;             // the search waits for the device to come back
    bool m_bFoundAgain = false;             // ... and it has come back: the search runs on it
    int m_nGoneCheck = 0;                   // ticks since the link or the port was last looked at
    std::string m_strGoneNote;              // the status bar's text while the device is gone
    std::string m_strStatusBarNote;
    std::string m_strStatusLine;
    Shown m_shown;
    Outcome m_outcome = Outcome::kNone;
    int m_nOutcomeCode = 0;

    CBackups* m_pBackups = nullptr;
    // The state code of the request whose reception runs, or ran last.
    int m_nRequest = 0;
};
