// What the document tests share: a fresh current directory per test (the port choice file and the
// update files live there), the recording host, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Dialog.h"
#include "Host.h"
#include "NOVIKDoc.h"
#include "RecordingHost.h"

namespace doctest {

using testsupport::RecordingHost;

// Runs each test in its own empty current directory, removed afterwards.
class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "novik-doc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path dir_;
    std::filesystem::path old_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The buffer's first n bytes as a string.
inline std::string BufferText(const CNOVIKDoc& doc, int n) {
    return std::string(reinterpret_cast<const char*>(doc.m_Buffer), static_cast<std::size_t>(n));
}

// Puts bytes into the buffer as if received, with the length covering them.
inline void FillBuffer(CNOVIKDoc& doc, const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), doc.m_Buffer);
    doc.m_nLength = static_cast<int>(bytes.size());
}

inline std::unique_ptr<CNOVIKDoc> MakeDoc(fw::Host* host = nullptr) {
    auto doc = std::make_unique<CNOVIKDoc>();
    doc->SetHost(host);
    return doc;
}

}  // namespace doctest
