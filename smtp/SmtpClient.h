#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/TcpClient.h"
#include "net/TlsTransport.h"
#include "platform/StringList.h"
#include "smtp/SmtpCommand.h"

namespace smtpclt::mime {
class Message;
class EmailAddressList;
}  // namespace smtpclt::mime

namespace smtpclt::smtp {

// Which login the client performs.
enum class AuthenticationType : std::uint8_t { kNone = 0, kLogin = 1 };

// How the session is protected: not at all, by STARTTLS after the first
// EHLO, or by TLS from the connect on (port 465).
enum class Security { kNone, kStartTls, kImplicitTls };

// STARTTLS was asked for and the server does not offer it. There is no
// fall-back to clear text.
class StartTlsUnavailableError : public net::TlsError {
public:
    StartTlsUnavailableError() : net::TlsError("The server does not offer STARTTLS.") {}
};

// One line of the dialogue: "> " + what the client sent, "< " + a line of the
// server's reply. The login lines are shown as "> ****".
using TraceEvent = std::function<void(const std::string& line)>;

// The SMTP client: greeting, EHLO (or HELO), the offered authentication
// schemes, AUTH LOGIN, the envelope, the message after DATA and QUIT.
class SmtpClient : public net::TcpClient {
public:
    SmtpClient();
    ~SmtpClient() override;

    std::string helo_name;  // empty: the local host name
    // The dialogue, and "TLS established: <protocol> <cipher>" after a handshake.
    TraceEvent on_trace;
    Security security = Security::kNone;
    // Trust and checks of the TLS connection (Security other than kNone).
    net::TlsOptions tls_options;

    AuthenticationType authentication_type() const { return authentication_type_; }
    // kLogin also turns UseEhlo on.
    void set_authentication_type(AuthenticationType value);
    bool use_ehlo() const { return use_ehlo_; }
    // false also sets AuthenticationType to kNone.
    void set_use_ehlo(bool value);

    // Authentication has run on the current connection.
    bool Authenticated() const { return authenticated_; }
    // Scheme names offered in the EHLO reply, upper case, each once.
    const platform::StringList& OfferedAuthSchemes() const { return *offered_auth_schemes_; }

    // Copies AuthenticationType, Host, Password, Port, Username, Security and
    // TLSOptions.
    void Assign(const SmtpClient& source);

    // Connects (with the handshake first for kImplicitTls), reads the
    // greeting and says hello (with kStartTls: EHLO, STARTTLS, the handshake
    // and the hello again); on a refusal writes QUIT, closes and raises.
    void OpenConnection(int timeout = -1) override;
    // QUIT (reply not read) when connected, then the close.
    void CloseConnection() override;

    virtual bool SupportsAuthScheme(AuthenticationType type) const;
    virtual bool RunAuthentication();
    // One mail transaction: RSET, login when needed, MAIL FROM, RCPT TO for
    // every recipient, DATA, the message and ".".
    virtual void SendMail(const mime::Message& message);
    virtual void ExpandMailingList(const std::string& name);
    virtual std::string VerifyMailbox(const std::string& name);

    using net::TcpClient::ReadReply;
    net::ReplyCode ReadReply(const net::ReplyCodes& accepted) override;

protected:
    bool NeedsAuthentication() const;
    void CollectAuthSchemes();
    // The message after 354, through the DATA rules.
    void WriteData(const mime::Message& message);
    void SendLoginAuth();
    // EHLO, STARTTLS, the handshake; what the server sent before it is dropped.
    void StartTLS(const std::string& name);

private:
    // The TLS handler the connection will use, set up from Security and TLSOptions.
    void PrepareIOHandler();
    void TraceTLS() const;
    void Trace(const std::string& line) const;
    // Writes the command, shows it in the trace (a secret masked) and reads
    // the reply; an empty list accepts any code.
    net::ReplyCode Send(const SmtpCommand& command, const net::ReplyCodes& accepted);

    bool authenticated_ = false;
    AuthenticationType authentication_type_ = AuthenticationType::kNone;
    std::unique_ptr<platform::StringList> offered_auth_schemes_;
    bool use_ehlo_ = true;
};

}  // namespace smtpclt::smtp
