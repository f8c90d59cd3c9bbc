/*
 * Tests Connection's line reading over a MemoryTransport, which feeds scripted chunks and records
 * receive calls, waits and wait time-outs. Covered are line ends, lines split or joined across
 * receives, the line length limit, InputBuffer consumption and compaction, a peer closing
 * mid-line, time-outs per call and for the connection, and reads with no connection. Table cases
 * each build a fresh MemoryConnection, so no input carries over between cases.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/support/MemoryTransport.h"

namespace smtpclt::net {

namespace {

// A client "connected" over memory: input is scripted, output recorded.
class ReadTest : public ::testing::Test {
protected:
    // Input must be queued before this call, since each test adds its input first and then
    // connects.
    void Open() { client_.Connect(); }
    MemoryConnection memory_;
    // Both references bind to parts of memory_, which is declared first and so is constructed
    // before them.
    MemoryTransport& io_ = memory_.io;
    Connection& client_ = memory_.connection;
};

}  // namespace

// "\n" ends a line and one "\r" just before it is removed. So "\r\r\n" keeps a single "\r", and a
// "\r" elsewhere stays in the line.
TEST_F(ReadTest, LineEnds) {
    struct Case {
        const char* input;
        std::vector<std::string> lines;
    } cases[] = {
        {"250 OK\r\n", {"250 OK"}}, {"250 OK\n", {"250 OK"}}, {"250 OK\r\r\n", {"250 OK\r"}},
        {"\r\n\n", {"", ""}},       {"a\rb\r\n", {"a\rb"}},
    };
    for (const auto& c : cases) {
        MemoryConnection m;
        MemoryTransport& mem = m.io;
        Connection& conn = m.connection;
        mem.AddInput(c.input);
        conn.Connect();
        for (const auto& expected : c.lines) EXPECT_EQ(conn.ReadLine(), expected) << c.input;
    }
}

TEST_F(ReadTest, TwoLinesInOneReceiveAndOneLineOverSeveral) {
    io_.AddInput("first\r\nsecond\r\n");
    io_.AddInput("thi");
    io_.AddInput("rd\r");
    io_.AddInput("\n");
    Open();
    EXPECT_EQ(client_.ReadLine(), "first");
    EXPECT_EQ(client_.ReadLine(), "second");
    // Both lines came from one receive of the first chunk.
    EXPECT_EQ(io_.receive_calls, 1);
    EXPECT_EQ(client_.ReadLine(), "third");
    // The third line needs the three remaining chunks, making 4 receives in all.
    EXPECT_EQ(io_.receive_calls, 4);
}

// At the limit of 16384 bytes the line is returned; one byte more raises, even when no terminator
// has arrived yet.
TEST_F(ReadTest, LineLengthLimit) {
    const std::string max(16384, 'a');
    const std::string over(16385, 'b');
    struct Case {
        std::string input;
        std::vector<std::string> lines;  // empty: raises
    } cases[] = {
        {max + "\n", {max}},
        {over + "\n", {}},
        // No terminator within the limit: decided without waiting for more.
        {over, {}},
    };
    for (const auto& c : cases) {
        MemoryConnection m;
        MemoryTransport& mem = m.io;
        mem.close_when_input_ends = false;  // a further wait would time out
        Connection& conn = m.connection;
        mem.AddInput(c.input);
        conn.Connect();
        if (c.lines.empty()) {
            try {
                conn.ReadLine();
                FAIL() << "no exception";
            } catch (const LineTooLongError& e) {
                EXPECT_EQ(e.Message(), "Max line length exceeded.");
            }
            continue;
        }
        EXPECT_EQ(conn.ReadLine(), c.lines[0]);
        // A line within the limit comes back after a single wait.
        EXPECT_EQ(mem.wait_calls, 1);
    }
}

TEST_F(ReadTest, NoLimitWithoutMaxLineLength) {
    const std::string big(100000, 'x');
    io_.AddInput(big + "\r\n");
    Open();
    // The limit is removed after the connect, before the read.
    client_.options().max_line_length.reset();
    EXPECT_EQ(client_.ReadLine(), big);
}

// 700 lines of 101 bytes make 70700 bytes, fed as ten receives of 7000 and one of 700. After every
// line the consumed count must stay below the threshold. A drop in that count while data remains
// shows compaction happened mid-stream, not only when the buffer emptied.
TEST_F(ReadTest, InputIsCompactedAfter32768ConsumedBytes) {
    // 700 lines of 99 bytes + CR LF, in receives of 7000 bytes.
    std::string all;
    for (int i = 0; i < 700; ++i) {
        std::string n = std::to_string(i);
        all += n + std::string(99 - n.size(), '.') + "\r\n";
    }
    for (std::size_t pos = 0; pos < all.size(); pos += 7000) io_.AddInput(all.substr(pos, 7000));
    Open();
    std::size_t max_consumed = 0;
    bool compacted = false;
    for (int i = 0; i < 700; ++i) {
        std::string n = std::to_string(i);
        ASSERT_EQ(client_.ReadLine(), n + std::string(99 - n.size(), '.'));
        std::size_t consumed = client_.input_store().ConsumedCount();
        if (consumed < max_consumed && client_.input_store().Size() > 0) compacted = true;
        max_consumed = std::max(max_consumed, consumed);
        EXPECT_LT(consumed, InputBuffer::kCompactThreshold);
    }
    EXPECT_TRUE(compacted);
}

// TakeBytes returns and consumes bytes, and throws when asked for more than remain. Dropping all
// the remaining bytes empties the buffer and resets the consumed count to 0.
TEST(ManagedBuffer, TakeAndDrop) {
    InputBuffer b;
    b.Append("abcdef", 6);
    EXPECT_EQ(b.TakeBytes(2), "ab");
    EXPECT_EQ(b.ConsumedCount(), 2u);
    EXPECT_EQ(std::string(b.Data(), b.Size()), "cdef");
    try {
        b.TakeBytes(5);
        FAIL() << "no exception";
    } catch (const NotEnoughDataError& e) {
        EXPECT_EQ(e.Message(), "Not enough data in buffer.");
    }
    b.DropBytes(4);  // everything: emptied
    EXPECT_EQ(b.ConsumedCount(), 0u);
}

TEST_F(ReadTest, PeerClosingInTheMiddleOfALine) {
    io_.AddInput("250 O");
    Open();
    int disconnects = 0;
    client_.set_on_status([&](Status s, const std::string&) {
        if (s == Status::kDisconnected) ++disconnects;
    });
    // The partial line comes back as "" with the time-out flag set. Only the next read raises, and
    // Disconnected is reported once.
    EXPECT_EQ(client_.ReadLine(), "");
    EXPECT_TRUE(client_.line_timed_out());
    EXPECT_THROW(client_.ReadLine(), ConnectionClosedError);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(ReadTest, ReadLineWithItsOwnTimeOutGivesAnEmptyLine) {
    // The transport stays open when input runs out, so reads wait instead of seeing a close.
    io_.close_when_input_ends = false;
    io_.AddInput("partial");
    Open();
    // A time-out passed to this call yields "" rather than an exception, and it is the value
    // handed to the wait.
    EXPECT_EQ(client_.ReadLine("\n", std::chrono::milliseconds(50)), "");
    EXPECT_TRUE(client_.line_timed_out());
    EXPECT_EQ(io_.wait_timeouts.back(), std::chrono::milliseconds(50));
    // With the read time-out the silence raises.
    client_.options().read_timeout = std::chrono::milliseconds(70);
    // With no time-out argument, the connection's read time-out is used, and its expiry raises.
    EXPECT_THROW(client_.ReadLine(), ReadTimeoutError);
    EXPECT_EQ(io_.wait_timeouts.back(), std::chrono::milliseconds(70));
}

TEST_F(ReadTest, ReadingWithoutAConnection) {
    Connection none;
    EXPECT_THROW(none.ReadLine(), NotConnectedError);
    // Filling the buffer with no connection returns 0 instead of raising.
    EXPECT_EQ(none.FillInputBuffer(false), 0);
}

}  // namespace smtpclt::net
