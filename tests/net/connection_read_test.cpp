#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/TCPClient.h"
#include "net/support/MemoryIOHandler.h"

namespace {

// A client "connected" over memory: input is scripted, output recorded.
class ReadTest : public ::testing::Test {
protected:
    void Open() { client.OpenConnection(); }
    TMemoryIOHandler io;
    TIdTCPClient client;
    void SetUp() override { client.SetIOHandler(&io); }
};

}  // namespace

TEST_F(ReadTest, LineEnds) {
    struct Case {
        const char* input;
        std::vector<std::string> lines;
    } cases[] = {
        {"250 OK\r\n", {"250 OK"}},
        {"250 OK\n", {"250 OK"}},
        {"250 OK\r\r\n", {"250 OK\r"}},
        {"\r\n\n", {"", ""}},
        {"a\rb\r\n", {"a\rb"}},
    };
    for (const auto& c : cases) {
        TMemoryIOHandler mem;
        TIdTCPClient conn;
        conn.SetIOHandler(&mem);
        mem.AddInput(c.input);
        conn.OpenConnection();
        for (const auto& expected : c.lines) EXPECT_EQ(conn.ReadLine(), expected) << c.input;
    }
}

TEST_F(ReadTest, TwoLinesInOneReceiveAndOneLineOverSeveral) {
    io.AddInput("first\r\nsecond\r\n");
    io.AddInput("thi");
    io.AddInput("rd\r");
    io.AddInput("\n");
    Open();
    EXPECT_EQ(client.ReadLine(), "first");
    EXPECT_EQ(client.ReadLine(), "second");
    EXPECT_EQ(io.ReceiveCalls, 1);
    EXPECT_EQ(client.ReadLine(), "third");
    EXPECT_EQ(io.ReceiveCalls, 4);
}

TEST_F(ReadTest, LineLengthLimit) {
    const std::string max(16384, 'a');
    const std::string over(16385, 'b');
    struct Case {
        std::string input;
        TIdMaxLineAction action;
        std::vector<std::string> lines;  // empty: raises
        bool split;
    } cases[] = {
        {max + "\n", TIdMaxLineAction::maException, {max}, false},
        {over + "\n", TIdMaxLineAction::maException, {}, false},
        {over + "\n", TIdMaxLineAction::maSplit, {over.substr(0, 16384), "b"}, true},
        // No terminator within the limit: decided without waiting for more.
        {over, TIdMaxLineAction::maException, {}, false},
        {over, TIdMaxLineAction::maSplit, {over.substr(0, 16384)}, true},
    };
    for (const auto& c : cases) {
        TMemoryIOHandler mem;
        mem.CloseWhenInputEnds = false;  // a further wait would time out
        TIdTCPClient conn;
        conn.SetIOHandler(&mem);
        conn.MaxLineAction = c.action;
        mem.AddInput(c.input);
        conn.OpenConnection();
        if (c.lines.empty()) {
            try {
                conn.ReadLine();
                FAIL() << "no exception";
            } catch (const EIdReadLnMaxLineLengthExceeded& e) {
                EXPECT_EQ(e.Message(), "Max line length exceeded.");
            }
            continue;
        }
        EXPECT_EQ(conn.ReadLine(), c.lines[0]);
        EXPECT_EQ(conn.LineWasSplit, c.split);
        if (c.lines.size() > 1) {
            EXPECT_EQ(conn.ReadLine(), c.lines[1]);
            EXPECT_FALSE(conn.LineWasSplit);
        }
        EXPECT_EQ(mem.WaitCalls, 1);
    }
}

TEST_F(ReadTest, NoLimitWhenMaxLineLengthIsZero) {
    const std::string big(100000, 'x');
    io.AddInput(big + "\r\n");
    Open();
    client.MaxLineLength = 0;
    EXPECT_EQ(client.ReadLine(), big);
}

TEST_F(ReadTest, ASCIIFilterClearsTheHighBit) {
    io.AddInput("\xC1\xE2\r\n");
    Open();
    client.ASCIIFilter = true;
    EXPECT_EQ(client.ReadLine(), "Ab");
}

TEST_F(ReadTest, InputIsCompactedAfter32768ConsumedBytes) {
    // 700 lines of 99 bytes + CR LF, in receives of 7000 bytes.
    std::string all;
    for (int i = 0; i < 700; ++i) {
        std::string n = std::to_string(i);
        all += n + std::string(99 - n.size(), '.') + "\r\n";
    }
    for (std::size_t pos = 0; pos < all.size(); pos += 7000) io.AddInput(all.substr(pos, 7000));
    Open();
    std::size_t maxConsumed = 0;
    bool compacted = false;
    for (int i = 0; i < 700; ++i) {
        std::string n = std::to_string(i);
        ASSERT_EQ(client.ReadLine(), n + std::string(99 - n.size(), '.'));
        std::size_t consumed = client.InputStore().ConsumedCount();
        if (consumed < maxConsumed && client.InputStore().Size() > 0) compacted = true;
        maxConsumed = std::max(maxConsumed, consumed);
        EXPECT_LT(consumed, TIdManagedBuffer::CompactThreshold);
    }
    EXPECT_TRUE(compacted);
}

TEST(ManagedBuffer, TakeDropAndRemovalNotices) {
    TIdManagedBuffer b;
    std::vector<std::size_t> removed;
    b.OnRemove = [&](std::size_t n) { removed.push_back(n); };
    b.Append("abcdef", 6);
    EXPECT_EQ(b.TakeBytes(2), "ab");
    EXPECT_EQ(b.ConsumedCount(), 2u);
    EXPECT_EQ(std::string(b.Data(), b.Size()), "cdef");
    try {
        b.TakeBytes(5);
        FAIL() << "no exception";
    } catch (const EIdNotEnoughDataInBuffer& e) {
        EXPECT_EQ(e.Message(), "Not enough data in buffer.");
    }
    b.DropBytes(4);  // everything: emptied
    EXPECT_EQ(b.ConsumedCount(), 0u);
    EXPECT_EQ(removed, (std::vector<std::size_t>{2, 4}));
}

TEST_F(ReadTest, ReadWorkIsReportedInsideAPeriod) {
    io.AddInput("abc\r\nde\n");
    Open();
    std::vector<std::int64_t> totals;
    client.OnWork = [&](TIdComponent*, TWorkMode mode, std::int64_t n) {
        EXPECT_EQ(mode, TWorkMode::wmRead);
        totals.push_back(n);
    };
    client.OpenWorkPeriod(TWorkMode::wmRead, 0);
    client.ReadLine();
    client.ReadLine();
    client.CloseWorkPeriod(TWorkMode::wmRead);
    EXPECT_EQ(totals, (std::vector<std::int64_t>{5, 8}));
}

TEST_F(ReadTest, PeerClosingInTheMiddleOfALine) {
    io.AddInput("250 O");
    Open();
    int disconnects = 0;
    client.OnStatus = [&](TIdComponent*, TIdStatus s, const std::string&) {
        if (s == TIdStatus::hsDisconnected) ++disconnects;
    };
    EXPECT_EQ(client.ReadLine(), "");
    EXPECT_TRUE(client.LineTimedOut);
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(ReadTest, ReadLineWithItsOwnTimeOutGivesAnEmptyLine) {
    io.CloseWhenInputEnds = false;
    io.AddInput("partial");
    Open();
    EXPECT_EQ(client.ReadLine("\n", 50), "");
    EXPECT_TRUE(client.LineTimedOut);
    EXPECT_EQ(io.WaitTimeouts.back(), 50);
    // With the default time-out the silence raises.
    client.ReadTimeout = 70;
    EXPECT_THROW(client.ReadLine(), EIdReadTimeout);
    EXPECT_EQ(io.WaitTimeouts.back(), 70);
}

TEST_F(ReadTest, ReadingWithoutAConnection) {
    TIdTCPConnection none;
    EXPECT_THROW(none.ReadLine(), EIdNotConnected);
    EXPECT_EQ(none.FillInputBuffer(false), 0);
}
