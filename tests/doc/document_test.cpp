// The document's own life: construction, new document, counters, state and the port command.
#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "resource.h"

namespace {

using namespace doctest;

// Checks the document's life cycle: the values of a fresh document, what OnNewDocument clears and
// what it keeps, the counters that Rewind and ResetTransfer clear, the fixed numbers of the state
// codes, and the port command. Each test builds its own document with MakeDoc, and gives it a
// RecordingHost where it needs to see or answer the dialog. The Cancel case shows that closing the
// dialog without accepting leaves port choice, settings file and link as they were.
class DocumentTest : public InTempDir {};

TEST_F(DocumentTest, FreshDocumentIsEmptyClosedAndSearching) {
    auto doc = MakeDoc();
    EXPECT_EQ(doc->m_nLength, 0);
    EXPECT_EQ(doc->GetLineCount(), 0);
    EXPECT_EQ(doc->m_nPos, 0);
    EXPECT_EQ(doc->m_nRxLines, 0);
    EXPECT_EQ(doc->GetState(), ST_SEARCH);
    EXPECT_EQ(doc->m_bLinkOpen, 0);
    EXPECT_EQ(doc->m_bTimeoutArmed, 0);
    EXPECT_EQ(doc->m_hPort, -1);
    EXPECT_EQ(doc->GetLinkError(), 0);
    EXPECT_EQ(doc->m_dlgInterface.m_nPortIndex, 0);
}

TEST_F(DocumentTest, NewDocumentEmptiesTheBufferButKeepsStateAndLink) {
    auto doc = MakeDoc();
    // A path and ST_IDLE are set first so the test can see that the path and title are reset,
    // while the state, unlike a fresh document's ST_SEARCH, is kept.
    doc->SetPathName("/some/where/old.txt");
    FillBuffer(*doc, "abc\r");
    doc->m_nBufferLines = 1;
    doc->m_nPos = 4;
    doc->m_nRxLines = 1;
    doc->m_bLinkOpen = 1;
    doc->SetState(ST_IDLE);

    ASSERT_TRUE(doc->OnNewDocument());
    EXPECT_EQ(doc->GetTitle(), "ZUN_DATA.txt");
    EXPECT_EQ(doc->GetPathName(), "");
    EXPECT_EQ(doc->m_nLength, 0);
    EXPECT_EQ(doc->GetLineCount(), 0);
    EXPECT_EQ(doc->m_nPos, 0);
    EXPECT_EQ(doc->m_nRxLines, 0);
    EXPECT_EQ(doc->GetState(), ST_IDLE);
    EXPECT_EQ(doc->m_bLinkOpen, 1);
    // Only the length is zeroed, so the first four bytes still read "abc\r".
    EXPECT_EQ(BufferText(*doc, 4), "abc\r") << "the bytes themselves stay";
    doc->m_bLinkOpen = 0;  // no port behind it
}

TEST_F(DocumentTest, RewindAndResetTransferClearTheirCounters) {
    auto doc = MakeDoc();
    // Distinct nonzero values show what each call clears: Rewind clears only the position and
    // received lines, while ResetTransfer also clears the length and the line count.
    auto fill = [&] {
        doc->m_nPos = 7;
        doc->m_nRxLines = 2;
        doc->m_nLength = 9;
        doc->m_nBufferLines = 3;
    };
    fill();
    doc->Rewind();
    EXPECT_EQ(doc->m_nPos, 0);
    EXPECT_EQ(doc->m_nRxLines, 0);
    EXPECT_EQ(doc->m_nLength, 9);
    EXPECT_EQ(doc->GetLineCount(), 3);

    fill();
    doc->ResetTransfer();
    EXPECT_EQ(doc->m_nPos, 0);
    EXPECT_EQ(doc->m_nRxLines, 0);
    EXPECT_EQ(doc->m_nLength, 0);
    EXPECT_EQ(doc->GetLineCount(), 0);
}

TEST_F(DocumentTest, StateCodesAndSetStateStoresAnyValue) {
    // Fixes each state code's number at compile time, from ST_READY at 0 to ST_IDLE at 17.
    static_assert(ST_READY == 0 && ST_RECEIVED == 1 && ST_RECEIVED_TIMEOUT == 2 && ST_SEARCH == 3 &&
                  ST_RECEIVING == 4 && ST_REQ_ADJUSTMENT == 5 && ST_REQ_INSTRUMENT == 6 &&
                  ST_REQ_TEMPERAMENTS == 7 && ST_WAIT_DATA == 8 && ST_REQ_ALL_DATA == 9 &&
                  ST_SMALL_RESET == 10 && ST_FW_UPDATE == 11 && ST_WAIT_INIT == 12 &&
                  ST_DATA_UPDATE == 13 && ST_RESET == 14 && ST_SEND_DATA == 15 &&
                  ST_NO_DATA == 16 && ST_IDLE == 17);
    auto doc = MakeDoc();
    // 99 and -5 match no named code, yet GetState returns them unchanged.
    for (int code : {ST_IDLE, 99, -5}) {
        doc->SetState(code);
        EXPECT_EQ(doc->GetState(), code);
    }
}

TEST_F(DocumentTest, InterfaceCommandRunsTheDialogAndCancelChangesNothing) {
    RecordingHost host;
    auto doc = MakeDoc(&host);
    doc->m_dlgInterface.m_nPortIndex = 2;
    doc->m_dlgInterface.m_strPortName = "COM3";
    fw::Dialog* shown = nullptr;
    // The hook records the dialog shown and answers IDCANCEL, as a user pressing Cancel would.
    host.onDialog = [&](fw::Dialog& d) {
        shown = &d;
        return fw::IDCANCEL;
    };

    EXPECT_TRUE(doc->HandlesCommand(res::ID_INTERFACE));
    // ID_GET_DATA is not handled here, so OnCommand returns false for it.
    EXPECT_FALSE(doc->HandlesCommand(res::ID_GET_DATA));
    EXPECT_FALSE(doc->OnCommand(res::ID_GET_DATA));
    ASSERT_TRUE(doc->OnCommand(res::ID_INTERFACE));

    EXPECT_EQ(host.Dialogs(), 1);
    EXPECT_EQ(shown, &doc->m_dlgInterface);
    EXPECT_EQ(shown->GetResourceId(), res::IDD_INTERFACE);
    EXPECT_EQ(doc->m_dlgInterface.m_nPortIndex, 2);
    EXPECT_EQ(doc->m_dlgInterface.m_strPortName, "COM3");
    // After Cancel no ZUN.INI appears in the current directory.
    EXPECT_FALSE(std::filesystem::exists("ZUN.INI"));
    EXPECT_EQ(doc->m_bLinkOpen, 0);
}

}  // namespace
