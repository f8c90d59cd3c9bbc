#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/support/LoopbackListener.h"

namespace smtpclt::net {

namespace {

// A client connected over loopback to a peer descriptor the test drives.
class SocketConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_.options().host = "127.0.0.1";
        client_.options().port = listener_.Port();
        client_.options().connect_timeout = std::chrono::milliseconds(2000);
        client_.set_on_status([this](Status s, const std::string&) {
            if (s == Status::kDisconnected) ++disconnects_;
        });
        client_.Connect();
        peer_ = listener_.Accept();
        ASSERT_GE(peer_, 0);
    }
    LoopbackListener listener_;
    Connection client_;
    int peer_ = -1;
    int disconnects_ = 0;
};

}  // namespace

TEST_F(SocketConnectionTest, PeerClosingAfterAFullLine) {
    SendAll(peer_, "221 Bye\r\n");
    listener_.ClosePeer(peer_);
    EXPECT_EQ(client_.ReadLine(), "221 Bye");
    try {
        client_.ReadLine();
        FAIL() << "no exception";
    } catch (const ConnectionClosedError& e) {
        EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
    EXPECT_THROW(client_.ReadLine(), ConnectionClosedError);
    EXPECT_EQ(disconnects_, 1);
    EXPECT_FALSE(client_.IsConnected());
}

TEST_F(SocketConnectionTest, PeerClosingInTheMiddleOfALine) {
    SendAll(peer_, "250 O");
    listener_.ClosePeer(peer_);
    EXPECT_EQ(client_.ReadLine(), "");
    EXPECT_TRUE(client_.line_timed_out());
    EXPECT_THROW(client_.ReadLine(), ConnectionClosedError);
    EXPECT_EQ(disconnects_, 1);
}

TEST_F(SocketConnectionTest, ReadTimeoutOnASilentPeer) {
    client_.options().read_timeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    try {
        client_.ReadLine();
        FAIL() << "no exception";
    } catch (const ReadTimeoutError& e) {
        EXPECT_EQ(e.Message(), "Read Timeout");
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
    EXPECT_TRUE(client_.IsConnected());  // a time-out leaves the connection as it was
}

TEST_F(SocketConnectionTest, WritingToAPeerThatHasGoneRaisesInsteadOfKillingTheProcess) {
    listener_.ClosePeer(peer_, /*reset=*/true);
    // The first sends may still be taken by the kernel; SIGPIPE would have
    // ended the test program at the first refused one.
    bool raised = false;
    for (int i = 0; i < 50 && !raised; ++i) {
        try {
            client_.WriteLine("NOOP");
            client_.FlushWriteBuffer();
        } catch (const SocketError& e) {
            raised = true;
            EXPECT_TRUE(SocketErrorNumber(e.code()) == 10054 || SocketErrorNumber(e.code()) == 10058)
                << e.Message();
        }
    }
    ASSERT_TRUE(raised);
    // The failure dropped the connection: the next write says so.
    EXPECT_THROW(client_.WriteLine("QUIT"), ConnectionClosedError);
    EXPECT_FALSE(client_.IsConnected());
}

TEST_F(SocketConnectionTest, ReceiveAfterAResetRaisesTheSocketError) {
    listener_.ClosePeer(peer_, /*reset=*/true);
    try {
        client_.ReadLine();
        FAIL() << "no exception";
    } catch (const SocketError& e) {
        EXPECT_EQ(SocketErrorNumber(e.code()), 10054);
        EXPECT_EQ(e.Message(), "Socket Error # 10054; Connection reset by peer.");
    }
}

TEST_F(SocketConnectionTest, WritesReachThePeerUnchanged) {
    client_.WriteText("");
    client_.WriteLine("");
    client_.WriteText("EHLO x\r\n");
    for (const char* line : {".", "a", ""}) client_.WriteLine(line);
    const std::string bytes("\0\xff\r\n.", 5);
    client_.WriteBytes(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    const std::string big(100000, 'z');  // beyond SendBufferSize: goes out at once
    client_.WriteText(big);
    const std::string expected = "\r\nEHLO x\r\n.\r\na\r\n\r\n" + bytes + big;
    EXPECT_EQ(ReceiveUpTo(peer_, expected.size()), expected);

    client_.WriteLine("QUIT");
    client_.Close();  // what was gathered goes out before the close
    EXPECT_EQ(ReceiveUpTo(peer_, 100), "QUIT\r\n");
    EXPECT_THROW(client_.WriteLine("late"), NotConnectedError);
}

TEST(WriteWithoutConnection, RaisesNotConnected) {
    Connection never;
    try {
        never.WriteLine("HELO");
        FAIL() << "no exception";
    } catch (const NotConnectedError& e) {
        EXPECT_EQ(e.Message(), "Not Connected");
    }
}

}  // namespace smtpclt::net
