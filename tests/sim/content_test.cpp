// What the device sends, computed without a device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zun_sim.h"

namespace {

using zunsim::Config;
using zunsim::Dump;
using zunsim::Model;

// The data lines of a dump (before its EOT line), split at CR.
std::vector<std::string> dataLines(const std::string& bytes) {
    // Splits at every CR and fails the test if bytes trail the last one; the final piece must be
    // the EOT line, which is dropped. "=a\rX END________\r\x04\r" gives {"=a", "X END________"}.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t cr = bytes.find('\r'); cr != std::string::npos; cr = bytes.find('\r', start)) {
        lines.push_back(bytes.substr(start, cr - start));
        start = cr + 1;
    }
    EXPECT_EQ(start, bytes.size()) << "bytes behind the last CR";
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines.back(), "\x04");
        lines.pop_back();
    }
    return lines;
}

// Checks the shape of any dump. The first line starts with '=', the last ends with END________ and
// no earlier line contains it, and every line is printable ASCII, 80 characters at most. Data
// lines need at least 10 characters and the last line at least 11, the marker's own length.
void expectWellFormed(const std::vector<std::string>& lines, const std::string& what) {
    ASSERT_FALSE(lines.empty()) << what;
    EXPECT_EQ(lines.front().front(), '=') << what;
    const std::string& last = lines.back();
    ASSERT_GE(last.size(), 11u) << what;
    EXPECT_EQ(last.substr(last.size() - 11), "END________") << what;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        EXPECT_GE(l.size(), i + 1 == lines.size() ? 11u : 10u)
            << what << " line " << i << ": " << l;
        EXPECT_LE(l.size(), 80u) << what << " line " << i;
        for (char c : l) {
            // The assertion leaves this function at the first bad character, so a bad line is
            // reported once, not once per byte.
            ASSERT_TRUE(c >= 0x20 && c < 0x7F) << what << " line " << i << ": " << l;
        }
        if (i + 1 < lines.size()) {
            EXPECT_EQ(l.find("END________"), std::string::npos) << what;
        }
    }
}

// All four dump kinds on both models: the lines generated must match dumpLineCount, and the counts
// below hold that table to fixed numbers.
TEST(Content, EveryDumpHasTheModelsLineCountAndWellFormedLines) {
    for (Model model : {Model::Zun9, Model::Zun48}) {
        for (Dump kind : {Dump::All, Dump::Temperaments, Dump::Adjustment, Dump::Instrument}) {
            Config c;
            c.model = model;
            const std::string what = std::string(model == Model::Zun48 ? "ZUN-48 " : "ZUN-9 ") +
                                     zunsim::dumpCommand(kind);
            const std::vector<std::string> lines = dataLines(zunsim::dumpBytes(c, kind));
            EXPECT_EQ(static_cast<int>(lines.size()), zunsim::dumpLineCount(model, kind)) << what;
            expectWellFormed(lines, what);
        }
    }
    // The sizes the program's progress scales are made for.
    EXPECT_EQ(zunsim::dumpLineCount(Model::Zun9, Dump::All), 2740);
    EXPECT_EQ(zunsim::dumpLineCount(Model::Zun48, Dump::All), 5800);
    EXPECT_EQ(zunsim::dumpLineCount(Model::Zun48, Dump::Adjustment), 155);
}

TEST(Content, AllDataOfTheLargeModelFitsTheProgramsBuffer) {
    Config c;
    // The full dump of a default Config, EOT line included, must lie between 150,000 and 400,000
    // bytes.
    const std::size_t size = zunsim::dumpBytes(c, Dump::All).size();
    EXPECT_GT(size, 150'000u);
    EXPECT_LT(size, 400'000u);
}

TEST(Content, SameSeedSameBytesOtherSeedOtherBytes) {
    Config a, b, other;
    other.seed = 2;
    EXPECT_EQ(zunsim::dumpBytes(a, Dump::Temperaments), zunsim::dumpBytes(b, Dump::Temperaments));
    EXPECT_NE(zunsim::dumpBytes(a, Dump::Temperaments),
              zunsim::dumpBytes(other, Dump::Temperaments));
    EXPECT_NE(zunsim::dumpBytes(a, Dump::Adjustment), zunsim::dumpBytes(a, Dump::Instrument));
}

// dumpSize is an exact byte count for the data lines alone; the EOT and its CR add two, so size 13
// yields 15 bytes. 12 is refused below, so 13 is the smallest size tried.
TEST(Content, ExactSizeIsHitForEverySizeAndKeepsLinesWellFormed) {
    // Small sizes exercise every way of splitting the end into filler and marker lines.
    std::vector<std::size_t> sizes = {400'000, 400'001, 399'999};
    for (std::size_t s = 13; s < 400; ++s) sizes.push_back(s);
    for (std::size_t size : sizes) {
        Config c;
        c.dumpSize = size;
        const std::string bytes = zunsim::dumpBytes(c, Dump::All);
        ASSERT_EQ(bytes.size(), size + 2) << size;  // the lines, then EOT and CR
        expectWellFormed(dataLines(bytes), "size " + std::to_string(size));
    }
}

// The requested size counts the data lines with their CR LF ends, and the EOT line's end is three
// bytes, "\x04\r\n", so 1000 yields 1003.
TEST(Content, ExactSizeCountsTheFaultsLineEnd) {
    Config c;
    c.dumpSize = 1000;
    c.faults.lineEnd = zunsim::LineEnd::CrLf;
    const std::string bytes = zunsim::dumpBytes(c, Dump::All);
    EXPECT_EQ(bytes.size(), 1000u + 3);
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\x04\r\n");
}

// A marker line needs 11 characters and a line end, so 12 bytes cannot hold one and dumpBytes
// throws instead of producing a short dump.
TEST(Content, DumpSizeTooSmallForAMarkerIsRefused) {
    Config c;
    c.dumpSize = 12;
    EXPECT_THROW(zunsim::dumpBytes(c, Dump::All), std::invalid_argument);
}

// The ZUN-9's answer starts with "Q". The ZUN-48's starts with "ZUN-48" and is a single line whose
// only CR is its last byte.
TEST(Content, IdentificationAnswers) {
    Config c;
    c.model = Model::Zun9;
    EXPECT_EQ(zunsim::answerBytes(c).rfind("Q", 0), 0u);
    c.model = Model::Zun48;
    const std::string a = zunsim::answerBytes(c);
    EXPECT_EQ(a.rfind("ZUN-48", 0), 0u);
    EXPECT_EQ(a.back(), '\r');
    EXPECT_EQ(a.find('\r'), a.size() - 1);
}

}  // namespace
