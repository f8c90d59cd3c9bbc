// The login of a session against scripted servers: the exact exchange of each
// mechanism (PLAIN, LOGIN, XOAUTH2 and its error challenge), the automatic
// choice, a mechanism asked for that is not offered, and the masked trace.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/FakeServer.h"
#include "mime/Base64Encoder.h"
#include "mime/Message.h"
#include "net/Connection.h"
#include "smtp/Base64Decoder.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpCommand.h"
#include "smtp/SmtpLogin.h"

namespace smtpclt::smtp {

using mime::Base64Encoder;
using mime::EncodeTextByClass;
using mime::Message;
using net::ReplyError;
using test::FakeServer;

namespace {

const char* const kGreeting = "220 fake.test ESMTP";
const char* const kUser = "joe@example.com";
const char* const kPassword = "pa55 w0rd";
const char* const kToken = "ya29.a0-token_value";

// Builds each expected response with the MIME encoder rather than taking it from SmtpCommand, so
// the wire checks compare against a separate computation.
std::string B64(const std::string& text) { return EncodeTextByClass<Base64Encoder>(text); }

// The length 26 is required because the literal starts with a NUL: the plain const char*
// constructor would stop there and give an empty string. The count is 1 NUL + 15 for the user + 1
// NUL + 9 for the password, with an empty authorization identity in front.
const std::string kPlainResponse = B64(std::string("\0joe@example.com\0pa55 w0rd", 26));
// The literal is split after each \x01 because a hex escape swallows every hex digit that follows
// it, and the "a" of "auth" would otherwise become part of the escape.
const std::string kXOAuth2Response =
    B64("user=joe@example.com\x01"
        "auth=Bearer ya29.a0-token_value\x01\x01");
// The server puts this JSON, base64-encoded, into its 334 challenge to a refused token, and the
// XOAUTH2 test expects it back unchanged in the exception text.
const std::string kErrorJson = R"({"status":"401","schemes":"Bearer","scope":"https://mail.example.com/"})";

// A token login carries an empty password and a password login carries an empty token. Under
// kAuto, the token flag alone steers the choice between XOAUTH2 and the password mechanisms.
SmtpLogin Login(AuthMechanism mechanism, bool token) {
    SmtpLogin login;
    login.username = kUser;
    login.password = token ? "" : kPassword;
    login.oauth_token = token ? kToken : "";
    login.mechanism = mechanism;
    return login;
}

// Greeting and EHLO whose reply offers the given AUTH line (none when empty),
// then the RSET of the transaction.
FakeServer& Offer(FakeServer& s, const std::string& auth_line) {
    // The script always opens with the greeting and an EHLO under the fixed helo name that Session
    // and the extension test configure.
    s.Send(kGreeting).Expect("EHLO client.test");
    if (auth_line.empty()) {
        s.Send("250 fake.test");
    } else {
        s.Send("250-fake.test").Send("250 " + auth_line);
    }
    // The login is scripted after this RSET, so callers append their AUTH expectations to the
    // returned server.
    return s.Expect("RSET").Send("250 ok");
}

// The exchange each mechanism has with a server that accepts it.
void Accept(FakeServer& s, AuthMechanism mechanism) {
    switch (mechanism) {
        case AuthMechanism::kPlain:
            s.Expect("AUTH PLAIN " + kPlainResponse).Send("235 2.7.0 ok");
            break;
        case AuthMechanism::kLogin:
            // LOGIN takes two 334 prompts, the first being the base64 of "Username:" as the
            // decoding test shows. The client must answer each one with a bare base64 line: first
            // the user, then the password.
            s.Expect("AUTH LOGIN").Send("334 VXNlcm5hbWU6").Expect(B64(kUser)).Send("334 UGFzc3dvcmQ6");
            s.Expect(B64(kPassword)).Send("235 2.7.0 ok");
            break;
        case AuthMechanism::kXOAuth2:
            s.Expect("AUTH XOAUTH2 " + kXOAuth2Response).Send("235 2.7.0 ok");
            break;
        case AuthMechanism::kAuto:
        // These two script nothing. The automatic-choice test calls Accept only with the concrete
        // mechanism it expects to be chosen.
        case AuthMechanism::kOAuthBearer:  // its own tests
            break;
    }
}

// Scripts MAIL, a single RCPT and DATA, and ReadData consumes the message up to its terminating
// ".". Neither RSET nor QUIT is scripted, so the callers add them.
void AcceptTransaction(FakeServer& s) {
    s.Expect("MAIL FROM:<alice@example.com>")
        .Send("250 ok")
        .Expect("RCPT TO:<bob@example.com>")
        .Send("250 ok");
    s.Expect("DATA").Send("354 go on").ReadData().Send("250 queued");
}

// One message from alice to bob through the client.
void SendSimpleMessage(SmtpClient& client) {
    Message m;
    m.from.SetText("alice@example.com");
    m.recipients = mime::ParseAddressList("bob@example.com");
    m.subject = "Hi";
    m.body.push_back("Hello");
    // Login and offer errors surface from this call rather than from Open, so the tests that
    // expect a refusal wrap it in try/catch.
    client.SendMail(m);
}

// One session against s with the login; the trace is collected.
struct Session {
    // Starts the server before its port is read and before Open connects. The observers are
    // installed before SetLogin and Open so that every trace line, from the greeting on, is
    // captured.
    explicit Session(FakeServer& s, SmtpLogin login, std::function<void(const LoginStart&)> on_login = {}) {
        s.Start();
        client.observer().on_login = std::move(on_login);
        client.options().connection.host = "127.0.0.1";
        client.options().connection.port = s.Port();
        // Bounds how long a test can hang when the script and the client disagree.
        client.options().connection.connect_timeout = std::chrono::milliseconds(5000);
        client.options().connection.read_timeout = std::chrono::milliseconds(5000);
        client.options().helo_name = "client.test";
        // The lambda captures this, so a Session must stay where it was built: a copy's client
        // would keep writing into the original's trace.
        client.observer().on_trace = [this](const std::string& line) { trace.push_back(line); };
        client.SetLogin(std::move(login));
        client.Open();
    }
    SmtpClient client;
    std::vector<std::string> trace;
};

// Each line ends with "\n", so a single find over the result checks every trace line at once.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

}  // namespace

TEST(SmtpAuth, EachMechanismsExactExchangeAndMaskedTrace) {
    struct Case {
        AuthMechanism mechanism;
        bool token;
        std::vector<std::string> trace;  // from AUTH to its 235
    } cases[] = {
        {AuthMechanism::kPlain, false, {"> AUTH PLAIN ****", "< 235 2.7.0 ok"}},
        {AuthMechanism::kLogin,
         false,
         {"> AUTH LOGIN", "< 334 VXNlcm5hbWU6", "> ****", "< 334 UGFzc3dvcmQ6", "> ****", "< 235 2.7.0 ok"}},
        {AuthMechanism::kXOAuth2, true, {"> AUTH XOAUTH2 ****", "< 235 2.7.0 ok"}},
    };
    for (const Case& c : cases) {
        const std::string name = AuthMechanismName(c.mechanism);
        FakeServer s;
        Offer(s, "AUTH LOGIN PLAIN XOAUTH2");
        Accept(s, c.mechanism);
        AcceptTransaction(s);
        s.Expect("QUIT");
        Session session(s, Login(c.mechanism, c.token));
        SendSimpleMessage(session.client);
        EXPECT_TRUE(session.client.authenticated()) << name;
        session.client.Close();
        s.Wait();
        EXPECT_TRUE(s.Errors().empty()) << name;
        const std::vector<std::string>& t = session.trace;
        // The first six trace lines are the greeting, EHLO, the two reply lines, RSET and its 250.
        // Index 6 is therefore the AUTH command; for PLAIN, with a two-line exchange, t[8] must be
        // the MAIL line.
        ASSERT_GE(t.size(), 6 + c.trace.size()) << name;
        // The cast to long is needed because iterator arithmetic takes the signed difference type,
        // while size() is unsigned.
        EXPECT_EQ(std::vector<std::string>(t.begin() + 6, t.begin() + 6 + static_cast<long>(c.trace.size())),
                  c.trace)
            << name;
        EXPECT_EQ(t[6 + c.trace.size()], "> MAIL FROM:<alice@example.com>") << name;
        // No secret, in clear or in base64, anywhere in the trace.
        const std::string all = Joined(t);
        // The base64 forms are searched as well as the clear ones, since masking only clear text
        // would still leak the encoded PLAIN and XOAUTH2 responses and the LOGIN password line.
        for (const std::string& secret :
             {std::string(kPassword), std::string(kToken), B64(kPassword), kPlainResponse, kXOAuth2Response})
            EXPECT_EQ(all.find(secret), std::string::npos) << name << ": " << secret;
    }
}

// The session tells the beginning of a login, once, before its first
// command: in clear text here, with STARTTLS offered or not.
TEST(SmtpAuth, TheLoginsBeginningIsToldWithWhatProtectsIt) {
    // With offered true the EHLO reply has three lines, and with false it has two. Either way the
    // trace is plain text, so the login must be reported as unencrypted.
    for (const bool offered : {true, false}) {
        FakeServer s;
        s.Send(kGreeting).Expect("EHLO client.test").Send("250-fake.test");
        if (offered) s.Send("250-STARTTLS");
        s.Send("250 AUTH PLAIN").Expect("RSET").Send("250 ok");
        Accept(s, AuthMechanism::kPlain);
        AcceptTransaction(s);
        AcceptTransaction(s);  // no RSET after an answered "."
        s.Expect("QUIT");
        std::vector<LoginStart> logins;
        std::size_t trace_at_login = 0;
        // The callback is handed to the constructor before the Session exists, so the trace
        // pointer is filled in afterwards. This relies on the login running during SendMail, not
        // during Open, or the callback would dereference null.
        std::vector<std::string>* trace = nullptr;
        Session session(s, Login(AuthMechanism::kAuto, false), [&](const LoginStart& login) {
            logins.push_back(login);
            // Records the trace length at the moment of the callback, so the next traced line must
            // be the login's first command, proving the report came before it.
            trace_at_login = trace->size();
        });
        trace = &session.trace;
        SendSimpleMessage(session.client);
        SendSimpleMessage(session.client);  // one login per connection
        session.client.Close();
        s.Wait();
        EXPECT_TRUE(s.Errors().empty()) << offered;
        // Two messages on one connection must give one report, because the second transaction
        // reuses the login.
        ASSERT_EQ(logins.size(), 1u) << offered;
        EXPECT_FALSE(logins[0].encrypted);
        EXPECT_EQ(logins[0].starttls_offered, offered);
        // Before the login's first command goes out.
        ASSERT_LT(trace_at_login, session.trace.size());
        EXPECT_EQ(session.trace[trace_at_login], "> AUTH PLAIN ****") << offered;
    }
}

TEST(SmtpAuth, RefusedXOAuth2TokenAnswersTheErrorChallengeAndReportsItsJson) {
    FakeServer s;
    Offer(s, "AUTH XOAUTH2 PLAIN");
    // The server answers the initial response with a 334 challenge that carries the JSON error
    // instead of accepting or refusing outright.
    s.Expect("AUTH XOAUTH2 " + kXOAuth2Response).Send("334 " + B64(kErrorJson));
    // The mechanism's empty response, then the server's final reply.
    s.Expect("").Send("535-5.7.8 Username and Password not accepted.").Send("535 5.7.8 Learn more");
    s.Expect("QUIT");
    Session session(s, Login(AuthMechanism::kAuto, true));
    try {
        SendSimpleMessage(session.client);
        FAIL() << "no exception";
    } catch (const ReplyError& e) {
        EXPECT_EQ(e.code(), 535);
        // The message joins the texts of both reply lines with "; " and then appends the decoded
        // JSON behind "XOAUTH2 error: ".
        EXPECT_EQ(
            e.Message(),
            "5.7.8 Username and Password not accepted.; 5.7.8 Learn more; XOAUTH2 error: " + kErrorJson);
    }
    EXPECT_FALSE(session.client.authenticated());
    session.client.Close();
    s.Wait();
    EXPECT_TRUE(s.Errors().empty());
    // The empty response appears in clear as "> " because it holds no secret. Only the AUTH line
    // is masked.
    const std::vector<std::string> expected = {"> AUTH XOAUTH2 ****",
                                               "< 334 " + B64(kErrorJson),
                                               "> ",
                                               "< 535-5.7.8 Username and Password not accepted.",
                                               "< 535 5.7.8 Learn more",
                                               "> QUIT"};
    ASSERT_GE(session.trace.size(), expected.size());
    // Only the tail of the trace is compared, since the greeting and EHLO lines before it are
    // pinned by the first test.
    EXPECT_EQ(std::vector<std::string>(session.trace.end() - static_cast<long>(expected.size()),
                                       session.trace.end()),
              expected);
    EXPECT_EQ(Joined(session.trace).find(kToken), std::string::npos);
}

TEST(SmtpAuth, RefusedPlainLoginRaisesTheServersReplyBeforeMail) {
    FakeServer s;
    // QUIT is scripted right after the 535, so the client must not attempt MAIL once its login is
    // refused.
    Offer(s, "AUTH PLAIN").Expect("AUTH PLAIN " + kPlainResponse).Send("535 5.7.8 bad credentials");
    s.Expect("QUIT");
    Session session(s, Login(AuthMechanism::kAuto, false));
    try {
        SendSimpleMessage(session.client);
        FAIL() << "no exception";
    } catch (const ReplyError& e) {
        EXPECT_EQ(e.code(), 535);
    }
    session.client.Close();
    s.Wait();
    EXPECT_TRUE(s.Errors().empty());
}

// The automatic choice: XOAUTH2 for a token, else PLAIN, else LOGIN, else none.
TEST(SmtpAuth, AutomaticChoiceByOfferAndToken) {
    struct Case {
        std::string offered;  // the AUTH line of the EHLO reply; empty: none
        bool token;
        std::optional<AuthMechanism> chosen;  // nullopt: no login
        bool unavailable = false;             // AuthUnavailableError before MAIL
    } cases[] = {
        {"AUTH PLAIN", false, AuthMechanism::kPlain},
        {"AUTH LOGIN", false, AuthMechanism::kLogin},
        {"AUTH LOGIN PLAIN", false, AuthMechanism::kPlain},
        {"AUTH XOAUTH2 LOGIN", false, AuthMechanism::kLogin},
        {"AUTH=PLAIN", false, AuthMechanism::kPlain},
        {"AUTH XOAUTH2", false, std::nullopt},
        {"AUTH CRAM-MD5", false, std::nullopt},
        {"", false, std::nullopt},
        {"AUTH PLAIN LOGIN XOAUTH2", true, AuthMechanism::kXOAuth2},
        {"AUTH XOAUTH2", true, AuthMechanism::kXOAuth2},
        {"AUTH PLAIN LOGIN", true, std::nullopt, true},
        {"", true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const std::string what = "'" + c.offered + "'" + (c.token ? " with a token" : "");
        FakeServer s;
        Offer(s, c.offered);
        // No AUTH is scripted when no mechanism is chosen, and no transaction is scripted when the
        // error comes first. Either way QUIT ends the script.
        if (c.chosen) Accept(s, *c.chosen);
        if (!c.unavailable) AcceptTransaction(s);
        s.Expect("QUIT");
        Session session(s, Login(AuthMechanism::kAuto, c.token));
        if (c.unavailable) {
            try {
                SendSimpleMessage(session.client);
                ADD_FAILURE() << what << ": no exception";
            } catch (const AuthUnavailableError& e) {
                EXPECT_EQ(e.Message(), "The server does not offer AUTH XOAUTH2.") << what;
            }
        } else {
            SendSimpleMessage(session.client);
        }
        // The client counts as authenticated exactly when a mechanism was chosen, even in the
        // cases where the message went out without a login.
        EXPECT_EQ(session.client.authenticated(), c.chosen.has_value()) << what;
        session.client.Close();
        s.Wait();
        EXPECT_TRUE(s.Errors().empty()) << what;
    }
}

TEST(SmtpAuth, MechanismAskedForAndNotOfferedFailsBeforeMail) {
    struct Case {
        AuthMechanism mechanism;
        bool token;
        std::string offered;
        // Defaults to true, so only the HELO case needs to name the field.
        bool use_ehlo = true;
    } cases[] = {
        {AuthMechanism::kPlain, false, "AUTH LOGIN XOAUTH2"}, {AuthMechanism::kLogin, false, "AUTH PLAIN"},
        {AuthMechanism::kXOAuth2, true, "AUTH PLAIN LOGIN"},  {AuthMechanism::kPlain, false, ""},
        {AuthMechanism::kLogin, false, "AUTH LOGIN", false},  // HELO: no extensions, no AUTH
    };
    for (const Case& c : cases) {
        const std::string name = AuthMechanismName(c.mechanism);
        FakeServer s;
        if (c.use_ehlo) {
            Offer(s, c.offered);
        } else {
            // A HELO reply carries no extension lines, so this case's "AUTH LOGIN" is never
            // offered to the client.
            s.Send(kGreeting).Expect("HELO client.test").Send("250 hello").Expect("RSET").Send("250 ok");
        }
        s.Expect("QUIT");
        // The client is built by hand instead of through Session so that use_ehlo can be set. No
        // trace is collected here.
        s.Start();
        SmtpClient client;
        client.options().connection.host = "127.0.0.1";
        client.options().connection.port = s.Port();
        client.options().connection.connect_timeout = std::chrono::milliseconds(5000);
        client.options().helo_name = "client.test";
        client.options().use_ehlo = c.use_ehlo;
        client.SetLogin(Login(c.mechanism, c.token));
        client.Open();
        try {
            SendSimpleMessage(client);
            ADD_FAILURE() << name << ": no exception";
        } catch (const AuthUnavailableError& e) {
            EXPECT_EQ(e.Message(), "The server does not offer AUTH " + name + ".");
        }
        client.Close();
        s.Wait();
        EXPECT_TRUE(s.Errors().empty()) << name;
        EXPECT_EQ(s.ReceivedLines().back(), "QUIT") << name;
        // Exactly three lines reach the server: the hello, RSET and QUIT. A fourth line would be
        // an AUTH or a MAIL sent despite the missing offer.
        EXPECT_EQ(s.ReceivedLines().size(), 3u) << name;  // hello, RSET, QUIT: no AUTH, no MAIL
    }
}

TEST(SmtpAuth, LoginRunsOncePerConnectionWhateverTheMechanism) {
    FakeServer s;
    Offer(s, "AUTH PLAIN");
    Accept(s, AuthMechanism::kPlain);
    AcceptTransaction(s);
    AcceptTransaction(s);  // no RSET after an answered "."
    s.Expect("QUIT");
    // The script holds a single AUTH exchange, between RSET and the first MAIL, so the second
    // message must reuse the login rather than repeat it.
    Session session(s, Login(AuthMechanism::kPlain, false));
    SendSimpleMessage(session.client);
    SendSimpleMessage(session.client);
    session.client.Close();
    s.Wait();
    EXPECT_TRUE(s.Errors().empty());
}

TEST(SmtpAuthCommand, InitialResponsesOnTheWire) {
    EXPECT_EQ(SmtpCommand::AuthPlain("joe@example.com", "pa55 w0rd").wire(), "AUTH PLAIN " + kPlainResponse);
    EXPECT_EQ(SmtpCommand::AuthPlain("joe@example.com", "pa55 w0rd").trace(), "AUTH PLAIN ****");
    EXPECT_EQ(SmtpCommand::AuthXOAuth2("joe@example.com", kToken).wire(), "AUTH XOAUTH2 " + kXOAuth2Response);
    EXPECT_EQ(SmtpCommand::AuthXOAuth2("joe@example.com", kToken).trace(), "AUTH XOAUTH2 ****");
    // The empty response goes out as an empty line, the form the error-challenge test expects.
    EXPECT_EQ(SmtpCommand::EmptyResponse().wire(), "");
    // RFC 4616 section 4's example, "\0tim\0tanstaaftanstaaf".
    EXPECT_EQ(SmtpCommand::AuthPlain("tim", "tanstaaftanstaaf").wire(),
              "AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
    // A long token stays on one line.
    const std::string long_token(2048, 'k');
    // At 2048 bytes the base64 response is far longer than a wrapped base64 line, so the check
    // below shows that no CR or LF was inserted.
    const std::string wire = SmtpCommand::AuthXOAuth2("u", long_token).wire();
    EXPECT_EQ(wire.find_first_of("\r\n"), std::string::npos);
    // substr(13) skips "AUTH XOAUTH2 ", which is 4 + 1 + 7 + 1 = 13 characters, leaving only the
    // base64 to decode.
    EXPECT_EQ(*DecodeBase64(wire.substr(13)),
              "user=u\x01"
              "auth=Bearer " +
                  long_token + "\x01\x01");
}

TEST(SmtpAuthCommand, CredentialsThatWouldBreakTheResponseAreRefused) {
    // CR, LF and NUL are each rejected in either field. The NUL case needs its explicit length of
    // 3, or the string would end at "a".
    const std::string bad[] = {"a\rb", "a\nb", std::string("a\0b", 3)};
    for (const std::string& b : bad) {
        EXPECT_THROW(SmtpCommand::AuthPlain(b, "pw"), CommandArgumentError);
        EXPECT_THROW(SmtpCommand::AuthPlain("joe", b), CommandArgumentError);
        EXPECT_THROW(SmtpCommand::AuthXOAuth2(b, "token"), CommandArgumentError);
        EXPECT_THROW(SmtpCommand::AuthXOAuth2("joe", b), CommandArgumentError);
    }
    // ^A separates the XOAUTH2 fields.
    EXPECT_THROW(SmtpCommand::AuthXOAuth2("joe\x01"
                                          "auth=Bearer x",
                                          "t"),
                 CommandArgumentError);
    // A ^A in the token is refused just as one in the user is, since either would add a field to
    // the response.
    EXPECT_THROW(SmtpCommand::AuthXOAuth2("joe", "t\x01x"), CommandArgumentError);
    try {
        SmtpCommand::AuthPlain("joe", std::string("se\0cret", 7));
        FAIL() << "no exception";
    } catch (const CommandArgumentError& e) {
        // The error names only the kind of problem, so logging the exception cannot reveal the
        // password it was given.
        EXPECT_EQ(e.Message(), "Invalid character in login");  // the secret is not repeated
    }
}

TEST(SmtpAuthCommand, Base64DecodingOfChallenges) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"VXNlcm5hbWU6", std::string("Username:")},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YW Jj", std::string("abc")},
        {"AHRpbQB0YW5zdGFhZnRhbnN0YWFm", std::string("\0tim\0tanstaaftanstaaf", 21)},
        {"YQ==YQ==", std::nullopt},
        {"not base64!", std::nullopt},
    };
    // DecodeBase64 gives an empty string, not nullopt, for empty input. It skips a space inside
    // the text, and it refuses data after padding as well as characters outside the alphabet.
    for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
}

}  // namespace smtpclt::smtp
