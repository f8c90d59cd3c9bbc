// A failed send is reported as failed at every stage of a session: the send
// core against a scripted server that fails once, at one stage, in one way.
// Each cell checks that the send ends within the read time-out, what the
// status line says, the exit status smtpclt-send would give, and that no
// descriptor or thread is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/Sender.h"
#include "cli/ExitStatus.h"
#include "common/FakeServer.h"
#include "common/TestCertificates.h"

namespace smtpclt::cli {

using smtp::Security;
using test::FakeServer;
using test::TestCertificates;

namespace {

constexpr int kReadTimeoutMs = 1000;
constexpr int kConnectTimeoutMs = 2000;
// Room for the work around the waits, under the sanitizers.
constexpr int kMarginMs = 2000;
// In the middle of the data the client first writes some MiB that the
// buffers on the way take, before a server that stopped reading holds it.
constexpr int kWriteMarginMs = 4000;
// A server that is slower than the client's time-out, but ends by itself.
constexpr int kLongerThanTheClient = kReadTimeoutMs + kWriteMarginMs + 300;
// With the server's receive buffer kept small, the client is still writing
// when the server fails in the middle of the data. The large message is
// more than every buffer on the way takes, so that a server that stops
// reading also stops the client's writes.
constexpr std::size_t kMiddleBody = 512 << 10;
constexpr std::size_t kLargeBody = 5 << 20;
constexpr int kSmallReceiveBuffer = 64 << 10;
// Bounds the server's endless line; the client gives up long before.
constexpr std::size_t kEndlessLimit = 4 << 20;

const char* const kTime = "02/01/24 10:20:30";
const char* const kGarbage = "HELLO THERE\r\n";
const char* const kTempReply = "451 try again later";
const char* const kPermReply = "554 no thanks";

const TestCertificates& Certs() { return TestCertificates::Shared(); }

// How the session is protected; the stages before STARTTLS are the same in
// clear text and are played there only.
enum class Channel { kClear, kStartTls, kImplicitTls };

enum class Stage {
    kGreeting,
    kEhlo,
    kStartTls,   // the reply to STARTTLS
    kHandshake,  // the server's part of the TLS handshake
    kAuth,
    kMail,
    kFirstRcpt,
    kSecondRcpt,
    kData,
    kMidData,  // after some of the message was read
    kEndOfData,
};

enum class Fault { kNone, kClose, kSilent, kGarbage, kEndlessLine, kTempReply, kPermReply };

struct Cell {
    Channel channel;
    Stage stage;
    Fault fault;
};

std::string NameOf(Channel c) {
    switch (c) {
        case Channel::kClear:
            return "Clear";
        case Channel::kStartTls:
            return "StartTls";
        case Channel::kImplicitTls:
            return "ImplicitTls";
    }
    return "?";
}

std::string NameOf(Stage s) {
    static const char* const kNames[] = {"Greeting", "Ehlo",         "StartTlsReply", "Handshake",
                                         "Auth",     "Mail",         "FirstRcpt",     "SecondRcpt",
                                         "Data",     "MiddleOfData", "EndOfData"};
    return kNames[static_cast<int>(s)];
}

std::string NameOf(Fault f) {
    static const char* const kNames[] = {"Accepted",    "Close",     "Silent",   "Garbage",
                                         "EndlessLine", "TempReply", "PermReply"};
    return kNames[static_cast<int>(f)];
}

std::string NameOf(const Cell& cell) {
    return NameOf(cell.channel) + "_" + NameOf(cell.stage) + "_" + NameOf(cell.fault);
}

// What the client must report.
struct Outcome {
    std::string text;  // the error's message (the status line after "time : ")
    int status;        // cli::exit_status::For
    bool prefix_only = false;
    // Other texts the same failure may show, each with its status (-1: status).
    std::vector<std::pair<std::string, int>> others = {};
};

// At a stage where the client waits for a reply. A reply's text is on one
// line, as the window shows it; a garbage line is taken as a reply without a number, whose text
// is what follows the first four bytes.
Outcome AtAReply(Fault fault) {
    switch (fault) {
        case Fault::kClose:
            return {"Connection Closed Gracefully.", exit_status::kIoError};
        case Fault::kSilent:
            return {"Read Timeout", exit_status::kIoError};
        case Fault::kGarbage:
            // Not three digits: no reply at all (RFC 5321 section 4.2).
            return {"Malformed reply from the server: \"HELLO THERE\"", exit_status::kProtocol};
        case Fault::kEndlessLine:
            return {"Max line length exceeded.", exit_status::kProtocol};
        case Fault::kTempReply:
            return {"try again later", exit_status::kTempFail};
        case Fault::kPermReply:
            return {"no thanks", exit_status::kProtocol};
        case Fault::kNone:
            break;
    }
    return {"Message Sent!", exit_status::kSent};
}

Outcome MaybeDelivered(Outcome o) {
    o.text.insert(
        0,
        "No reply came to the end of the data, so the message may have been delivered and is not sent "
        "again: ");
    o.status = exit_status::kTempFail;
    return o;
}

Outcome Expected(const Cell& cell) {
    Outcome o = AtAReply(cell.fault);
    switch (cell.stage) {
        case Stage::kStartTls:
            // A refusal names the command; a closed or silent server, or one
            // that sends no reply at all, does not.
            if (cell.fault == Fault::kTempReply || cell.fault == Fault::kPermReply)
                o.text = "STARTTLS refused: " + o.text;
            return o;
        case Stage::kFirstRcpt:
        case Stage::kSecondRcpt:
            // A refusal names the recipient refused.
            if (cell.fault == Fault::kTempReply || cell.fault == Fault::kPermReply)
                o.text.append(cell.stage == Stage::kFirstRcpt ? " (recipient bob@example.com)"
                                                              : " (recipient carol@example.com)");
            return o;
        case Stage::kHandshake:
            // No reply is read here: whatever comes instead of the server's
            // hello is no TLS, and a reply code is just more such bytes.
            if (cell.fault == Fault::kSilent) return {"TLS handshake timed out.", exit_status::kProtocol};
            return {"TLS handshake failed: ", exit_status::kProtocol, true};
        case Stage::kMidData:
            // Closed with the message still arriving: the kernel resets the
            // connection, which the client sees on its next write (or read).
            // A reset seen only on the read after the "." leaves the outcome unknown.
            if (cell.fault == Fault::kClose) {
                const Outcome reset{"Socket Error # 10054 Connection reset by peer.", exit_status::kIoError};
                const Outcome unknown = MaybeDelivered(reset);
                return {reset.text,
                        reset.status,
                        false,
                        {{"Socket Error # 10058 Cannot send or receive after socket is closed.", -1},
                         {unknown.text, unknown.status}}};
            }
            // A server that stops reading: the client's writes stop too.
            if (cell.fault == Fault::kSilent) return {"Write Timeout", exit_status::kIoError};
            // Whatever came before the "." answers no command: the client
            // ends there and never takes it for the reply to the end of the
            // data. What only arrives after the client wrote its "." cannot
            // be told from the reply to it (the kernel may take the whole
            // message before the server has read three lines): then it is
            // that reply.
            {
                Outcome late = AtAReply(cell.fault);
                if (cell.fault != Fault::kTempReply && cell.fault != Fault::kPermReply)
                    late = MaybeDelivered(late);
                return {"The server sent a reply before the command it answers was sent: ",
                        exit_status::kProtocol,
                        true,
                        {{late.text, late.status}}};
            }
        case Stage::kEndOfData:
            // The "." went out: without a reply the message may have been
            // delivered, and is never sent again.
            if (cell.fault != Fault::kTempReply && cell.fault != Fault::kPermReply &&
                cell.fault != Fault::kNone)
                return MaybeDelivered(o);
            return o;
        default:
            return o;
    }
}

// One row per stage of a channel; each row plays every fault, and the row
// of the end of the data also a send that succeeds. The stages before
// STARTTLS are played in clear text only, and implicit TLS adds only its
// handshake: the stages after it are those of STARTTLS.
//
// Cells that mean something else than their name says:
// - EHLO refused (garbage, 4xx, 5xx): the client falls back to HELO, which
//   meets the same fault.
// - Handshake with a reply (4xx, 5xx): no reply is read there, so these are
//   bytes that are not TLS, as garbage is.
// - Middle of the data with garbage, a reply or an endless line: the client
//   reads nothing before its "."; it sees them as the reply to the end of
//   the data. Silent there is a server that stops reading (a server that
//   reads on and says nothing is the end-of-data cell).
// Not in the table: a fault inside a multi-line reply (the EHLO reply reads
// as one), RSET (any reply is taken), the 334 steps of AUTH LOGIN (PLAIN is
// offered, and taken), the pipelined group (smtp_extensions_test), and
// QUIT, which comes after the outcome is decided.
struct Row {
    Channel channel;
    Stage stage;
};

std::vector<Row> AllRows() {
    const std::vector<std::pair<Channel, std::vector<Stage>>> plan = {
        {Channel::kClear,
         {Stage::kGreeting, Stage::kEhlo, Stage::kAuth, Stage::kMail, Stage::kFirstRcpt, Stage::kSecondRcpt,
          Stage::kData, Stage::kMidData, Stage::kEndOfData}},
        {Channel::kStartTls,
         {Stage::kStartTls, Stage::kHandshake, Stage::kAuth, Stage::kMail, Stage::kFirstRcpt,
          Stage::kSecondRcpt, Stage::kData, Stage::kMidData, Stage::kEndOfData}},
        {Channel::kImplicitTls, {Stage::kHandshake}},
    };
    std::vector<Row> rows;
    for (const auto& [channel, stages] : plan)
        for (Stage stage : stages) rows.push_back({channel, stage});
    return rows;
}

void PrintTo(const Row& row, std::ostream* out) { *out << NameOf(row.channel) << "_" << NameOf(row.stage); }

std::vector<Cell> CellsOf(const Row& row) {
    std::vector<Cell> cells;
    if (row.stage == Stage::kEndOfData) cells.push_back({row.channel, row.stage, Fault::kNone});
    for (Fault fault : {Fault::kClose, Fault::kSilent, Fault::kGarbage, Fault::kEndlessLine,
                        Fault::kTempReply, Fault::kPermReply})
        cells.push_back({row.channel, row.stage, fault});
    return cells;
}

// The fault itself, where the server would reply.
void PlayFault(FakeServer& s, Fault fault) {
    switch (fault) {
        case Fault::kClose:
            s.Close();
            break;
        case Fault::kSilent:
            s.Silent(kLongerThanTheClient);
            break;
        case Fault::kGarbage:
            s.SendRaw(kGarbage);
            break;
        case Fault::kEndlessLine:
            s.SendEndless(kEndlessLimit);
            break;
        case Fault::kTempReply:
            s.Send(kTempReply);
            break;
        case Fault::kPermReply:
            s.Send(kPermReply);
            break;
        case Fault::kNone:
            break;
    }
}

void ReplyToEhlo(FakeServer& s, bool offer_starttls) {
    s.Send("250-fake.test");
    if (offer_starttls) s.Send("250-STARTTLS");
    s.Send("250 AUTH PLAIN LOGIN");
}

// The script of a server that fails at the cell's stage; the script ends
// with the fault (and what the server then takes from the client).
void Script(FakeServer& s, const Cell& cell) {
    const auto fails_at = [&](Stage stage) {
        if (cell.stage != stage || cell.fault == Fault::kNone) return false;
        PlayFault(s, cell.fault);
        return true;
    };
    if (cell.channel == Channel::kImplicitTls) {
        if (cell.stage == Stage::kHandshake && cell.fault != Fault::kNone) {
            // The client speaks first here; read its hello, then fail.
            s.Silent(200);
            PlayFault(s, cell.fault);
            return;
        }
        s.StartTLS();
    }
    if (fails_at(Stage::kGreeting)) return;
    s.Send("220 fake.test ESMTP");
    s.Expect("EHLO client.test");
    if (fails_at(Stage::kEhlo)) {
        // A refused EHLO is followed by HELO, which meets the same fault;
        // garbage is no refusal but the end of the session.
        if (cell.fault == Fault::kTempReply || cell.fault == Fault::kPermReply) {
            s.Expect("HELO client.test");
            PlayFault(s, cell.fault);
        }
        return;
    }
    ReplyToEhlo(s, cell.channel == Channel::kStartTls);
    if (cell.channel == Channel::kStartTls) {
        s.Expect("STARTTLS");
        if (fails_at(Stage::kStartTls)) return;
        s.Send("220 go ahead");
        if (cell.stage == Stage::kHandshake) {
            // Take the client's hello first, so that a close is a clean end
            // of the stream rather than a reset.
            s.Silent(200);
            PlayFault(s, cell.fault);
            return;
        }
        s.StartTLS();
        s.Expect("EHLO client.test");
        ReplyToEhlo(s, false);
    }
    s.Expect("RSET").Send("250 ok");
    s.ExpectPrefix("AUTH PLAIN ");
    if (fails_at(Stage::kAuth)) return;
    s.Send("235 welcome");
    s.Expect("MAIL FROM:<alice@example.com>");
    if (fails_at(Stage::kMail)) return;
    s.Send("250 ok");
    s.Expect("RCPT TO:<bob@example.com>");
    if (fails_at(Stage::kFirstRcpt)) return;
    s.Send("250 ok");
    s.Expect("RCPT TO:<carol@example.com>");
    if (fails_at(Stage::kSecondRcpt)) return;
    s.Send("250 ok");
    s.Expect("DATA");
    if (fails_at(Stage::kData)) return;
    s.Send("354 go on");
    if (cell.stage == Stage::kMidData) {
        s.ReadLine().ReadLine().ReadLine();
        switch (cell.fault) {
            case Fault::kClose:
                s.Close();
                return;
            case Fault::kSilent:
                s.Stall(kLongerThanTheClient);
                return;
            case Fault::kEndlessLine:
                // Takes the rest of the data while it sends.
                s.SendEndless(kEndlessLimit);
                return;
            default:
                // Sent now: the client sees it before its "." and ends
                // there, without the end of the data.
                PlayFault(s, cell.fault);
                s.Silent(kLongerThanTheClient);
                return;
        }
    }
    s.ReadData();
    if (fails_at(Stage::kEndOfData)) return;
    s.Send("250 queued").Expect("QUIT");
}

std::size_t EntriesOf(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

std::string Shown(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

class FaultStageTest : public ::testing::TestWithParam<Row> {
protected:
    static app::SendRequest Fields(const Cell& cell, int port) {
        app::SendRequest fields;
        fields.host = "127.0.0.1";
        fields.port = port;
        fields.connect_timeout = std::chrono::milliseconds(kConnectTimeoutMs);
        fields.read_timeout = std::chrono::milliseconds(kReadTimeoutMs);
        fields.helo_name = "client.test";
        fields.username = "joe";
        fields.password = "secret";
        fields.from = "alice@example.com";
        fields.to = "bob@example.com, carol@example.com";
        fields.subject = "Hi";
        fields.body = "Hello";
        if (cell.stage == Stage::kMidData) {
            const std::size_t size = cell.fault == Fault::kSilent ? kLargeBody : kMiddleBody;
            std::string line(99, 'a');
            line += "\r\n";
            fields.body.clear();
            fields.body.reserve(size);
            while (fields.body.size() < size) fields.body += line;
        }
        if (cell.channel != Channel::kClear) {
            fields.security =
                cell.channel == Channel::kStartTls ? Security::kStartTls : Security::kImplicitTls;
            fields.ca_file = Certs().AuthorityFile();
        }
        return fields;
    }

    static void Check(const Cell& cell) {
        const Outcome expected = Expected(cell);
        const std::size_t fds_before = EntriesOf("/proc/self/fd");
        const std::size_t threads_before = EntriesOf("/proc/self/task");

        app::SendResult result;
        long long elapsed_ms = 0;
        std::string transcript;
        {
            FakeServer::Options options;
            if (cell.stage == Stage::kMidData) options.receive_buffer = kSmallReceiveBuffer;
            FakeServer server(options);
            if (cell.channel != Channel::kClear)
                server.Certificate(Certs().Localhost().cert, Certs().Localhost().key);
            Script(server, cell);
            server.Start();
            app::Sender sender;
            sender.status_time = [] { return std::string(kTime); };
            const app::SendRequest fields = Fields(cell, server.Port());
            const auto start = std::chrono::steady_clock::now();
            result = sender.Send(fields);
            elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
            // No Wait(): the destructor ends a stalled or silent server at once.
            transcript = server.Transcript();
        }

        SCOPED_TRACE(NameOf(cell) + ", transcript:\n" + transcript);
        EXPECT_LT(elapsed_ms, kReadTimeoutMs + (cell.stage == Stage::kMidData ? kWriteMarginMs : kMarginMs));
        const std::string prefix = std::string(kTime) + " : ";
        const std::string message = result.status_text.compare(0, prefix.size(), prefix) == 0
                                        ? result.status_text.substr(prefix.size())
                                        : result.status_text;
        const auto other_at = std::find_if(expected.others.begin(), expected.others.end(),
                                           [&message](const auto& o) { return o.first == message; });
        const std::optional<std::pair<std::string, int>> other =
            other_at == expected.others.end() ? std::nullopt : std::optional(*other_at);
        if (cell.fault == Fault::kNone) {
            EXPECT_TRUE(result.sent);
            EXPECT_FALSE(result.failure);
            EXPECT_EQ(result.status_text, prefix + "Message Sent!");
        } else {
            EXPECT_FALSE(result.sent);
            EXPECT_TRUE(result.failure);
            EXPECT_EQ(result.status_text.find("Message Sent!"), std::string::npos);
            if (expected.prefix_only) {
                if (!other) {
                    EXPECT_EQ(message.rfind(expected.text, 0), 0u) << Shown(message);
                }
            } else if (!other) {
                EXPECT_EQ(Shown(message), Shown(expected.text));
            }
        }
        EXPECT_EQ(exit_status::For(result.failure),
                  other && other->second >= 0 ? other->second : expected.status)
            << Shown(message);

        EXPECT_EQ(EntriesOf("/proc/self/fd"), fds_before);
        EXPECT_EQ(EntriesOf("/proc/self/task"), threads_before);
    }
};

TEST_P(FaultStageTest, EveryFaultIsReportedInTime) {
    // Made before any count: making them runs the openssl command.
    if (GetParam().channel != Channel::kClear) (void)Certs();
    for (const Cell& cell : CellsOf(GetParam())) Check(cell);
}

INSTANTIATE_TEST_SUITE_P(Stages, FaultStageTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return NameOf(info.param.channel) + "_" + NameOf(info.param.stage);
                         });

// RFC 5321 section 3.4: 251 "user not local; will forward" accepts the
// recipient like 250, with the commands one by one and as a group.
TEST(RecipientForwarded, MessageIsDelivered) {
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "PIPELINING" : "one by one");
        FakeServer s;
        s.Send("220 fake.test ESMTP").Expect("EHLO client.test").Send("250-fake.test");
        s.Send(pipelining ? "250 PIPELINING" : "250 HELP");
        if (pipelining) {
            s.Expect("RSET")
                .Expect("MAIL FROM:<alice@example.com>")
                .Expect("RCPT TO:<bob@example.com>")
                .Expect("RCPT TO:<carol@example.com>")
                .Expect("DATA");
            s.Send("250 ok").Send("250 ok").Send("251 will forward to <bob@elsewhere.example>");
            s.Send("250 ok").Send("354 go on");
        } else {
            s.Expect("RSET").Send("250 ok").Expect("MAIL FROM:<alice@example.com>").Send("250 ok");
            s.Expect("RCPT TO:<bob@example.com>").Send("251 will forward to <bob@elsewhere.example>");
            s.Expect("RCPT TO:<carol@example.com>").Send("250 ok").Expect("DATA").Send("354 go on");
        }
        s.ReadData().Send("250 queued").Expect("QUIT");
        s.Start();
        app::SendRequest fields;
        fields.host = "127.0.0.1";
        fields.port = s.Port();
        fields.connect_timeout = std::chrono::milliseconds(kConnectTimeoutMs);
        fields.read_timeout = std::chrono::milliseconds(kReadTimeoutMs);
        fields.helo_name = "client.test";
        fields.from = "alice@example.com";
        fields.to = "bob@example.com, carol@example.com";
        fields.body = "Hello";
        app::Sender sender;
        sender.status_time = [] { return std::string(kTime); };
        const app::SendResult result = sender.Send(fields);
        s.Wait();
        EXPECT_TRUE(result.sent) << result.status_text;
        EXPECT_EQ(result.status_text, std::string(kTime) + " : Message Sent!");
        EXPECT_EQ(exit_status::For(result.failure), exit_status::kSent);
        EXPECT_EQ(s.Data().size(), 1u);
        EXPECT_TRUE(s.Errors().empty()) << s.Transcript();
    }
}

}  // namespace

}  // namespace smtpclt::cli
