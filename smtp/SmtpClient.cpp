#include "smtp/SmtpClient.h"

#include <exception>
#include <memory>

#include "mime/Base64Encoder.h"
#include "mime/Message.h"
#include "platform/TextUtils.h"
#include "smtp/EnvelopeAddress.h"

namespace smtpclt::smtp {

using mime::Base64Encoder;
using mime::EmailAddressList;
using mime::EncodeTextByClass;
using mime::Message;
using mime::MessageWriter;
using net::Reply;
using net::ReplyCode;
using net::ReplyCodes;
using net::ReplyError;
using net::TlsError;
using net::TlsTransport;
using platform::SameText;
using platform::StringList;
using platform::TakeUntil;
using platform::Trim;
using platform::UpperCase;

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
const char* const kStartTls = "STARTTLS";
const char* const kStartTLSKeyword = "STARTTLS";
const char* const kStartTLSRefused = "STARTTLS refused: ";
const char* const kTLSEstablished = "TLS established: ";
const char* const kNoTLSHandler = "TLS set-up failed: the connection's I/O handler cannot speak TLS";

}  // namespace

SmtpClient::SmtpClient() : offered_auth_schemes_(std::make_unique<StringList>()) { port = 25; }

SmtpClient::~SmtpClient() = default;

void SmtpClient::set_authentication_type(AuthenticationType value) {
    authentication_type_ = value;
    if (value == AuthenticationType::kLogin) use_ehlo_ = true;
}

void SmtpClient::set_use_ehlo(bool value) {
    use_ehlo_ = value;
    if (!value) authentication_type_ = AuthenticationType::kNone;
}

void SmtpClient::Assign(const SmtpClient& source) {
    set_authentication_type(source.authentication_type());
    host = source.host;
    mail_agent = source.mail_agent;
    password = source.password;
    port = source.port;
    username = source.username;
    security = source.security;
    tls_options = source.tls_options;
}

void SmtpClient::Trace(const std::string& line) const {
    if (on_trace) on_trace(line);
}

ReplyCode SmtpClient::ReadReply(const ReplyCodes& accepted) {
    ReadReplyLines();
    if (on_trace) {
        const Reply& reply = LastReply();
        const StringList& lines = reply.Text();
        for (std::size_t i = 0; i < lines.Count(); ++i) {
            const char separator = i + 1 < lines.Count() ? '-' : ' ';
            Trace("< " + reply.TextCode() + separator + lines[i]);
        }
    }
    return CheckReplyCode(static_cast<ReplyCode>(LastReply().NumericCode()), accepted);
}

ReplyCode SmtpClient::SendCommand(const std::string& command, const ReplyCodes& accepted) {
    Trace(std::string("> ") + (hide_command_ ? kHiddenLine : command));
    return MessageWriter::SendCommand(command, accepted);
}

ReplyCode SmtpClient::SendSecret(const std::string& command, ReplyCode accepted) {
    hide_command_ = true;
    try {
        ReplyCode code = SendCommand(command, {accepted});
        hide_command_ = false;
        return code;
    } catch (...) {
        hide_command_ = false;
        throw;
    }
}

void SmtpClient::PrepareIOHandler() {
    if (IOHandler() && IOHandler()->HandlerConnected()) return;  // the open refuses it
    auto* tls = dynamic_cast<TlsTransport*>(IOHandler());
    if (!tls && security == Security::kNone) return;
    if (!IOHandler()) {
        auto handler = std::make_unique<TlsTransport>();
        handler->on_status = on_status;
        tls = handler.get();
        SetIOHandler(std::move(handler));
    }
    if (!tls) throw TlsError(kNoTLSHandler);
    tls->tls_options = tls_options;
    tls->implicit_tls = security == Security::kImplicitTls;
    // A silent server must not hold the handshake longer than any read.
    tls->handshake_timeout = read_timeout == 0 ? -2 : read_timeout;
}

void SmtpClient::TraceTLS() const {
    if (!on_trace) return;
    if (auto* tls = dynamic_cast<TlsTransport*>(IOHandler()))
        Trace(kTLSEstablished + tls->Protocol() + " " + tls->Cipher());
}

void SmtpClient::StartTLS(const std::string& name) {
    bool offered = false;
    if (SendCommand(kEhlo + name, -1) == 250)
        for (const std::string& line : LastReply().Text()) {
            std::string rest = Trim(line);
            if (SameText(TakeUntil(rest, " "), kStartTLSKeyword)) offered = true;
        }
    if (!offered) throw StartTlsUnavailableError();
    try {
        SendCommand(kStartTls, 220);
    } catch (const ReplyError& e) {
        throw ReplyError(e.reply_code, kStartTLSRefused + e.Message());
    }
    dynamic_cast<TlsTransport&>(*IOHandler()).StartTLS();
    // Anything that came with the 220 was sent in clear text: the server, or
    // anyone on the way, could have put replies there for later commands.
    ResetInput();
    TraceTLS();
}

void SmtpClient::OpenConnection(int timeout) {
    PrepareIOHandler();
    MessageWriter::OpenConnection(timeout);
    try {
        if (security == Security::kImplicitTls) TraceTLS();
        ReadReply({220});
        offered_auth_schemes_->Clear();
        const std::string name = helo_name.empty() ? LocalHostName() : helo_name;
        if (security == Security::kStartTls) StartTLS(name);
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

void SmtpClient::CollectAuthSchemes() {
    for (const std::string& line : LastReply().Text()) {
        const std::string u = UpperCase(line);
        const std::string keyword = u.substr(0, 5);
        if (keyword != "AUTH " && keyword != "AUTH=") continue;
        std::string rest = u.substr(4);
        while (!rest.empty()) {
            for (char& c : rest)
                if (c == '=') c = ' ';
            const std::string word = TakeUntil(rest, " ", true, true);
            if (!word.empty() && offered_auth_schemes_->IndexOf(word) < 0) offered_auth_schemes_->Add(word);
        }
    }
}

bool SmtpClient::SupportsAuthScheme(AuthenticationType type) const {
    return type == AuthenticationType::kLogin && offered_auth_schemes_->IndexOf("LOGIN") >= 0;
}

bool SmtpClient::NeedsAuthentication() const {
    return authentication_type_ != AuthenticationType::kNone && SupportsAuthScheme(authentication_type_) &&
           !authenticated_;
}

bool SmtpClient::RunAuthentication() {
    bool ran = false;
    if (authentication_type_ == AuthenticationType::kLogin) {
        SendLoginAuth();
        ran = true;
    }
    authenticated_ = true;
    return ran;
}

void SmtpClient::SendLoginAuth() {
    SendCommand(kAuthLogin, 334);
    SendSecret(EncodeTextByClass<Base64Encoder>(username), 334);
    SendSecret(EncodeTextByClass<Base64Encoder>(password), 235);
}

void SmtpClient::SendRecipients(const EmailAddressList& list) {
    for (std::size_t i = 0; i < list.Count(); ++i)
        SendCommand(kRcptTo + EnvelopeAddress(list[i].address) + ">", {250, 251});
}

void SmtpClient::SendMail(Message& message) {
    // Every envelope address is checked before the first command: a line break
    // in one would start a command of its own.
    CheckEnvelopeAddress(message.from.address);
    for (const EmailAddressList* list : {&message.recipients, &message.cc_list, &message.bcc_list})
        for (std::size_t i = 0; i < list->Count(); ++i) CheckEnvelopeAddress((*list)[i].address);

    SendCommand(kRset, -1);
    if (NeedsAuthentication()) RunAuthentication();
    SendCommand(kMailFrom + EnvelopeAddress(message.from.address) + ">", 250);
    SendRecipients(message.recipients);
    SendRecipients(message.cc_list);
    SendRecipients(message.bcc_list);
    SendCommand(kData, 354);
    message.extra_headers.SetHeaderValue(kXMailer, mail_agent);
    WriteMessage(message, false);
    SendCommand(kEndOfData, 250);
}

void SmtpClient::ExpandMailingList(const std::string& name) { SendCommand(kExpn + name, {250, 251}); }

std::string SmtpClient::VerifyMailbox(const std::string& name) {
    SendCommand(kVrfy + name, {250, 251});
    const StringList& lines = LastReply().Text();
    return lines.Empty() ? std::string() : lines[0];
}

void SmtpClient::CloseConnection() {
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
        MessageWriter::CloseConnection();
    } catch (...) {
        authenticated_ = false;
        if (quit_failure) std::rethrow_exception(quit_failure);
        throw;
    }
    authenticated_ = false;
    if (quit_failure) std::rethrow_exception(quit_failure);
}

}  // namespace smtpclt::smtp
