// Transmitting, break, and the arrival notification.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "driver_test.h"

namespace {

using TransmitTest = DriverTest;

TEST_F(TransmitTest, WriteOperationsAndTheirCounts) {
    PtyPair dev;
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetParams(h, 19200, 7, 'O', 2), 0);
    ASSERT_EQ(V24SetHandshake(h, 2), 0);
    struct Row {
        const char* what;
        std::function<int()> op;
        int result;
        std::string sent;
    };
    const std::string longText(300, 'x');
    const std::vector<Row> rows = {
        {"PutString DA", [&] { return V24PutString(h, "DA"); }, 2, "DA"},
        {"PutString empty", [&] { return V24PutString(h, ""); }, 0, ""},
        {"PutString NULL", [&] { return V24PutString(h, nullptr); }, 0, ""},
        {"PutChar CR", [&] { return V24PutChar(h, '\r'); }, 0, "\r"},
        {"PutChar takes the low 8 bits", [&] { return V24PutChar(h, 0x1FF); }, 0, "\xff"},
        {"Write", [&] { return V24Write(h, "DT\r\n", 4); }, 4, "DT\r\n"},
        {"Write counts NULs", [&] { return V24Write(h, "A\0B", 3); }, 3, std::string("A\0B", 3)},
        {"Write 0", [&] { return V24Write(h, "X", 0); }, 0, ""},
        {"Write negative", [&] { return V24Write(h, "X", -1); }, 0, ""},
        {"Write NULL", [&] { return V24Write(h, nullptr, 5); }, 0, ""},
        {"Printf", [&] { return V24Printf(h, "%s%d\r\n", "D", 7); }, 4, "D7\r\n"},
        {"Printf empty", [&] { return V24Printf(h, "%s", ""); }, 0, ""},
        {"Printf cut to 255", [&] { return V24Printf(h, "%s", longText.c_str()); }, 255,
         std::string(255, 'x')},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.op(), r.result) << r.what;
        EXPECT_EQ(dev.ReadAtLeast(r.sent.size(), r.sent.empty() ? 20 : 2000), r.sent) << r.what;
    }
    EXPECT_EQ(V24IsEmpty(h, V24_TX), 1);
    EXPECT_EQ(V24GetCount(h, V24_TX), 0);
}

TEST_F(TransmitTest, ABlockLongerThanTheKernelTakesAtOnce) {
    PtyPair dev;
    const int h = OpenLink(dev);
    std::string block;
    for (int i = 0; i < 20000; ++i) block += static_cast<char>('a' + i % 26);
    std::string got;
    std::thread reader([&] { got = dev.ReadAtLeast(block.size(), 2000); });
    EXPECT_EQ(V24Write(h, block.data(), static_cast<int>(block.size())), 20000);
    reader.join();
    EXPECT_EQ(got, block);
}

TEST_F(TransmitTest, XoffHoldsPastTheTimeOutThenXonReleases) {
    PtyPair dev(/*packet=*/true);
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetParams(h, 19200, 7, 'O', 2), 0);
    ASSERT_EQ(V24SetHandshake(h, 2), 0);
    V24SetTimeout(h, 100);  // the write time-out of short writes
    dev.Write("\x13");      // XOFF
    ASSERT_TRUE(dev.WaitFlow(/*stopped=*/true));

    // Held back: after the time-out the bytes count as written; the caller sees success. Their
    // own time-outs (5 * 32000 / 19200 = 8 ms, and 1 ms) are raised to the port time-out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(V24PutString(h, "HELLO"), 5);
    EXPECT_EQ(V24PutChar(h, '!'), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(V24GetCount(h, V24_TX), 6);  // still waiting to go
    EXPECT_EQ(V24IsEmpty(h, V24_TX), 0);
    EXPECT_EQ(dev.ReadAtLeast(1, 50), "");

    // XON: the held bytes go out at once, with no further write to carry them.
    dev.Write("\x11");
    ASSERT_TRUE(dev.WaitFlow(/*stopped=*/false));
    EXPECT_EQ(dev.ReadAtLeast(6, 2000), "HELLO!");
    EXPECT_TRUE(Eventually([&] { return V24IsEmpty(h, V24_TX) == 1; }));
    EXPECT_EQ(V24GetCount(h, V24_TX), 0);
    EXPECT_EQ(V24PutString(h, "WORLD"), 5);
    EXPECT_EQ(dev.ReadAtLeast(5, 2000), "WORLD");
}

TEST_F(TransmitTest, HeldOutputBeyondTheTransmitQueueIsNotCountedAsWritten) {
    // The device holds output back longer than the writes wait: what the transmit queue cannot
    // take is not counted, and every byte that was counted reaches the device after XON.
    PtyPair dev(/*packet=*/true);
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetHandshake(h, 2), 0);
    ASSERT_EQ(V24SetBufferSize(h, V24_TX, 1000), 0);
    V24SetTimeout(h, 20);
    dev.Write("\x13");
    ASSERT_TRUE(dev.WaitFlow(true));

    const std::string first(600, 'a'), second(600, 'b');
    EXPECT_EQ(V24Write(h, first.data(), 600), 600);
    EXPECT_EQ(V24Write(h, second.data(), 600), 400);  // the queue's room, no more
    EXPECT_EQ(V24PutChar(h, 'c'), V24_ERR_WRITE);     // full: nothing was written
    EXPECT_EQ(V24GetCount(h, V24_TX), 1000);

    dev.Write("\x11");
    ASSERT_TRUE(dev.WaitFlow(false));
    EXPECT_EQ(dev.ReadAtLeast(1001, 200), first + second.substr(0, 400));
    EXPECT_TRUE(Eventually([&] { return V24IsEmpty(h, V24_TX) == 1; }));
}

TEST_F(TransmitTest, ALargerTransmitQueueKeepsWhatIsHeldAlready) {
    // The queue is made larger while output is held back: nothing held is lost, and the larger
    // queue takes what the smaller could not.
    PtyPair dev(/*packet=*/true);
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetParams(h, 460800, 0, 0, 0), 0);  // write time-outs of 62 and 208 ms
    ASSERT_EQ(V24SetHandshake(h, 2), 0);
    ASSERT_EQ(V24SetBufferSize(h, V24_TX, 1000), 0);
    V24SetTimeout(h, 20);
    dev.Write("\x13");
    ASSERT_TRUE(dev.WaitFlow(true));

    const std::string first(900, 'a'), second(3000, 'b');
    EXPECT_EQ(V24Write(h, first.data(), 900), 900);
    ASSERT_EQ(V24SetBufferSize(h, V24_TX, 8192), 0);
    EXPECT_EQ(V24Write(h, second.data(), 3000), 3000);
    EXPECT_EQ(V24GetCount(h, V24_TX), 3900);

    dev.Write("\x11");
    ASSERT_TRUE(dev.WaitFlow(false));
    EXPECT_EQ(dev.ReadAtLeast(3900, 2000), first + second);
    EXPECT_TRUE(Eventually([&] { return V24IsEmpty(h, V24_TX) == 1; }));
}

TEST_F(TransmitTest, NoWriteTimeOutMeansOneAttempt) {
    // Port time-out 0 and a baud rate above 32000: W = 0, a held byte counts as written at once.
    PtyPair dev(/*packet=*/true);
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetParams(h, 115200, 8, 'N', 1), 0);
    ASSERT_EQ(V24SetHandshake(h, 2), 0);
    V24SetTimeout(h, 0);
    dev.Write("\x13");
    ASSERT_TRUE(dev.WaitFlow(true));
    EXPECT_EQ(V24PutChar(h, 'A'), 0);
    EXPECT_EQ(V24GetCount(h, V24_TX), 1);
    dev.Write("\x11");
    ASSERT_TRUE(dev.WaitFlow(false));
    EXPECT_EQ(V24PutChar(h, 'B'), 0);
    EXPECT_EQ(dev.ReadAtLeast(2, 2000), "AB");
}

// A purge drops what still waits to leave, and takes back nothing that has left: the end of a
// sending, purged right after it, still reaches a device that reads it late (here: one that has
// not read for a while, so that the pseudo-terminal still holds the end in its own buffer).
TEST_F(TransmitTest, PurgeDropsHeldOutputButNotWhatHasLeft) {
    PtyPair dev(/*packet=*/true);
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetHandshake(h, 1), 0);
    V24SetTimeout(h, 20);
    dev.Write("\x13");
    ASSERT_TRUE(dev.WaitFlow(true));
    EXPECT_EQ(V24PutString(h, "OLD"), 3);
    EXPECT_EQ(V24Purge(h, V24_TX), 0);
    EXPECT_EQ(V24GetCount(h, V24_TX), 0);
    dev.Write("\x11");
    ASSERT_TRUE(dev.WaitFlow(false));
    const std::string sent = std::string(5000, 'N') + "LAST\r\n";
    EXPECT_EQ(V24Write(h, sent.data(), static_cast<int>(sent.size())),
              static_cast<int>(sent.size()));
    EXPECT_EQ(V24Purge(h, V24_TX), 0);
    const std::string got = dev.ReadAtLeast(sent.size(), 5000);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "ends with: "
                             << got.substr(got.size() - std::min<size_t>(got.size(), 8));
}

TEST_F(TransmitTest, ClosingAPortHeldByXoffDoesNotHang) {
    PtyPair dev(/*packet=*/true);
    const int h = OpenLink(dev);
    ASSERT_EQ(V24SetParams(h, 460800, 0, 0, 0), 0);  // a write time-out of 208 ms for 3000
    ASSERT_EQ(V24SetHandshake(h, 2), 0);
    V24SetTimeout(h, 20);
    dev.Write("\x13");
    ASSERT_TRUE(dev.WaitFlow(true));
    std::string big(3000, 'Q');
    EXPECT_EQ(V24Write(h, big.data(), 3000), V24GetBufferSize(h, V24_TX));  // all it can queue
    EXPECT_EQ(V24Close(h), 0);
    // The port is free and works again; nothing held survives the close.
    EXPECT_EQ(V24Open("COM1", 1), h);
    EXPECT_EQ(V24PutString(h, "OK"), 2);
    EXPECT_EQ(dev.ReadAtLeast(2, 2000), "OK");
}

TEST_F(TransmitTest, BreakIsAcceptedWhereTheDeviceHasNone) {
    // A pseudo-terminal takes the break calls and does nothing; only the results are checked.
    PtyPair dev;
    const int h = OpenLink(dev);
    EXPECT_EQ(V24SetBreak(h), 0);
    EXPECT_EQ(V24ClearBreak(h), 0);
    EXPECT_EQ(V24SendBreak(h), 0);
    EXPECT_EQ(V24PutString(h, "AFTER"), 5);
    EXPECT_EQ(dev.ReadAtLeast(5, 2000), "AFTER");
}

// ---- Notification ----

TEST_F(TransmitTest, NotificationOncePerBurstUntilTheReceiverEmptiesThePort) {
    PtyPair other, dev(/*packet=*/true);
    const int h0 = OpenLink(other, 2);
    const int h = OpenLink(dev);
    ASSERT_EQ(h, h0 + 1);
    ASSERT_EQ(V24SetHandshake(h, 2), 0);
    Recorder poster;
    ASSERT_EQ(V24SetNotify(h, &Recorder::Post, &poster, 0x0401), 0);
    EXPECT_EQ(V24GetNotifyMessage(h), 0x0401u);
    EXPECT_EQ(poster.Count(), 0u);  // nothing waits: no post at once

    dev.Write("L1\r");
    ASSERT_TRUE(poster.WaitFor(1));
    {
        std::lock_guard<std::mutex> lock(poster.m);
        EXPECT_EQ(poster.posts[0].first, 0x0401u);
        EXPECT_EQ(poster.posts[0].second, h);  // the port's handle as first parameter
    }
    // While the burst stays unread the watcher stays quiet. Output held back by XOFF, which the
    // watcher sends on XON, shows that it has been round its loop since the post.
    dev.Write("\x13");
    ASSERT_TRUE(dev.WaitFlow(/*stopped=*/true));
    V24SetTimeout(h, 0);
    EXPECT_EQ(V24PutString(h, "HELD"), 4);
    dev.Write("\x11");
    EXPECT_EQ(dev.ReadAtLeast(4, 2000), "HELD");
    EXPECT_EQ(poster.Count(), 1u);
    // The receiver reads until the port is empty; that lets the next burst be announced.
    V24SetTimeout(h, 0);
    char buf[501];
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 2);
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 0);
    const size_t before = poster.Count();
    dev.Write("L2\r");
    ASSERT_TRUE(poster.WaitFor(before + 1));
    V24SetTimeout(h, 1000);
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 2);
    EXPECT_STREQ(buf, "L2");
    EXPECT_EQ(V24Close(h), 0);  // the watcher has ended before the poster goes away
}

TEST_F(TransmitTest, SetNotifyPostsAtOnceWhenCharactersWait) {
    PtyPair dev;
    const int h = OpenLink(dev);
    dev.Write("WAITING");
    ASSERT_TRUE(Eventually([&] { return V24GetCount(h, V24_RX) == 7; }));
    Recorder poster;
    ASSERT_EQ(V24SetNotify(h, &Recorder::Post, &poster, 99), 0);
    EXPECT_GE(poster.Count(), 1u);  // posted before V24SetNotify returned
    EXPECT_EQ(V24Close(h), 0);      // the watcher has ended before the poster goes away
}

TEST_F(TransmitTest, MessageZeroPostsNothing) {
    PtyPair dev;
    const int h = OpenLink(dev);
    Recorder poster;
    ASSERT_EQ(V24SetNotify(h, &Recorder::Post, &poster, 0), 0);
    EXPECT_EQ(V24GetNotifyMessage(h), 0u);
    dev.Write("DATA\r");
    char buf[501];
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 4);
    ASSERT_EQ(V24SetNotify(h, nullptr, &poster, 5), 0);  // no poster: off as well
    dev.Write("MORE\r");
    EXPECT_EQ(V24GetLine(h, buf, 500, '\r'), 4);
    EXPECT_EQ(V24Close(h), 0);  // the watcher has ended: no post can still come
    EXPECT_EQ(poster.Count(), 0u);
}

TEST_F(TransmitTest, SwitchingNotificationOffStopsThePosts) {
    PtyPair dev;
    const int h = OpenLink(dev);
    Recorder poster;
    ASSERT_EQ(V24SetNotify(h, &Recorder::Post, &poster, 1), 0);
    dev.Write("A");
    ASSERT_TRUE(poster.WaitFor(1));
    ASSERT_EQ(V24SetNotify(h, &Recorder::Post, &poster, 0), 0);
    const size_t n = poster.Count();
    V24SetTimeout(h, 0);
    EXPECT_EQ(V24GetChar(h), 'A');
    EXPECT_EQ(V24GetChar(h), V24_ERR_NO_CHAR);  // empty: the watcher is re-armed
    dev.Write("B");
    V24SetTimeout(h, 1000);
    EXPECT_EQ(V24GetChar(h), 'B');
    EXPECT_EQ(V24Close(h), 0);
    EXPECT_EQ(poster.Count(), n);
}

}  // namespace
