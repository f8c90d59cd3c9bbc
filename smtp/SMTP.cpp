/*
 * TIdSMTP runs an SMTP session on top of TIdMessageClient. OpenConnection sets up a TLS handler
 * when needed, reads the 220 greeting, upgrades with STARTTLS if asked, then says EHLO (collecting
 * the AUTH schemes) or falls back to HELO. SendMail checks every envelope address, sends RSET,
 * logs in once per connection, then sends MAIL FROM, RCPT TO per list, DATA, the message and ".".
 * Every command and reply line passes through Trace to on_trace, and hide_command_ masks secret
 * lines. CloseConnection writes QUIT without reading a reply and clears authenticated_, so the
 * next connection logs in again.
 */
#include "smtp/SMTP.h"

#include <exception>
#include <memory>

#include "message/EncoderMIME.h"
#include "message/Message.h"
#include "platform/TextUtils.h"
#include "smtp/EnvelopeAddress.h"

namespace {

// The commands of the session.
const char* const kEhlo = "EHLO ";
const char* const kHelo = "HELO ";
const char* const kRset = "RSET";
const char* const kAuthLogin = "AUTH LOGIN";
const char* const kMailFrom = "MAIL FROM:<";
const char* const kRcptTo = "RCPT TO:<";
const char* const kData = "DATA";
const char* const kEndOfData = ".";
const char* const kQuit = "QUIT";
const char* const kExpn = "EXPN ";
const char* const kVrfy = "VRFY ";
const char* const kXMailer = "X-Mailer";
const char* const kHiddenLine = "****";
const char* const kStartTLS = "STARTTLS";
const char* const kStartTLSKeyword = "STARTTLS";
const char* const kStartTLSRefused = "STARTTLS refused: ";
const char* const kTLSEstablished = "TLS established: ";
const char* const kNoTLSHandler = "TLS set-up failed: the connection's I/O handler cannot speak TLS";

}  // namespace

// The scheme list exists from construction, so OfferedAuthSchemes and SupportsAuthScheme work
// before any connection.
TIdSMTP::TIdSMTP() : offered_auth_schemes_(std::make_unique<TStringList>()) { port = 25; }

TIdSMTP::~TIdSMTP() = default;

// AUTH LOGIN depends on the EHLO reply's scheme list, so atLogin forces EHLO on; SetUseEhlo(false)
// in turn clears the type, keeping the two consistent.
void TIdSMTP::SetAuthenticationType(TAuthenticationType value) {
    authentication_type_ = value;
    if (value == TAuthenticationType::atLogin) use_ehlo_ = true;
}

void TIdSMTP::SetUseEhlo(bool value) {
    use_ehlo_ = value;
    if (!value) authentication_type_ = TAuthenticationType::atNone;
}

// Goes through SetAuthenticationType so that atLogin also turns EHLO on; helo_name, on_trace and a
// plain use_ehlo_ setting are not copied.
void TIdSMTP::Assign(const TIdSMTP& source) {
    SetAuthenticationType(source.AuthenticationType());
    host = source.host;
    mail_agent = source.mail_agent;
    password = source.password;
    port = source.port;
    username = source.username;
    security = source.security;
    tls_options = source.tls_options;
}

void TIdSMTP::Trace(const std::string& line) const {
    if (on_trace) on_trace(line);
}

TIdReplyCode TIdSMTP::ReadReply(const TIdReplyCodes& accepted) {
    ReadReplyLines();
    if (on_trace) {
        const TIdRFCReply& reply = LastReply();
        const TStringList& lines = reply.Text();
        for (std::size_t i = 0; i < lines.Count(); ++i) {
            const char separator = i + 1 < lines.Count() ? '-' : ' ';
            Trace("< " + reply.TextCode() + separator + lines[i]);
        }
    }
    return CheckReplyCode(static_cast<TIdReplyCode>(LastReply().NumericCode()), accepted);
}

TIdReplyCode TIdSMTP::SendCommand(const std::string& command, const TIdReplyCodes& accepted) {
    // The trace line is written before the send, so it appears even when the command then fails.
    Trace(std::string("> ") + (hide_command_ ? kHiddenLine : command));
    return TIdMessageClient::SendCommand(command, accepted);
}

// The flag is cleared on both paths, so a failed login line does not hide the commands after it.
TIdReplyCode TIdSMTP::SendSecret(const std::string& command, TIdReplyCode accepted) {
    hide_command_ = true;
    try {
        TIdReplyCode code = SendCommand(command, {accepted});
        hide_command_ = false;
        return code;
    } catch (...) {
        hide_command_ = false;
        throw;
    }
}

// Does nothing on a live connection, and nothing for a plain session without a TLS handler; a TLS
// handler already set is still configured under seNone, with implicit_tls false.
void TIdSMTP::PrepareIOHandler() {
    if (IOHandler() && IOHandler()->HandlerConnected()) return;  // the open refuses it
    auto* tls = dynamic_cast<TIdIOHandlerTLS*>(IOHandler());
    if (!tls && security == TIdSMTPSecurity::seNone) return;
    // With no handler at all, a TLS one is made and takes the status callback.
    if (!IOHandler()) {
        auto handler = std::make_unique<TIdIOHandlerTLS>();
        handler->on_status = on_status;
        tls = handler.get();
        SetIOHandler(std::move(handler));
    }
    // Reached when a non-TLS handler is set but security asks for TLS.
    if (!tls) throw EIdTLSError(kNoTLSHandler);
    tls->tls_options = tls_options;
    tls->implicit_tls = security == TIdSMTPSecurity::seImplicitTLS;
    // A silent server must not hold the handshake longer than any read.
    tls->handshake_timeout = read_timeout == 0 ? -2 : read_timeout;
}

void TIdSMTP::TraceTLS() const {
    if (!on_trace) return;
    if (auto* tls = dynamic_cast<TIdIOHandlerTLS*>(IOHandler()))
        Trace(kTLSEstablished + tls->Protocol() + " " + tls->Cipher());
}

// STARTTLS counts as offered only with a 250 reply in which a line's first word matches it
// regardless of case. A refusal is raised again with the same code and "STARTTLS refused: " in
// front.
void TIdSMTP::StartTLS(const std::string& name) {
    bool offered = false;
    if (SendCommand(kEhlo + name, -1) == 250)
        for (const std::string& line : LastReply().Text()) {
            std::string rest = text::Trim(line);
            if (text::SameText(text::TakeUntil(rest, " "), kStartTLSKeyword)) offered = true;
        }
    if (!offered) throw EIdSMTPNoStartTLS();
    try {
        SendCommand(kStartTLS, 220);
    } catch (const EIdProtocolReplyError& e) {
        throw EIdProtocolReplyError(e.reply_code, kStartTLSRefused + e.Message());
    }
    // PrepareIOHandler has already ensured a TLS handler for seStartTLS, so this reference cast
    // holds.
    dynamic_cast<TIdIOHandlerTLS&>(*IOHandler()).StartTLS();
    // Anything that came with the 220 was sent in clear text: the server, or
    // anyone on the way, could have put replies there for later commands.
    ResetInput();
    TraceTLS();
}

// The handler is prepared before the open, because PrepareIOHandler leaves a connected handler
// alone.
void TIdSMTP::OpenConnection(int timeout) {
    PrepareIOHandler();
    TIdMessageClient::OpenConnection(timeout);
    try {
        if (security == TIdSMTPSecurity::seImplicitTLS) TraceTLS();
        ReadReply({220});
        // Cleared on every connection so schemes from an earlier server do not carry over; after
        // HELO the list stays empty, so no login is attempted.
        offered_auth_schemes_->Clear();
        const std::string name = helo_name.empty() ? LocalHostName() : helo_name;
        if (security == TIdSMTPSecurity::seStartTLS) StartTLS(name);
        // A non-250 EHLO falls back to HELO, which must get 250.
        if (use_ehlo_ && SendCommand(kEhlo + name, -1) == 250) {
            CollectAuthSchemes();
            return;
        }
        SendCommand(kHelo + name, 250);
    } catch (...) {
        // The refusal is what the caller must see, not a failure of the QUIT.
        try {
            CloseConnection();
        } catch (...) {
        }
        throw;
    }
}

// Lines are upper-cased first. "AUTH=LOGIN PLAIN" leaves "=LOGIN PLAIN" after the keyword; "="
// becomes a space and the words LOGIN and PLAIN are taken until nothing is left, each added once,
// empty words skipped.
void TIdSMTP::CollectAuthSchemes() {
    for (const std::string& line : LastReply().Text()) {
        const std::string u = text::UpperCase(line);
        const std::string keyword = u.substr(0, 5);
        if (keyword != "AUTH " && keyword != "AUTH=") continue;
        std::string rest = u.substr(4);
        while (!rest.empty()) {
            for (char& c : rest)
                if (c == '=') c = ' ';
            const std::string word = text::TakeUntil(rest, " ", true, true);
            if (!word.empty() && offered_auth_schemes_->IndexOf(word) < 0) offered_auth_schemes_->Add(word);
        }
    }
}

// LOGIN is the only scheme recognised; any other type gives false.
bool TIdSMTP::SupportsAuthScheme(TAuthenticationType type) const {
    return type == TAuthenticationType::atLogin && offered_auth_schemes_->IndexOf("LOGIN") >= 0;
}

// True only while no login has run on this connection.
bool TIdSMTP::NeedsAuthentication() const {
    return authentication_type_ != TAuthenticationType::atNone && SupportsAuthScheme(authentication_type_) &&
           !authenticated_;
}

// Marks the connection authenticated even when no mechanism ran; the result says whether one did.
bool TIdSMTP::RunAuthentication() {
    bool ran = false;
    if (authentication_type_ == TAuthenticationType::atLogin) {
        SendLoginAuth();
        ran = true;
    }
    authenticated_ = true;
    return ran;
}

// The name and the password are each Base64-encoded and sent hidden; 334 must follow the name and
// 235 the password.
void TIdSMTP::SendLoginAuth() {
    SendCommand(kAuthLogin, 334);
    SendSecret(EncodeTextByClass<TIdEncoderMIME>(username), 334);
    SendSecret(EncodeTextByClass<TIdEncoderMIME>(password), 235);
}

// Each recipient of the list must get 250 or 251; the first refusal raises and stops the
// transaction.
void TIdSMTP::SendRecipients(const TIdEMailAddressList& list) {
    for (std::size_t i = 0; i < list.Count(); ++i)
        SendCommand(kRcptTo + EnvelopeAddress(list[i].address) + ">", {250, 251});
}

// RSET clears any transaction left open; the login comes after it and before MAIL FROM.
void TIdSMTP::SendMail(TIdMessage& message) {
    // Every envelope address is checked before the first command: a line break
    // in one would start a command of its own.
    CheckEnvelopeAddress(message.from.address);
    for (const TIdEMailAddressList* list : {&message.recipients, &message.cc_list, &message.bcc_list})
        for (std::size_t i = 0; i < list->Count(); ++i) CheckEnvelopeAddress((*list)[i].address);

    SendCommand(kRset, -1);
    if (NeedsAuthentication()) RunAuthentication();
    SendCommand(kMailFrom + EnvelopeAddress(message.from.address) + ">", 250);
    SendRecipients(message.recipients);
    SendRecipients(message.cc_list);
    SendRecipients(message.bcc_list);
    SendCommand(kData, 354);
    // Sets the header on the caller's message itself.
    message.extra_headers.SetHeaderValue(kXMailer, mail_agent);
    WriteMessage(message, false);
    SendCommand(kEndOfData, 250);
}

void TIdSMTP::ExpandMailingList(const std::string& name) { SendCommand(kExpn + name, {250, 251}); }

// Gives the first line of the reply text, or an empty string when there is none.
std::string TIdSMTP::VerifyMailbox(const std::string& name) {
    SendCommand(kVrfy + name, {250, 251});
    const TStringList& lines = LastReply().Text();
    return lines.Empty() ? std::string() : lines[0];
}

// A failed QUIT is kept so that the base close still runs; it is raised in preference to a close
// failure, and authenticated_ is cleared on every path.
void TIdSMTP::CloseConnection() {
    std::exception_ptr quit_failure;
    try {
        if (IsConnected()) {
            Trace(std::string("> ") + kQuit);
            WriteLine(kQuit);
        }
    } catch (...) {
        quit_failure = std::current_exception();
    }
    try {
        TIdMessageClient::CloseConnection();
    } catch (...) {
        authenticated_ = false;
        if (quit_failure) std::rethrow_exception(quit_failure);
        throw;
    }
    authenticated_ = false;
    if (quit_failure) std::rethrow_exception(quit_failure);
}
