#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/TCPClient.h"
#include "net/TCPStream.h"
#include "net/support/MemoryIOHandler.h"

namespace {

class WriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.SetIOHandler(&io);
        client.OpenConnection();
    }
    TMemoryIOHandler io;
    TIdTCPClient client;
};

}  // namespace

TEST_F(WriteTest, SmallWritesAreGatheredUntilAFlush) {
    client.WriteLine("MAIL FROM:<a@b>");
    client.WriteText("");
    client.WriteLines(TStringList{".", "a"});
    EXPECT_TRUE(io.Sends.empty());
    EXPECT_EQ(client.PendingWriteSize(), 23u);
    client.FlushWriteBuffer();
    EXPECT_EQ(io.Sends, std::vector<std::string>{"MAIL FROM:<a@b>\r\n.\r\na\r\n"});
    client.FlushWriteBuffer();  // nothing left
    EXPECT_EQ(io.Sends.size(), 1u);
}

TEST_F(WriteTest, GatheredBytesGoOutBeforeAReadWaits) {
    io.AddInput("250 OK\r\n");
    EXPECT_EQ(client.SendCommand("RSET", 250), 250);
    EXPECT_EQ(io.Sends, std::vector<std::string>{"RSET\r\n"});
}

TEST_F(WriteTest, GatheredBytesGoOutWhenTheyReachSendBufferSize) {
    client.SendBufferSize = 100;
    const std::string line(38, 'x');  // 40 bytes with CR LF
    client.WriteLine(line);
    client.WriteLine(line);
    EXPECT_TRUE(io.Sends.empty());
    client.WriteLine(line);  // 120 bytes gathered
    ASSERT_EQ(io.Sends.size(), 1u);
    EXPECT_EQ(io.Sends[0].size(), 120u);
    const std::string big(250, 'y');  // a big write with nothing gathered goes out whole
    client.WriteText(big);
    EXPECT_EQ(io.Sends.size(), 2u);
    EXPECT_EQ(io.Written, line + "\r\n" + line + "\r\n" + line + "\r\n" + big);
}

TEST_F(WriteTest, SendBufferSizeZeroSendsEveryWriteAtOnce) {
    client.SendBufferSize = 0;
    client.WriteLine("A");
    client.WriteLine("B");
    EXPECT_EQ(io.Sends, (std::vector<std::string>{"A\r\n", "B\r\n"}));
}

TEST_F(WriteTest, PartialSendsAreContinuedAndReportedAsWork) {
    io.MaxSendChunk = 7;
    std::vector<std::int64_t> totals;
    client.OnWork = [&](TIdComponent*, TWorkMode mode, std::int64_t n) {
        EXPECT_EQ(mode, TWorkMode::wmWrite);
        totals.push_back(n);
    };
    client.OpenWorkPeriod(TWorkMode::wmWrite, 0);
    TIdTCPStream stream(client);
    stream.Write("0123456789abcdef", 16);
    client.FlushWriteBuffer();
    client.CloseWorkPeriod(TWorkMode::wmWrite);
    EXPECT_EQ(io.Written, "0123456789abcdef");
    EXPECT_EQ(totals, (std::vector<std::int64_t>{7, 14, 16}));
}

TEST_F(WriteTest, SendFailuresThatMeanTheConnectionIsGoneDropIt) {
    for (int error : {10054, 10058, 10053}) {
        TMemoryIOHandler mem;
        TIdTCPClient conn;
        conn.SetIOHandler(&mem);
        conn.OpenConnection();
        mem.SendError = error;
        conn.WriteLine("DATA");
        try {
            conn.FlushWriteBuffer();
            FAIL() << "no exception";
        } catch (const EIdSocketError& e) {
            EXPECT_EQ(e.SocketErrorCode, error);
        }
        EXPECT_FALSE(conn.IsConnected());
        EXPECT_THROW(conn.WriteLine("QUIT"), EIdConnClosedGracefully);
    }
    // Any other failure is raised and leaves the connection open.
    io.SendError = 10055;
    client.WriteLine("DATA");
    EXPECT_THROW(client.FlushWriteBuffer(), EIdSocketError);
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(WriteTest, CloseSendsWhatWasGatheredThenCloses) {
    client.WriteLine("QUIT");
    client.CloseConnection();
    EXPECT_EQ(io.Written, "QUIT\r\n");
    EXPECT_FALSE(io.HandlerConnected());
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(WriteTest, ADropDiscardsWhatWasGathered) {
    client.WriteLine("lost");
    client.DropSocket();
    EXPECT_EQ(client.PendingWriteSize(), 0u);
    EXPECT_TRUE(io.Written.empty());
}
