#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/TCPClient.h"
#include "net/TCPStream.h"
#include "net/support/LoopbackListener.h"

namespace {

// A client connected over loopback to a peer descriptor the test drives.
class SocketConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.Host = "127.0.0.1";
        client.Port = listener.Port();
        client.OnStatus = [this](TIdComponent*, TIdStatus s, const std::string&) {
            if (s == TIdStatus::hsDisconnected) ++disconnects;
        };
        client.OpenConnection(2000);
        peer = listener.Accept();
        ASSERT_GE(peer, 0);
    }
    TLoopbackListener listener;
    TIdTCPClient client;
    int peer = -1;
    int disconnects = 0;
};

}  // namespace

TEST_F(SocketConnectionTest, PeerClosingAfterAFullLine) {
    SendAll(peer, "221 Bye\r\n");
    listener.ClosePeer(peer);
    EXPECT_EQ(client.ReadLine(), "221 Bye");
    try {
        client.ReadLine();
        FAIL() << "no exception";
    } catch (const EIdConnClosedGracefully& e) {
        EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(SocketConnectionTest, PeerClosingInTheMiddleOfALine) {
    SendAll(peer, "250 O");
    listener.ClosePeer(peer);
    EXPECT_EQ(client.ReadLine(), "");
    EXPECT_TRUE(client.LineTimedOut);
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(SocketConnectionTest, ReadTimeoutOnASilentPeer) {
    client.ReadTimeout = 300;
    auto start = std::chrono::steady_clock::now();
    try {
        client.ReadLine();
        FAIL() << "no exception";
    } catch (const EIdReadTimeout& e) {
        EXPECT_EQ(e.Message(), "Read Timeout");
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
    EXPECT_TRUE(client.IsConnected());  // a time-out leaves the connection as it was
}

TEST_F(SocketConnectionTest, WritingToAPeerThatHasGoneRaisesInsteadOfKillingTheProcess) {
    listener.ClosePeer(peer, /*reset=*/true);
    // The first sends may still be taken by the kernel; SIGPIPE would have
    // ended the test program at the first refused one.
    bool raised = false;
    for (int i = 0; i < 50 && !raised; ++i) {
        try {
            client.WriteLine("NOOP");
            client.FlushWriteBuffer();
        } catch (const EIdSocketError& e) {
            raised = true;
            EXPECT_TRUE(e.SocketErrorCode == 10054 || e.SocketErrorCode == 10058) << e.Message();
        }
    }
    ASSERT_TRUE(raised);
    // The failure dropped the connection: the next write says so.
    EXPECT_THROW(client.WriteLine("QUIT"), EIdConnClosedGracefully);
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(SocketConnectionTest, ReceiveAfterAResetRaisesTheSocketError) {
    listener.ClosePeer(peer, /*reset=*/true);
    try {
        client.ReadLine();
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, 10054);
        EXPECT_EQ(e.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
}

TEST_F(SocketConnectionTest, WritesReachThePeerUnchanged) {
    client.WriteText("");
    client.WriteLine("");
    client.WriteText("EHLO x\r\n");
    client.WriteLines(TStringList{".", "a", ""});
    const std::string bytes("\0\xff\r\n.", 5);
    client.WriteBytes(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    const std::string big(100000, 'z');  // beyond SendBufferSize: goes out at once
    client.WriteText(big);
    const std::string expected = "\r\nEHLO x\r\n.\r\na\r\n\r\n" + bytes + big;
    EXPECT_EQ(ReceiveUpTo(peer, expected.size()), expected);

    client.WriteLine("QUIT");
    client.CloseConnection();  // what was gathered goes out before the close
    EXPECT_EQ(ReceiveUpTo(peer, 100), "QUIT\r\n");
    EXPECT_THROW(client.WriteLine("late"), EIdNotConnected);  // handler freed with the close
}

TEST_F(SocketConnectionTest, StreamOverTheConnection) {
    TIdTCPStream stream(client);
    EXPECT_EQ(stream.Write("abc", 3), 3u);
    EXPECT_EQ(stream.Size(), -1);
    client.FlushWriteBuffer();
    EXPECT_EQ(ReceiveUpTo(peer, 3), "abc");

    SendAll(peer, "12");
    SendAll(peer, "345");
    char buf[5];
    EXPECT_EQ(stream.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "12345");
}

TEST(WriteWithoutConnection, RaisesNotConnected) {
    TIdTCPClient never;
    try {
        never.WriteLine("HELO");
        FAIL() << "no exception";
    } catch (const EIdNotConnected& e) {
        EXPECT_EQ(e.Message(), "Not Connected");
    }
}
