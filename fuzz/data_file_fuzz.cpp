// Opens arbitrary bytes as a data file through the document's open flow and checks the result
// against the file format, worked out here from the bytes alone: every line end (CR, LF, CR LF,
// LF CR) stored as one CR; the data end with
// the first CR at index 13 or higher whose eleven bytes before are "END" and eight underscores,
// and take one CR more; a file without such a line is refused with the format message. A file
// that loaded is saved again and must read back the same.
//
// An input that begins with 0xFF 0xFE stands for a long file that reaches the load's bound: lines
// of filler without a marker, then the input's bytes after the third, ending at 399,990 bytes plus
// the value of the third byte (399,990 to 400,245). So the fuzzer decides what lies around the
// bound: a marker just inside it, across it or past it ("too large").
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Archive.h"
#include "NOVIKDoc.h"
#include "fuzz_support.h"

using namespace fuzzsupport;

namespace {

constexpr int kLoadLimit = CNOVIKDoc::kBufferSize - 3;
const char kMarker[] = "END________\r";

struct Expected {
    bool loads = false;
    std::string buffer;  // with the extra CR
    int lines = 0;
};

Expected Expect(const std::string& file) {
    Expected e;
    std::string stored;
    for (char c : WithLineEnds(file)) {
        if (static_cast<int>(stored.size()) == kLoadLimit) break;
        stored += c;
        const std::size_t i = stored.size() - 1;
        if (c == '\r') ++e.lines;
        if (c == '\r' && i >= 13 && stored.compare(i - 11, 12, kMarker) == 0) {
            e.loads = true;
            e.buffer = stored + '\r';
            return e;
        }
    }
    return e;
}

// The file an input stands for: itself, or the long file described above.
std::string FileFor(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (size < 3 || data[0] != 0xFF || data[1] != 0xFE) return input;
    const std::string tail = input.substr(3);
    const std::size_t length = std::max<std::size_t>(399990 + data[2], tail.size());
    const std::string filler = "0123456789\r\n";
    std::string file;
    file.reserve(length);
    while (file.size() + tail.size() < length)
        file.append(filler, 0, std::min(filler.size(), length - tail.size() - file.size()));
    return file + tail;
}

CNOVIKDoc* s_doc;
QuietHost* s_host;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateDirectory("novik-fuzz-data-file");
    s_host = new QuietHost;
    s_doc = new CNOVIKDoc;
    s_doc->SetHost(s_host);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CNOVIKDoc& doc = *s_doc;
    s_host->messages.clear();
    doc.OnNewDocument();
    doc.SetState(ST_IDLE);
    // A length the load must replace.
    doc.m_nLength = 5;

    const std::string file = FileFor(data, size);
    static MemFile in;
    in.Set(file);
    const bool opened = doc.OnOpenDocument(in.Path());

    if (file.empty()) {  // taken without reading: nothing changes
        FUZZ_CHECK(opened);
        FUZZ_CHECK(doc.m_nLength == 5);
        FUZZ_CHECK(doc.GetState() == ST_IDLE);
        return 0;
    }
    const Expected e = Expect(file);
    FUZZ_CHECK(opened == e.loads);
    if (!e.loads) {
        FUZZ_CHECK(s_host->messages.size() == 1);
        FUZZ_CHECK(s_host->messages[0] == "Unerwartetes Dateiformat.");
        FUZZ_CHECK(doc.m_nLength == 0);
        FUZZ_CHECK(doc.GetLineCount() == 0);
        FUZZ_CHECK(doc.GetState() == ST_READY);  // shown afresh as an empty document
        FUZZ_CHECK(doc.GetTitle() == "ZUN_DATA.txt");
        return 0;
    }
    FUZZ_CHECK(s_host->messages.empty());
    FUZZ_CHECK(doc.GetState() == ST_RECEIVED);
    FUZZ_CHECK(BufferText(doc) == e.buffer);
    FUZZ_CHECK(doc.GetLineCount() == e.lines);

    // Saved and opened again: the same buffer.
    const std::string saved = Saved(doc);
    FUZZ_CHECK(saved == WithLf(e.buffer));
    static MemFile again;
    again.Set(saved);
    doc.SetState(ST_IDLE);
    FUZZ_CHECK(doc.OnOpenDocument(again.Path()));
    FUZZ_CHECK(doc.GetState() == ST_RECEIVED);
    FUZZ_CHECK(BufferText(doc) == e.buffer);
    return 0;
}
