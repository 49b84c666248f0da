/*
 * Block I/O behind Archive. ReadByte calls Fill when m_pos reaches m_end, WriteByte calls Drain
 * when the block is full, and Flush drains a storing archive's partial block. A single buffer
 * serves as the read block or the write block, depending on the mode. Every failure becomes an
 * ArchiveException carrying a Cause and an errno.
 */
#include "Archive.h"

#include <unistd.h>

#include <cerrno>

namespace fw {

const char* ArchiveException::what() const noexcept {
    switch (m_cause) {
        case endOfFile:
            return "unexpected end of file";
        case badFormat:
            return "unexpected file format";
        case readError:
            return "read error";
        case writeError:
            return "write error";
    }
    return "archive error";
}

Archive::Archive(int fd, Mode mode) : m_fd(fd), m_mode(mode), m_buf(new std::uint8_t[kBlockSize]) {}

Archive::~Archive() = default;

// Reads interrupted by a signal are retried, and a zero-byte read means end of file. On a throw,
// m_pos still equals m_end, so the next ReadByte tries Fill again.
void Archive::Fill() {
    for (;;) {
        ssize_t n = ::read(m_fd, m_buf.get(), kBlockSize);
        if (n > 0) {
            m_pos = 0;
            m_end = static_cast<std::size_t>(n);
            return;
        }
        if (n == 0) throw ArchiveException(ArchiveException::endOfFile);
        if (errno != EINTR) throw ArchiveException(ArchiveException::readError, errno);
    }
}

void Archive::Drain() {
    // After one failed write, every later Drain throws EIO at once, so a broken file is not
    // continued.
    if (m_bFailed) throw ArchiveException(ArchiveException::writeError, EIO);
    std::size_t done = 0;
    while (done < m_pos) {
        ssize_t n = ::write(m_fd, m_buf.get() + done, m_pos - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that makes no progress without an error code is a full device.
        int err = n < 0 ? errno : ENOSPC;
        m_bFailed = true;
        throw ArchiveException(ArchiveException::writeError, err);
    }
    // m_pos is reset only after the whole block is written out. On failure, the buffered bytes
    // stay.
    m_pos = 0;
}

void Archive::Flush() {
    if (m_mode == store) Drain();
}

}  // namespace fw
