// OAUTHBEARER (RFC 7628) against scripted servers: the exact initial
// response, the error challenge answered with ^A, the automatic preference
// over XOAUTH2, and a token that never reaches the trace.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/FakeServer.h"
#include "mime/Base64Encoder.h"
#include "mime/Message.h"
#include "net/ReplyError.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpCommand.h"
#include "smtp/SmtpLogin.h"

namespace smtpclt::smtp {

using mime::Base64Encoder;
using mime::EncodeTextByClass;
using net::ReplyError;
using test::FakeServer;

namespace {

// Every expected AUTH line contains this token, and the trace checks search for it to show it
// never appears unmasked.
const char* const kToken = "ya29.bearer-token_value";
// The server sends this JSON base64-encoded in its 334 challenge, and the error test expects it
// appended verbatim to the final reply's message.
const std::string kErrorJson = R"({"status":"invalid_token","scope":"mail","openid-configuration":"x"})";

// Builds the expected wire strings with the same encoder class the client is given, so a test
// fails only on content, not on encoding style.
std::string B64(const std::string& text) { return EncodeTextByClass<Base64Encoder>(text); }

// RFC 7628 section 3.1, as the server decodes it.
std::string BearerResponse(const std::string& user, int port) {
    return "n,a=" + user + ",\x01host=127.0.0.1\x01port=" + std::to_string(port) + "\x01" + "auth=Bearer " +
           kToken + "\x01\x01";
}

// Greeting, EHLO offering auth_line, and the RSET of the transaction.
void Offer(FakeServer& s, const std::string& auth_line) {
    // The client answers with a multi-line EHLO reply whose last line carries the AUTH offer. In
    // these scripts the client sends RSET before any AUTH, so callers script the login exchange
    // after this function returns.
    s.Send("220 fake.test ESMTP").Expect("EHLO client.test");
    s.Send("250-fake.test").Send("250 " + auth_line);
    s.Expect("RSET").Send("250 ok");
}

// These addresses must match the message built by Session::Send. ReadData consumes the message
// body before "250 queued" is sent.
void AcceptTransaction(FakeServer& s) {
    s.Expect("MAIL FROM:<alice@example.com>")
        .Send("250 ok")
        .Expect("RCPT TO:<bob@example.com>")
        .Send("250 ok");
    s.Expect("DATA").Send("354 go on").ReadData().Send("250 queued");
}

// The constructor starts the server and opens the connection at once, so the whole server script
// must be written before a Session is built.
struct Session {
    Session(FakeServer& s, AuthMechanism mechanism) {
        s.Start();
        client.options().connection.host = "127.0.0.1";
        client.options().connection.port = s.Port();
        client.options().connection.connect_timeout = std::chrono::milliseconds(5000);
        client.options().connection.read_timeout = std::chrono::milliseconds(5000);
        client.options().helo_name = "client.test";
        // The callback captures this, so a Session must stay where it was built. Each line ends in
        // "\n", so tests can search for a sent line and its reply as one pair.
        client.observer().on_trace = [this](const std::string& line) { trace += line + "\n"; };
        SmtpLogin login;
        login.username = "joe@example.com";
        login.oauth_token = kToken;
        login.mechanism = mechanism;
        // The login is only stored here: in these tests AUTH goes out during Send, after the RSET,
        // and an authentication failure surfaces from Send.
        client.SetLogin(login);
        client.Open();
    }
    void Send() {
        mime::Message m;
        m.from.SetText("alice@example.com");
        m.recipients = mime::ParseAddressList("bob@example.com");
        m.subject = "Hi";
        m.body.push_back("Hello");
        client.SendMail(m);
    }
    SmtpClient client;
    std::string trace;
};

}  // namespace

TEST(SmtpOAuthBearer, InitialResponseBytesAndEscapedUserName) {
    // The user's "," and "=" would end the GS2 header early (RFC 5801 section 4).
    const struct {
        std::string user;
        std::string in_header;
    } cases[] = {{"joe@example.com", "joe@example.com"}, {"a,b=c", "a=2Cb=3Dc"}};
    for (const auto& c : cases) {
        // Host and port are passed directly, so no server is needed to check the encoded bytes.
        const SmtpCommand command = SmtpCommand::AuthOAuthBearer(c.user, "127.0.0.1", 587, kToken);
        EXPECT_EQ(command.wire(), "AUTH OAUTHBEARER " + B64(BearerResponse(c.in_header, 587))) << c.user;
        // The trace masks the whole argument, not only the token.
        EXPECT_EQ(command.trace(), "AUTH OAUTHBEARER ****");
    }
    EXPECT_EQ(SmtpCommand::OAuthBearerDummyResponse().wire(), "AQ==");
    // ^A separates the key=value pairs; a line end would end the command.
    EXPECT_THROW(SmtpCommand::AuthOAuthBearer("joe", "h", 25, "t\x01x"), CommandArgumentError);
    // The literal is split because "e" is a hex digit and would become part of the "\x01" escape.
    EXPECT_THROW(SmtpCommand::AuthOAuthBearer("jo\x01"
                                              "e",
                                              "h", 25, "t"),
                 CommandArgumentError);
    EXPECT_THROW(SmtpCommand::AuthOAuthBearer("joe", "h", 25, "t\r\nQUIT"), CommandArgumentError);
}

TEST(SmtpOAuthBearer, AcceptedLoginSendsTheExactResponseAndHidesTheToken) {
    FakeServer s;
    Offer(s, "AUTH PLAIN OAUTHBEARER");
    // The expected response uses s.Port(), so the client must put the port it actually connected
    // to into the response.
    s.Expect("AUTH OAUTHBEARER " + B64(BearerResponse("joe@example.com", s.Port()))).Send("235 2.7.0 ok");
    AcceptTransaction(s);
    s.Expect("QUIT");
    Session session(s, AuthMechanism::kOAuthBearer);
    session.Send();
    session.client.Close();
    s.Wait();
    EXPECT_TRUE(s.Errors().empty());
    EXPECT_NE(session.trace.find("> AUTH OAUTHBEARER ****\n< 235 2.7.0 ok\n"), std::string::npos);
    EXPECT_EQ(session.trace.find(kToken), std::string::npos);
    // Neither the raw token nor its base64 form may appear in the trace.
    EXPECT_EQ(session.trace.find(B64(BearerResponse("joe@example.com", s.Port()))), std::string::npos);
}

TEST(SmtpOAuthBearer, ErrorChallengeIsAnsweredWithTheDummyResponseAndItsJsonReported) {
    FakeServer s;
    // With kAuto and both mechanisms offered, OAUTHBEARER must be chosen even though XOAUTH2 is
    // also listed.
    Offer(s, "AUTH OAUTHBEARER XOAUTH2");
    s.Expect("AUTH OAUTHBEARER " + B64(BearerResponse("joe@example.com", s.Port())))
        .Send("334 " + B64(kErrorJson));
    // RFC 7628 section 3.2.3: ^A, then the server's final failure.
    s.Expect("AQ==").Send("535 5.7.8 Authentication credentials invalid");
    s.Expect("QUIT");
    // The Session is built after the script is complete, because its constructor opens the
    // connection.
    Session session(s, AuthMechanism::kAuto);
    try {
        session.Send();
        FAIL() << "no exception";
    } catch (const ReplyError& e) {
        EXPECT_EQ(e.code(), 535);
        // The text of the final reply and the decoded challenge JSON are joined into one message.
        EXPECT_EQ(e.Message(), "5.7.8 Authentication credentials invalid; OAUTHBEARER error: " + kErrorJson);
    }
    // A failed exchange leaves the client unauthenticated, and QUIT still follows on Close.
    EXPECT_FALSE(session.client.authenticated());
    session.client.Close();
    s.Wait();
    EXPECT_TRUE(s.Errors().empty());
    EXPECT_NE(session.trace.find("> AQ==\n< 535 5.7.8"), std::string::npos);
    EXPECT_EQ(session.trace.find(kToken), std::string::npos);
}

// With a token, auto takes OAUTHBEARER when offered, else XOAUTH2; naming
// OAUTHBEARER needs it offered.
TEST(SmtpOAuthBearer, AutomaticPreferenceAndTheMechanismAskedFor) {
    const struct {
        AuthMechanism asked;
        std::string offered;
        std::optional<AuthMechanism> chosen;  // nullopt: AuthUnavailableError naming unavailable
        std::string unavailable;
    } cases[] = {
        {AuthMechanism::kAuto, "AUTH XOAUTH2 OAUTHBEARER PLAIN", AuthMechanism::kOAuthBearer, ""},
        {AuthMechanism::kAuto, "AUTH OAUTHBEARER XOAUTH2", AuthMechanism::kOAuthBearer, ""},
        {AuthMechanism::kAuto, "AUTH PLAIN XOAUTH2", AuthMechanism::kXOAuth2, ""},
        {AuthMechanism::kAuto, "AUTH PLAIN LOGIN", std::nullopt, "XOAUTH2"},
        {AuthMechanism::kOAuthBearer, "AUTH OAUTHBEARER", AuthMechanism::kOAuthBearer, ""},
        {AuthMechanism::kOAuthBearer, "AUTH PLAIN XOAUTH2", std::nullopt, "OAUTHBEARER"},
        {AuthMechanism::kXOAuth2, "AUTH OAUTHBEARER XOAUTH2", AuthMechanism::kXOAuth2, ""},
    };
    for (const auto& c : cases) {
        const std::string what = AuthMechanismName(c.asked) + " with '" + c.offered + "'";
        FakeServer s;
        Offer(s, c.offered);
        // A nullopt chosen compares unequal to both values, so the refusal cases script no AUTH at
        // all.
        if (c.chosen == AuthMechanism::kOAuthBearer)
            s.Expect("AUTH OAUTHBEARER " + B64(BearerResponse("joe@example.com", s.Port()))).Send("235 ok");
        if (c.chosen == AuthMechanism::kXOAuth2)
            s.Expect("AUTH XOAUTH2 " +
                     B64(std::string("user=joe@example.com\x01") + "auth=Bearer " + kToken + "\x01\x01"))
                .Send("235 ok");
        if (c.chosen) AcceptTransaction(s);
        s.Expect("QUIT");
        Session session(s, c.asked);
        if (c.chosen) {
            session.Send();
        } else {
            try {
                session.Send();
                ADD_FAILURE() << what << ": no exception";
            } catch (const AuthUnavailableError& e) {
                EXPECT_EQ(e.Message(), "The server does not offer AUTH " + c.unavailable + ".") << what;
            }
        }
        // Authentication succeeds exactly when a mechanism was chosen.
        EXPECT_EQ(session.client.authenticated(), c.chosen.has_value()) << what;
        session.client.Close();
        s.Wait();
        EXPECT_TRUE(s.Errors().empty()) << what;
    }
}

}  // namespace smtpclt::smtp
