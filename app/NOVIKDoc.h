// The transfer document: the 400,000-byte transfer buffer with its counters, the data file format,
// the link to the device, the line receiver and the line sender with the update file loaders.
#pragma once

#include <string>

#include "Document.h"
#include "Einstell1.h"
#include "View.h"

// Transfer state codes, run by the view's control tick.
inline constexpr int ST_READY = 0;
inline constexpr int ST_RECEIVED = 1;
inline constexpr int ST_RECEIVED_TIMEOUT = 2;
inline constexpr int ST_SEARCH = 3;
inline constexpr int ST_RECEIVING = 4;
inline constexpr int ST_REQ_ADJUSTMENT = 5;
inline constexpr int ST_REQ_INSTRUMENT = 6;
inline constexpr int ST_REQ_TEMPERAMENTS = 7;
inline constexpr int ST_WAIT_DATA = 8;
inline constexpr int ST_REQ_ALL_DATA = 9;
inline constexpr int ST_SMALL_RESET = 10;
inline constexpr int ST_FW_UPDATE = 11;
inline constexpr int ST_WAIT_INIT = 12;
inline constexpr int ST_DATA_UPDATE = 13;
inline constexpr int ST_RESET = 14;
inline constexpr int ST_SEND_DATA = 15;
inline constexpr int ST_NO_DATA = 16;
inline constexpr int ST_IDLE = 17;

class CNOVIKDoc : public fw::Document {
  public:
    static constexpr int kBufferSize = 400000;
    static constexpr int kLineMax = 500;  // characters of one line read from the port
    // Bytes a reception stores at most, and a data file's load reads at most: three short of
    // the buffer, so that the CR a load adds behind the end marker still fits. A reception
    // that ends within this bound is saved as a file that opens again.
    static constexpr int kReceiveLimit = kBufferSize - 3;
    // ReceiveLines: the buffer is full.
    static constexpr int kBufferFull = -20;
    // The fixed update files, in the current directory.
    static constexpr const char* kFirmwareFile = "ZUN48.UPD";
    static constexpr const char* kUpdateDataFile = "ZUN48ALL.TXT";

    // The longest line the sender takes whole: 199 characters, then its CR.
    static constexpr int kSendLineLimit = 199;

    // Why an update file is refused: it does not exist, is no regular file (a folder, a FIFO, a
    // device), cannot be read, cannot be opened for reading and updating although it can be
    // read, is larger than the buffer, has no line end, or has a line longer than the sender
    // takes.
    enum class UpdateFileError {
        None,
        Missing,
        NotRegular,
        Unreadable,
        WriteProtected,
        TooLarge,
        NoLine,
        LongLine
    };

    // Reads the port choice; state ST_SEARCH; empty buffer; link closed.
    CNOVIKDoc();
    // Closes the link.
    ~CNOVIKDoc() override;

    // ---- Buffer and state ----
    // Title "ZUN_DATA.txt", empty buffer; leaves the link, the state and the port choice alone.
    bool OnNewDocument() override;
    // Position and received-line counter to 0.
    void Rewind();
    // Length and buffer line count to 0, then Rewind. The bytes stay.
    void ResetTransfer();
    int GetState() const { return m_nState; }
    void SetState(int code) { m_nState = code; }
    // Whether a procedure with the device is under way: a request or its reception, a sending,
    // an update with its wait, or the ZUN-9 reset. The buffer then belongs to that procedure:
    // File Open, Save and Save As are disabled and refused, and only File New acts on it.
    bool TransferRunning() const;
    int GetLineCount() const { return m_nBufferLines; }
    // Lets a reception wait without a time-out until the link is opened again.
    void DisarmTimeout() { m_bTimeoutArmed = 0; }
    // Command 32777: runs the interface settings dialog through the host.
    void OnInterface();

    // ---- Data file ----
    // Refused (false, nothing changed, no message) while a transfer runs. A load that fails and
    // leaves the buffer empty while the document was idle, or had its data not yet shown, ends
    // in ST_READY: the next tick shows the area afresh with the commands of an empty document,
    // so that nothing offers to send the data that are gone.
    bool OnOpenDocument(const std::string& path) override;
    // Refused (false, no file written, name unchanged) while a transfer runs.
    bool OnSaveDocument(const std::string& path) override;
    // Storing: the buffer's first m_nLength bytes, an LF after every CR. Loading: every line end
    // stored as a CR (CR, CR LF, LF CR, or an LF alone as other editors write them), up to and
    // including the "END________" marker line, plus one CR; state ST_RECEIVED.
    void Serialize(fw::Archive& ar) override;

    // ---- Device link ----
    // Opens the chosen port with the device's settings unless the link is open.
    void OpenLink();
    // Position and received-line counter to 0; closes the port if the link is open.
    void CloseLink();
    // OpenLink, both queues purged, position and received-line counter to 0.
    void StartLink();
    // Both queues purged.
    void PurgeLink();
    // The text, CR, LF.
    void SendCommand(const char* text);
    // The last negative driver code from opening the port or from writing a command or a line
    // since the last StartLink; 0 when none. A write the driver counts as done is no error.
    int GetLinkError() const { return m_nLinkError; }
    // The system's error number (errno) behind GetLinkError, taken when the failure was noted:
    // the port may be closed by the time it is shown. The failed open's for a port that never
    // opened, else the port's last refused call; 0 when the driver named none.
    int GetLinkSystemError() const { return m_nLinkSystemError; }
    // Forgets the recorded error, for a procedure that writes on the link as it stands, without
    // StartLink: it reports what its own writes did, not what an earlier procedure's did.
    void ClearLinkError() {
        m_nLinkError = 0;
        m_nLinkSystemError = 0;
    }
    // Bytes written on the link that have not left the program yet: those the device holds
    // back (the driver's transmit queue) and the system's output queue. 0 with no open port.
    int GetPendingOutput() const;
    // One tick of waiting for what was written to leave the program: true when nothing is left.
    // While bytes are left, GetOutputStall tells for how many ticks since the first such one
    // the device has taken none of them. Purging or closing the link starts the count afresh.
    bool OutputDrained();
    int GetOutputStall() const { return m_nOutputStall; }
    // What was written left the program but the device hung up before it could take the last
    // of it (the output it held back is dropped with it): a failed write.
    void NoteOutputLost();

    // ---- A device that went away ----
    // Whether the device behind the open link has gone away (a USB adapter pulled out): it
    // will never answer on this opening again. False with no open port. Never waits.
    bool LinkGone() const;
    // The name under which the device of the link was known when the port last opened: its
    // /dev/serial/by-id name, or the path the port stands for; empty before the first opening.
    const std::string& GetStableName() const { return m_strStableName; }
    // Whether the chosen port stands for a device again under that name: the device that went
    // away has been plugged in again.
    bool DeviceBack() const;

    // ---- Line receiver ----
    // Reads one line and appends it with a CR. 1: a line was stored or the reception ended
    // (state ST_RECEIVED, ST_RECEIVED_TIMEOUT or ST_NO_DATA); 0: nothing came; kBufferFull
    // when the data go beyond kReceiveLimit (state ST_READY); another negative value: the
    // driver's code (state ST_SEARCH). Nothing coming from a device that has gone away ends
    // the reception at once, as the time-out would, armed or not.
    int ReceiveLines();
    // Reads one line into m_szLastLine only: a line of the answer to an identification query.
    // The buffer, its length and its counters stay as they are. LF bytes at either end of the
    // line are the rest of a CR LF or LF CR line end, not its text, and are dropped. Returns the
    // line's length (0: silence, or an empty line), or a negative value: the driver's code
    // (state ST_SEARCH).
    int ReceiveAnswer();
    // Whether the next ReceiveLines or ReceiveAnswer returns without waiting: a line, or the
    // silence that ends the read, has come (or there is no port to wait for). Never waits.
    bool LineDue();
    // While LineDue says no: the port's descriptor to watch for arrivals and the milliseconds
    // before the read's silence is due (fw::View::TimerWait).
    fw::View::TimerWait LineWait() const;
    // Whether the line just read is the query last sent, come back: a line that echoes.
    bool AnswerEchoes() const;
    // Whether more of the device's text waits to be read right now, line-end leftovers (LF)
    // not counted (they are taken). Never waits.
    bool AnswerWaiting();
    // Ends one poll for an answer: lines that are no echo count as the device's; a poll without
    // one counts towards the receive time-out, which, when it fires with no line since the last
    // time it fired, sets ST_NO_DATA.
    void CountAnswerPoll(bool gotLine);
    // Takes and drops the rest of an answer that is still coming: the device sends its lines
    // back to back and takes no command meanwhile. Returns once the line has been silent for
    // kAnswerGapMs (or after kAnswerRestMax bytes, about 150 ms of them, or when the port fails).
    // A caller that already waited for that silence with AnswerQuiet (a window, which must not
    // block) has it taken without waiting again.
    void DiscardAnswerRest();
    static constexpr int kAnswerGapMs = 50;  // longer than a USB adapter holds bytes back
    static constexpr int kAnswerRestMax = 256;
    // Whether the line has been silent for the answer gap since this wait began (or there is no
    // port to wait for). Never waits; while it says no, LineWait tells how long to sleep.
    bool AnswerQuiet();
    // The answer gap, for tests that must tell a wait from none.
    void SetAnswerGap(int ms) { m_nAnswerGapMs = ms; }

    // ---- A device that may still be sending ----
    // A reception began (its request went out) and has not ended by its EOT or its time-out:
    // when it was abandoned, the device may still be sending the rest of it.
    // So is a query of the search whose answer has not been read: the device may answer up to
    // the port's time-out after it, and would ignore a command meanwhile.
    bool IsReceptionUnfinished() const { return m_bReceptionUnfinished || m_bAnswerOwed; }
    void BeginReception() { m_bReceptionUnfinished = true; }
    // The line has been quiet long enough: nothing more of that reception will come.
    void ForgetReception() { m_bReceptionUnfinished = m_bAnswerOwed = false; }
    // A query of the search goes out; its answer is owed until the search reads it.
    void SendQuery(const char* text) {
        SendCommand(text);
        m_bAnswerOwed = true;
        m_bAnswerQuietSeen = false;
        m_nAnswerQuietLeft = -1;
    }
    void AnswerRead() { m_bAnswerOwed = false; }
    // Something waits to be read right now. Never waits.
    bool HasArrivals() const;
    // What DiscardArrivals found: the bytes, the line ends (CR) and whether an EOT was among them.
    struct Arrivals {
        int bytes = 0;
        int lines = 0;
        bool eot = false;
    };
    // Discards whatever the device has sent, also what is still on its way through the system,
    // and tells what was there. Never waits.
    Arrivals DiscardArrivals();

    // Whether the data hold a line ending in "END________" where loading them would find it: a
    // file saved from data without one cannot be opened again.
    bool HasEndMarker() const;
    // The first line of what PUT DATA would send that is longer than the sender takes whole
    // (kSendLineLimit characters), counted from 1; 0 when there is none.
    int FindLongLine() const;
    // The program's message for such a line: "Line 12 of SET.txt longer than 199 characters !".
    static std::string LongLineMessage(const std::string& name, int line);

    // ---- Line sender and update files ----
    // Sends the next buffer line (bit 7 cleared, CR LF); false when the data are exhausted.
    bool SendNextLine();
    // Makes the sending that starts at the position end as the device expects data to end: data
    // that hold an end marker go out as a data file saved from them would after opening it
    // again, through the marker line, then one empty line (CR LF); the rest of the buffer stays
    // where it is. Data without a marker go out as they stand. For PUT DATA, after StartLink;
    // StartLink sends the update files as they stand again.
    void BeginDataSending();
    // Loads "ZUN48.UPD" / "ZUN48ALL.TXT" into the buffer, every line end stored as a CR (as a
    // data file's load does). False when the file is refused (GetUpdateFileError says why, and
    // GetUpdateFileLine which line was too long); the buffer, its length and the position are
    // then left as they were.
    bool LoadFirmwareImage();
    bool LoadUpdateData();
    UpdateFileError GetUpdateFileError() const { return m_eUpdateFileError; }
    int GetUpdateFileLine() const { return m_nUpdateFileLine; }
    // Whether the update file name would load, read through without touching the buffer; *line
    // gets the line that is too long (LongLine).
    static UpdateFileError CheckUpdateFile(const char* name, int* line = nullptr);
    // The files an update needs, checked before anything is sent: both for the firmware update
    // (its data follow the new firmware), "ZUN48ALL.TXT" alone for the data update. None, or
    // the refusal of the first file that fails, whose name goes to *name.
    static UpdateFileError CheckUpdateFiles(bool firmware, const char** name, int* line = nullptr);
    // The program's message for a refused update file: "Missing ZUN48.UPD !" (only for a file
    // that does not exist), "ZUN48.UPD is no regular file !", "ZUN48.UPD cannot be read !",
    // "ZUN48.UPD is write-protected !", "ZUN48.UPD too large !", "No CR-ended line in
    // ZUN48.UPD !", and with the line that is too long, "Line 12 of ZUN48.UPD longer than 199
    // characters !".
    static std::string UpdateFileMessage(const char* name, UpdateFileError why, int line = 0);

    // The receive time-out countdown is shared by the whole program; tests start it afresh.
    static void ResetTimeoutCountdownForTest();

    // ---- Command routing ----
    // Command 32777 is the document's; File Open, Save and Save As get their enabling here (the
    // host runs them), so every host disables them while a transfer runs.
    bool OnCommand(unsigned id) override;
    bool OnUpdateCommand(unsigned id, fw::CmdUI& ui) override;
    bool HandlesCommand(unsigned id) const override;

    // ---- Fields ----
    int m_bLinkOpen = 0;      // 1 while the port of the link is open
    int m_bTimeoutArmed = 0;  // 1 while the receive time-out may end a reception
    int m_nPos = 0;           // next index to store (receiving) or to send (sending)
    int m_nRxLines = 0;       // lines received in the current reception
    int m_nLength = 0;        // valid bytes at the start of m_Buffer; below 1: no data
    int m_nBufferLines = 0;   // lines counted in the buffer
    unsigned char m_Buffer[kBufferSize];
    char m_szLastLine[kLineMax + 1];  // the raw last line from the port and its NUL
    char m_szLastCommand[8] = {};     // the command text sent last, for telling an echo
    int m_hPort = -1;                 // driver handle, or the negative code of a failed open
    int m_nState = ST_SEARCH;         // transfer state code
    CInterfaceDlg m_dlgInterface;

  private:
    bool LoadFile(const char* name);
    // Where PUT DATA's sending ends: behind the first marker line (*emptyLine: an empty line
    // follows), or at m_nLength.
    int DataSendEnd(bool* emptyLine) const;
    void NoteLinkResult(int result);
    // Writes the line built for sending and notes what the driver made of it.
    void PutSendLine();

    int m_nLinkError = 0;
    int m_nLinkSystemError = 0;  // errno behind m_nLinkError
    bool m_bReceptionUnfinished = false;
    bool m_bAnswerOwed = false;  // a query of the search went out, its answer is not read yet
    int m_nAnswerGapMs = kAnswerGapMs;
    int m_nAnswerQuietLeft = -1;      // while AnswerQuiet waits: the milliseconds it has left
    bool m_bAnswerQuietSeen = false;  // AnswerQuiet found the silence DiscardAnswerRest waits for
    std::string m_strStableName;
    int m_nOutputLeft = 0;   // bytes left at the last OutputDrained, 0 when none were
    int m_nOutputStall = 0;  // ticks since the device last took a byte of them
    UpdateFileError m_eUpdateFileError = UpdateFileError::None;
    int m_nUpdateFileLine = 0;

    int m_nSendEnd = -1;            // where the sending ends; below 0: at m_nLength
    bool m_bEmptyLineOwed = false;  // the sending ends with an empty line at m_nSendEnd
};
