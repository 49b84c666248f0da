// The link's fixture: a document whose COM1 (NOVIK_COM1 names it) is the slave side of a
// pseudo-terminal. The test holds the master: it writes what the device sends and reads what the
// program sent.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "NOVIKDoc.h"
#include "TestEnv.h"
#include "doc_fixture.h"
#include "v24.h"

namespace linktest {

// A document in a fresh directory whose COM1 is a pseudo-terminal played by the test.
class LinkTest : public doctest::InTempDir {
  protected:
    // Port time-outs: a call that expects data returns as soon as its line is complete; a
    // call that expects silence waits this long for nothing.
    static constexpr int kDataWaitMs = 5000;
    static constexpr int kSilenceMs = 20;

    void SetUp() override {
        InTempDir::SetUp();
        ::setenv("NOVIK_COM1", device_.SlavePath().c_str(), 1);
        CNOVIKDoc::ResetTimeoutCountdownForTest();
        doc_ = std::make_unique<CNOVIKDoc>();
    }
    void TearDown() override {
        doc_.reset();
        ::unsetenv("NOVIK_COM1");
        InTempDir::TearDown();
    }

    // StartLink, which must have opened the pseudo-terminal.
    void Start() {
        doc_->StartLink();
        ASSERT_GE(doc_->m_hPort, 0) << "COM1 did not open";
    }

    // One ReceiveLines that expects a line (or an end) waiting on the line.
    int ReceiveData() {
        V24SetTimeout(doc_->m_hPort, kDataWaitMs);
        return doc_->ReceiveLines();
    }
    // One ReceiveLines on a silent line.
    int ReceiveSilence() {
        V24SetTimeout(doc_->m_hPort, kSilenceMs);
        return doc_->ReceiveLines();
    }

    testsupport::PtyPair device_;
    std::unique_ptr<CNOVIKDoc> doc_;
};

}  // namespace linktest
