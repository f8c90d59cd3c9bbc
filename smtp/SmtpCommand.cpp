#include "smtp/SmtpCommand.h"

#include "mime/Base64Encoder.h"
#include "platform/TextUtils.h"
#include "smtp/EnvelopeAddress.h"
#include "smtp/SmtpLogin.h"

namespace smtpclt::smtp {

namespace {

// The verbs of RFC 5321 section 4.1.1 and its extensions.
const char* const kEhlo = "EHLO";             // RFC 5321 4.1.1.1
const char* const kHelo = "HELO";             // RFC 5321 4.1.1.1
const char* const kMailFrom = "MAIL FROM:";   // RFC 5321 4.1.1.2
const char* const kRcptTo = "RCPT TO:";       // RFC 5321 4.1.1.3
const char* const kData = "DATA";             // RFC 5321 4.1.1.4
const char* const kEndOfData = ".";           // RFC 5321 4.1.1.4
const char* const kRset = "RSET";             // RFC 5321 4.1.1.5
const char* const kVrfy = "VRFY";             // RFC 5321 4.1.1.6
const char* const kExpn = "EXPN";             // RFC 5321 4.1.1.7
const char* const kQuit = "QUIT";             // RFC 5321 4.1.1.10
const char* const kStartTls = "STARTTLS";     // RFC 3207 4
const char* const kAuthLogin = "AUTH LOGIN";  // RFC 4954 4
const char* const kAuth = verbs::kAuth;       // RFC 4954 4
// The MAIL parameters (RFC 6152 section 2, RFC 1870 section 4, RFC 6531
// section 3.4), in the order they are written.
const char* const kBodyEightBitMime = "BODY=8BITMIME";
const char* const kSizeParameter = "SIZE=";
const char* const kSmtpUtf8Parameter = "SMTPUTF8";
// RFC 3461 sections 4.1 to 4.4.
const char* const kNotifyParameter = "NOTIFY=";
const char* const kOrcptParameter = "ORCPT=rfc822;";
const char* const kRetParameter = "RET=";
const char* const kEnvidParameter = "ENVID=";
const char* const kHiddenLine = "****";
const char* const kLoginWhat = "login";
// The XOAUTH2 initial response: "user=" user ^A "auth=Bearer " token ^A ^A.
const char* const kXOAuth2User = "user=";
const char* const kXOAuth2Bearer = "auth=Bearer ";
constexpr char kXOAuth2Separator = '\x01';
// The OAUTHBEARER initial response (RFC 7628 section 3.1): the GS2 header
// "n,a=" user "," (no channel binding, RFC 5801 section 4), then key=value
// pairs, each ended by ^A, and a closing ^A.
const char* const kGs2Header = "n,a=";
const char* const kOAuthBearerHost = "host=";
const char* const kOAuthBearerPort = "port=";
const char* const kOAuthBearerAuth = "auth=Bearer ";
constexpr char kOAuthBearerSeparator = '\x01';

// The argument, when it cannot end the command line.
const std::string& Checked(const std::string& argument, const char* what) {
    if (platform::HasLineBreakOrNul(argument)) throw CommandArgumentError(what);
    return argument;
}

// A credential: no line end, no NUL (RFC 4616 section 2 excludes it from
// PLAIN's fields), nor what else separates the fields of the response.
const std::string& CheckedCredential(const std::string& credential, const std::string& also_refused = "") {
    if (platform::HasLineBreakOrNul(credential) ||
        credential.find_first_of(also_refused) != std::string::npos)
        throw CommandArgumentError(kLoginWhat);
    return credential;
}

// "AUTH <mechanism> <base64 response>", shown as "AUTH <mechanism> ****".
std::string AuthVerb(AuthMechanism mechanism) {
    return std::string(kAuth) + " " + AuthMechanismName(mechanism);
}

// A saslname of RFC 5801 section 4: "," and "=" as "=2C" and "=3D".
std::string SaslName(const std::string& name) {
    std::string escaped;
    for (char c : name) {
        if (c == ',')
            escaped += "=2C";
        else if (c == '=')
            escaped += "=3D";
        else
            escaped += c;
    }
    return escaped;
}

// Built only from the parts EnvelopeAddress has checked, after its conversions.
std::string Path(const std::string& address) {
    std::string path = "<";
    path += EnvelopeAddress(address);
    path += '>';
    return path;
}

}  // namespace

SmtpCommand SmtpCommand::Plain(std::string line, std::string verb, net::ReplyCodes accepted) {
    std::string trace = line;
    return SmtpCommand(std::move(line), std::move(trace), std::move(verb), std::move(accepted));
}

// EHLO takes any reply: a refusal falls back to HELO.
SmtpCommand SmtpCommand::Ehlo(const std::string& domain) {
    return Plain(std::string(kEhlo) + " " + Checked(domain, "HELO name"), kEhlo, {});
}

SmtpCommand SmtpCommand::Helo(const std::string& domain) {
    return Plain(std::string(kHelo) + " " + Checked(domain, "HELO name"), kHelo, {250});
}

SmtpCommand SmtpCommand::MailFrom(const std::string& address, const MailParameters& parameters) {
    std::string line = kMailFrom + Path(address);
    if (parameters.eight_bit_mime) line += std::string(" ") + kBodyEightBitMime;
    if (parameters.size) line += std::string(" ") + kSizeParameter + std::to_string(*parameters.size);
    if (parameters.smtp_utf8) line += std::string(" ") + kSmtpUtf8Parameter;
    if (parameters.dsn_return)
        line +=
            std::string(" ") + kRetParameter + (*parameters.dsn_return == DsnReturn::kFull ? "FULL" : "HDRS");
    if (parameters.dsn_envid) line += std::string(" ") + kEnvidParameter + XText(*parameters.dsn_envid);
    SmtpCommand command = Plain(std::move(line), verbs::kMail, {250});
    command.mailbox_ = address;
    return command;
}

SmtpCommand SmtpCommand::RcptTo(const std::string& address, const RcptParameters& parameters) {
    std::string line = kRcptTo + Path(address);
    if (parameters.notify) line += std::string(" ") + kNotifyParameter + parameters.notify->Keyword();
    if (parameters.original_recipient) line += std::string(" ") + kOrcptParameter + XText(address);
    // 251: the server forwards it (RFC 5321 section 3.4).
    SmtpCommand command = Plain(std::move(line), verbs::kRcpt, {250, 251});
    command.mailbox_ = address;
    return command;
}

SmtpCommand SmtpCommand::Data() { return Plain(kData, kData, {354}); }

SmtpCommand SmtpCommand::EndOfData() { return Plain(kEndOfData, verbs::kEndOfData, {250}); }

// Any reply: what matters is that the server is ready for a transaction.
SmtpCommand SmtpCommand::Rset() { return Plain(kRset, kRset, {}); }

SmtpCommand SmtpCommand::Vrfy(const std::string& name) {
    return Plain(std::string(kVrfy) + " " + Checked(name, "mailbox name"), kVrfy, {250, 251});
}

SmtpCommand SmtpCommand::Expn(const std::string& name) {
    return Plain(std::string(kExpn) + " " + Checked(name, "mailing list name"), kExpn, {250, 251});
}

// The reply is never read: the session ends with it.
SmtpCommand SmtpCommand::Quit() { return Plain(kQuit, kQuit, {221}); }

SmtpCommand SmtpCommand::StartTls() { return Plain(kStartTls, kStartTls, {220}); }

SmtpCommand SmtpCommand::AuthLogin() { return Plain(kAuthLogin, verbs::kAuth, {334}); }

SmtpCommand SmtpCommand::AuthPlain(const std::string& username, const std::string& password) {
    // RFC 4616 section 2: authzid NUL authcid NUL passwd; no authzid.
    const std::string response =
        std::string(1, '\0') + CheckedCredential(username) + '\0' + CheckedCredential(password);
    const std::string verb = AuthVerb(AuthMechanism::kPlain);
    return SmtpCommand(verb + " " + mime::EncodeTextByClass<mime::Base64Encoder>(response),
                       verb + " " + kHiddenLine, verbs::kAuth, {235});
}

SmtpCommand SmtpCommand::AuthXOAuth2(const std::string& username, const std::string& token) {
    const std::string separator(1, kXOAuth2Separator);
    const std::string response = kXOAuth2User + CheckedCredential(username, separator) + separator +
                                 kXOAuth2Bearer + CheckedCredential(token, separator) + separator + separator;
    const std::string verb = AuthVerb(AuthMechanism::kXOAuth2);
    // 334: the token was refused, with the reason as a challenge.
    return SmtpCommand(verb + " " + mime::EncodeTextByClass<mime::Base64Encoder>(response),
                       verb + " " + kHiddenLine, verbs::kAuth, {235, 334});
}

SmtpCommand SmtpCommand::AuthOAuthBearer(const std::string& username, const std::string& host, int port,
                                         const std::string& token) {
    const std::string separator(1, kOAuthBearerSeparator);
    const std::string response =
        kGs2Header + SaslName(CheckedCredential(username, separator)) + "," + separator + kOAuthBearerHost +
        CheckedCredential(host, separator) + separator + kOAuthBearerPort + std::to_string(port) + separator +
        kOAuthBearerAuth + CheckedCredential(token, separator) + separator + separator;
    const std::string verb = AuthVerb(AuthMechanism::kOAuthBearer);
    // 334: the token was refused, with the reason as a challenge (RFC 7628 section 3.2.2).
    return SmtpCommand(verb + " " + mime::EncodeTextByClass<mime::Base64Encoder>(response),
                       verb + " " + kHiddenLine, verbs::kAuth, {235, 334});
}

SmtpCommand SmtpCommand::Secret(const std::string& line, net::ReplyCodes accepted) {
    return SmtpCommand(Checked(line, kLoginWhat), kHiddenLine, verbs::kAuth, std::move(accepted));
}

SmtpCommand SmtpCommand::EmptyResponse() { return Plain("", verbs::kAuth, {235}); }

SmtpCommand SmtpCommand::OAuthBearerDummyResponse() {
    return Plain(mime::EncodeTextByClass<mime::Base64Encoder>(std::string(1, kOAuthBearerSeparator)),
                 verbs::kAuth, {235});
}

bool SmtpCommand::opens_data() const { return wire_ == kData; }

bool SmtpCommand::ends_data() const { return wire_ == kEndOfData; }

}  // namespace smtpclt::smtp
