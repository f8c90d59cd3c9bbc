#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/Connection.h"
#include "net/ConnectionOptions.h"
#include "net/Reply.h"
#include "net/ReplyError.h"
#include "net/Status.h"
#include "net/TlsTransport.h"
#include "smtp/Dsn.h"
#include "smtp/Envelope.h"
#include "smtp/Ports.h"
#include "smtp/ServerExtensions.h"
#include "smtp/SmtpCommand.h"
#include "smtp/SmtpLogin.h"
#include "smtp/TransactionResult.h"

namespace smtpclt::mime {
class Message;
class PreparedMessage;
}  // namespace smtpclt::mime

namespace smtpclt::platform {
class ByteSink;
}  // namespace smtpclt::platform

namespace smtpclt::smtp {

// How the session is protected: not at all, by STARTTLS after the first
// EHLO, or by TLS from the connect on (port 465).
enum class Security { kNone, kStartTls, kImplicitTls };

// The server's SIZE limit is below the message's size: refused before MAIL
// (RFC 1870 section 6.1), so nothing is uploaded in vain.
class MessageTooLargeError : public Error {
public:
    MessageTooLargeError(std::int64_t size, std::int64_t limit);
};

// 530 in a clear session whose server offers STARTTLS: it takes nothing
// more before the session is encrypted (RFC 3207 section 4).
class EncryptionRequiredError : public net::ReplyError {
public:
    using net::ReplyError::ReplyError;
};

// STARTTLS was asked for and the server does not offer it. There is no
// fall-back to clear text.
class StartTlsUnavailableError : public net::TlsError {
public:
    StartTlsUnavailableError() : net::TlsError("The server does not offer STARTTLS.") {}
};

// One line of the dialogue: "> " + what the client sent, "< " + a line of the
// server's reply. The secrets of the login are shown as "****".
using TraceEvent = std::function<void(const std::string& line)>;

// Connection options aimed at the relay port, the others at their defaults.
inline net::ConnectionOptions RelayConnection() {
    net::ConnectionOptions options;
    options.port = kRelayPort;
    return options;
}

// Where and how a session connects.
struct SmtpOptions {
    // Host, port, resolver and time-outs; the read time-out also bounds the
    // TLS handshake.
    net::ConnectionOptions connection = RelayConnection();
    Security security = Security::kNone;
    // Trust and checks of the TLS connection (Security other than kNone).
    net::TlsOptions tls;
    std::string helo_name;  // empty: the local host name
    bool use_ehlo = true;   // false: HELO only, and so no login
    // Deliver to the recipients the server takes when it refuses some;
    // false: all or nothing.
    bool rcpt_allowfails = false;
    // Asked of a server that offers DSN; TransactionResult says when it did not.
    DsnOptions dsn;
};

// Makes the transport of each Open; the session's connection owns what it
// gives. Plain until the session starts TLS on it.
using TransportFactory = std::function<std::unique_ptr<net::TlsTransport>()>;

// How a login begins: whether the connection is encrypted, and whether the
// server's hello offered STARTTLS (RFC 3207 section 4).
struct LoginStart {
    bool encrypted = false;
    bool starttls_offered = false;
};

// What a session tells its caller; every member may be left empty.
struct SessionObserver {
    // Resolving, connecting, "Encoding text", disconnected, ...
    net::StatusEvent on_status;
    // The dialogue, and "TLS established: <protocol> <cipher>" after a handshake.
    TraceEvent on_trace;
    // Bytes of the message written so far, counted as the writer gives
    // them, and the size of the whole in the form chosen for this server.
    std::function<void(std::int64_t written, std::int64_t total)> on_progress;
    // Right before the first command of a login.
    std::function<void(const LoginStart&)> on_login;
};

// The SMTP client: greeting, EHLO (or HELO), STARTTLS, AUTH, the
// envelope, the message after DATA and QUIT, over a connection it owns.
class SmtpClient {
public:
    // make_transport null: a TlsTransport of the session's own.
    explicit SmtpClient(SmtpOptions options = {}, SessionObserver observer = {},
                        TransportFactory make_transport = nullptr);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Read by the next Open.
    SmtpOptions& options() { return options_; }
    const SmtpOptions& options() const { return options_; }
    SessionObserver& observer() { return observer_; }

    // Connects (with the handshake first for kImplicitTls), reads the
    // greeting and says hello (with kStartTls: EHLO, STARTTLS, the handshake
    // and the hello again); on a refusal writes QUIT, closes and raises.
    void Open();
    bool IsConnected();
    // QUIT (reply not read) when connected, then the close; raises what
    // fails (app::Session's close hands it back instead).
    void Close();

    // The login (RFC 4954) the next mail transaction runs after its RSET,
    // once per connection; an empty user name means none. The mechanism is
    // chosen as SmtpLogin::Choose says; one that cannot run raises
    // AuthUnavailableError before MAIL.
    void SetLogin(SmtpLogin login);
    // SetLogin with kAuto and no token.
    void SetLogin(const std::string& username, const std::string& password);
    // The login set with SetLogin now, when one is set and not yet done
    // (else the next SendMail runs it); raises as SendMail would.
    void LogIn();
    bool authenticated() const { return authenticated_; }
    // The lines of the server's greeting (the 220 reply) of the last Open.
    const std::vector<std::string>& greeting() const { return greeting_; }
    // What the last EHLO reply offered (nothing after HELO).
    const ServerExtensions& extensions() const { return extensions_; }

    // One mail transaction: RSET, the login when due, MAIL FROM, RCPT TO for
    // every recipient, DATA, the message and "."; with PIPELINING the login
    // comes first and RSET to DATA go as one group. Every command is checked
    // before the first is written.
    // Every RCPT is sent: a refusal raises RecipientsRefusedError naming
    // each refused one, unless rcpt_allowfails and some were accepted. No
    // reply to "." raises OutcomeUnknownError: the message may have gone.
    TransactionResult SendMail(const Envelope& envelope, const mime::Message& message);
    // The envelope from the message's From, To, Cc and Bcc.
    TransactionResult SendMail(const mime::Message& message);
    // One mail transaction for a message another program wrote: its text goes
    // as it stands, with CR LF line ends and the dot rule (RFC 5321 section
    // 4.5.2), BODY=8BITMIME when it holds 8-bit bytes and the server offers it.
    TransactionResult SendPrepared(const Envelope& envelope, const mime::PreparedMessage& message);

    // For a batch: with PIPELINING, a transaction's "." stays in the buffer
    // and goes out in one write with the next transaction's commands, so a
    // message costs about one round trip; its result then has no end_reply.
    void set_hold_end_of_data(bool hold) { hold_end_ = hold; }
    // How the last held "." ended, when its reply was read (with the next
    // transaction's replies, or by FinishHeldEnd): the reply, or why none
    // came (OutcomeUnknownError when it went out). Taken once.
    std::optional<EndOfDataOutcome> TakeHeldEnd() { return std::exchange(held_outcome_, std::nullopt); }
    // A held "." still in the buffer written out now, and its reply read.
    void FinishHeldEnd();
    // A "." is held: written to the buffer, its reply not read.
    bool end_held() const { return end_held_; }
    void ExpandMailingList(const std::string& name);
    // The first line of the reply.
    std::string VerifyMailbox(const std::string& name);

    const net::Reply& last_reply() const { return connection_.last_reply(); }
    // The transport of the last Open (its socket's addresses, its TLS); null
    // before the first.
    const net::TlsTransport* transport() const { return transport_; }

private:
    void SayHello(const std::string& name);
    // The login of SendMail, when one is set and not yet done.
    void LogInWhenDue();
    void SendLoginAuth();
    void SendPlainAuth();
    // XOAUTH2 or OAUTHBEARER: auth, and on an error challenge
    // answer_to_error, whose refusal carries the decoded challenge after
    // detail_label.
    void SendTokenAuth(const SmtpCommand& auth, const SmtpCommand& answer_to_error, const char* detail_label);
    // EHLO, STARTTLS, the handshake; what the server sent before it is dropped.
    void StartTls(const std::string& name);
    // Sets the TLS transport up from Security and TLS options, making one when needed.
    void PrepareTransport();
    // The commands one by one, or as one group when grouped (RFC 2920
    // section 3.1); each reply is checked against the command it answers.
    // In a group every reply is read, so the first refusal is the one
    // reported and the state after the group is known.
    void SendEnvelope(const std::vector<SmtpCommand>& commands, bool grouped, TransactionResult& result);
    // DATA follows when no recipient was refused, or some were accepted and
    // refusals are allowed.
    bool ShouldSendData(const TransactionResult& result) const;
    static std::exception_ptr RecipientsRefused(const std::vector<net::ReplyError>& refusals,
                                                const std::vector<RecipientRefusal>& refused);
    // Raises the refusal; closes first when the server opened the data anyway.
    [[noreturn]] void AbandonData(const std::exception_ptr& refusal);
    // The reply to the held ".", kept for TakeHeldEnd.
    // The failure of the read when no reply came (null otherwise).
    std::exception_ptr ReadHeldEnd();
    // MAIL with the parameters, every RCPT, DATA, what write gives and ".".
    // The parameters' size is counted by the caller when NeedsSize.
    TransactionResult RunTransaction(const Envelope& envelope, MailParameters parameters,
                                     const std::function<void(platform::ByteSink&)>& write);
    bool NeedsSize() const { return extensions_.size_limit.has_value() || bool(observer_.on_progress); }
    // The message after DATA; gives its size as SIZE counts it.
    std::int64_t WriteData(const std::function<void(platform::ByteSink&)>& write,
                           std::optional<std::int64_t> size);
    void TraceTls();
    void Trace(const std::string& line) const;
    // Writes the command into the connection's buffer and shows it in the
    // trace (a secret masked); every command goes out through here.
    void Write(const SmtpCommand& command);
    // Write, then the reply, checked against what the command accepts.
    net::ReplyCode Send(const SmtpCommand& command);
    // The reply to command, checked against what it accepts; after DATA's
    // 354 the data is open.
    net::ReplyCode ReadReplyTo(const SmtpCommand& command);
    // The reply to command (null: the greeting). A code not accepted, and
    // 421 always, raise ReplyError with the command's verb.
    net::ReplyCode ReadReply(const net::ReplyCodes& accepted, const SmtpCommand* command);
    // Raises when the server sent something before the next command was
    // written: the reply of a 421 as ReplyError, anything else as
    // net::ProtocolError with out_of_step as its text.
    void ExpectNoInput(const char* out_of_step);

    SmtpOptions options_;
    SessionObserver observer_;
    TransportFactory make_transport_;
    net::Connection connection_;
    // The connection's transport, as what it is; null before the first Open.
    net::TlsTransport* transport_ = nullptr;
    SmtpLogin login_;
    bool authenticated_ = false;
    ServerExtensions extensions_;
    std::vector<std::string> greeting_;
    // 354 came and the end of the data has not been sent: a QUIT now would be
    // taken as message text.
    bool data_open_ = false;
    // RSET before MAIL: a new session (as always), or a transaction whose
    // "." got no reply may still be open on the server.
    bool rset_due_ = true;
    bool hold_end_ = false;
    // A "." written and its reply not read yet.
    bool end_held_ = false;
    std::optional<EndOfDataOutcome> held_outcome_;
};

}  // namespace smtpclt::smtp
