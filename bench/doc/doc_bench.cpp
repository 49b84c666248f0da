// Loading and saving a data file that fills the transfer buffer. Target: each under 2 ms.
// A save ends by flushing the new file to the disk before it replaces the old one; the second
// save figure leaves that flush (and the rename) out, to show what the disk costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "Archive.h"
#include "NOVIKDoc.h"
#include "harness.h"

namespace {

// A buffer of 80-byte lines; the load file ends in the end-marker line as late as it may.
std::string Lines(std::size_t bytes) {
    std::string s;
    s.reserve(bytes);
    while (s.size() < bytes) {
        std::string line = "L";
        line += std::to_string(s.size());
        line += '=';
        line.resize(79, 'x');
        s += line + "\r";
    }
    s.resize(bytes);
    return s;
}

using bench::TempDir;

void BM_SaveFullBuffer(benchmark::State& state) {
    TempDir dir;
    auto doc = std::make_unique<CNOVIKDoc>();
    std::string data = Lines(CNOVIKDoc::kBufferSize);
    std::copy(data.begin(), data.end(), doc->m_Buffer);
    doc->m_nLength = CNOVIKDoc::kBufferSize;
    const std::string file = dir.File("save.txt");
    for (auto _ : state)
        if (!doc->OnSaveDocument(file)) state.SkipWithError("save failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * CNOVIKDoc::kBufferSize);
}
BENCHMARK(BM_SaveFullBuffer)->Unit(benchmark::kMillisecond);

void BM_SerializeFullBufferWithoutDiskFlush(benchmark::State& state) {
    TempDir dir;
    auto doc = std::make_unique<CNOVIKDoc>();
    std::string data = Lines(CNOVIKDoc::kBufferSize);
    std::copy(data.begin(), data.end(), doc->m_Buffer);
    doc->m_nLength = CNOVIKDoc::kBufferSize;
    const std::string file = dir.File("store.txt");
    for (auto _ : state) {
        ::unlink(file.c_str());  // a new file each time, as a save writes
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot create the file");
            break;
        }
        fw::Archive ar(fd, fw::Archive::store);
        doc->Serialize(ar);
        ar.Flush();
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * CNOVIKDoc::kBufferSize);
}
BENCHMARK(BM_SerializeFullBufferWithoutDiskFlush)->Unit(benchmark::kMillisecond);

void BM_LoadFullBuffer(benchmark::State& state) {
    TempDir dir;
    auto doc = std::make_unique<CNOVIKDoc>();
    // The marker's CR at the last index a load reads, with CR LF line ends as saved.
    std::string data = Lines(399996 - 11 - 1) + "\rEND________\r";
    std::string file;
    for (char c : data) {
        file += c;
        if (c == '\r') file += '\n';
    }
    const std::string path = dir.File("load.txt");
    std::ofstream(path, std::ios::binary) << file;
    for (auto _ : state) {
        if (!doc->OnOpenDocument(path) || doc->m_nLength != 399998)
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_LoadFullBuffer)->Unit(benchmark::kMillisecond);

// The update data file as the update procedures load it: from the current directory, CR LF line
// ends, as many characters as the buffer holds once the LFs are dropped.
void BM_LoadUpdateData(benchmark::State& state) {
    TempDir dir(true);
    auto doc = std::make_unique<CNOVIKDoc>();
    std::string file;
    for (char c : Lines(CNOVIKDoc::kBufferSize)) {
        file += c;
        if (c == '\r') file += '\n';
    }
    std::ofstream(CNOVIKDoc::kUpdateDataFile, std::ios::binary) << file;
    for (auto _ : state)
        if (!doc->LoadUpdateData()) state.SkipWithError("load failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_LoadUpdateData)->Unit(benchmark::kMillisecond);

}  // namespace
