// The one session path of a send, a check and a prepared message: the
// fields' server and login, the open, and a close that never raises.
#include "app/Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/FakeServer.h"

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
