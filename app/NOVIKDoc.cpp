#include "NOVIKDoc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Archive.h"
#include "resource.h"
#include "v24.h"

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char EOT = 0x04;

// Empty calls of the receiver left before its time-out fires; shared by the whole program and
// reloaded only when it fires.
constexpr int kTimeoutCalls = 3;
int s_nTimeoutCountdown = kTimeoutCalls;

// The line being sent: at most 200 characters, LF and NUL.
constexpr int kSendLineMax = 200;
char s_szSendLine[300];

// A data file ends at a line that closes with "END" and eight underscores.
constexpr unsigned char kEndMarker[12] = {'E', 'N', 'D', '_', '_', '_',
                                          '_', '_', '_', '_', '_', CR};
constexpr int kMarkerMinIndex = 13;  // lowest index of the marker's CR that counts
// Bytes stored at most while loading a data file: the marker's extra CR must still fit.
constexpr int kLoadLimit = CNOVIKDoc::kBufferSize - 3;

constexpr const char* kNewTitle = "ZUN_DATA.txt";

}  // namespace

void CNOVIKDoc::ResetTimeoutCountdownForTest() {
    s_nTimeoutCountdown = kTimeoutCalls;
}

CNOVIKDoc::CNOVIKDoc() {
    std::memset(m_Buffer, 0, sizeof m_Buffer);
    std::memset(m_szLastLine, 0, sizeof m_szLastLine);
    m_nState = ST_SEARCH;
    ResetTransfer();
}

CNOVIKDoc::~CNOVIKDoc() {
    CloseLink();
}

// ---- Buffer and state ----

bool CNOVIKDoc::OnNewDocument() {
    if (!fw::Document::OnNewDocument()) return false;
    SetTitle(kNewTitle);
    ResetTransfer();
    return true;
}

void CNOVIKDoc::Rewind() {
    m_nPos = 0;
    m_nRxLines = 0;
}

void CNOVIKDoc::ResetTransfer() {
    m_nBufferLines = 0;
    m_nLength = 0;
    Rewind();
}

void CNOVIKDoc::OnInterface() {
    if (fw::Host* host = GetHost()) host->RunDialog(m_dlgInterface);
}

bool CNOVIKDoc::OnCommand(unsigned id) {
    if (id != res::ID_INTERFACE) return false;
    OnInterface();
    return true;
}

bool CNOVIKDoc::HandlesCommand(unsigned id) const {
    return id == res::ID_INTERFACE;
}

// ---- Data file ----

void CNOVIKDoc::Serialize(fw::Archive& ar) {
    if (ar.IsStoring()) {
        int length = std::min(m_nLength, kBufferSize);
        for (int i = 0; i < length; ++i) {
            ar.WriteByte(m_Buffer[i]);
            if (m_Buffer[i] == CR) ar.WriteByte(LF);
        }
        return;
    }

    m_nLength = 0;
    m_nBufferLines = 0;
    int i = 0;
    while (i < kLoadLimit) {
        std::uint8_t c = ar.ReadByte();
        if (c == LF) continue;
        m_Buffer[i] = c;
        if (c == CR) {
            ++m_nBufferLines;
            if (i >= kMarkerMinIndex &&
                std::memcmp(&m_Buffer[i - 11], kEndMarker, sizeof kEndMarker) == 0) {
                // One CR more, so that sending the buffer ends with an empty line.
                m_Buffer[i + 1] = CR;
                m_nLength = i + 2;
                m_nState = ST_RECEIVED;
                return;
            }
        }
        ++i;
    }
    // A file that fills the buffer without an end marker is no data file. Taking it as an
    // empty one under its own name would let the next Save wipe it out.
    throw fw::ArchiveException(fw::ArchiveException::badFormat);
}

// ---- Device link ----

void CNOVIKDoc::OpenLink() {
    if (m_bLinkOpen == 1) return;
    // Counted open even when the port cannot be opened: the next CloseLink lets a later
    // StartLink try again.
    m_bLinkOpen = 1;
    m_hPort = V24Open(CInterfaceDlg::PortName(m_dlgInterface.m_nPortIndex), 1);
    NoteLinkResult(m_hPort);
    V24SetParams(m_hPort, 19200, 7, 'O', 2);
    V24SetHandshake(m_hPort, 2);
    m_bTimeoutArmed = 1;
}

void CNOVIKDoc::CloseLink() {
    Rewind();
    m_nOutputLeft = m_nOutputStall = 0;
    if (m_bLinkOpen == 1) {
        m_bLinkOpen = 0;
        V24Close(m_hPort);
    }
}

void CNOVIKDoc::StartLink() {
    m_nLinkError = 0;
    OpenLink();
    if (m_hPort < 0) m_nLinkError = m_hPort;
    PurgeLink();
    Rewind();
}

void CNOVIKDoc::PurgeLink() {
    V24Purge(m_hPort, V24_RX);
    V24Purge(m_hPort, V24_TX);
    m_nOutputLeft = m_nOutputStall = 0;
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

void CNOVIKDoc::SendCommand(const char* text) {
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
        // While the time-out is disarmed the countdown holds, so that a later armed
        // reception still ends after the usual number of silent calls.
        if (m_bTimeoutArmed != 1) return 0;
        if (s_nTimeoutCountdown > 0) {
            --s_nTimeoutCountdown;
            return 0;
        }
        s_nTimeoutCountdown = kTimeoutCalls;
        m_nState = m_nRxLines > 0 ? ST_RECEIVED_TIMEOUT : ST_NO_DATA;
        // The last line's CR is not part of the data.
        return endReception(m_nPos - 1);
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
        if (m_nPos >= kBufferSize) return bufferFull();
        m_Buffer[m_nPos++] = c;
    }

    if (m_nPos < kBufferSize) {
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

// ---- Line sender and update files ----

bool CNOVIKDoc::SendNextLine() {
    for (int i = 0; i < kSendLineMax; ++i) {
        if (m_nPos >= kBufferSize) return false;
        int taken = m_nPos++;
        unsigned char c = m_Buffer[taken];
        if (taken >= m_nLength) return false;
        s_szSendLine[i] = static_cast<char>(c & 0x7F);
        if (c == CR) {  // only a true CR ends a line; 0x8D goes out as a CR inside it
            s_szSendLine[i + 1] = static_cast<char>(LF);
            s_szSendLine[i + 2] = '\0';
            // A short count means the device refused the rest: it is gone, and the line with
            // it. Without this a device that hangs up half-way looks like a finished sending.
            const int sent = V24PutString(m_hPort, s_szSendLine);
            const bool cut = sent >= 0 && sent < static_cast<int>(std::strlen(s_szSendLine));
            NoteLinkResult(cut ? V24_ERR_WRITE : sent);
            return true;
        }
    }
    // 200 characters without a line end are passed over.
    return true;
}

bool CNOVIKDoc::LoadFirmwareImage() {
    return LoadFile(kFirmwareFile);
}

bool CNOVIKDoc::LoadUpdateData() {
    return LoadFile(kUpdateDataFile);
}

bool CNOVIKDoc::LoadFile(const char* name) {
    m_nBufferLines = 0;
    m_eUpdateFileError = UpdateFileError::None;
    // Opened for update although only read: a write-protected file counts as missing.
    std::FILE* f = std::fopen(name, "r+b");
    if (!f) {
        m_eUpdateFileError = UpdateFileError::Missing;
        return false;
    }
    unsigned char chunk[16384];
    auto refuse = [&](UpdateFileError why) {
        std::fclose(f);
        m_eUpdateFileError = why;
        return false;
    };

    // A file that may hold more than the buffer is counted first, so that one that does not
    // fit is refused as a whole and the buffer stays as it was: an image cut short must never
    // reach the device.
    struct stat st {};
    bool mayNotFit = ::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) ||
                     st.st_size > static_cast<off_t>(kBufferSize);
    if (mayNotFit) {
        long long bytes = 0;
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes += static_cast<long long>(
                got - static_cast<std::size_t>(std::count(chunk, chunk + got, LF)));
        if (std::ferror(f)) return refuse(UpdateFileError::Missing);
        if (bytes > kBufferSize) return refuse(UpdateFileError::TooLarge);
        std::rewind(f);
    }

    int stored = 0;
    int lines = 0;
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        for (std::size_t k = 0; k < got; ++k) {
            unsigned char c = chunk[k];
            if (c == LF) continue;
            if (stored == kBufferSize) {  // the file grew since it was counted
                m_nLength = 0;
                return refuse(UpdateFileError::TooLarge);
            }
            m_Buffer[stored++] = c;
            if (c == CR) ++lines;
        }
    }
    if (std::ferror(f)) {  // a part of the file is no image at all
        m_nLength = 0;
        return refuse(UpdateFileError::Missing);
    }
    std::fclose(f);
    m_nLength = stored;
    m_nBufferLines = lines;
    return true;
}
