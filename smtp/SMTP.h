#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "message/MessageClient.h"
#include "platform/StringList.h"

class TIdMessage;
class TIdEMailAddressList;

// Which login the client performs.
enum class TAuthenticationType : std::uint8_t { atNone = 0, atLogin = 1 };

// One line of the dialogue: "> " + what the client sent, "< " + a line of the
// server's reply. The login lines are shown as "> ****".
using TIdSMTPTraceEvent = std::function<void(const std::string& line)>;

// The SMTP client: greeting, EHLO (or HELO), the offered authentication
// schemes, AUTH LOGIN, the envelope, the message after DATA and QUIT.
class TIdSMTP : public TIdMessageClient {
public:
    TIdSMTP();
    ~TIdSMTP() override;

    std::string MailAgent;  // the "X-Mailer" value of each message sent
    std::string HeloName;   // empty: the local host name
    TIdSMTPTraceEvent OnTrace;

    TAuthenticationType AuthenticationType() const { return authenticationType_; }
    // atLogin also turns UseEhlo on.
    void SetAuthenticationType(TAuthenticationType value);
    bool UseEhlo() const { return useEhlo_; }
    // false also sets AuthenticationType to atNone.
    void SetUseEhlo(bool value);

    // Authentication has run on the current connection.
    bool Authenticated() const { return authenticated_; }
    // Scheme names offered in the EHLO reply, upper case, each once.
    const TStringList& OfferedAuthSchemes() const { return *offeredAuthSchemes_; }

    // Copies AuthenticationType, Host, MailAgent, Password, Port and Username.
    void Assign(const TIdSMTP& source);

    // Connects, reads the greeting and says hello; on a refusal writes QUIT,
    // closes and raises.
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

private:
    void Trace(const std::string& line) const;
    // A command whose text the trace must not show.
    TIdReplyCode SendSecret(const std::string& command, TIdReplyCode accepted);

    bool authenticated_ = false;
    TAuthenticationType authenticationType_ = TAuthenticationType::atNone;
    std::unique_ptr<TStringList> offeredAuthSchemes_;
    bool useEhlo_ = true;
    bool hideCommand_ = false;
};
