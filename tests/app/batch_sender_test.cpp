// The batch runner against scripted servers: retries and their waits (asked
// of an injected sleep, so nothing really waits), reconnects, messages never
// sent twice, new sessions after batch_size, and pipelined messages whose "."
// goes out before the previous reply is read.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/BatchSender.h"
#include "common/BatchScript.h"
#include "common/FakeServer.h"
#include "net/TlsTransport.h"

namespace smtpclt::app {

namespace {

using std::chrono::milliseconds;
using test::AcceptGroup;
using test::ExpectGroup;
using test::FakeServer;
using test::FirstGroup;
using test::Greet;
using test::NextGroup;
using test::OneByOne;

// A message to rN@example.com.
BatchEntry Entry(int n) {
    const std::string number = std::to_string(n);
    BatchEntry entry;
    entry.source = "m" + number;
    entry.message =
        mime::PreparedMessage("From: alice@example.com\r\nTo: r" + number +
                              "@example.com\r\nSubject: " + number + "\r\n\r\nbody " + number + "\r\n");
    entry.envelope = {"alice@example.com", {"r" + number + "@example.com"}};
    entry.message_id = "<" + number + "@example.com>";
    return entry;
}

// A port nothing listens on (taken from the system, then let go).
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);
    return ntohs(address.sin_port);
}

// A socket transport that keeps the bytes of each send call.
class RecordingTransport : public net::TlsTransport {
public:
    explicit RecordingTransport(std::shared_ptr<std::vector<std::string>> sends) : sends_(std::move(sends)) {}
    int SendRaw(const void* buffer, int length) override {
        const int sent = net::TlsTransport::SendRaw(buffer, length);
        if (sent > 0) sends_->emplace_back(static_cast<const char*>(buffer), static_cast<std::size_t>(sent));
        return sent;
    }

private:
    std::shared_ptr<std::vector<std::string>> sends_;
};

class BatchSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fields_.host = "127.0.0.1";
        fields_.helo_name = "client.test";
        fields_.connect_timeout = milliseconds(5000);
        fields_.read_timeout = milliseconds(5000);
    }

    // Runs the batch of the given messages on port; every wait and retry
    // notice is recorded, and on_sleep_ runs at each wait.
    void Run(int port, std::vector<BatchEntry> entries, BatchOptions options = {}) {
        fields_.port = port;
        BatchSender batch(fields_, std::move(options));
        batch.make_transport = [this] { return std::make_unique<RecordingTransport>(sends_); };
        batch.sleep = [this](milliseconds wait) {
            waits_.push_back(wait);
            if (on_sleep_) on_sleep_();
        };
        batch.on_retry = [this](const RetryNotice& notice) {
            notices_.push_back(std::string(notice.failure.what()) + " (attempt " +
                               std::to_string(notice.next_attempt) + ")");
        };
        std::size_t next = 0;
        batch.Run(
            [&]() -> std::optional<BatchEntry> {
                if (next == entries.size()) return std::nullopt;
                return std::move(entries[next++]);
            },
            [this](const DeliveryRecord& record) { records_.push_back(record); });
    }

    std::vector<std::string> Statuses() const {
        std::vector<std::string> words;
        for (const DeliveryRecord& record : records_)
            words.push_back(record.source + " " + StatusWord(record.status));
        return words;
    }

    SendRequest fields_;
    std::function<void()> on_sleep_;
    std::vector<milliseconds> waits_;
    std::vector<std::string> notices_;
    std::vector<DeliveryRecord> records_;
    std::shared_ptr<std::vector<std::string>> sends_ = std::make_shared<std::vector<std::string>>();
};

BatchOptions Retries(int retries, milliseconds delay) {
    BatchOptions options;
    options.retry.retries = retries;
    options.retry.delay = delay;
    return options;
}

// The wait before retry n is delay * 2^(n-1) times a random factor in [0.5, 1].
void ExpectWaits(const std::vector<milliseconds>& waits, milliseconds delay, std::size_t count) {
    ASSERT_EQ(waits.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const milliseconds full = delay * (1 << i);
        EXPECT_GE(waits[i], full / 2) << i;
        EXPECT_LE(waits[i], full) << i;
    }
}

TEST_F(BatchSenderTest, ConnectRefusedThenListening) {
    const int port = FreePort();
    // The server starts listening during the first wait.
    std::unique_ptr<FakeServer> server;
    on_sleep_ = [&] {
        if (server) return;
        server = std::make_unique<FakeServer>(FakeServer::Options{"127.0.0.1", port});
        Greet(*server, {"8BITMIME"});
        OneByOne(*server, 1, true, "250 2.0.0 queued");
        server->Expect("QUIT");
        server->Start();
    };
    Run(port, {Entry(1)}, Retries(2, milliseconds(40)));
    ASSERT_TRUE(server);
    server->Wait();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"m1 sent"}));
    ExpectWaits(waits_, milliseconds(40), 1);
    ASSERT_EQ(notices_.size(), 1U);
    EXPECT_THAT(notices_[0], ::testing::EndsWith("(attempt 2)"));
    EXPECT_EQ(server->Data().size(), 1U);
}

// A failure another attempt may mend is tried again, and one that may have
// delivered never; a 421 or a drop before "." first gets a reconnect without
// a wait.
struct RetryCase {
    const char* name;
    std::function<void(FakeServer&)> script;
    std::size_t connections;
    std::size_t waits;
    std::size_t delivered;  // DATA sent in full, whatever the reply
    DeliveryStatus status;
};

class BatchRetryTest : public BatchSenderTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(BatchRetryTest, AttemptsWaitsAndOutcome) {
    const RetryCase& c = GetParam();
    FakeServer server;
    c.script(server);
    server.Start();
    Run(server.Port(), {Entry(1)}, Retries(2, milliseconds(40)));
    server.Wait();
    EXPECT_EQ(server.Connections(), c.connections);
    ExpectWaits(waits_, milliseconds(40), c.waits);
    EXPECT_EQ(notices_.size(), c.waits);
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < server.Connections(); ++i) delivered += server.Data(i).size();
    EXPECT_EQ(delivered, c.delivered);
    ASSERT_EQ(records_.size(), 1U);
    EXPECT_EQ(records_[0].status, c.status) << records_[0].error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchRetryTest,
    ::testing::Values(
        // The first 421 costs a free reconnect, the second a retry.
        RetryCase{"Greeting421TwiceThen250",
                  [](FakeServer& s) {
                      s.Send("421 4.3.2 busy").NextConnection().Send("421 4.3.2 busy").NextConnection();
                      Greet(s, {"8BITMIME"});
                      OneByOne(s, 1, true, "250 2.0.0 queued");
                      s.Expect("QUIT");
                  },
                  3, 1, 1, DeliveryStatus::kSent},
        // A 4xx to "." delivered nothing: the message goes again on the same session.
        RetryCase{"TemporaryRefusalOfTheData",
                  [](FakeServer& s) {
                      Greet(s, {"8BITMIME"});
                      OneByOne(s, 1, true, "451 4.3.0 try again");
                      OneByOne(s, 1, false, "250 2.0.0 queued");
                      s.Expect("QUIT");
                  },
                  1, 1, 2, DeliveryStatus::kSent},
        // The "." went out unanswered: the server may have the message.
        RetryCase{"DropAfterTheData",
                  [](FakeServer& s) {
                      Greet(s, {"8BITMIME"});
                      s.Expect("RSET").Send("250 2.0.0 reset");
                      s.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
                      s.Expect("DATA").Send("354 go on").ReadData().Close();
                  },
                  1, 0, 1, DeliveryStatus::kUnknown},
        // The retries used up: deferred, after two waits.
        RetryCase{"TemporaryRefusalEachTime",
                  [](FakeServer& s) {
                      Greet(s, {"8BITMIME"});
                      OneByOne(s, 1, true, "451 4.3.0 try again");
                      OneByOne(s, 1, false, "451 4.3.0 try again");
                      OneByOne(s, 1, false, "451 4.3.0 try again");
                      s.Expect("QUIT");
                  },
                  1, 2, 3, DeliveryStatus::kDeferred}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// With PIPELINING each message's "." goes out with the next envelope: the
// server here answers a "." only after it has read the next DATA, so a client
// that waited for that reply first would time out.
TEST_F(BatchSenderTest, PipelinedEndOfDataGoesOutWithTheNextEnvelope) {
    FakeServer server;
    FirstGroup(server, {"PIPELINING"}, 1);
    for (int n = 2; n <= 3; ++n) {
        server.ReadData();
        ExpectGroup(server, n, false);
        server.Send("250 2.0.0 queued " + std::to_string(n - 1));
        AcceptGroup(server, false);
    }
    server.ReadData().Send("250 2.0.0 queued 3").Expect("QUIT");
    server.Start();
    Run(server.Port(), {Entry(1), Entry(2), Entry(3)});
    server.Wait();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"m1 sent", "m2 sent", "m3 sent"}));
    ASSERT_EQ(records_.size(), 3U);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(records_[n - 1].end_reply, "250 2.0.0 queued " + std::to_string(n));
    EXPECT_TRUE(waits_.empty());
    // Each "." left in one write with the next envelope.
    for (int n = 2; n <= 3; ++n) {
        const std::string joined = "body " + std::to_string(n - 1) +
                                   "\r\n.\r\nMAIL FROM:<alice@example.com>\r\nRCPT TO:<r" +
                                   std::to_string(n) + "@example.com>\r\nDATA\r\n";
        EXPECT_TRUE(std::any_of(sends_->begin(), sends_->end(), [&](const std::string& send) {
            return send.find(joined) != std::string::npos;
        })) << n;
    }
}

// A 4xx to a held "." comes with the next message's replies: that message
// goes on, and the refused one is sent again after its wait, once.
TEST_F(BatchSenderTest, PipelinedTemporaryRefusalOfAHeldEndIsSentAgainOnce) {
    FakeServer server;
    FirstGroup(server, {"PIPELINING"}, 1);
    NextGroup(server, 2, "451 4.3.0 try again");
    // Message 2's "." is settled before the wait: a server waits for it only so long.
    server.ReadData().Send("250 2.0.0 queued 2");
    ExpectGroup(server, 1, false);
    AcceptGroup(server, false);
    server.ReadData().Send("250 2.0.0 queued 1").Expect("QUIT");
    server.Start();
    Run(server.Port(), {Entry(1), Entry(2)}, Retries(1, milliseconds(40)));
    server.Wait();
    std::vector<std::string> statuses = Statuses();
    // Message 2 ended first here, and its record comes first.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<std::string>{"m1 sent", "m2 sent"}));
    ExpectWaits(waits_, milliseconds(40), 1);
    EXPECT_EQ(server.Data().size(), 3U);
}

// A 421 to a held ".": that message was not taken and waits for its retry;
// the next one, whose envelope went out with the ".", gets the free
// reconnect. Before the wait the second one's "." is settled; its reply
// does not come in time, so that session is not used again: a late reply
// would be read as the answer to the retried message's MAIL.
TEST_F(BatchSenderTest, ServiceClosingToAHeldEndThenNoReplyInTime) {
    fields_.read_timeout = milliseconds(300);
    FakeServer server;
    FirstGroup(server, {"PIPELINING"}, 1);
    server.ReadData();
    ExpectGroup(server, 2, false);
    server.Send("421 4.3.2 shutting down");
    server.NextConnection();
    FirstGroup(server, {"PIPELINING"}, 2);
    server.ReadData().Silent();
    server.NextConnection();
    FirstGroup(server, {"PIPELINING"}, 1);
    server.ReadData().Send("250 2.0.0 queued 1").Expect("QUIT");
    server.Start();
    Run(server.Port(), {Entry(1), Entry(2)}, Retries(1, milliseconds(40)));
    server.Wait();
    std::vector<std::string> statuses = Statuses();
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<std::string>{"m1 sent", "m2 unknown"}));
    ExpectWaits(waits_, milliseconds(40), 1);
    for (const std::string& line : server.ReceivedLines(1)) EXPECT_NE(line, "RCPT TO:<r1@example.com>");
    EXPECT_EQ(server.Data(0).size() + server.Data(1).size() + server.Data(2).size(), 3U);
}

// The same one command at a time: after a "." unanswered in time the next
// message goes on a new session, never after a late reply on the old one.
TEST_F(BatchSenderTest, NoReplyInTimeToTheDataEndsTheSession) {
    fields_.read_timeout = milliseconds(300);
    FakeServer server;
    Greet(server, {"8BITMIME"});
    server.Expect("RSET").Send("250 2.0.0 reset");
    server.ExpectPrefix("MAIL FROM:").Send("250 ok").ExpectPrefix("RCPT TO:").Send("250 ok");
    server.Expect("DATA").Send("354 go on").ReadData().Silent();
    server.NextConnection();
    Greet(server, {"8BITMIME"});
    OneByOne(server, 2, true, "250 2.0.0 queued");
    server.Expect("QUIT");
    server.Start();
    Run(server.Port(), {Entry(1), Entry(2)}, Retries(2, milliseconds(40)));
    server.Wait();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"m1 unknown", "m2 sent"}));
    EXPECT_TRUE(waits_.empty());
    const std::vector<std::string> first = server.ReceivedLines(0);
    EXPECT_EQ(std::count(first.begin(), first.end(), "RSET"), 1);
    EXPECT_EQ(std::count(first.begin(), first.end(), "RCPT TO:<r2@example.com>"), 0);
}

// A session carries batch_size messages; the next one logs in again after
// the relogin delay.
TEST_F(BatchSenderTest, NewSessionAndLoginAfterBatchSize) {
    FakeServer server;
    for (int session = 0; session < 2; ++session) {
        if (session) server.NextConnection();
        Greet(server, {"AUTH PLAIN"});
        server.Expect("RSET").Send("250 2.0.0 reset").ExpectPrefix("AUTH PLAIN ").Send("235 2.7.0 ok");
        OneByOne(server, 2 * session + 1, false, "250 2.0.0 queued");
        if (session == 0) OneByOne(server, 2, false, "250 2.0.0 queued");
        server.Expect("QUIT");
    }
    server.Start();
    fields_.username = "tester";
    fields_.password = "pw";
    BatchOptions options;
    options.batch_size = 2;
    options.relogin_delay = milliseconds(30);
    Run(server.Port(), {Entry(1), Entry(2), Entry(3)}, options);
    server.Wait();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"m1 sent", "m2 sent", "m3 sent"}));
    EXPECT_EQ(waits_, (std::vector<milliseconds>{milliseconds(30)}));
    EXPECT_EQ(server.Connections(), 2U);
}

}  // namespace

}  // namespace smtpclt::app
