// Loads arbitrary bytes as one of the two update files ("ZUN48.UPD" when the first byte is even,
// "ZUN48ALL.TXT" when it is odd; the rest is the file) and sends the buffer line by line to a
// stand-in device. Checked against what the file format and the sender's rules give, worked out
// here from the bytes alone: a file without a CR is refused; else the buffer is the file
// without its LFs and counts its CRs, and what goes out is what the sender's rules give
// (ExpectedSent in fuzz_support.h).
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
    std::string stored;
    int crs = 0;
    for (char c : file) {
        if (c == '\n') continue;
        stored += c;
        if (c == '\r') ++crs;
    }
    if (crs == 0) {
        // A file without one line ended by CR would send nothing: it is refused.
        FUZZ_CHECK(!loaded);
        FUZZ_CHECK(doc.GetUpdateFileError() == CNOVIKDoc::UpdateFileError::NoLine);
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
