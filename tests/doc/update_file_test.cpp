// The update files: loading "ZUN48.UPD" and "ZUN48ALL.TXT" into the buffer, and refusing a file
// that is missing or cannot be used, does not fit, holds no line or a line too long to send.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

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

TEST_F(UpdateFileTest, CrCrLfLfCrAndLfFilesLoadAlike) {
    // Formerly a file with LF line ends alone (from an editor on this system) was one line.
    const std::string bytes(
        "S0\x00\xff\r"
        "S1\r",
        8);
    const std::pair<const char*, std::string> files[] = {
        {"CR", bytes},
        {"CR LF", std::string("S0\x00\xff\r\nS1\r\n", 10)},
        {"LF CR", std::string("S0\x00\xff\n\rS1\n\r", 10)},
        {"LF", std::string("S0\x00\xff\nS1\n", 8)},
    };
    for (const auto& f : kFiles) {
        for (const auto& [ends, content] : files) {
            SCOPED_TRACE(std::string(f.name) + " " + ends);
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

// A file that is not there is missing; one that is there but cannot be used says why. Formerly
// each of them was called missing.
TEST_F(UpdateFileTest, MissingOrUnusableFileIsRefusedWithWhyAndTheBufferKept) {
    using Error = CNOVIKDoc::UpdateFileError;
    const bool root = ::geteuid() == 0;  // root opens a file whatever its mode
    struct Row {
        const char* what;
        std::function<void(const char*)> place;
        Error why;
        const char* message;  // after the file's name, or with it for "Missing"
    };
    const Row rows[] = {
        {"not there", [](const char*) {}, Error::Missing, "Missing %s !"},
        {"a link that leads nowhere", [](const char* name) { fs::create_symlink("nowhere", name); },
         Error::Missing, "Missing %s !"},
        {"a folder (even for root)", [](const char* name) { fs::create_directory(name); },
         Error::NotRegular, "%s is no regular file !"},
        // A regular file whose reading fails half-way (here: at its first byte).
        {"a read error", [](const char* name) { fs::create_symlink("/proc/self/mem", name); },
         Error::Unreadable, "%s cannot be read !"},
        {"no permission to read",
         [](const char* name) {
             WriteFile(name, "S0\r");
             fs::permissions(name, fs::perms::owner_write);
         },
         root ? Error::None : Error::Unreadable, "%s cannot be read !"},
        // Opened for reading and updating, as ever: readable is not enough.
        {"write-protected",
         [](const char* name) {
             WriteFile(name, "S0\r");
             fs::permissions(name, fs::perms::owner_read);
         },
         root ? Error::None : Error::WriteProtected, "%s is write-protected !"},
    };
    for (const auto& f : kFiles) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(f.name) + ": " + row.what);
            row.place(f.name);
            Prefill();
            EXPECT_EQ(CNOVIKDoc::CheckUpdateFile(f.name), row.why);
            EXPECT_EQ(((*doc_).*f.load)(), row.why == Error::None);
            EXPECT_EQ(doc_->GetUpdateFileError(), row.why);
            if (row.why != Error::None) {
                ExpectKept();
                std::string message = row.message;
                message.replace(message.find("%s"), 2, f.name);
                EXPECT_EQ(CNOVIKDoc::UpdateFileMessage(f.name, row.why), message);
            }
            std::error_code ec;
            fs::remove(f.name, ec);
        }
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
        {"one LF more is an empty line more", exact + "\n", false},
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

// A file without one line end would send nothing after "DU" or "DE", and the update would
// still end in "Ready".
TEST_F(UpdateFileTest, FileWithoutALineEndIsRefused) {
    struct {
        const char* what;
        std::string content;
        bool loads;
    } cases[] = {
        {"empty", "", false},
        {"no line end at all", "S0", false},
        {"an LF alone ends a line", "S0\n", true},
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

// The sender takes 199 characters and the CR of a line: a longer line would go out cut up, and
// the update still end in "Ready". The file is refused, naming the line.
TEST_F(UpdateFileTest, FileWithALineLongerThanTheSenderTakesIsRefused) {
    const std::string longest(199, 'x');
    struct {
        const char* what;
        std::string content;
        int line;  // the line named, 0: the file loads
    } cases[] = {
        {"199 characters", "S0\r\n" + longest + "\r\n", 0},
        {"200 characters", "S0\r\n" + longest + "y\r\n", 2},
        {"in LF lines, the third", "S0\nS1\n" + longest + "yz\nS3\n", 3},
        {"the first of two", longest + "y\r" + longest + "y\r", 1},
        {"a last line without its end", "S0\r" + longest + "y", 2},
        {"CR LF and LF CR count as one line end", "S0\r\nS1\n\r" + longest + "y\r", 3},
        // 0x8D is sent as a CR inside a line: it ends none.
        {"0x8D ends no line", std::string(100, 'x') + "\x8d" + std::string(99, 'x') + "\r", 1},
    };
    for (const auto& f : kFiles) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            Prefill();
            WriteFile(f.name, c.content);
            const auto expected = c.line == 0 ? CNOVIKDoc::UpdateFileError::None
                                              : CNOVIKDoc::UpdateFileError::LongLine;
            int line = -1;
            EXPECT_EQ(CNOVIKDoc::CheckUpdateFile(f.name, &line), expected);
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(((*doc_).*f.load)(), c.line == 0);
            EXPECT_EQ(doc_->GetUpdateFileError(), expected);
            EXPECT_EQ(doc_->GetUpdateFileLine(), c.line);
            if (c.line != 0) {
                ExpectKept();
                EXPECT_EQ(CNOVIKDoc::UpdateFileMessage(f.name, expected, c.line),
                          "Line " + std::to_string(c.line) + " of " + f.name +
                              " longer than 199 characters !");
            }
        }
    }
}

// The check names the first file of those the procedure needs that would not load.
TEST_F(UpdateFileTest, CheckBeforeAnUpdateNamesTheFirstFileThatFails) {
    const char* firmware = CNOVIKDoc::kFirmwareFile;
    const char* data = CNOVIKDoc::kUpdateDataFile;
    const std::string longImage = std::string(200, 'S') + "\r";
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
        {"update data without lines", "S0\r", "U", true, CNOVIKDoc::UpdateFileError::NoLine, data},
        {"an image line too long", longImage.c_str(), "U\r", true,
         CNOVIKDoc::UpdateFileError::LongLine, firmware},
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
