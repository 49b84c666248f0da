// The transfer document: the buffer and its state, the data file, and the line sender with the
// update files. Its link to the device and the line receiver are in NOVIKDocLink.cpp.
#include "NOVIKDoc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Archive.h"
#include "FileAccess.h"
#include "Procedures.h"
#include "resource.h"
#include "v24.h"

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;

// The line being sent: at most 200 characters, LF and NUL.
constexpr int kSendLineMax = 200;
char s_szSendLine[300];

// A data file ends at a line that closes with "END" and eight underscores.
constexpr unsigned char kEndMarker[12] = {'E', 'N', 'D', '_', '_', '_',
                                          '_', '_', '_', '_', '_', CR};
constexpr int kMarkerMinIndex = 13;  // lowest index of the marker's CR that counts
// Bytes stored at most while loading a data file: the marker's extra CR must still fit.
constexpr int kLoadLimit = CNOVIKDoc::kReceiveLimit;

constexpr const char* kNewTitle = "ZUN_DATA.txt";

// Opens an update file as the program always has, for reading and updating (a write-protected
// file is refused), and only when it is a regular file: a FIFO would hang the program,
// /dev/zero would never end. The descriptor, or -1 with the reason in *why.
int OpenUpdateFile(const char* name, CNOVIKDoc::UpdateFileError* why) {
    using Error = CNOVIKDoc::UpdateFileError;
    const fw::RegularFile file = fw::OpenRegularFile(name, O_RDWR);
    if (file) return file.fd;
    if (file.notRegular || file.error == EISDIR) {
        *why = Error::NotRegular;
    } else if (file.error == ENOENT) {
        *why = Error::Missing;  // also a symbolic link that leads nowhere
    } else if ((file.error == EACCES || file.error == EPERM || file.error == EROFS ||
                file.error == ETXTBSY) &&
               ::access(name, R_OK) == 0) {
        *why = Error::WriteProtected;
    } else {
        *why = Error::Unreadable;
    }
    return -1;
}

// The line ends of the files the program reads. A CR, an LF, or a pair of them (CR LF, LF CR)
// ends a line, which is stored ended by a CR. A file the program saves ends its lines with CR LF;
// a file written by an editor on this system ends them with LF alone.
class LineEnds {
  public:
    // The byte to store for c, or -1 for the second half of a CR LF or LF CR pair.
    int Take(unsigned char c) {
        if (c != CR && c != LF) {
            m_last = 0;
            return c;
        }
        if (m_last != 0 && m_last != c) {
            m_last = 0;
            return -1;
        }
        m_last = c;
        return CR;
    }

  private:
    unsigned char m_last = 0;  // CR or LF when the byte before ended a line by itself
};

// What a reading of an update file found: the bytes it stores and the line ends among them.
struct UpdateScan {
    int stored = 0;
    int lines = 0;
    int longLine = 0;        // the first line longer than the sender takes, counted from 1
    bool tooLarge = false;   // more bytes than the buffer holds; reading stopped there
    bool readError = false;  // a part of the file could not be read
};

// Reads fd from its start, every line end as a CR; the bytes go to store when one is given.
UpdateScan ReadUpdateFile(int fd, unsigned char* store) {
    UpdateScan scan;
    LineEnds ends;
    int length = 0;  // characters of the line so far
    unsigned char chunk[16384];
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            scan.readError = true;
            return scan;
        }
        if (got == 0) return scan;
        at += got;
        for (ssize_t k = 0; k < got; ++k) {
            const int taken = ends.Take(chunk[k]);
            if (taken < 0) continue;
            const auto c = static_cast<unsigned char>(taken);
            if (scan.stored == CNOVIKDoc::kBufferSize) {
                scan.tooLarge = true;
                return scan;
            }
            if (store != nullptr) store[scan.stored] = c;
            ++scan.stored;
            if (c == CR) {
                ++scan.lines;
                length = 0;
            } else if (++length > CNOVIKDoc::kSendLineLimit && scan.longLine == 0) {
                scan.longLine = scan.lines + 1;
            }
        }
    }
}

// A file of which a part cannot be read is refused as a whole. One without a line end would send no
// line at all, and the device would be told that an update went through that brought nothing; one
// with a line longer than the sender takes would reach the device cut up.
CNOVIKDoc::UpdateFileError Judge(const UpdateScan& scan) {
    if (scan.readError) return CNOVIKDoc::UpdateFileError::Unreadable;
    if (scan.tooLarge) return CNOVIKDoc::UpdateFileError::TooLarge;
    if (scan.lines == 0) return CNOVIKDoc::UpdateFileError::NoLine;
    if (scan.longLine > 0) return CNOVIKDoc::UpdateFileError::LongLine;
    return CNOVIKDoc::UpdateFileError::None;
}

// Whether the CR at index i closes the end marker line, as the loader looks for it.
bool MarkerEndsAt(const unsigned char* buffer, int i) {
    return buffer[i] == CR && i >= kMarkerMinIndex &&
           std::memcmp(&buffer[i - 11], kEndMarker, sizeof kEndMarker) == 0;
}

}  // namespace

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

bool CNOVIKDoc::OnUpdateCommand(unsigned id, fw::CmdUI& ui) {
    if (id != res::ID_FILE_OPEN && id != res::ID_FILE_SAVE && id != res::ID_FILE_SAVE_AS)
        return false;
    ui.Enable(!TransferRunning());
    return true;
}

bool CNOVIKDoc::HandlesCommand(unsigned id) const {
    return id == res::ID_INTERFACE;
}

bool CNOVIKDoc::TransferRunning() const {
    // The states of a procedure with the device, from the request to the end of its reception
    // or sending, the update's wait included: the table's transfer column.
    const Procedures::State* row = Procedures::StateRow(m_nState);
    return row != nullptr && row->transfer;
}

// ---- Data file ----

bool CNOVIKDoc::OnOpenDocument(const std::string& path) {
    // A load in the middle of a procedure would hand it another buffer half-way: the device
    // would get the head of one file and the tail of the other, or data lines as firmware.
    if (TransferRunning()) return false;
    if (fw::Document::OnOpenDocument(path)) return true;
    // The failed load may have emptied the document. Data shown as captured, or about to be,
    // are gone with it: back to idle as an empty document, as when the buffer ran full.
    const bool showsData =
        m_nState == ST_IDLE || m_nState == ST_RECEIVED || m_nState == ST_RECEIVED_TIMEOUT;
    if (m_nLength < 1 && showsData) m_nState = ST_READY;
    return false;
}

bool CNOVIKDoc::OnSaveDocument(const std::string& path) {
    // The buffer belongs to the running procedure: mid-reception it holds no data yet, so a
    // save would write an empty file under the user's name; during an update it holds the
    // update file.
    if (TransferRunning()) return false;
    return fw::Document::OnSaveDocument(path);
}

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
    LineEnds ends;
    int i = 0;
    while (i < kLoadLimit) {
        const int taken = ends.Take(ar.ReadByte());
        if (taken < 0) continue;
        const auto c = static_cast<unsigned char>(taken);
        m_Buffer[i] = c;
        if (c == CR) {
            ++m_nBufferLines;
            if (MarkerEndsAt(m_Buffer, i)) {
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

bool CNOVIKDoc::HasEndMarker() const {
    bool marker = false;
    DataSendEnd(&marker);
    return marker;
}

int CNOVIKDoc::DataSendEnd(bool* emptyLine) const {
    *emptyLine = false;
    // Loading a saved file stops at the first marker line and adds the CR of an empty line.
    const int end = std::min(m_nLength, kLoadLimit);
    for (int i = 0; i < end; ++i) {
        if (MarkerEndsAt(m_Buffer, i)) {
            *emptyLine = true;
            return i + 1;
        }
    }
    return std::max(m_nLength, 0);
}

int CNOVIKDoc::FindLongLine() const {
    bool emptyLine = false;
    const int end = std::min(DataSendEnd(&emptyLine), kBufferSize);
    int line = 1, length = 0;
    for (int i = 0; i < end; ++i) {
        if (m_Buffer[i] == CR) {
            ++line;
            length = 0;
        } else if (++length > kSendLineLimit) {
            return line;
        }
    }
    return 0;
}

std::string CNOVIKDoc::LongLineMessage(const std::string& name, int line) {
    return "Line " + std::to_string(line) + " of " + name + " longer than " +
           std::to_string(kSendLineLimit) + " characters !";
}

// ---- Line sender and update files ----

void CNOVIKDoc::BeginDataSending() {
    m_nSendEnd = DataSendEnd(&m_bEmptyLineOwed);
}

void CNOVIKDoc::PutSendLine() {
    // A short count means the device refused the rest: it is gone, and the line with it.
    // Without this a device that hangs up half-way looks like a finished sending.
    const int sent = V24PutString(m_hPort, s_szSendLine);
    const bool cut = sent >= 0 && sent < static_cast<int>(std::strlen(s_szSendLine));
    NoteLinkResult(cut ? V24_ERR_WRITE : sent);
}

bool CNOVIKDoc::SendNextLine() {
    const int end = m_nSendEnd >= 0 ? m_nSendEnd : m_nLength;
    if (m_bEmptyLineOwed && m_nPos == end) {
        // The empty line that closes data ended by their marker line.
        m_bEmptyLineOwed = false;
        s_szSendLine[0] = static_cast<char>(CR);
        s_szSendLine[1] = static_cast<char>(LF);
        s_szSendLine[2] = '\0';
        PutSendLine();
        return true;
    }
    for (int i = 0; i < kSendLineMax; ++i) {
        if (m_nPos >= kBufferSize) return false;
        int taken = m_nPos++;
        unsigned char c = m_Buffer[taken];
        if (taken >= end) return false;
        s_szSendLine[i] = static_cast<char>(c & 0x7F);
        if (c == CR) {  // only a true CR ends a line; 0x8D goes out as a CR inside it
            s_szSendLine[i + 1] = static_cast<char>(LF);
            s_szSendLine[i + 2] = '\0';
            PutSendLine();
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
    m_nUpdateFileLine = 0;
    const int fd = OpenUpdateFile(name, &m_eUpdateFileError);
    if (fd < 0) return false;
    // The whole file is judged before the buffer is touched: a refused file leaves the buffer
    // as it was, and an image cut short must never reach the device.
    const UpdateScan first = ReadUpdateFile(fd, nullptr);
    UpdateFileError why = Judge(first);
    m_nUpdateFileLine = first.longLine;
    if (why == UpdateFileError::None) {
        const UpdateScan scan = ReadUpdateFile(fd, m_Buffer);
        why = Judge(scan);
        if (why == UpdateFileError::None) {
            m_nLength = scan.stored;
            m_nBufferLines = scan.lines;
        } else {
            m_nLength = 0;  // the file changed between the two readings
            m_nUpdateFileLine = scan.longLine;
        }
    }
    ::close(fd);
    m_eUpdateFileError = why;
    return why == UpdateFileError::None;
}

CNOVIKDoc::UpdateFileError CNOVIKDoc::CheckUpdateFile(const char* name, int* line) {
    if (line != nullptr) *line = 0;
    UpdateFileError why = UpdateFileError::None;
    const int fd = OpenUpdateFile(name, &why);
    if (fd < 0) return why;
    const UpdateScan scan = ReadUpdateFile(fd, nullptr);
    ::close(fd);
    if (line != nullptr) *line = scan.longLine;
    return Judge(scan);
}

CNOVIKDoc::UpdateFileError CNOVIKDoc::CheckUpdateFiles(bool firmware, const char** name,
                                                       int* line) {
    const char* const files[] = {kFirmwareFile, kUpdateDataFile};
    for (std::size_t i = firmware ? 0 : 1; i < std::size(files); ++i) {
        const UpdateFileError why = CheckUpdateFile(files[i], line);
        if (why == UpdateFileError::None) continue;
        if (name != nullptr) *name = files[i];
        return why;
    }
    return UpdateFileError::None;
}

std::string CNOVIKDoc::UpdateFileMessage(const char* name, UpdateFileError why, int line) {
    switch (why) {
        case UpdateFileError::None:
            break;
        case UpdateFileError::Missing:
            return std::string("Missing ") + name + " !";
        case UpdateFileError::NotRegular:
            return std::string(name) + " is no regular file !";
        case UpdateFileError::Unreadable:
            return std::string(name) + " cannot be read !";
        case UpdateFileError::WriteProtected:
            return std::string(name) + " is write-protected !";
        case UpdateFileError::TooLarge:
            return std::string(name) + " too large !";
        case UpdateFileError::NoLine:
            return std::string("No CR-ended line in ") + name + " !";
        case UpdateFileError::LongLine:
            return LongLineMessage(name, line);
    }
    return {};
}
