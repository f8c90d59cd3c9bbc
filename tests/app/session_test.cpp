// The one session path of a send, a check and a prepared message: the
// fields' server and login, the open, and a close that never raises.
#include "app/Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/FakeServer.h"
#include "net/SocketApi.h"
#include "net/TlsTransport.h"

namespace smtpclt::app {

using test::FakeServer;

namespace {

SendRequest Fields(int port) {
    SendRequest f;
    f.host = "127.0.0.1";
    f.port = port;
    f.helo_name = "client.test";
    f.connect_timeout = std::chrono::milliseconds(5000);
    f.read_timeout = std::chrono::milliseconds(5000);
    return f;
}

TEST(Session, OpensWithTheFieldsAndClosesWithoutRaising) {
    FakeServer server;
    server.Send("220 fake ready").Expect("EHLO client.test").Send("250-fake").Send("250 AUTH PLAIN");
    server.Expect("QUIT");
    server.Start();
    SendRequest f = Fields(server.Port());
    f.username = "ann";
    f.password = "secret";
    Session session(f, {});
    smtp::SmtpClient& client = session.Open();
    EXPECT_EQ(client.extensions().auth_schemes, std::vector<std::string>{"PLAIN"});
    EXPECT_FALSE(session.Close());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(session.Close());
    server.Wait();
    // The login waits for the first mail: nothing of it was written.
    EXPECT_EQ(server.ReceivedLines(), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
    EXPECT_TRUE(server.Errors().empty()) << server.Transcript();
}

TEST(Session, ARefusedOpenRaisesAndTheCloseStaysQuiet) {
    FakeServer server;
    server.Send("554 go away").Expect("QUIT");
    server.Start();
    Session session(Fields(server.Port()), {});
    EXPECT_THROW(session.Open(), Error);
    EXPECT_FALSE(session.Close());
    server.Wait();
    EXPECT_TRUE(server.Errors().empty()) << server.Transcript();
}

// A transport whose peer is gone by the time QUIT goes out.
class QuitFailsTransport : public net::TlsTransport {
public:
    int SendRaw(const void* buffer, int length) override {
        if (length >= 4 && std::memcmp(buffer, "QUIT", 4) == 0) {
            net::SocketApi::SetLastSocketError(net::SocketErrorCode::kConnectionReset);
            return -1;
        }
        return net::TlsTransport::SendRaw(buffer, length);
    }
};

// The outcome is decided before the close, so a failing QUIT is handed back
// once (for the error box) and never raised.
TEST(Session, AQuitThatCannotBeWrittenIsHandedBackOnce) {
    FakeServer server;
    server.Send("220 fake ready").Expect("EHLO client.test").Send("250 fake");
    server.Start();
    Session session(Fields(server.Port()), {}, [] { return std::make_unique<QuitFailsTransport>(); });
    session.Open();
    const std::exception_ptr failure = session.Close();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), Error);
    EXPECT_FALSE(session.Close());
    server.Wait();
}

TEST(Session, TheDestructorClosesAnOpenSession) {
    FakeServer server;
    server.Send("220 fake ready").Expect("EHLO client.test").Send("250 fake").Expect("QUIT");
    server.Start();
    {
        Session session(Fields(server.Port()), {});
        session.Open();
    }
    server.Wait();
    EXPECT_TRUE(server.Errors().empty()) << server.Transcript();
}

}  // namespace

}  // namespace smtpclt::app
