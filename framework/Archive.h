// A byte archive over an open file: the document's Serialize stores or loads single bytes through
// it. Bytes are buffered in blocks, so a byte costs no system call of its own. Loading past the
// end of the file, a read error and a write error are reported by throwing ArchiveException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace fw {

class ArchiveException : public std::exception {
  public:
    enum Cause {
        endOfFile,   // a load read beyond the end of the file
        badFormat,   // the document found the content unusable
        readError,   // the system refused a read (m_nError holds errno)
        writeError,  // the system refused a write, or wrote short (m_nError holds errno)
    };
    explicit ArchiveException(Cause cause, int error = 0) : m_cause(cause), m_nError(error) {}
    const char* what() const noexcept override;

    Cause m_cause;
    int m_nError;
};

class Archive {
  public:
    enum Mode { load, store };
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // fd stays owned by the caller. A storing archive must be flushed (Flush) before the file
    // is closed; the destructor writes nothing, since it cannot report a failure.
    Archive(int fd, Mode mode);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool IsLoading() const { return m_mode == load; }
    bool IsStoring() const { return m_mode == store; }

    // The next byte of the file; throws ArchiveException(endOfFile) at its end.
    std::uint8_t ReadByte() {
        if (m_pos == m_end) Fill();
        return m_buf[m_pos++];
    }
    void WriteByte(std::uint8_t b) {
        if (m_pos == kBlockSize) Drain();
        m_buf[m_pos++] = b;
    }
    Archive& operator<<(std::uint8_t b) {
        WriteByte(b);
        return *this;
    }
    Archive& operator>>(std::uint8_t& b) {
        b = ReadByte();
        return *this;
    }

    // Writes out what is buffered (storing); throws ArchiveException(writeError) on failure.
    void Flush();

  private:
    void Fill();   // refills the block or throws endOfFile / readError
    void Drain();  // writes the block out or throws writeError

    int m_fd;
    Mode m_mode;
    std::unique_ptr<std::uint8_t[]> m_buf;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_bFailed = false;
};

}  // namespace fw
