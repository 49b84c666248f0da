// Files that are not what they seem: a FIFO, /dev/zero and a terminal's device node named where
// the program reads or writes a file. Each is refused, and none blocks: reading a FIFO without a
// writer, a terminal without input or /dev/zero never ends. The test has a ctest TIMEOUT, so a
// check that blocks shows as a hung test, not as a wrong answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "doc_fixture.h"
#include "v24.h"

namespace {

using namespace doctest;
namespace fs = std::filesystem;

enum class Kind { Fifo, Zero, Terminal };
const Kind kKinds[] = {Kind::Fifo, Kind::Zero, Kind::Terminal};

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Fifo:
            return "FIFO";
        case Kind::Zero:
            return "/dev/zero";
        case Kind::Terminal:
            return "terminal";
    }
    return "?";
}

bool IsKind(const fs::path& path, Kind kind) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return kind == Kind::Fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode);
}

class NonRegularFileTest : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        // A terminal nobody writes to: reading its device node blocks.
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        terminal_ = ::ttyname(slave_);
        ASSERT_FALSE(terminal_.empty());
    }
    void TearDown() override {
        ::close(slave_);
        ::close(master_);
        InTempDir::TearDown();
    }

    // Puts a file of the kind at path, in the current directory: a FIFO of its own, else a
    // symbolic link to the device.
    void Place(const fs::path& path, Kind kind) {
        fs::remove(path);
        if (kind == Kind::Fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        else
            fs::create_symlink(kind == Kind::Zero ? "/dev/zero" : terminal_, path);
        ASSERT_TRUE(IsKind(path, kind));
    }

    int master_ = -1;
    int slave_ = -1;
    std::string terminal_;
};

TEST_F(NonRegularFileTest, DataFileIsRefusedAndTheDocumentKept) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        Place("data.txt", kind);
        RecordingHost host;
        auto doc = MakeDoc(&host);
        doc->SetPathName("kept.txt");
        FillBuffer(*doc, "kept\r");
        doc->SetState(ST_IDLE);

        EXPECT_FALSE(doc->OnOpenDocument("data.txt"));
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text,
                  "Die Datei \"data.txt\" kann nicht geöffnet werden.\nNot a regular file");
        EXPECT_EQ(doc->GetTitle(), "kept.txt");
        EXPECT_EQ(BufferText(*doc, doc->m_nLength), "kept\r");
        EXPECT_EQ(doc->GetState(), ST_IDLE);
    }
}

TEST_F(NonRegularFileTest, UpdateFileIsRefusedAsNoRegularFile) {
    for (const char* name : {CNOVIKDoc::kFirmwareFile, CNOVIKDoc::kUpdateDataFile}) {
        for (Kind kind : kKinds) {
            SCOPED_TRACE(std::string(name) + " as " + KindName(kind));
            Place(name, kind);
            auto doc = MakeDoc();
            FillBuffer(*doc, "kept\r");
            const bool loaded = name == std::string(CNOVIKDoc::kFirmwareFile)
                                    ? doc->LoadFirmwareImage()
                                    : doc->LoadUpdateData();
            EXPECT_FALSE(loaded);
            EXPECT_EQ(doc->GetUpdateFileError(), CNOVIKDoc::UpdateFileError::NotRegular);
            EXPECT_EQ(BufferText(*doc, doc->m_nLength), "kept\r");
            EXPECT_EQ(CNOVIKDoc::CheckUpdateFile(name), CNOVIKDoc::UpdateFileError::NotRegular);
            fs::remove(name);
        }
    }
}

TEST_F(NonRegularFileTest, PortChoiceFileIsTakenAsAbsent) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        Place(CInterfaceDlg::kChoiceFile, kind);
        CInterfaceDlg dlg;
        EXPECT_EQ(dlg.m_nPortIndex, 0);
        EXPECT_EQ(dlg.m_strPortName, "COM1");
        EXPECT_TRUE(IsKind(CInterfaceDlg::kChoiceFile, kind));
    }
}

// The driver's pin file, $XDG_CONFIG_HOME/novik/ports, read whenever a port name is resolved.
TEST_F(NonRegularFileTest, PortsFileIsTakenAsAbsent) {
    struct SavedEnv {
        const char* name;
        std::optional<std::string> value;
    } saved[] = {{"XDG_CONFIG_HOME", {}}, {"NOVIK_COM3", {}}};
    for (auto& s : saved)
        if (const char* v = std::getenv(s.name)) s.value = v;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ::unsetenv("NOVIK_COM3");
    fs::create_directory(dir_ / "novik");
    const fs::path ports = dir_ / "novik" / "ports";

    char path[256];
    WriteFile(ports, "COM3 = /dev/serial/by-id/pinned\n");
    ASSERT_EQ(V24ResolvePort("COM3", path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/serial/by-id/pinned") << "a regular pin file is read";
    for (Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        Place(ports, kind);
        path[0] = '\0';
        V24ResolvePort("COM3", path, sizeof path);  // the machine's third port, if it has one
        EXPECT_STRNE(path, "/dev/serial/by-id/pinned");
    }

    for (const auto& s : saved) {
        if (s.value)
            ::setenv(s.name, s.value->c_str(), 1);
        else
            ::unsetenv(s.name);
    }
}

// A save never writes to a device, a FIFO or a socket, nor puts a file in its place. The device
// nodes here are the test's own: a node with /dev/zero's numbers where the test may make one,
// and the terminal's own node.
TEST_F(NonRegularFileTest, SaveTargetIsRefusedAndLeftAsItWas) {
    const bool mayMakeNodes = ::geteuid() == 0;
    for (Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        fs::path target = "target.txt";
        if (kind == Kind::Fifo) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
        } else if (kind == Kind::Zero && mayMakeNodes) {
            ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
        } else if (kind == Kind::Zero) {
            fs::create_symlink("/dev/zero", target);  // cannot be replaced without privilege
        } else {
            target = terminal_;
        }
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);

        RecordingHost host;
        auto doc = MakeDoc(&host);
        doc->SetPathName("kept.txt");
        FillBuffer(*doc, "data\r");
        EXPECT_FALSE(doc->OnSaveDocument(target.string()));
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text,
                  "Die Datei \"" + target.string() +
                      "\" kann nicht gespeichert werden.\nNot a regular file");
        EXPECT_EQ(doc->GetTitle(), "kept.txt");
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(IsKind(target, kind));
        if (target != terminal_) fs::remove(target);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 0)
        << "no temporary file is left behind";
}

}  // namespace
