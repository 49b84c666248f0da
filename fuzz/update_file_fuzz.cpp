// Loads arbitrary bytes as one of the two update files ("ZUN48.UPD" when the first byte is even,
// "ZUN48ALL.TXT" when it is odd; the rest is the file) and sends the buffer line by line to a
// stand-in device. Checked against what the file format and the sender's rules give, worked out
// here from the bytes alone: every line end (CR, LF, CR LF, LF CR) is stored as one CR; a file
// without a line end, or with a line of more than 199 characters, is refused; else the buffer
// holds the file so and counts its line ends; every line goes out with bit 7 cleared and CR LF,
// cut at a NUL byte; a last line without its end is never sent.
#include <cstdint>
#include <string>

#include "NOVIKDoc.h"
#include "fuzz_support.h"
#include "stand_in_v24.h"

using namespace fuzzsupport;

namespace {

CNOVIKDoc* s_doc;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateDirectory("novik-fuzz-update-file");
    s_doc = new CNOVIKDoc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    CNOVIKDoc& doc = *s_doc;
    const bool firmware = data[0] % 2 == 0;
    const char* name = firmware ? CNOVIKDoc::kFirmwareFile : CNOVIKDoc::kUpdateDataFile;
    std::remove(CNOVIKDoc::kFirmwareFile);
    std::remove(CNOVIKDoc::kUpdateDataFile);
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    WriteFile(name, file);

    doc.ResetTransfer();
    const bool loaded = firmware ? doc.LoadFirmwareImage() : doc.LoadUpdateData();
    const std::string stored = WithLineEnds(file);
    int crs = 0, longLine = 0, length = 0;
    for (char c : stored) {
        if (c == '\r') {
            ++crs;
            length = 0;
        } else if (++length == 200 && longLine == 0) {
            longLine = crs + 1;
        }
    }
    if (crs == 0) {
        // A file without one line end would send nothing: it is refused.
        FUZZ_CHECK(!loaded);
        FUZZ_CHECK(doc.GetUpdateFileError() == CNOVIKDoc::UpdateFileError::NoLine);
        FUZZ_CHECK(doc.m_nLength == 0);
        return 0;
    }
    if (longLine != 0) {
        // A line the sender cannot take whole would go out cut up: the file is refused.
        FUZZ_CHECK(!loaded);
        FUZZ_CHECK(doc.GetUpdateFileError() == CNOVIKDoc::UpdateFileError::LongLine);
        FUZZ_CHECK(doc.GetUpdateFileLine() == longLine);
        FUZZ_CHECK(doc.m_nLength == 0);
        return 0;
    }
    FUZZ_CHECK(loaded);
    FUZZ_CHECK(BufferText(doc) == stored);
    FUZZ_CHECK(doc.m_nLength == static_cast<int>(stored.size()));
    FUZZ_CHECK(doc.GetLineCount() == crs);
    FUZZ_CHECK(ReadFile(name) == file);  // read, never written

    doc.StartLink();
    FUZZ_CHECK(standin::IsOpen());
    standin::TakeWritten();
    int trueCalls = 0;
    while (doc.SendNextLine()) {
        ++trueCalls;
        FUZZ_CHECK(trueCalls <= doc.m_nLength);
    }
    FUZZ_CHECK(doc.GetLinkError() == 0);
    int expectedCalls = 0;
    FUZZ_CHECK(standin::TakeWritten() == ExpectedSent(stored, &expectedCalls));
    FUZZ_CHECK(trueCalls == expectedCalls);
    // Exhausted means exhausted: a further call sends nothing.
    FUZZ_CHECK(!doc.SendNextLine());
    FUZZ_CHECK(standin::TakeWritten().empty());
    return 0;
}
