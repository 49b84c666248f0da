// What the fuzz targets share: a private current directory (the program's fixed files live
// there), a host that records message boxes, the document's storing of its buffer into memory,
// and a check that stops the run with a readable reason.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Archive.h"
#include "Dialog.h"
#include "Host.h"
#include "NOVIKDoc.h"

namespace fuzzsupport {

// Stops the run with the failed condition; libFuzzer keeps the input that caused it.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// Makes a fresh directory the current one, in memory when /dev/shm exists, and removes it at
// exit. Call once, from LLVMFuzzerInitialize; paths given to the fuzzer must then be absolute.
inline void EnterPrivateDirectory(const char* name) {
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string templ = (base / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    std::filesystem::current_path(templ);
    static std::string dir;
    dir = templ;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
}

inline void WriteFile(const char* name, std::string_view bytes) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    if (std::fclose(f) != 0) std::abort();
}

inline std::string ReadFile(const char* name) {
    std::string out;
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return out;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, got);
    std::fclose(f);
    return out;
}

// Records message boxes; draws nothing and runs no dialog.
class QuietHost : public fw::Host {
  public:
    void SetTimer(fw::View&, unsigned, unsigned) override {}
    void KillTimer(fw::View&, unsigned) override {}
    fw::DrawContext& GetClientDC(fw::View&) override { std::abort(); }
    int MessageBox(std::string_view text, const char*, unsigned) override {
        messages.emplace_back(text);
        return fw::IDOK;
    }
    int RunDialog(fw::Dialog&) override { return fw::IDCANCEL; }

    std::vector<std::string> messages;
};

// A file in memory that a path can name.
class MemFile {
  public:
    MemFile() : m_fd(::memfd_create("novik-fuzz", MFD_CLOEXEC)) {
        if (m_fd < 0) std::abort();
    }
    ~MemFile() { ::close(m_fd); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    int Fd() const { return m_fd; }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }
    void Set(std::string_view bytes) {
        if (::ftruncate(m_fd, 0) != 0) std::abort();
        if (!bytes.empty() &&
            ::pwrite(m_fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        ::lseek(m_fd, 0, SEEK_SET);
    }
    std::string Get() const {
        std::string out;
        char chunk[65536];
        off_t at = 0;
        ssize_t got;
        while ((got = ::pread(m_fd, chunk, sizeof chunk, at)) > 0) {
            out.append(chunk, static_cast<std::size_t>(got));
            at += got;
        }
        return out;
    }

  private:
    int m_fd;
};

// What a Save of the document writes, through its own Serialize.
inline std::string Saved(CNOVIKDoc& doc) {
    static MemFile file;
    file.Set({});
    fw::Archive ar(file.Fd(), fw::Archive::store);
    doc.Serialize(ar);
    ar.Flush();
    return file.Get();
}

// The file form of buffer bytes: an LF after every CR.
inline std::string WithLf(std::string_view stored) {
    std::string out;
    for (char c : stored) {
        out += c;
        if (c == '\r') out += '\n';
    }
    return out;
}

// What a load stores of a file's bytes: every line end, a CR, an LF or a pair of the two (CR LF,
// LF CR), as one CR; the other bytes as they are.
inline std::string WithLineEnds(std::string_view file) {
    std::string out;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const char c = file[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        out += '\r';
        const char next = i + 1 < file.size() ? file[i + 1] : '\0';
        if ((next == '\r' || next == '\n') && next != c) ++i;  // the pair's second half
    }
    return out;
}

// What the line sender sends of stored bytes, as its rules give it: every line of at most 199
// characters goes out with bit 7 cleared and CR LF, cut at a NUL byte; a run of 200 characters
// without a CR is passed over; a last line without its CR is never sent. *calls, when given,
// gets the number of sender calls that find data.
inline std::string ExpectedSent(std::string_view stored, int* calls = nullptr) {
    std::string sent, line;
    int n = 0;
    for (char raw : stored) {
        line += static_cast<char>(raw & 0x7F);
        if (raw == '\r') {
            line += '\n';
            sent += line.substr(0, line.find('\0'));
            line.clear();
            ++n;
        } else if (line.size() == 200) {
            line.clear();
            ++n;
        }
    }
    if (calls != nullptr) *calls = n;
    return sent;
}

inline std::string BufferText(const CNOVIKDoc& doc) {
    return std::string(reinterpret_cast<const char*>(doc.m_Buffer),
                       static_cast<std::size_t>(doc.m_nLength > 0 ? doc.m_nLength : 0));
}

}  // namespace fuzzsupport
