#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/support/MemoryTransport.h"

namespace smtpclt::net {

namespace {

class WriteTest : public ::testing::Test {
protected:
    void SetUp() override { client_.Connect(); }
    MemoryConnection memory_;
    MemoryTransport& io_ = memory_.io;
    Connection& client_ = memory_.connection;
};

}  // namespace

TEST_F(WriteTest, SmallWritesAreGatheredUntilAFlush) {
    client_.WriteLine("MAIL FROM:<a@b>");
    client_.WriteText("");
    client_.WriteLine(".");
    client_.WriteLine("a");
    EXPECT_TRUE(io_.sends.empty());
    EXPECT_EQ(client_.pending_write_size(), 23u);
    client_.FlushWriteBuffer();
    EXPECT_EQ(io_.sends, std::vector<std::string>{"MAIL FROM:<a@b>\r\n.\r\na\r\n"});
    client_.FlushWriteBuffer();  // nothing left
    EXPECT_EQ(io_.sends.size(), 1u);
}

TEST_F(WriteTest, GatheredBytesGoOutBeforeAReadWaits) {
    io_.AddInput("250 OK\r\n");
    client_.WriteLine("RSET");
    EXPECT_EQ(client_.ReadReply({250}), 250);
    EXPECT_EQ(io_.sends, std::vector<std::string>{"RSET\r\n"});
}

// The session looks for early replies before the end of the data; the last
// of the data must still go out with the ".", or the two small writes wait
// for a delayed ACK (40 ms a message on Linux).
TEST_F(WriteTest, LookingForUnreadInputLeavesTheGatheredBytes) {
    io_.close_when_input_ends = false;
    client_.WriteText("last line\r\n");
    EXPECT_FALSE(client_.HasUnreadInput());
    EXPECT_TRUE(io_.sends.empty());
    client_.WriteLine(".");
    client_.FlushWriteBuffer();
    EXPECT_EQ(io_.sends, std::vector<std::string>{"last line\r\n.\r\n"});
}

TEST_F(WriteTest, GatheredBytesGoOutWhenTheyReachSendBufferSize) {
    client_.options().send_buffer_size = 100;
    const std::string line(38, 'x');  // 40 bytes with CR LF
    client_.WriteLine(line);
    client_.WriteLine(line);
    EXPECT_TRUE(io_.sends.empty());
    client_.WriteLine(line);  // 120 bytes gathered
    ASSERT_EQ(io_.sends.size(), 1u);
    EXPECT_EQ(io_.sends[0].size(), 120u);
    const std::string big(250, 'y');  // a big write with nothing gathered goes out whole
    client_.WriteText(big);
    EXPECT_EQ(io_.sends.size(), 2u);
    EXPECT_EQ(io_.written, line + "\r\n" + line + "\r\n" + line + "\r\n" + big);
}

TEST_F(WriteTest, SendBufferSizeZeroSendsEveryWriteAtOnce) {
    client_.options().send_buffer_size = 0;
    client_.WriteLine("A");
    client_.WriteLine("B");
    EXPECT_EQ(io_.sends, (std::vector<std::string>{"A\r\n", "B\r\n"}));
}

TEST_F(WriteTest, PartialSendsAreContinued) {
    io_.max_send_chunk = 7;
    client_.WriteText("0123456789abcdef");
    client_.FlushWriteBuffer();
    EXPECT_EQ(io_.written, "0123456789abcdef");
    EXPECT_EQ(io_.sends, (std::vector<std::string>{"0123456", "789abcd", "ef"}));
}

TEST_F(WriteTest, SendFailuresThatMeanTheConnectionIsGoneDropIt) {
    for (SocketErrorCode error : {SocketErrorCode::kConnectionReset, SocketErrorCode::kShutdown,
                                  SocketErrorCode::kConnectionAborted}) {
        MemoryConnection m;
        MemoryTransport& mem = m.io;
        Connection& conn = m.connection;
        conn.Connect();
        mem.send_error = error;
        conn.WriteLine("DATA");
        try {
            conn.FlushWriteBuffer();
            FAIL() << "no exception";
        } catch (const SocketError& e) {
            EXPECT_EQ(e.code(), error);
        }
        EXPECT_FALSE(conn.IsConnected());
        EXPECT_THROW(conn.WriteLine("QUIT"), ConnectionClosedError);
    }
    // Any other failure is raised and leaves the connection open.
    io_.send_error = static_cast<SocketErrorCode>(10055);
    client_.WriteLine("DATA");
    EXPECT_THROW(client_.FlushWriteBuffer(), SocketError);
    EXPECT_TRUE(client_.IsConnected());
}

TEST_F(WriteTest, CloseSendsWhatWasGatheredThenCloses) {
    client_.WriteLine("QUIT");
    client_.Close();
    EXPECT_EQ(io_.written, "QUIT\r\n");
    EXPECT_FALSE(io_.IsOpen());
    EXPECT_FALSE(client_.IsConnected());
}

TEST_F(WriteTest, ADropDiscardsWhatWasGathered) {
    client_.WriteLine("lost");
    client_.DropSocket();
    EXPECT_EQ(client_.pending_write_size(), 0u);
    EXPECT_TRUE(io_.written.empty());
}

}  // namespace smtpclt::net
