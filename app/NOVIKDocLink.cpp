// The document's link to the device: opening and closing the port, what was written and what
// arrived, a device that went away, and the line receiver with its time-out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "NOVIKDoc.h"
#include "v24.h"

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char EOT = 0x04;

// Empty calls of the receiver left before its time-out fires; shared by the whole program and
// reloaded only when it fires.
constexpr int kTimeoutCalls = 3;
int s_nTimeoutCountdown = kTimeoutCalls;

// An empty call of the receiver: true when the armed time-out fires on it. While the time-out
// is disarmed the countdown holds, so that a later armed reception still ends after the usual
// number of silent calls.
bool TimeoutFires(int armed) {
    if (armed != 1) return false;
    if (s_nTimeoutCountdown > 0) {
        --s_nTimeoutCountdown;
        return false;
    }
    s_nTimeoutCountdown = kTimeoutCalls;
    return true;
}

}  // namespace

void CNOVIKDoc::ResetTimeoutCountdownForTest() {
    s_nTimeoutCountdown = kTimeoutCalls;
}

// ---- Device link ----

void CNOVIKDoc::OpenLink() {
    if (m_bLinkOpen == 1) return;
    // Counted open even when the port cannot be opened: the next CloseLink lets a later
    // StartLink try again.
    m_bLinkOpen = 1;
    const char* port = CInterfaceDlg::PortName(m_dlgInterface.m_nPortIndex);
    m_hPort = V24Open(port, 1);
    NoteLinkResult(m_hPort);
    // Known now, while the device is there: once it is unplugged its by-id name is gone too.
    char stable[256];
    if (m_hPort >= 0 && V24StableName(port, stable, sizeof stable) >= 0) m_strStableName = stable;
    V24SetParams(m_hPort, 19200, 7, 'O', 2);
    V24SetHandshake(m_hPort, 2);
    m_bTimeoutArmed = 1;
}

void CNOVIKDoc::CloseLink() {
    Rewind();
    // A reception left unfinished belongs to this opening: the device search that follows a
    // change of port waits out a device that is still sending.
    ForgetReception();
    m_nOutputLeft = m_nOutputStall = 0;
    if (m_bLinkOpen == 1) {
        m_bLinkOpen = 0;
        V24Close(m_hPort);
    }
}

void CNOVIKDoc::StartLink() {
    ClearLinkError();
    OpenLink();
    NoteLinkResult(m_hPort);
    PurgeLink();
    Rewind();
    m_nSendEnd = -1;
    m_bEmptyLineOwed = false;
}

void CNOVIKDoc::PurgeLink() {
    V24Purge(m_hPort, V24_RX);
    V24Purge(m_hPort, V24_TX);
    m_nOutputLeft = m_nOutputStall = 0;
    m_nAnswerQuietLeft = -1;
    m_bAnswerQuietSeen = false;
}

int CNOVIKDoc::GetPendingOutput() const {
    if (m_bLinkOpen != 1) return 0;
    const int n = V24GetCount(m_hPort, V24_TX);
    return n > 0 ? n : 0;  // a port that never opened holds nothing
}

bool CNOVIKDoc::OutputDrained() {
    const int left = GetPendingOutput();
    if (left == 0) {
        m_nOutputLeft = m_nOutputStall = 0;
        return true;
    }
    // The count only falls while the device takes bytes; nothing is written meanwhile.
    if (m_nOutputLeft == 0 || left < m_nOutputLeft)
        m_nOutputStall = 0;
    else
        ++m_nOutputStall;
    m_nOutputLeft = left;
    return false;
}

void CNOVIKDoc::NoteOutputLost() {
    NoteLinkResult(V24_ERR_WRITE);
}

bool CNOVIKDoc::LinkGone() const {
    return m_bLinkOpen == 1 && m_hPort >= 0 && V24DeviceGone(m_hPort) == 1;
}

bool CNOVIKDoc::DeviceBack() const {
    char stable[256];
    const int there =
        V24StableName(CInterfaceDlg::PortName(m_dlgInterface.m_nPortIndex), stable, sizeof stable);
    return there == 1 && !m_strStableName.empty() && m_strStableName == stable;
}

bool CNOVIKDoc::HasArrivals() const {
    return V24GetCount(m_hPort, V24_RX) > 0;
}

CNOVIKDoc::Arrivals CNOVIKDoc::DiscardArrivals() {
    Arrivals seen;
    // Read rather than purged, so that the lines going by can be counted; only what is there
    // is asked for, so the reads never wait.
    char chunk[512];
    for (int left = V24GetCount(m_hPort, V24_RX); left > 0;) {
        const int n = V24Read(m_hPort, chunk, std::min(left, static_cast<int>(sizeof chunk)));
        if (n <= 0) break;
        for (int k = 0; k < n; ++k) {
            seen.lines += chunk[k] == CR;
            seen.eot = seen.eot || chunk[k] == EOT;
        }
        seen.bytes += n;
        left -= n;
    }
    // Purged on every call: the purge also drops what the system has taken in but not yet
    // counted, so nothing of it can turn up later as the first line of an answer.
    V24Purge(m_hPort, V24_RX);
    return seen;
}

void CNOVIKDoc::NoteLinkResult(int result) {
    if (result >= 0) return;
    m_nLinkError = result;
    int cause = 0;
    if (m_hPort < 0) {
        // A port that never opened refuses every call for the reason its open failed.
        V24OpenFailure failure;
        if (V24GetOpenFailure(&failure) == m_hPort) cause = failure.sysError;
    } else {
        cause = V24GetSystemError(m_hPort);
    }
    m_nLinkSystemError = cause > 0 ? cause : 0;
}

void CNOVIKDoc::SendCommand(const char* text) {
    std::snprintf(m_szLastCommand, sizeof m_szLastCommand, "%s", text);
    NoteLinkResult(V24PutString(m_hPort, text));
    NoteLinkResult(V24PutChar(m_hPort, CR));
    NoteLinkResult(V24PutChar(m_hPort, LF));
}

// ---- Line receiver ----

int CNOVIKDoc::ReceiveLines() {
    int n = V24GetLine(m_hPort, m_szLastLine, kLineMax, CR);
    if (n < 0) {
        m_nState = ST_SEARCH;
        return n;
    }

    auto endReception = [this](int length) {
        m_nLength = length;
        m_nPos = 0;
        m_nRxLines = 0;
        m_bReceptionUnfinished = false;
        return 1;
    };
    auto bufferFull = [this] {
        m_nState = ST_READY;
        m_nPos = 0;
        m_nBufferLines = 0;
        m_nRxLines = 0;
        return kBufferFull;
    };

    if (n == 0) {
        // A device that has gone away sends nothing more: the reception ends as by its
        // time-out, also one that waits without a time-out for what the device sends unasked.
        if (!LinkGone() && !TimeoutFires(m_bTimeoutArmed)) return 0;
        // A device that paused longer than the time-out in the middle of its data, or before
        // them, may still send them: what writes to it next waits for a quiet line first.
        const bool restMayFollow = !LinkGone();
        m_nState = m_nRxLines > 0 ? ST_RECEIVED_TIMEOUT : ST_NO_DATA;
        // The last line's CR is not part of the data.
        endReception(m_nPos - 1);
        m_bReceptionUnfinished = restMayFollow;
        return 1;
    }

    n = std::min(n, kLineMax);
    ++m_nRxLines;
    ++m_nBufferLines;
    bool ended = false;
    for (int k = 0; k < n; ++k) {
        auto c = static_cast<unsigned char>(m_szLastLine[k]);
        if (c == EOT) {  // before bit 7 is cleared: 0x84 is data
            m_nState = ST_RECEIVED;
            ended = true;
            break;
        }
        c &= 0x7F;
        if (k == 0 && m_nRxLines == 1 && c == '=') c = ';';
        if (c == LF) continue;
        // Not the buffer's end: a reception is saved to be loaded again, and the load stops
        // at kReceiveLimit.
        if (m_nPos >= kReceiveLimit) return bufferFull();
        m_Buffer[m_nPos++] = c;
    }

    if (m_nPos < kReceiveLimit) {
        m_Buffer[m_nPos++] = CR;
    } else if (ended) {
        // The CR behind the data before an EOT lies outside the length anyway; the buffer
        // has no room for it, and the data end here.
        return endReception(m_nPos);
    } else {
        return bufferFull();
    }
    return ended ? endReception(m_nPos - 1) : 1;
}

int CNOVIKDoc::ReceiveAnswer() {
    int n = V24GetLine(m_hPort, m_szLastLine, kLineMax, CR);
    if (n < 0) {
        m_nState = ST_SEARCH;
        return n;
    }
    n = std::min(n, kLineMax);
    // A device that ends its lines with CR LF leaves the LF of one line in front of the next;
    // one that ends them with LF CR leaves it at the end of the line itself.
    int from = 0;
    while (from < n && m_szLastLine[from] == LF) ++from;
    while (n > from && m_szLastLine[n - 1] == LF) --n;
    n -= from;
    std::memmove(m_szLastLine, m_szLastLine + from, static_cast<std::size_t>(n));
    m_szLastLine[n] = '\0';
    return n;
}

bool CNOVIKDoc::LineDue() {
    if (m_bLinkOpen != 1 || m_hPort < 0) return true;
    return V24LineDue(m_hPort, CR, kLineMax) != 0;
}

fw::View::TimerWait CNOVIKDoc::LineWait() const {
    if (m_bLinkOpen != 1 || m_hPort < 0) return {};
    const int fd = V24WaitHandle(m_hPort);
    const int due = m_nAnswerQuietLeft > 0 ? m_nAnswerQuietLeft : V24LineDueIn(m_hPort);
    return {fd >= 0 ? fd : -1, due};
}

bool CNOVIKDoc::AnswerQuiet() {
    if (m_bLinkOpen != 1 || m_hPort < 0) return true;
    m_nAnswerQuietLeft = V24QuietDueIn(m_hPort, m_nAnswerGapMs);
    m_bAnswerQuietSeen = m_nAnswerQuietLeft <= 0;
    return m_bAnswerQuietSeen;
}

bool CNOVIKDoc::AnswerEchoes() const {
    return m_szLastCommand[0] != '\0' && std::strcmp(m_szLastLine, m_szLastCommand) == 0;
}

bool CNOVIKDoc::AnswerWaiting() {
    while (V24Peek(m_hPort) == LF) V24GetChar(m_hPort);
    return HasArrivals();
}

void CNOVIKDoc::CountAnswerPoll(bool gotLine) {
    if (gotLine) {
        ++m_nRxLines;
        return;
    }
    if (TimeoutFires(m_bTimeoutArmed)) {
        // A device that stays silent. One that sent something other than an answer is no
        // reception of data: the search simply goes on.
        if (m_nRxLines == 0) m_nState = ST_NO_DATA;
        m_nRxLines = 0;
    }
}

void CNOVIKDoc::DiscardAnswerRest() {
    const int gap = m_bAnswerQuietSeen ? 0 : m_nAnswerGapMs;
    m_bAnswerQuietSeen = false;
    m_nAnswerQuietLeft = -1;
    unsigned char c = 0;
    for (int i = 0; i < kAnswerRestMax && V24GetCharTimeout(m_hPort, &c, gap) == 1; ++i) {
    }
}
