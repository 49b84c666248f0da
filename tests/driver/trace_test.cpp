// The serial trace: what it records of a port's life, in order and readable; that it never holds
// up the driver's caller; and how it refuses a file it cannot write.
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_test.h"

namespace {

// A fresh directory for trace files, removed at the end.
class TraceDir {
  public:
    TraceDir() {
        char tmpl[] = "/tmp/novik-trace-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        path_ = tmpl;
    }
    ~TraceDir() {
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(path_.c_str());
    }
    std::string File(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The first of the texts that the trace does not contain in this order, each on a later line
// than the one before; empty when all are there.
std::string MissingInOrder(const std::vector<std::string>& lines,
                           const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
        while (at < lines.size() && lines[at].find(t) == std::string::npos) ++at;
        if (at == lines.size()) return t;
        ++at;
    }
    return "";
}

class TraceTest : public DriverTest {
  protected:
    void TearDown() override {
        DriverTest::TearDown();
        V24TraceStop();
    }
};

TEST(TraceEscape, BytesAreShownPrintable) {
    struct Row {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    const Row rows[] = {
        {"printable text as it is", "ZUN-48 V1.20", "ZUN-48 V1.20"},
        {"line ends and tab", "A\r\nB\t", "A\\r\\nB\\t"},
        {"quote and backslash are escaped", "a\"b\\c", "a\\\"b\\\\c"},
        {"flow-control bytes by name", "\x11x\x13", "<XON>x<XOFF>"},
        {"escape, NUL, EOT, DEL", std::string("\x1b\0\x04\x7f", 4), "\\x1b\\x00\\x04\\x7f"},
        {"bytes with bit 7", "\x80\xff\xe4", "\\x80\\xff\\xe4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<char> out(row.bytes.size() * 6 + 1);
        const size_t n = v24trace::Escape(reinterpret_cast<const unsigned char*>(row.bytes.data()),
                                          row.bytes.size(), out.data());
        EXPECT_EQ(std::string(out.data(), n), row.shown);
    }
}

TEST_F(TraceTest, APortsLifeIsRecordedInOrder) {
    TraceDir dir;
    const std::string file = dir.File("trace.txt");
    ASSERT_EQ(V24SetTraceFile(file.c_str()), 0);

    PtyPair dev(/*packet=*/true);
    const int h = OpenLink(dev);
    ASSERT_GE(h, 0);
    ASSERT_EQ(V24SetParams(h, 19200, 7, 'O', 2), 0);
    EXPECT_EQ(V24SetParams(h, 19200, 9, 'O', 2), V24_ERR_VALUE);
    ASSERT_EQ(V24SetHandshake(h, 2), 0);
    ASSERT_EQ(V24SetTimeout(h, 100), 0);

    // A query, the flow-control bytes as data, and an answer with bytes that need escapes.
    EXPECT_EQ(V24PutString(h, "FX\r\n"), 4);
    EXPECT_EQ(V24Write(h, "\x11\x13", 2), 2);
    EXPECT_EQ(dev.ReadAtLeast(6, 5000), "FX\r\n\x11\x13");
    dev.Write("Q\x1b\x80\r");
    ASSERT_TRUE(Eventually([&] { return V24GetCount(h, V24_RX) >= 4; }));
    char line[64];
    EXPECT_EQ(V24GetLine(h, line, 63, '\r'), 3);

    // XOFF holds output past the write time-out; XON lets the queue go.
    dev.Write("\x13");
    ASSERT_TRUE(dev.WaitFlow(/*stopped=*/true));
    EXPECT_EQ(V24PutString(h, "HELLO"), 5);
    dev.Write("\x11");
    ASSERT_TRUE(dev.WaitFlow(/*stopped=*/false));
    EXPECT_EQ(dev.ReadAtLeast(5, 5000), "HELLO");
    ASSERT_TRUE(Eventually([&] { return V24IsEmpty(h, V24_TX) == 1; }));

    // The device is pulled: three reads fail the same way, and are traced once with a count.
    dev.Hangup();
    char buf[8];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(V24Read(h, buf, 1), 0);
    EXPECT_EQ(V24Close(h), 0);
    EXPECT_EQ(V24TraceStop(), 0);

    const auto lines = Lines(ReadAll(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(MissingInOrder(lines,
                             {
                                 "# serial trace of ",
                                 "COM1 open " + dev.SlavePath() + " (exclusive): ",
                                 "COM1 params 19200 7 O 2 -> 0; held 19200 7O2, no flow control",
                                 "COM1 params 19200 9 O 2 -> -5; held 19200 7O2, no flow control",
                                 "COM1 handshake 2 -> 0",
                                 "COM1 timeout 100 ms",
                                 "COM1 tx 4 \"FX\\r\\n\"",
                                 "COM1 tx 2 \"<XON><XOFF>\"",
                                 "COM1 rx 4 \"Q\\x1b\\x80\\r\"",
                                 "COM1 held: the device takes no output; 5 bytes queued, 5 waiting",
                                 "COM1 tx queued 5 \"HELLO\"",
                                 "COM1 released: the transmit queue is sent",
                                 "COM1 error read (system error 1167, errno 5: ",
                                 "COM1 (the error above came 2 times more)",
                                 "COM1 close",
                             }),
              "");
    EXPECT_EQ(lines.back(), "# trace stopped");
    // Every line after the first starts with its time in ms; the times never go back.
    double last = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        double ms = -1;
        char dot = 0;
        ASSERT_EQ(sscanf(lines[i].c_str(), "%lf", &ms), 1);
        ASSERT_EQ(sscanf(lines[i].c_str(), "%*d%c", &dot), 1);
        EXPECT_EQ(dot, '.');
        EXPECT_GE(ms, last);
        last = ms;
    }
}

TEST_F(TraceTest, FailedOpensSayTheCodeAndTheSystemError) {
    TraceDir dir;
    const std::string file = dir.File("trace.txt");
    PtyPair dev;
    const int h = OpenLink(dev, 1);
    ASSERT_GE(h, 0);
    setenv("NOVIK_COM2", (dir.Path() + "/no-such-tty").c_str(), 1);
    ASSERT_EQ(V24SetTraceFile(file.c_str()), 0);
    EXPECT_EQ(V24Open("COM1", 1), V24_ERR_ACCESS);  // held by this process already
    EXPECT_EQ(V24Open("COM2", 1), V24_ERR_NAME);
    EXPECT_EQ(V24Open("LPT1", 1), V24_ERR_NAME);
    V24TraceStop();
    const auto lines = Lines(ReadAll(file));
    EXPECT_EQ(MissingInOrder(lines,
                             {
                                 "COM1 open failed -1: COM1 (" + dev.SlavePath() +
                                     "): in use by another program (system error 5, errno 16: "
                                     "Device or resource busy)",
                                 "COM2 open failed -2: COM2 (" + dir.Path() +
                                     "/no-such-tty): no such device (system error 2, errno 2: No "
                                     "such file or directory)",
                                 "LPT1 open failed -2: \"LPT1\": not a port name (COM1 to COM8)",
                             }),
              "");
    // A failure without a system call behind it names no system error.
    for (const auto& l : lines) {
        if (l.find("LPT1") != std::string::npos) {
            EXPECT_EQ(l.find("system error"), std::string::npos) << l;
        }
    }
}

TEST_F(TraceTest, ATraceFileNobodyReadsNeverHoldsUpTheDriver) {
    // A FIFO whose reader reads nothing: the writer's first 64 KiB fill the pipe and it waits.
    // The driver's calls go on all the same; the ring fills and data records are dropped with
    // a note where they were lost, and open and close are kept.
    TraceDir dir;
    const std::string fifo = dir.File("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(V24SetTraceFile(fifo.c_str()), 0);

    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_GE(h, 0);
    // 4 MiB: far more than the pipe, the ring and the writer's own buffers hold together
    // (about 1.2 MiB at most), whenever the writer happens to take the ring.
    constexpr int kBlocks = 1024;
    const std::string block(4096, 'x');
    std::thread feeder([&] {
        for (int i = 0; i < kBlocks; ++i) dev.Write(block);
    });
    std::vector<char> buf(block.size());
    long total = 0;
    for (int i = 0; i < kBlocks; ++i) total += V24Read(h, buf.data(), static_cast<int>(buf.size()));
    feeder.join();
    EXPECT_EQ(total, static_cast<long>(kBlocks * block.size()));
    EXPECT_EQ(V24Close(h), 0);

    // Now somebody reads: the writer catches up and the trace ends.
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    std::string text;
    std::thread drain([&] {
        char chunk[65536];
        for (ssize_t r; (r = read(reader, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(r));
    });
    EXPECT_EQ(V24TraceStop(), 0);
    drain.join();
    close(reader);

    const auto lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(MissingInOrder(lines, {"COM1 open ", "COM1 rx ", "records dropped here", "COM1 close",
                                     "# trace stopped"}),
              "");
    unsigned long long dropped = 0;
    for (const auto& l : lines)
        if (const auto at = l.find("-- "); at != std::string::npos)
            dropped += std::strtoull(l.c_str() + at + 3, nullptr, 10);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(lines.back(), "# trace stopped");
}

TEST_F(TraceTest, AReaderThatGoesAwayEndsTheTraceQuietly) {
    // A pipe whose reader closed: a write to it raises SIGPIPE, which would end the program
    // (the window program does not ignore it). The trace stops writing; the driver goes on.
    TraceDir dir;
    const std::string fifo = dir.File("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(V24SetTraceFile(fifo.c_str()), 0);
    ASSERT_EQ(close(reader), 0);
    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_GE(h, 0);
    EXPECT_EQ(V24PutString(h, "FX\r\n"), 4);
    EXPECT_EQ(dev.ReadAtLeast(4, 5000), "FX\r\n");
    EXPECT_EQ(V24Close(h), 0);
    EXPECT_EQ(V24TraceStop(), 0);
}

TEST_F(TraceTest, AFileThatCannotBeWrittenIsRefused) {
    TraceDir dir;
    const std::string fifo = dir.File("no-reader.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        const char* what;
        std::string path;
        int rc;
        int err;  // errno after a refusal
    };
    const Row rows[] = {
        {"no path", "", V24_ERR_VALUE, EINVAL},
        {"a folder that does not exist", dir.Path() + "/none/trace.txt", V24_ERR_API, ENOENT},
        {"a folder", dir.Path(), V24_ERR_API, EISDIR},
        {"a FIFO without a reader (opening would wait for one)", fifo, V24_ERR_API, ENXIO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        errno = 0;
        EXPECT_EQ(V24SetTraceFile(row.path.c_str()), row.rc);
        EXPECT_EQ(errno, row.err);
    }
    EXPECT_EQ(V24SetTraceFile(nullptr), V24_ERR_VALUE);

    // A second trace ends the first; after the stop nothing more is written.
    const std::string first = dir.File("first.txt"), second = dir.File("second.txt");
    ASSERT_EQ(V24SetTraceFile(first.c_str()), 0);
    ASSERT_EQ(V24SetTraceFile(second.c_str()), 0);
    EXPECT_EQ(Lines(ReadAll(first)).back(), "# trace stopped");
    EXPECT_EQ(V24TraceStop(), 0);
    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_GE(h, 0);
    EXPECT_EQ(V24Close(h), 0);
    EXPECT_EQ(ReadAll(second).find("COM1"), std::string::npos);
    EXPECT_EQ(V24TraceStop(), 0);  // no trace runs: nothing to do
}

}  // namespace
