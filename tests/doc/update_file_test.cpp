// The update files: loading "ZUN48.UPD" and "ZUN48ALL.TXT" into the buffer, and refusing a file
// that is missing, does not fit or holds no line.
#include <gtest/gtest.h>

#include "doc_fixture.h"

namespace {

using namespace doctest;
namespace fs = std::filesystem;

using Loader = bool (CNOVIKDoc::*)();
struct UpdateFile {
    const char* name;
    Loader load;
};
const UpdateFile kFiles[] = {{"ZUN48.UPD", &CNOVIKDoc::LoadFirmwareImage},
                             {"ZUN48ALL.TXT", &CNOVIKDoc::LoadUpdateData}};

class UpdateFileTest : public InTempDir {
  protected:
    std::unique_ptr<CNOVIKDoc> doc_ = MakeDoc();

    // A buffer with known contents, length and position, to see that a refusal keeps it.
    void Prefill() {
        FillBuffer(*doc_, "old\r");
        doc_->m_nBufferLines = 1;
        doc_->m_nPos = 2;
        doc_->SetState(ST_FW_UPDATE);
    }
    void ExpectKept() {
        EXPECT_EQ(doc_->m_nLength, 4);
        EXPECT_EQ(BufferText(*doc_, 4), "old\r");
        EXPECT_EQ(doc_->GetLineCount(), 0);
        EXPECT_EQ(doc_->m_nPos, 2);
    }
};

TEST_F(UpdateFileTest, CrAndCrLfFilesLoadAlike) {
    const std::string bytes(
        "S0\x00\xff\r"
        "S1\r",
        8);
    const std::string file[] = {bytes, std::string("S0\x00\xff\r\nS1\r\n", 10)};
    for (const auto& f : kFiles) {
        for (const auto& content : file) {
            SCOPED_TRACE(std::string(f.name) + (content.size() == 8 ? " CR" : " CR LF"));
            Prefill();
            WriteFile(f.name, content);
            EXPECT_TRUE(((*doc_).*f.load)());
            EXPECT_EQ(doc_->GetUpdateFileError(), CNOVIKDoc::UpdateFileError::None);
            EXPECT_EQ(doc_->m_nLength, 8);
            EXPECT_EQ(BufferText(*doc_, 8), bytes);
            EXPECT_EQ(doc_->GetLineCount(), 2);
            EXPECT_EQ(doc_->m_nPos, 2) << "the position is StartLink's business";
            EXPECT_EQ(doc_->GetState(), ST_FW_UPDATE);
        }
        fs::remove(f.name);
    }
}

TEST_F(UpdateFileTest, MissingOrUnopenableFileIsRefusedAndTheBufferKept) {
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.name);
        Prefill();
        EXPECT_FALSE(((*doc_).*f.load)());
        EXPECT_EQ(doc_->GetUpdateFileError(), CNOVIKDoc::UpdateFileError::Missing);
        ExpectKept();

        // Opened for update: what cannot be opened so counts as missing (a directory even
        // for root).
        fs::create_directory(f.name);
        Prefill();
        EXPECT_FALSE(((*doc_).*f.load)());
        EXPECT_EQ(doc_->GetUpdateFileError(), CNOVIKDoc::UpdateFileError::Missing);
        ExpectKept();
    }
}

// A file that does not fit is refused as a whole: an image cut short must never go out.
TEST_F(UpdateFileTest, FileLargerThanTheBufferIsRefusedAsAWhole) {
    const std::string line = std::string(99, 'x') + "\r";  // 100 bytes
    std::string exact;
    for (int i = 0; i < CNOVIKDoc::kBufferSize / 100; ++i) exact += line + "\n";
    struct {
        const char* what;
        std::string content;
        bool loads;
    } cases[] = {
        {"exactly the buffer, LFs besides", exact, true},
        {"one byte more", exact + "y", false},
        {"one LF more still fits", exact + "\n", true},
        {"far more", exact + exact, false},
    };
    for (const auto& f : kFiles) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            Prefill();
            WriteFile(f.name, c.content);
            EXPECT_EQ(((*doc_).*f.load)(), c.loads);
            if (c.loads) {
                EXPECT_EQ(doc_->m_nLength, CNOVIKDoc::kBufferSize);
                EXPECT_EQ(doc_->GetLineCount(), CNOVIKDoc::kBufferSize / 100);
                EXPECT_EQ(doc_->GetUpdateFileError(), CNOVIKDoc::UpdateFileError::None);
            } else {
                EXPECT_EQ(doc_->GetUpdateFileError(), CNOVIKDoc::UpdateFileError::TooLarge);
                ExpectKept();
            }
        }
    }
}

// A file without one line ended by CR would send nothing after "DU" or "DE", and the update
// would still end in "Ready".
TEST_F(UpdateFileTest, FileWithoutACrEndedLineIsRefused) {
    struct {
        const char* what;
        std::string content;
        bool loads;
    } cases[] = {
        {"empty", "", false},
        {"LF line ends", "S0\nS1\n", false},
        {"no line end at all", "S0", false},
        {"LF CR is one line", "S0\n\r", true},
        {"text behind the last CR", "S0\rS1", true},
    };
    for (const auto& f : kFiles) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            Prefill();
            WriteFile(f.name, c.content);
            const auto expected =
                c.loads ? CNOVIKDoc::UpdateFileError::None : CNOVIKDoc::UpdateFileError::NoLine;
            EXPECT_EQ(CNOVIKDoc::CheckUpdateFile(f.name), expected);
            EXPECT_EQ(((*doc_).*f.load)(), c.loads);
            EXPECT_EQ(doc_->GetUpdateFileError(), expected);
            if (!c.loads) {
                ExpectKept();
                EXPECT_EQ(CNOVIKDoc::UpdateFileMessage(f.name, expected),
                          std::string("No CR-ended line in ") + f.name + " !");
            }
        }
    }
}

// The check names the first file of those the procedure needs that would not load.
TEST_F(UpdateFileTest, CheckBeforeAnUpdateNamesTheFirstFileThatFails) {
    const char* firmware = CNOVIKDoc::kFirmwareFile;
    const char* data = CNOVIKDoc::kUpdateDataFile;
    struct {
        const char* what;
        const char* image;  // nullptr: no file
        const char* updateData;
        bool forFirmware;
        CNOVIKDoc::UpdateFileError why;
        const char* named;
    } cases[] = {
        {"both good", "S0\r", "U\r", true, CNOVIKDoc::UpdateFileError::None, nullptr},
        {"no update data", "S0\r", nullptr, true, CNOVIKDoc::UpdateFileError::Missing, data},
        {"neither: the image first", nullptr, nullptr, true, CNOVIKDoc::UpdateFileError::Missing,
         firmware},
        {"update data without lines", "S0\r", "U\n", true, CNOVIKDoc::UpdateFileError::NoLine,
         data},
        {"the data update needs no image", nullptr, "U\r", false, CNOVIKDoc::UpdateFileError::None,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(firmware);
        fs::remove(data);
        if (c.image) WriteFile(firmware, c.image);
        if (c.updateData) WriteFile(data, c.updateData);
        const char* named = nullptr;
        EXPECT_EQ(CNOVIKDoc::CheckUpdateFiles(c.forFirmware, &named), c.why);
        EXPECT_STREQ(named, c.named);
    }
}

}  // namespace
