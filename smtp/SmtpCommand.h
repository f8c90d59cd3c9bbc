#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/Connection.h"
#include "platform/Error.h"
#include "smtp/Dsn.h"

namespace smtpclt::smtp {

// An argument that would end the command line early (CR, LF or NUL) and so
// start a command of its own.
class CommandArgumentError : public Error {
public:
    explicit CommandArgumentError(const std::string& what) : Error("Invalid character in " + what) {}
};

// What MAIL declares of the message, each parameter offered by the server.
struct MailParameters {
    // BODY=8BITMIME: the data holds 8-bit text (RFC 6152 section 2).
    bool eight_bit_mime = false;
    // SIZE=n: the message's size in bytes (RFC 1870 section 4); none when
    // the server does not offer SIZE.
    std::optional<std::int64_t> size;
    // SMTPUTF8: the transaction holds UTF-8 addresses (RFC 6531 section 3.4).
    bool smtp_utf8 = false;
    // RET and ENVID (RFC 3461 sections 4.3 and 4.4), for a server that offers DSN.
    std::optional<DsnReturn> dsn_return;
    std::optional<std::string> dsn_envid;
};

// What RCPT declares of a recipient (RFC 3461 sections 4.1 and 4.2), for a
// server that offers DSN.
struct RcptParameters {
    std::optional<DsnNotify> notify;
    // ORCPT=rfc822;ADDRESS: the address as the sender wrote it.
    bool original_recipient = false;
};

// One command line of the session, built by one function per verb. Every
// argument is checked before anything is written: CR, LF and NUL raise
// CommandArgumentError (AddressError for envelope addresses). The line is
// held without its CR LF, with the reply codes that accept it.
class SmtpCommand {
public:
    // RFC 5321 section 4.1.1.1.
    static SmtpCommand Ehlo(const std::string& domain);
    static SmtpCommand Helo(const std::string& domain);
    // RFC 5321 section 4.1.1.2; the path as EnvelopeAddress gives it, then
    // the parameters, each after a blank.
    static SmtpCommand MailFrom(const std::string& address, const MailParameters& parameters = {});
    // RFC 5321 section 4.1.1.3.
    static SmtpCommand RcptTo(const std::string& address, const RcptParameters& parameters = {});
    // RFC 5321 section 4.1.1.4.
    static SmtpCommand Data();
    // The end-of-data line, RFC 5321 section 4.1.1.4.
    static SmtpCommand EndOfData();
    // RFC 5321 section 4.1.1.5.
    static SmtpCommand Rset();
    // RFC 5321 section 4.1.1.6.
    static SmtpCommand Vrfy(const std::string& name);
    // RFC 5321 section 4.1.1.7.
    static SmtpCommand Expn(const std::string& name);
    // RFC 5321 section 4.1.1.10.
    static SmtpCommand Quit();
    // RFC 3207 section 4.
    static SmtpCommand StartTls();
    // RFC 4954 section 4, with the LOGIN mechanism; 334 asks for the user name.
    static SmtpCommand AuthLogin();
    // RFC 4954 section 4 with the PLAIN mechanism (RFC 4616) and its initial
    // response, base64 of NUL user NUL password. The trace shows
    // "AUTH PLAIN ****".
    static SmtpCommand AuthPlain(const std::string& username, const std::string& password);
    // RFC 4954 section 4 with XOAUTH2 and its initial response, base64 of
    // "user=" user ^A "auth=Bearer " token ^A ^A. The trace shows
    // "AUTH XOAUTH2 ****". ^A in either also raises CommandArgumentError.
    static SmtpCommand AuthXOAuth2(const std::string& username, const std::string& token);
    // RFC 4954 section 4 with OAUTHBEARER (RFC 7628 section 3.1) and its
    // initial response, base64 of the GS2 header "n,a=" user "," and then
    // ^A "host=" host ^A "port=" port ^A "auth=Bearer " token ^A ^A. The
    // user's "," and "=" are escaped (RFC 5801 section 4). The trace shows
    // "AUTH OAUTHBEARER ****". ^A in the host or token raises
    // CommandArgumentError.
    static SmtpCommand AuthOAuthBearer(const std::string& username, const std::string& host, int port,
                                       const std::string& token);
    // A line of an authentication dialogue (a user name or password in
    // base64), accepted by the codes given: the trace shows it masked.
    static SmtpCommand Secret(const std::string& line, net::ReplyCodes accepted);
    // The empty response to a challenge: how an XOAUTH2 client answers the
    // server's error challenge, so the server can send its final reply.
    static SmtpCommand EmptyResponse();
    // The response to OAUTHBEARER's error challenge, base64 of a lone ^A
    // (RFC 7628 section 3.2.3): the server then sends its final failure.
    static SmtpCommand OAuthBearerDummyResponse();

    // What goes on the wire, without CR LF.
    const std::string& wire() const { return wire_; }
    // What the trace shows: the line, or "****" for a secret.
    const std::string& trace() const { return trace_; }
    // The verb that names the stage of the session in a refusal ("MAIL",
    // "RCPT", "." for the end of data, "AUTH" for every line of a login).
    const std::string& verb() const { return verb_; }
    // The address of MAIL or RCPT as the caller gave it; empty for other commands.
    const std::string& mailbox() const { return mailbox_; }
    // The reply codes that accept the command; empty: any reply (the caller
    // looks at it).
    const net::ReplyCodes& accepted() const { return accepted_; }
    // DATA, whose 354 opens the message data.
    bool opens_data() const;
    // The end-of-data line, which closes it whatever the reply.
    bool ends_data() const;

private:
    SmtpCommand(std::string wire, std::string trace, std::string verb, net::ReplyCodes accepted)
        : wire_(std::move(wire)),
          trace_(std::move(trace)),
          verb_(std::move(verb)),
          accepted_(std::move(accepted)) {}
    static SmtpCommand Plain(std::string line, std::string verb, net::ReplyCodes accepted);

    std::string wire_;
    std::string trace_;
    std::string verb_;
    net::ReplyCodes accepted_;
    std::string mailbox_;
};

// The verbs of the refusals the hints and exit statuses tell apart.
namespace verbs {
inline constexpr char kGreeting[] = "";  // the server's first reply
inline constexpr char kAuth[] = "AUTH";
inline constexpr char kMail[] = "MAIL";
inline constexpr char kRcpt[] = "RCPT";
inline constexpr char kEndOfData[] = ".";
inline constexpr char kEhlo[] = "EHLO";
inline constexpr char kHelo[] = "HELO";
inline constexpr char kStartTls[] = "STARTTLS";
inline constexpr char kData[] = "DATA";
}  // namespace verbs

}  // namespace smtpclt::smtp
