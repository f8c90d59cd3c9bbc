// The one session path of a send, a check and a prepared message: the
// fields' port and login, the open, and a close that never raises.
#include "app/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "net/SocketErrors.h"
#include "net/support/MemoryTransport.h"

namespace smtpclt::app {

using net::MemoryTransport;

namespace {

// A server in memory that answers what it is asked: the greeting at once,
// then one reply for each line the client has written.
class AnsweringTransport : public MemoryTransport {
public:
    explicit AnsweringTransport(std::deque<std::string> replies) : replies_(std::move(replies)) {
        close_when_input_ends = false;
    }
    bool WaitReadable(int timeout) override {
        Answer();
        return MemoryTransport::WaitReadable(timeout);
    }
    int ReceiveRaw(void* buffer, int length) override {
        Answer();
        return MemoryTransport::ReceiveRaw(buffer, length);
    }

private:
    void Answer() {
        const auto asked = std::count(written.begin(), written.end(), '\n');
        for (; !replies_.empty() && answered_ <= asked; ++answered_) {
            AddInput(replies_.front());
            replies_.pop_front();
        }
    }

    std::deque<std::string> replies_;
    std::ptrdiff_t answered_ = 0;
};

SendRequest Fields() {
    SendRequest f;
    f.host = "127.0.0.1";
    f.port = "2525";
    f.helo_name = "client.test";
    return f;
}

TEST(Session, OpensWithTheFieldsAndClosesWithoutRaising) {
    AnsweringTransport io({"220 fake ready\r\n", "250-fake\r\n250 AUTH PLAIN\r\n"});
    SendRequest f = Fields();
    f.username = "ann";
    f.password = "secret";
    {
        Session session(f, {}, &io);
        smtp::SmtpClient& client = session.Open();
        EXPECT_EQ(client.options().port, 2525);
        EXPECT_EQ(client.extensions().auth_schemes, std::vector<std::string>{"PLAIN"});
        EXPECT_EQ(io.written, "EHLO client.test\r\n");
        // A QUIT that cannot be written: the failure is handed back, once.
        io.send_error = static_cast<net::SocketErrorCode>(10054);
        EXPECT_TRUE(session.Close());
        EXPECT_FALSE(client.IsConnected());
        EXPECT_FALSE(session.Close());
    }
    // The login waits for the first mail: nothing of it was written.
    EXPECT_EQ(io.written.find("AUTH"), std::string::npos);
}

TEST(Session, APortThatIsNoNumberFailsTheOpenBeforeAnyConnect) {
    MemoryTransport io;
    SendRequest f = Fields();
    f.port = "25x";
    Session session(f, {}, &io);
    EXPECT_THROW(session.Open(), Error);
    EXPECT_FALSE(io.HandlerConnected());
    EXPECT_FALSE(session.Close());
}

TEST(Session, TheDestructorClosesAnOpenSession) {
    AnsweringTransport io({"220 fake ready\r\n", "250 fake\r\n"});
    {
        Session session(Fields(), {}, &io);
        session.Open();
        // Even when the QUIT cannot go out.
        io.send_error = static_cast<net::SocketErrorCode>(10054);
    }
    EXPECT_FALSE(io.HandlerConnected());
}

}  // namespace

}  // namespace smtpclt::app
