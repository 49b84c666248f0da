// The port choice: reading ZUN.INI at construction, storing a confirmed choice, and the dialog's
// exchange with its combo box.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Einstell1.h"
#include "doc_fixture.h"
#include "resource.h"

namespace {

using namespace doctest;
namespace fs = std::filesystem;

class PortChoiceTest : public InTempDir {};

// The cases show that only a file holding exactly a name from COM1 to COM8 is taken. "COM5" gives
// index 4, but "COM5" followed by CR LF, lower case, COM9 or any extra text falls back to index 0
// and "COM1".
TEST_F(PortChoiceTest, ConstructionReadsTheChoiceFile) {
    struct {
        const char* what;
        const char* content;  // nullptr: no file
        int index;
        const char* name;
    } cases[] = {
        {"no file", nullptr, 0, "COM1"},       {"COM5", "COM5", 4, "COM5"},
        {"COM8, the last", "COM8", 7, "COM8"}, {"COM5 with CR LF", "COM5\r\n", 0, "COM1"},
        {"lower case", "com5", 0, "COM1"},     {"empty file", "", 0, "COM1"},
        {"COM9", "COM9", 0, "COM1"},           {"a longer first line", "COM5 and more", 0, "COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is removed before each case, so a case with no content never sees the file
        // written for the case before it.
        fs::remove("ZUN.INI");
        if (c.content) WriteFile("ZUN.INI", c.content);
        CInterfaceDlg dlg;
        EXPECT_EQ(dlg.m_nPortIndex, c.index);
        EXPECT_EQ(dlg.m_strPortName, c.name);
        EXPECT_EQ(dlg.GetResourceId(), res::IDD_INTERFACE);
    }
}

// The file is opened for update although only read, so one that cannot be written counts as
// absent. A directory of that name is refused to everybody, root included.
TEST_F(PortChoiceTest, ChoiceFileThatCannotBeOpenedForUpdateGivesCom1) {
    // A directory cannot be opened for update even by root, so this case needs no skip, unlike the
    // next test.
    fs::create_directory("ZUN.INI");
    CInterfaceDlg dlg;
    EXPECT_EQ(dlg.m_nPortIndex, 0);
    EXPECT_EQ(dlg.m_strPortName, "COM1");
}

TEST_F(PortChoiceTest, WriteProtectedChoiceFileGivesCom1) {
    // Root could open the write-protected file for update, so the fallback to COM1 could not be
    // seen.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write a write-protected file";
    WriteFile("ZUN.INI", "COM5");
    // With owner_read alone the file stays readable, so the fallback comes only from the file not
    // being writable.
    fs::permissions("ZUN.INI", fs::perms::owner_read);
    CInterfaceDlg dlg;
    EXPECT_EQ(dlg.m_nPortIndex, 0);
}

TEST_F(PortChoiceTest, StoringMapsTheTextAndWritesFourBytes) {
    struct {
        const char* entered;
        int index;
        const char* file;
    } cases[] = {
        {"COM7", 6, "COM7"}, {"com7", 0, "COM1"}, {"", 0, "COM1"},
        {"COM9", 0, "COM1"}, {"COM1", 0, "COM1"}, {"COM8", 7, "COM8"},
    };
    // The old content is longer than four bytes, so finding exactly the new name afterwards shows
    // that the store replaces the whole file instead of overwriting its start.
    WriteFile("ZUN.INI", "COM5 with a longer old content");
    CInterfaceDlg dlg;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entered);
        // The index is set to 3 before each store, so the expected 0, 6 or 7 can only come from
        // StoreChoice and not from the case before.
        dlg.m_nPortIndex = 3;
        dlg.m_strPortName = c.entered;
        dlg.StoreChoice();
        EXPECT_EQ(dlg.m_nPortIndex, c.index);
        EXPECT_EQ(dlg.m_strPortName, c.entered) << "the text stays as entered";
        EXPECT_EQ(ReadFile("ZUN.INI"), c.file);
        // A fresh dialog reads the file back under the construction rules, so a stored "COM1"
        // after "com7" reads back as index 0.
        EXPECT_EQ(CInterfaceDlg().m_nPortIndex, c.index) << "the next run reads it back";
    }
}

TEST_F(PortChoiceTest, StoringWhenTheFileCannotBeWrittenKeepsTheChoiceSilently) {
    // The write fails on a directory, yet "COM3" still sets the index to 2, and StoreChoice raises
    // nothing.
    fs::create_directory("ZUN.INI");
    CInterfaceDlg dlg;
    dlg.m_strPortName = "COM3";
    dlg.StoreChoice();
    EXPECT_EQ(dlg.m_nPortIndex, 2);
    EXPECT_TRUE(fs::is_directory("ZUN.INI"));
}

// ---- The dialog's data exchange ----

// A combo box and the focus, as a window would hold them.
class FakeControls : public fw::DialogControls {
  public:
    // Only the combo id holds state, and any other id reads empty and ignores writes, so a dialog
    // using the wrong id shows up as an empty text.
    std::string GetText(int id) const override { return id == combo ? text : ""; }
    void SetText(int id, std::string_view t) override {
        // Typing into the edit field clears the selection to -1, because typed text is not a
        // chosen entry.
        if (id == combo) text = t, selection = -1;
    }
    void AddString(int id, std::string_view entry) override {
        if (id == combo) entries.emplace_back(entry);
    }
    int GetCount(int id) const override {
        return id == combo ? static_cast<int>(entries.size()) : 0;
    }
    std::string GetLBText(int id, int index) const override {
        return id == combo ? entries.at(static_cast<std::size_t>(index)) : "";
    }
    void SetCurSel(int id, int index) override {
        if (id != combo) return;
        selection = index;
        // Choosing an entry also copies it into the text, so a test can read the shown name from
        // the text either way. at() throws for an index outside the filled list.
        text = entries.at(static_cast<std::size_t>(index));
    }
    void SetFocus(int id) override { focus = id; }

    const int combo = res::IDC_PORT_COMBO;
    std::vector<std::string> entries;
    std::string text;
    int selection = -1;
    int focus = 0;
};

// Opens the dialog as a host does; returns the window's controls.
FakeControls Open(CInterfaceDlg& dlg, fw::Host* host) {
    FakeControls c;
    dlg.InitDialog(c, host);
    return c;
}

class InterfaceDialogTest : public InTempDir {
  protected:
    RecordingHost host_;
};

TEST_F(InterfaceDialogTest, OpeningFillsTheListAndShowsTheHeldName) {
    WriteFile("ZUN.INI", "COM5");
    CInterfaceDlg dlg;
    FakeControls c = Open(dlg, &host_);
    std::vector<std::string> names;  // the driver's port table, in its order
    // The expected list comes from V24PortName for 1 to V24_COM_PORTS, so the test follows the
    // size of that table rather than a fixed count.
    for (int n = 1; n <= V24_COM_PORTS; ++n) names.emplace_back(V24PortName(n));
    EXPECT_EQ(c.entries, names);
    EXPECT_EQ(c.entries.front(), "COM1");
    EXPECT_EQ(c.selection, 4);
    EXPECT_EQ(c.text, "COM5");
}

// Matching ignores case, but the shown text is the entry's, while m_strPortName keeps what was
// held; "com7" selects index 6 and shows "COM7".
TEST_F(InterfaceDialogTest, OpeningSelectsTheFirstEntryBeginningWithTheTextIgnoringCase) {
    struct {
        const char* held;
        int selection;
        const char* shown;
    } cases[] = {
        {"com7", 6, "COM7"},     // lower case selects the entry
        {"Co", 0, "COM1"},       // a beginning selects the first entry
        {"COM10", -1, "COM10"},  // no entry begins with it: the edit field shows it
        {"XY", -1, "XY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        CInterfaceDlg dlg;
        dlg.m_strPortName = c.held;
        FakeControls controls = Open(dlg, &host_);
        EXPECT_EQ(controls.selection, c.selection);
        EXPECT_EQ(controls.text, c.shown);
        EXPECT_EQ(dlg.m_strPortName, c.held);
    }
}

TEST_F(InterfaceDialogTest, OkStoresTheEnteredChoice) {
    struct {
        const char* typed;
        int index;
        const char* file;
    } cases[] = {{"COM7", 6, "COM7"}, {"com7", 0, "COM1"}, {"", 0, "COM1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CInterfaceDlg dlg;
        FakeControls controls = Open(dlg, &host_);
        controls.SetText(controls.combo, c.typed);
        // Passing true takes the combo's text and stores it, so "com7" stays as the name but is
        // stored as "COM1" with index 0.
        EXPECT_TRUE(dlg.UpdateData(controls, &host_, true));
        EXPECT_EQ(dlg.m_nPortIndex, c.index);
        EXPECT_EQ(dlg.m_strPortName, c.typed);
        EXPECT_EQ(ReadFile("ZUN.INI"), c.file);
    }
    // No case, the empty text included, brings up a message box.
    EXPECT_TRUE(host_.Boxes().empty());
}

TEST_F(InterfaceDialogTest, MoreThanFourCharactersAreRefusedWithTheWarning) {
    WriteFile("ZUN.INI", "COM3");
    CInterfaceDlg dlg;
    FakeControls controls = Open(dlg, &host_);
    controls.SetText(controls.combo, "COM10");

    // Five characters fail before anything is stored: the index stays 2 from the file's "COM3" and
    // the file is unchanged, though the name already holds the typed text.
    EXPECT_FALSE(dlg.UpdateData(controls, &host_, true));
    ASSERT_EQ(host_.Boxes().size(), 1u);
    EXPECT_EQ(host_.Boxes()[0].text, "Geben Sie bitte nicht mehr als 4 Zeichen ein.");
    EXPECT_EQ(host_.Boxes()[0].type, fw::MB_ICONEXCLAMATION);
    EXPECT_TRUE(host_.Boxes()[0].defaultCaption);
    EXPECT_EQ(controls.focus, controls.combo);
    EXPECT_EQ(dlg.m_nPortIndex, 2);
    EXPECT_EQ(ReadFile("ZUN.INI"), "COM3");
    EXPECT_EQ(dlg.m_strPortName, "COM10") << "the text taken stays with the dialog";

    // Cancelled now; the next opening shows the five characters.
    FakeControls again = Open(dlg, &host_);
    EXPECT_EQ(again.text, "COM10");
    EXPECT_EQ(again.selection, -1);
}

TEST_F(InterfaceDialogTest, LengthCountsCharactersNotBytes) {
    CInterfaceDlg dlg;
    FakeControls controls = Open(dlg, &host_);
    // Passing with no warning shows that the four-character limit counts characters, because a
    // count of five bytes would have been refused. The index is 0 because the text names no listed
    // port.
    controls.SetText(controls.combo, "C\xc3\x96M1");  // four characters, five bytes
    EXPECT_TRUE(dlg.UpdateData(controls, &host_, true));
    EXPECT_TRUE(host_.Boxes().empty());
    EXPECT_EQ(dlg.m_nPortIndex, 0);
}

}  // namespace
