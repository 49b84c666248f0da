// Receiving: lines out of the 512-byte chunk, limits, single characters, peeks, blocks,
// counts, purge, time-outs, a device that goes away.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "driver_test.h"

namespace {

using ReceiveTest = DriverTest;

// A driver call that waits, run in a thread of its own, and the moment it waits: the thread's
// state in /proc turns to sleeping once the call waits for the device (the thread does nothing
// else that sleeps).
class BlockingCall {
  public:
    explicit BlockingCall(std::function<int()> call)
        : m_thread([this, call = std::move(call)] {
              m_tid = gettid();
              m_result = call();
          }) {}
    ~BlockingCall() {
        if (m_thread.joinable()) m_thread.join();
    }

    bool WaitUntilAsleep() {
        return Eventually([this] { return m_tid.load() != 0 && State() == 'S'; });
    }
    int Join() {
        m_thread.join();
        return m_result;
    }

  private:
    char State() const {
        std::ifstream stat("/proc/self/task/" + std::to_string(m_tid.load()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto name = text.rfind(')');  // the state follows the name in parentheses
        return name == std::string::npos || name + 2 >= text.size() ? '?' : text[name + 2];
    }

    std::atomic<pid_t> m_tid{0};
    int m_result = 0;
    std::thread m_thread;
};

TEST_F(ReceiveTest, GetLineTable) {
    struct Row {
        const char* what;
        std::string sent;
        unsigned limit;
        std::vector<std::string> lines;  // successive V24GetLine results
    };
    const std::vector<Row> rows = {
        {"a line", "AB\r", 500, {"AB"}},
        {"limit cuts the line", "ABCDE\r", 3, {"ABC", "DE"}},
        {"limit equal to the line", "ABC\rD\r", 3, {"ABC", "", "D"}},
        {"CR alone", "\r", 500, {""}},
        {"LF is data", "A\nB\r\n", 500, {"A\nB", "\n"}},
        {"bit-7 bytes and 0xFF", "\x80\xfe\xff\r", 500, {"\x80\xfe\xff"}},
        {"NUL inside", std::string("A\0B\r", 4), 500, {std::string("A\0B", 3)}},
        {"device identification and EOT", "ZUN-48 V2.1\r\x04", 500, {"ZUN-48 V2.1", "\x04"}},
    };
    for (const Row& r : rows) {
        PtyPair dev;
        const int h = OpenLink(dev);
        V24SetTimeout(h, 100);
        dev.Write(r.sent);
        for (const std::string& want : r.lines) {
            std::vector<char> buf(r.limit + 2, '#');
            const int n = V24GetLine(h, buf.data(), r.limit, '\r');
            ASSERT_EQ(n, static_cast<int>(want.size())) << r.what;
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), want) << r.what;
            EXPECT_EQ(buf[static_cast<size_t>(n)], '\0') << r.what;
            EXPECT_EQ(buf[static_cast<size_t>(n) + 1], '#') << r.what << ": wrote past the NUL";
        }
        V24Close(h);
    }
}

TEST_F(ReceiveTest, LimitZeroWritesOnlyTheNul) {
    PtyPair dev;
    const int h = OpenLink(dev);
    dev.Write("AB\r");
    char buf[3] = {'#', '#', '#'};
    EXPECT_EQ(V24GetLine(h, buf, 0, '\r'), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '#');
    EXPECT_EQ(V24GetLine(h, buf, 2, '\r'), 2);  // nothing was taken
    EXPECT_STREQ(buf, "AB");
}

TEST_F(ReceiveTest, ManyLinesAcrossChunks) {
    // 300 lines of 43 bytes: many 512-byte refills, lines split across chunk edges.
    PtyPair dev;
    const int h = OpenLink(dev);
    std::string all;
    for (int i = 0; i < 300; ++i) {
        char line[64];
        snprintf(line, sizeof line, "%05d abcdefghijklmnopqrstuvwxyz0123456789\r", i);
        all += line;
    }
    std::thread writer([&] { dev.Write(all); });
    char buf[501];
    for (int i = 0; i < 300; ++i) {
        char want[64];
        snprintf(want, sizeof want, "%05d abcdefghijklmnopqrstuvwxyz0123456789", i);
        ASSERT_EQ(V24GetLine(h, buf, 500, '\r'), static_cast<int>(strlen(want))) << i;
        ASSERT_STREQ(buf, want);
    }
    writer.join();
    V24SetTimeout(h, 0);
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 0);
}

TEST_F(ReceiveTest, SilenceEndsALineWithWhatCame) {
    PtyPair dev;
    const int h = OpenLink(dev);
    V24SetTimeout(h, 50);
    char buf[501];
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 0);  // nothing within the port time-out
    EXPECT_STREQ(buf, "");
    dev.Write("PART");
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 4);  // interrupted: the piece, no sign of it
    EXPECT_STREQ(buf, "PART");
    dev.Write("REST\r");
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 4);
    EXPECT_STREQ(buf, "REST");
}

TEST_F(ReceiveTest, LineDueTellsWithoutWaitingWhenAReadWouldNotWait) {
    // A window polls V24LineDue instead of blocking in V24GetLine: it must say 0 while a line
    // is still to come, 1 once one came or the line fell silent for the time-out, and the read
    // that follows a silence must not wait for it once more.
    PtyPair dev;
    const int h = OpenLink(dev);
    V24SetTimeout(h, 50);
    EXPECT_EQ(V24LineDue(h, '\r', 500), 0);  // the wait begins: nothing yet, no silence yet
    dev.Write("ZUN-4");                      // part of a line, then silence
    ASSERT_TRUE(Eventually([&] { return V24LineDue(h, '\r', 500) == 1; }));
    V24SetTimeout(h, 600000);  // a read that waited again would hang here
    char buf[501];
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 5);
    EXPECT_STREQ(buf, "ZUN-4");
    // A whole line is due as soon as it is there, lines behind it stay for later reads.
    dev.Write("ZUN-48\rQ 2.10\r");
    ASSERT_TRUE(Eventually([&] { return V24LineDue(h, '\r', 500) == 1; }));
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 6);
    EXPECT_STREQ(buf, "ZUN-48");
    ASSERT_TRUE(Eventually([&] { return V24LineDue(h, '\r', 500) == 1; }));
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 6);
    EXPECT_STREQ(buf, "Q 2.10");
    // With no time-out only a line ends the wait.
    V24SetTimeout(h, -1);
    EXPECT_EQ(V24LineDue(h, '\r', 500), 0);
    dev.Write("R\r");
    ASSERT_TRUE(Eventually([&] { return V24LineDue(h, '\r', 500) == 1; }));
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 1);
    // A device that went away ends the wait too.
    V24SetTimeout(h, 50);
    dev.Hangup();
    EXPECT_TRUE(Eventually([&] { return V24LineDue(h, '\r', 500) == 1; }));
    V24Close(h);
}

TEST_F(ReceiveTest, QuietDueInCountsFromTheLastArrivalAndKeepsWhatItTook) {
    // A window waits for the rest of an answer with V24QuietDueIn: arrivals restart the quiet
    // span, the characters it took are handed out by the reads, and a read ends the wait.
    PtyPair dev;
    const int h = OpenLink(dev);
    V24SetTimeout(h, 50);
    const int big = 600000;  // a quiet span that cannot pass during the test
    EXPECT_GT(V24QuietDueIn(h, big), 0);
    dev.Write("ERR\r");
    ASSERT_TRUE(Eventually([&] { return V24LineDue(h, '\r', 500) == 1; }));
    ASSERT_TRUE(Eventually([&] { return V24QuietDueIn(h, 40) == 0; }));
    // The call that takes the next arrival finds the line no longer quiet.
    dev.Write("MORE\r");
    ASSERT_TRUE(Eventually([&] { return V24QuietDueIn(h, 40) > 0; }));
    char buf[501];
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 3);
    EXPECT_STREQ(buf, "ERR");
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 4);
    EXPECT_STREQ(buf, "MORE");
    // A device that went away ends the wait at once.
    EXPECT_GT(V24QuietDueIn(h, big), 0);
    dev.Hangup();
    EXPECT_TRUE(Eventually([&] { return V24QuietDueIn(h, big) == 0; }));
    V24Close(h);
}

TEST_F(ReceiveTest, ATrickleKeepsALineGoing) {
    // The time-out limits each wait, not the whole line: a device that trickles a line for
    // longer than the time-out in all, never pausing that long, delivers all of it.
    using std::chrono::milliseconds;
    PtyPair dev;
    const int h = OpenLink(dev);
    V24SetTimeout(h, 400);
    std::string sent;
    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        for (char c = 'A'; std::chrono::steady_clock::now() - start < milliseconds(600); ++c) {
            dev.Write(std::string(1, c));
            sent += c;
            std::this_thread::sleep_for(milliseconds(40));  // the device's pace, not a wait
        }
        dev.Write("\r");
    });
    char buf[501];
    const int n = V24GetLine(h, buf, 500, '\r');
    writer.join();
    EXPECT_EQ(n, static_cast<int>(sent.size()));
    EXPECT_EQ(std::string(buf), sent);
}

TEST_F(ReceiveTest, SingleCharacters) {
    PtyPair dev;
    const int h = OpenLink(dev);
    V24SetTimeout(h, 50);
    EXPECT_EQ(V24GetChar(h), V24_ERR_NO_CHAR);
    unsigned char c = 0;
    EXPECT_EQ(V24GetCharTimeout(h, &c, 0), 0);
    EXPECT_EQ(V24GetCharTimeout(h, nullptr, 0), V24_ERR_VALUE);
    EXPECT_EQ(V24Peek(h), -1);
    EXPECT_EQ(V24WaitChar(h), -1);

    dev.Write(
        std::string("\xff"
                    "A"
                    "\x00",
                    3));
    EXPECT_EQ(V24WaitChar(h), 255);  // 0xFF is a character, never -1
    EXPECT_EQ(V24Peek(h), 255);
    EXPECT_EQ(V24Peek(h), 255);
    EXPECT_EQ(V24GetChar(h), 255);  // taken once
    EXPECT_EQ(V24GetCharTimeout(h, &c, 100), 1);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(V24GetChar(h), 0);
    EXPECT_EQ(V24GetChar(h), V24_ERR_NO_CHAR);
}

TEST_F(ReceiveTest, NoLimitWaitsUntilACharacterComes) {
    PtyPair dev;
    const int h = OpenLink(dev);
    V24SetTimeout(h, -1);
    BlockingCall reader([h] { return V24GetChar(h); });
    ASSERT_TRUE(reader.WaitUntilAsleep());
    dev.Write("Z");
    EXPECT_EQ(reader.Join(), 'Z');
}

TEST_F(ReceiveTest, ReadBlocks) {
    PtyPair dev;
    const int h = OpenLink(dev);
    V24SetTimeout(h, 50);
    char buf[2000];
    EXPECT_EQ(V24Read(h, buf, 0), 0);
    EXPECT_EQ(V24Read(h, buf, -5), 0);
    std::string data;
    for (int i = 0; i < 1500; ++i) data += static_cast<char>('A' + i % 26);
    dev.Write(data);
    EXPECT_EQ(V24Read(h, buf, 10), 10);           // from the chunk
    EXPECT_EQ(V24Read(h, buf + 10, 1000), 1000);  // chunk, then straight in
    EXPECT_EQ(V24Read(h, buf + 1010, 990), 490);  // short: the rest, then silence
    EXPECT_EQ(std::string(buf, 1500), data);
}

TEST_F(ReceiveTest, CountsAndPurge) {
    PtyPair dev;
    const int h = OpenLink(dev);
    EXPECT_EQ(V24GetCount(h, V24_RX), 0);
    EXPECT_EQ(V24IsEmpty(h, V24_RX), 1);
    EXPECT_EQ(V24IsEmpty(h, V24_TX), 1);
    EXPECT_EQ(V24GetCount(h, 2), V24_ERR_VALUE);
    EXPECT_EQ(V24IsEmpty(h, -1), V24_ERR_VALUE);
    EXPECT_EQ(V24Purge(h, 2), V24_ERR_VALUE);

    dev.Write("0123456789");
    ASSERT_TRUE(Eventually([&] { return V24GetCount(h, V24_RX) == 10; }));
    EXPECT_EQ(V24IsEmpty(h, V24_RX), 0);
    EXPECT_EQ(V24GetChar(h), '0');
    // Nine left: in the chunk now, not in the system's queue.
    EXPECT_EQ(V24GetCount(h, V24_RX), 9);
    dev.Write("ABC");
    ASSERT_TRUE(Eventually([&] { return V24GetCount(h, V24_RX) == 12; }));  // chunk + queue

    EXPECT_EQ(V24Purge(h, V24_RX), 0);
    EXPECT_EQ(V24IsEmpty(h, V24_RX), 1);
    EXPECT_EQ(V24GetCount(h, V24_RX), 0);
    EXPECT_EQ(V24Purge(h, V24_TX), 0);
    V24SetTimeout(h, 0);
    EXPECT_EQ(V24GetChar(h), V24_ERR_NO_CHAR);
    dev.Write("N");
    V24SetTimeout(h, 1000);
    EXPECT_EQ(V24GetChar(h), 'N');  // what comes after the purge is received
}

TEST_F(ReceiveTest, ADeviceThatGoesAwayEndsReadsWithWhatTheyHad) {
    PtyPair dev;
    const int h = OpenLink(dev);
    V24SetTimeout(h, -1);  // only the hang-up can end these reads
    // The bytes are on the program's side before the reader starts (a hang-up discards what
    // the system still holds), so the reader takes all of them and then waits for the CR.
    dev.Write("HALF");
    ASSERT_TRUE(Eventually([&] { return V24GetCount(h, V24_RX) == 4; }));
    char buf[501];
    BlockingCall reader([&] { return V24GetLine(h, buf, 500, '\r'); });
    ASSERT_TRUE(reader.WaitUntilAsleep());
    dev.Hangup();
    EXPECT_EQ(reader.Join(), 4);
    EXPECT_STREQ(buf, "HALF");
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 0);
    EXPECT_EQ(V24GetChar(h), V24_ERR_NO_CHAR);
    EXPECT_EQ(V24Read(h, buf, 100), 0);
    EXPECT_EQ(V24WaitChar(h), -1);
    EXPECT_EQ(V24GetCount(h, V24_RX), 0);  // nothing false: no data, no errors
    EXPECT_EQ(V24IsEmpty(h, V24_RX), 1);
    EXPECT_EQ(V24GetErrors(h), 0);
    EXPECT_EQ(V24PutString(h, "DA"), 0);
    EXPECT_EQ(V24PutChar(h, 'X'), V24_ERR_WRITE);
    EXPECT_EQ(V24Close(h), 0);
}

}  // namespace
