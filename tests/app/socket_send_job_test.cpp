// The window's send job: a Sender over a transport that another
// thread can wake, so a send waiting on a server ends when it is aborted.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/AbortableTransport.h"
#include "app/SocketSendJob.h"
#include "common/FakeServer.h"
#include "net/support/LoopbackListener.h"
#include "platform/support/ScratchDir.h"

namespace smtpclt::app {

using net::LoopbackListener;
using platform::ScratchDir;
using platform::WriteTextFile;
using test::FakeServer;

namespace {

using namespace std::chrono_literals;

SendRequest Fields(int port) {
    SendRequest f;
    f.host = "127.0.0.1";
    f.port = port;
    f.helo_name = "client.test";
    f.from = "ann@example.com";
    f.to = "bob@example.org";
    f.subject = "Hi";
    f.body = "Hello";
    return f;
}

const StatusTimeSource kTime = [] { return std::string("T"); };

// The status line of a send that reached its guarded part.
std::optional<std::string> StatusOf(const SendJobResult& result) {
    if (!result.outcome) return std::nullopt;
    return result.outcome->status_text;
}

TEST(SocketSendJob, SendsAndReportsTheStatusLine) {
    FakeServer server;
    server.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
    server.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
    server.Expect("DATA").Send("354 go on").ReadData().Send("250 queued").Expect("QUIT");
    server.Start();
    auto job = NewSocketSendJob();
    SendProgress progress;
    SendJobResult result = job->Run(Fields(server.Port()), kTime, progress);
    server.Wait();
    EXPECT_EQ(StatusOf(result), "T : Message Sent!");
    EXPECT_EQ(result.error, "");
}

TEST(SocketSendJob, MalformedAddressIsAnErrorBeforeTheGuardedPart) {
    auto job = NewSocketSendJob();
    SendProgress progress;
    SendRequest f = Fields(1);
    f.to = "Bob <bob@example.org> x@y";
    EXPECT_THROW(job->Run(f, kTime, progress), Error);
}

// A send blocked on a silent server, reading its greeting or writing a file it
// no longer reads, ends soon after Abort() and leaves the server closed.
TEST(SocketSendJob, AbortEndsAConnectThatHangs) {
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.FillBacklog()) << "could not make a connect hang on loopback";
    SendRequest f = Fields(listener.Port());
    f.connect_timeout = std::chrono::milliseconds(20000);
    auto job = NewSocketSendJob();
    SendProgress progress;
    auto run = std::async(std::launch::async, [&] { return job->Run(f, kTime, progress); });
    ASSERT_EQ(run.wait_for(300ms), std::future_status::timeout);
    const auto aborted = std::chrono::steady_clock::now();
    job->Abort();
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - aborted, 2s);
    run.get();
}

TEST(SocketSendJob, AbortEndsAWaitForTheServer) {
    ScratchDir dir;
    const std::string file = dir.Path("big.bin");
    WriteTextFile(file, std::string(24 * 1024 * 1024, 'x'));
    for (bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "writing" : "reading");
        FakeServer server;
        if (writing) {
            server.Send("220 fake").ReadLine().Send("250 ok").Expect("RSET").Send("250 ok");
            server.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
            server.Expect("DATA").Send("354 go on");
        }
        server.Silent(10000);
        server.Start();
        SendRequest f = Fields(server.Port());
        if (writing) f.attachments = {file};
        auto job = NewSocketSendJob();
        SendProgress progress;
        auto run = std::async(std::launch::async, [&] { return job->Run(f, kTime, progress); });
        // Blocked: no result within a while.
        ASSERT_EQ(run.wait_for(500ms), std::future_status::timeout);
        if (writing) {
            EXPECT_GT(progress.Written(), 0);
        }
        job->Abort();
        ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
        run.get();
        server.Wait();
    }
}

// A session makes a new transport at each connect: the abort must reach the
// newest one's connect, also after an older one made with it has gone.
TEST(AbortSignalTest, WakesTheConnectOfTheNewestTransport) {
    LoopbackListener listener(0);
    ASSERT_TRUE(listener.FillBacklog()) << "could not make a connect hang on loopback";
    auto signal = std::make_shared<AbortSignal>();
    auto older = std::make_unique<AbortableTransport>(signal);
    AbortableTransport newer(signal);
    older.reset();
    net::ConnectionOptions options;
    options.host = "127.0.0.1";
    options.port = listener.Port();
    options.connect_timeout = 20000ms;
    auto connect = std::async(std::launch::async, [&] { newer.Connect(options, nullptr); });
    ASSERT_EQ(connect.wait_for(300ms), std::future_status::timeout);
    const auto raised = std::chrono::steady_clock::now();
    signal->Raise();
    ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 2s);
    EXPECT_THROW(connect.get(), net::ClosedSocketError);
    // Raised stays raised: nothing more goes through it.
    EXPECT_THROW(newer.Connect(options, nullptr), net::ClosedSocketError);
}

}  // namespace

}  // namespace smtpclt::app
