// Data files: the bytes a save writes, the end-marker rules of a load, and the open and save
// outcomes the user sees.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <utility>
#include <vector>

#include "Texts.h"
#include "doc_fixture.h"

namespace {

using namespace doctest;
namespace fs = std::filesystem;

const std::string kMarkerLine = "THE END________\r\n";

class DataFileTest : public InTempDir {
  protected:
    RecordingHost host_;
    std::unique_ptr<CNOVIKDoc> doc_ = MakeDoc(&host_);
};

// ---- Loading: one row a file ----

struct LoadCase {
    const char* what;
    std::string file;
    bool loads;
    std::string buffer;  // the buffer after a load, which its length covers exactly
    int lines;           // lines counted by a load that succeeds
};

std::vector<LoadCase> LoadCases() {
    const std::string nulBit7("a\0\xff\x84\r\n", 6);
    const std::string nulBit7Buf("a\0\xff\x84\r", 5);
    return {
        {"marker with text in front", "AB=1\r\n" + kMarkerLine, true, "AB=1\rTHE END________\r\r",
         2},
        {"bytes after the marker are not read", "x\r\n" + kMarkerLine + "no end", true,
         "x\rTHE END________\r\r", 2},
        {"seven underscores", "x\r\nTHE END_______\r\n", false, "", 0},
        {"nine underscores", "x\r\nTHE END_________\r\n", false, "", 0},
        {"lower case", "x\r\nTHE end________\r\n", false, "", 0},
        {"marker alone: its CR at index 11", "END________\r\n", false, "", 0},
        {"marker CR at index 12", "\rEND________\r\n", false, "", 0},
        {"marker CR at index 13, the lowest that counts", "x\rEND________\r\n", true,
         "x\rEND________\r\r", 2},
        {"CR-only line ends", "a\rTHE END________\r", true, "a\rTHE END________\r\r", 2},
        // Formerly such a file (from an editor on this system) had no line end at all.
        {"LF-only line ends, as editors here write them", "a\nTHE END________\n", true,
         "a\rTHE END________\r\r", 2},
        {"CR LF and LF CR are one line end each, a lone CR or LF one each",
         "a\r\nb\n\rc\rd\ne\n\n\r\rTHE END________\r\n", true,
         "a\rb\rc\rd\re\r\r\rTHE END________\r\r", 8},
        {"NUL and bit-7 bytes are kept", nulBit7 + kMarkerLine, true,
         nulBit7Buf + "THE END________\r\r", 2},
        {"marker CR at index 399,996, the last one read; the LF of CR LF not counted",
         "x\r\n" + std::string(399983, 'x') + "END________\r\n", true,
         "x\r" + std::string(399983, 'x') + "END________\r\r", 2},
        {"marker CR at index 399,997 is beyond the bound",
         std::string(399986, 'x') + "END________\r\n", false, "", 0},
        // Such a file used to open as an empty document under its own name, and the next save
        // wiped it out.
        {"a full buffer without a marker", std::string(450000, 'x') + "\r\n", false, "", 0},
    };
}

TEST_F(DataFileTest, LoadFollowsTheEndMarkerRules) {
    // One lambda call a row, so that a failed assertion ends only its own row.
    auto check = [&](const LoadCase& c) {
        host_.ClearRecords();
        doc_->OnNewDocument();
        doc_->SetState(ST_IDLE);
        doc_->m_nPos = 5;  // a load leaves the transfer position alone
        WriteFile("in.txt", c.file);

        bool opened = doc_->OnOpenDocument("in.txt");
        if (c.loads) {
            ASSERT_TRUE(opened);
            EXPECT_TRUE(host_.Boxes().empty());
            ASSERT_EQ(doc_->m_nLength, static_cast<int>(c.buffer.size()));
            EXPECT_TRUE(BufferText(*doc_, doc_->m_nLength) == c.buffer);
            EXPECT_EQ(doc_->GetLineCount(), c.lines);
            EXPECT_EQ(doc_->GetState(), ST_RECEIVED);
            EXPECT_EQ(doc_->GetTitle(), "in.txt");
            EXPECT_EQ(doc_->GetPathName(), "in.txt");
        } else {
            EXPECT_FALSE(opened);
            ASSERT_EQ(host_.Boxes().size(), 1u);
            EXPECT_EQ(host_.Boxes()[0].text, texts::kUnexpectedFormat);
            EXPECT_EQ(host_.Boxes()[0].type, fw::MB_ICONEXCLAMATION);
            EXPECT_TRUE(host_.Boxes()[0].defaultCaption);
            EXPECT_EQ(doc_->m_nLength, 0);
            EXPECT_EQ(doc_->GetLineCount(), 0);
            // The idle document lost its data: the next tick shows it as an empty one.
            EXPECT_EQ(doc_->GetState(), ST_READY);
            EXPECT_EQ(doc_->GetTitle(), "ZUN_DATA.txt");
            EXPECT_EQ(doc_->GetPathName(), "");
        }
        EXPECT_EQ(doc_->m_nPos, c.loads ? 5 : 0);
    };
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

// ---- Saving ----

TEST_F(DataFileTest, SaveWritesTheLengthWithAnLfBehindEveryCr) {
    struct SaveCase {
        const char* what;
        std::string buffer;
        int length;
        std::string file;
    } cases[] = {
        {"lines, NUL and bit-7 bytes", std::string("a\0\xff\rb\x8d\r", 7), 7,
         std::string("a\0\xff\r\nb\x8d\r\n", 9)},
        {"data ended by a time-out: the last CR is not covered", "abc\rdef\r", 7, "abc\r\ndef"},
        {"nothing after a reset, although bytes stay", "stale\r", 0, ""},
        {"length -1 after a silent reception", "stale\r", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_.ClearRecords();
        FillBuffer(*doc_, c.buffer);
        doc_->m_nLength = c.length;
        doc_->m_nBufferLines = 2;
        doc_->SetState(ST_IDLE);

        EXPECT_TRUE(doc_->OnSaveDocument("out.txt"));
        EXPECT_TRUE(host_.Boxes().empty());
        EXPECT_EQ(ReadFile("out.txt"), c.file);
        EXPECT_EQ(doc_->m_nLength, c.length);
        EXPECT_EQ(doc_->GetLineCount(), 2);
        EXPECT_EQ(doc_->GetState(), ST_IDLE);
        EXPECT_EQ(doc_->GetTitle(), "out.txt");
    }
}

TEST_F(DataFileTest, SavedMarkerFileLoadsBackToTheSameBuffer) {
    const std::string data = std::string("=L1 \x01\x7f\r", 7) + "L2\rTHE END________\r\r";
    FillBuffer(*doc_, data);
    ASSERT_TRUE(doc_->OnSaveDocument("round.txt"));
    EXPECT_EQ(ReadFile("round.txt"),
              std::string("=L1 \x01\x7f\r\n", 8) + "L2\r\nTHE END________\r\n\r\n");

    auto again = MakeDoc(&host_);
    ASSERT_TRUE(again->OnOpenDocument("round.txt"));
    ASSERT_EQ(again->m_nLength, static_cast<int>(data.size()));
    EXPECT_EQ(BufferText(*again, again->m_nLength), data);
    EXPECT_EQ(again->GetState(), ST_RECEIVED);
}

// What PUT DATA would send, line by line: a line longer than the 199 characters the sender takes
// with its CR is found, so that it is refused before anything goes out.
TEST_F(DataFileTest, ALineTooLongForTheSenderIsFoundWherePutDataWouldSendIt) {
    const std::string longest(199, 'x');
    const std::string marker = "THE END________\r";
    const struct {
        const char* what;
        std::string data;
        int line;  // 0: none
    } cases[] = {
        {"199 characters", "a\r" + longest + "\r" + marker, 0},
        {"200 characters", "a\r" + longest + "y\r" + marker, 2},
        {"the marker line itself", "a\r" + longest + marker, 2},
        {"behind the marker: never sent", "a\r" + marker + longest + "y\r", 0},
        {"no marker: the data as they stand", "a\rb\r" + longest + "y", 3},
        {"0x8D ends no line", longest + "\x8d\r" + marker, 1},
        {"no data", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FillBuffer(*doc_, c.data);
        EXPECT_EQ(doc_->FindLongLine(), c.line);
    }
    EXPECT_EQ(CNOVIKDoc::LongLineMessage("SET.txt", 12),
              "Line 12 of SET.txt longer than 199 characters !");
}

TEST_F(DataFileTest, SaveReplacesTheOldFileAndKeepsItsPermissions) {
    WriteFile("data.txt", "old content that is longer than the new one");
    ASSERT_EQ(::chmod("data.txt", 0640), 0);
    FillBuffer(*doc_, "new\r");

    ASSERT_TRUE(doc_->OnSaveDocument("data.txt"));
    EXPECT_EQ(ReadFile("data.txt"), "new\r\n");
    EXPECT_EQ(fs::status("data.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// Saves the document to path while the process may write files of at most `limit` bytes, as a
// full disk would stop a write half-way; *saved tells whether the save reported success.
void SaveWithFileSizeLimit(CNOVIKDoc& doc, const char* path, rlim_t limit, bool* saved) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    *saved = doc.OnSaveDocument(path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

// A write that fails half-way (here: the file size limit, as a full disk would) must leave the
// previous file whole, report the failure and leave the buffer alone.
TEST_F(DataFileTest, SaveFailingHalfWayKeepsThePreviousFile) {
    const std::string previous = "previous data\r\n" + kMarkerLine;
    WriteFile("data.txt", previous);
    FillBuffer(*doc_, std::string(CNOVIKDoc::kBufferSize - 1, 'x') + "\r");

    bool saved = false;
    ASSERT_NO_FATAL_FAILURE(SaveWithFileSizeLimit(*doc_, "data.txt", 100000, &saved));

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile("data.txt"), previous);
    ASSERT_EQ(host_.Boxes().size(), 1u);
    EXPECT_NE(host_.Boxes()[0].text.find("data.txt"), std::string::npos);
    EXPECT_NE(host_.Boxes()[0].text.find("File too large"), std::string::npos)
        << host_.Boxes()[0].text;
    EXPECT_EQ(doc_->m_nLength, CNOVIKDoc::kBufferSize);
    EXPECT_EQ(doc_->m_Buffer[CNOVIKDoc::kBufferSize - 1], '\r');
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
        << "the temporary file is removed";
}

// A save writes through symbolic links: the link stays, and the file it leads to gets the data
// (created when the link leads nowhere yet).
TEST_F(DataFileTest, SaveWritesThroughSymbolicLinks) {
    fs::create_directory("sub");
    struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> links;  // link, where it leads
        const char* existing;                                    // a file there before, or null
        const char* written;                                     // the file that gets the data
    } cases[] = {
        {"to a file in a folder", {{"link.txt", "sub/real.txt"}}, "sub/real.txt", "sub/real.txt"},
        {"leading nowhere yet", {{"link.txt", "sub/new.txt"}}, nullptr, "sub/new.txt"},
        {"a chain, relative to each link's folder",
         {{"link.txt", "sub/hop.txt"}, {"sub/hop.txt", "end.txt"}},
         nullptr,
         "sub/end.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
        if (c.existing) WriteFile(c.existing, "old\r\n");
        FillBuffer(*doc_, "new\r");

        ASSERT_TRUE(doc_->OnSaveDocument("link.txt")) << host_.Boxes().back().text;
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), to);
        }
        EXPECT_EQ(ReadFile(c.written), "new\r\n");
        EXPECT_EQ(doc_->GetPathName(), "link.txt");
        for (const auto& [link, to] : c.links) fs::remove(link);
        fs::remove(c.written);
        EXPECT_TRUE(fs::is_empty("sub")) << "no temporary file is left behind";
    }

    // Links that lead round in a circle lead to no file at all.
    fs::create_symlink("b.txt", "a.txt");
    fs::create_symlink("a.txt", "b.txt");
    host_.ClearRecords();
    EXPECT_FALSE(doc_->OnSaveDocument("a.txt"));
    ASSERT_EQ(host_.Boxes().size(), 1u);
    EXPECT_NE(host_.Boxes()[0].text.find("Too many levels of symbolic links"), std::string::npos)
        << host_.Boxes()[0].text;
    EXPECT_TRUE(fs::is_symlink("a.txt"));
}

// A file with two names stays one file: both names show the saved data.
TEST_F(DataFileTest, SaveKeepsHardLinksOneFile) {
    WriteFile("data.txt", "old content\r\n");
    ASSERT_EQ(::link("data.txt", "other-name.txt"), 0);
    ASSERT_EQ(::chmod("data.txt", 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat("data.txt", &before), 0);
    FillBuffer(*doc_, "new\r");

    ASSERT_TRUE(doc_->OnSaveDocument("data.txt"));
    EXPECT_EQ(ReadFile("data.txt"), "new\r\n");
    EXPECT_EQ(ReadFile("other-name.txt"), "new\r\n");
    struct stat after {};
    ASSERT_EQ(::stat("data.txt", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2)
        << "no temporary file is left behind";
}

// Saving over somebody else's file (here: as root) leaves it theirs, with its mode, whether the
// file is replaced or written in place.
TEST_F(DataFileTest, SaveKeepsTheOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give files away";
    for (bool twoNames : {false, true}) {
        SCOPED_TRACE(twoNames ? "two names" : "one name");
        WriteFile("theirs.txt", "old\r\n");
        if (twoNames) {
            ASSERT_EQ(::link("theirs.txt", "also.txt"), 0);
        }
        ASSERT_EQ(::chown("theirs.txt", 1234, 5678), 0);
        ASSERT_EQ(::chmod("theirs.txt", 0604), 0);
        FillBuffer(*doc_, "new\r");

        ASSERT_TRUE(doc_->OnSaveDocument("theirs.txt"));
        struct stat st {};
        ASSERT_EQ(::stat("theirs.txt", &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_EQ(ReadFile("theirs.txt"), "new\r\n");
        fs::remove("theirs.txt");
        fs::remove("also.txt");
    }
}

// Written in place, a file whose write fails half-way gets its old content back.
TEST_F(DataFileTest, SaveInPlaceFailingHalfWayPutsTheOldContentBack) {
    const std::string previous = "previous data\r\n" + kMarkerLine;
    WriteFile("data.txt", previous);
    ASSERT_EQ(::link("data.txt", "other-name.txt"), 0);
    FillBuffer(*doc_, std::string(CNOVIKDoc::kBufferSize - 1, 'x') + "\r");

    bool saved = false;
    ASSERT_NO_FATAL_FAILURE(SaveWithFileSizeLimit(*doc_, "data.txt", 100000, &saved));

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile("data.txt"), previous);
    EXPECT_EQ(ReadFile("other-name.txt"), previous);
    ASSERT_EQ(host_.Boxes().size(), 1u);
    EXPECT_NE(host_.Boxes()[0].text.find("File too large"), std::string::npos)
        << host_.Boxes()[0].text;
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2)
        << "the copy of the old content is removed";
}

TEST_F(DataFileTest, SaveIntoAMissingDirectoryIsReported) {
    FillBuffer(*doc_, "abc\r");
    EXPECT_FALSE(doc_->OnSaveDocument("no/such/dir/data.txt"));
    ASSERT_EQ(host_.Boxes().size(), 1u);
    EXPECT_NE(host_.Boxes()[0].text.find("No such file or directory"), std::string::npos);
    EXPECT_EQ(doc_->GetTitle(), "");
}

// ---- Open outcomes besides the format ----

TEST_F(DataFileTest, FileThatCannotBeOpenedIsReportedAndChangesNothing) {
    fs::create_directory("adir.txt");
    struct {
        const char* path;
        const char* reason;
    } cases[] = {{"missing.txt", "No such file or directory"}, {"adir.txt", "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        host_.ClearRecords();
        doc_->SetPathName("kept.txt");
        FillBuffer(*doc_, "kept\r");
        doc_->SetState(ST_IDLE);

        EXPECT_FALSE(doc_->OnOpenDocument(c.path));
        EXPECT_EQ(host_.Boxes().size(), 1u);
        const std::string said = host_.Boxes().empty() ? "" : host_.Boxes()[0].text;
        EXPECT_NE(said.find(c.path), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(doc_->GetTitle(), "kept.txt");
        EXPECT_EQ(doc_->m_nLength, 5);
        EXPECT_EQ(doc_->GetState(), ST_IDLE);
    }
}

TEST_F(DataFileTest, ZeroLengthFileIsTakenWithoutReading) {
    FillBuffer(*doc_, "kept\r");
    doc_->m_nBufferLines = 1;
    doc_->SetState(ST_IDLE);
    WriteFile("empty.txt", "");

    EXPECT_TRUE(doc_->OnOpenDocument("empty.txt"));
    EXPECT_TRUE(host_.Boxes().empty());
    EXPECT_EQ(doc_->GetTitle(), "empty.txt");
    EXPECT_EQ(doc_->m_nLength, 5);
    EXPECT_EQ(doc_->GetLineCount(), 1);
    EXPECT_EQ(doc_->GetState(), ST_IDLE);
}

}  // namespace
