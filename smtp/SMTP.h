#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "message/MessageClient.h"
#include "net/IOHandlerTLS.h"
#include "platform/StringList.h"

class TIdMessage;
class TIdEMailAddressList;

// Which login the client performs.
enum class TAuthenticationType : std::uint8_t { atNone = 0, atLogin = 1 };

// How the session is protected: not at all, by STARTTLS after the first
// EHLO, or by TLS from the connect on (port 465).
enum class TIdSMTPSecurity { seNone, seStartTLS, seImplicitTLS };

// STARTTLS was asked for and the server does not offer it. There is no
// fall-back to clear text.
class EIdSMTPNoStartTLS : public EIdTLSError {
public:
    EIdSMTPNoStartTLS() : EIdTLSError("The server does not offer STARTTLS.") {}
};

// One line of the dialogue: "> " + what the client sent, "< " + a line of the
// server's reply. The login lines are shown as "> ****".
using TIdSMTPTraceEvent = std::function<void(const std::string& line)>;

// The SMTP client: greeting, EHLO (or HELO), the offered authentication
// schemes, AUTH LOGIN, the envelope, the message after DATA and QUIT.
class TIdSMTP : public TIdMessageClient {
public:
    TIdSMTP();
    ~TIdSMTP() override;

    std::string mail_agent;  // the "X-Mailer" value of each message sent
    std::string helo_name;   // empty: the local host name
    // The dialogue, and "TLS established: <protocol> <cipher>" after a handshake.
    TIdSMTPTraceEvent on_trace;
    TIdSMTPSecurity security = TIdSMTPSecurity::seNone;
    // Trust and checks of the TLS connection (Security other than seNone).
    TIdTLSOptions tls_options;

    TAuthenticationType AuthenticationType() const { return authentication_type_; }
    // atLogin also turns UseEhlo on.
    void SetAuthenticationType(TAuthenticationType value);
    bool UseEhlo() const { return use_ehlo_; }
    // false also sets AuthenticationType to atNone.
    void SetUseEhlo(bool value);

    // Authentication has run on the current connection.
    bool Authenticated() const { return authenticated_; }
    // Scheme names offered in the EHLO reply, upper case, each once.
    const TStringList& OfferedAuthSchemes() const { return *offered_auth_schemes_; }

    // Copies AuthenticationType, Host, MailAgent, Password, Port, Username,
    // Security and TLSOptions.
    void Assign(const TIdSMTP& source);

    // Connects (with the handshake first for seImplicitTLS), reads the
    // greeting and says hello (with seStartTLS: EHLO, STARTTLS, the handshake
    // and the hello again); on a refusal writes QUIT, closes and raises.
    void OpenConnection(int timeout = -1) override;
    // QUIT (reply not read) when connected, then the close.
    void CloseConnection() override;

    virtual bool SupportsAuthScheme(TAuthenticationType type) const;
    virtual bool RunAuthentication();
    // One mail transaction: RSET, login when needed, MAIL FROM, RCPT TO for
    // every recipient, DATA, the message and ".".
    virtual void SendMail(TIdMessage& message);
    virtual void ExpandMailingList(const std::string& name);
    virtual std::string VerifyMailbox(const std::string& name);

    using TIdMessageClient::ReadReply;
    using TIdMessageClient::SendCommand;
    TIdReplyCode ReadReply(const TIdReplyCodes& accepted) override;
    TIdReplyCode SendCommand(const std::string& command, const TIdReplyCodes& accepted) override;

protected:
    bool NeedsAuthentication() const;
    void CollectAuthSchemes();
    void SendLoginAuth();
    void SendRecipients(const TIdEMailAddressList& list);
    // EHLO, STARTTLS, the handshake; what the server sent before it is dropped.
    void StartTLS(const std::string& name);

private:
    // The TLS handler the connection will use, set up from Security and TLSOptions.
    void PrepareIOHandler();
    void TraceTLS() const;
    void Trace(const std::string& line) const;
    // A command whose text the trace must not show.
    TIdReplyCode SendSecret(const std::string& command, TIdReplyCode accepted);

    bool authenticated_ = false;
    TAuthenticationType authentication_type_ = TAuthenticationType::atNone;
    std::unique_ptr<TStringList> offered_auth_schemes_;
    bool use_ehlo_ = true;
    bool hide_command_ = false;
};
