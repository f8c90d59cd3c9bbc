#include "smtp/SmtpClient.h"

#include <exception>
#include <memory>
#include <vector>

#include "mime/Base64Encoder.h"
#include "mime/Message.h"
#include "mime/MessageWriter.h"
#include "net/ConnectionSink.h"
#include "platform/TextUtils.h"
#include "smtp/DataSink.h"
#include "smtp/SmtpCommand.h"

namespace smtpclt::smtp {

using mime::Base64Encoder;
using mime::EmailAddressList;
using mime::EncodeTextByClass;
using mime::Message;
using mime::MessageWriter;
using net::ConnectionSink;
using net::Reply;
using net::ReplyCode;
using net::ReplyCodes;
using net::ReplyError;
using net::Status;
using net::TlsError;
using net::TlsTransport;
using net::WorkMode;
using platform::SameText;
using platform::StringList;
using platform::TakeUntil;
using platform::Trim;
using platform::UpperCase;

namespace {

// The EHLO keyword that offers STARTTLS (RFC 3207 section 4).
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

ReplyCode SmtpClient::Send(const SmtpCommand& command, const ReplyCodes& accepted) {
    Trace("> " + command.trace());
    return TcpClient::SendCommand(command.wire(), accepted);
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
    Send(SmtpCommand::Ehlo(name), {});
    if (LastReply().IsPositiveCompletion())
        for (const std::string& line : LastReply().Text()) {
            std::string rest = Trim(line);
            if (SameText(TakeUntil(rest, " "), kStartTLSKeyword)) offered = true;
        }
    if (!offered) throw StartTlsUnavailableError();
    try {
        Send(SmtpCommand::StartTls(), {220});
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
    TcpClient::OpenConnection(timeout);
    try {
        if (security == Security::kImplicitTls) TraceTLS();
        ReadReply({220});
        offered_auth_schemes_->Clear();
        const std::string name = helo_name.empty() ? LocalHostName() : helo_name;
        if (security == Security::kStartTls) StartTLS(name);
        if (use_ehlo_) {
            Send(SmtpCommand::Ehlo(name), {});
            if (LastReply().IsPositiveCompletion()) {
                CollectAuthSchemes();
                return;
            }
        }
        Send(SmtpCommand::Helo(name), {250});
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
    Send(SmtpCommand::AuthLogin(), {334});
    Send(SmtpCommand::Secret(EncodeTextByClass<Base64Encoder>(username)), {334});
    Send(SmtpCommand::Secret(EncodeTextByClass<Base64Encoder>(password)), {235});
}

void SmtpClient::SendMail(const Message& message) {
    // Every command is built, and so every envelope address checked, before
    // the first is written: a line break in one would start a command of its own.
    std::vector<SmtpCommand> envelope{SmtpCommand::MailFrom(message.from.address)};
    for (const EmailAddressList* list : {&message.recipients, &message.cc_list, &message.bcc_list})
        for (std::size_t i = 0; i < list->Count(); ++i)
            envelope.push_back(SmtpCommand::RcptTo((*list)[i].address));

    Send(SmtpCommand::Rset(), {});
    if (NeedsAuthentication()) RunAuthentication();
    Send(envelope.front(), {250});
    for (std::size_t i = 1; i < envelope.size(); ++i) Send(envelope[i], {250, 251});
    Send(SmtpCommand::Data(), {354});
    WriteData(message);
    Send(SmtpCommand::EndOfData(), {250});
}

void SmtpClient::WriteData(const Message& message) {
    // The writing is one work period, so progress sees the message as a whole.
    struct WritePeriod {
        explicit WritePeriod(SmtpClient& client) : client(client) {
            client.OpenWorkPeriod(WorkMode::kWrite, 0);
        }
        ~WritePeriod() { client.CloseWorkPeriod(WorkMode::kWrite); }
        SmtpClient& client;
    } period(*this);
    MessageWriter writer;
    writer.on_status = [this](const std::string& text) { NotifyStatus(Status::kStatusText, text); };
    ConnectionSink connection(*this);
    DataSink data(connection, static_cast<std::size_t>(send_buffer_size > 0 ? send_buffer_size : 1));
    writer.Write(message, data);
    data.Finish();
}

void SmtpClient::ExpandMailingList(const std::string& name) { Send(SmtpCommand::Expn(name), {250, 251}); }

std::string SmtpClient::VerifyMailbox(const std::string& name) {
    Send(SmtpCommand::Vrfy(name), {250, 251});
    const StringList& lines = LastReply().Text();
    return lines.Empty() ? std::string() : lines[0];
}

void SmtpClient::CloseConnection() {
    std::exception_ptr quit_failure;
    try {
        if (IsConnected()) {
            const SmtpCommand quit = SmtpCommand::Quit();
            Trace("> " + quit.trace());
            WriteLine(quit.wire());
        }
    } catch (...) {
        quit_failure = std::current_exception();
    }
    try {
        TcpClient::CloseConnection();
    } catch (...) {
        authenticated_ = false;
        if (quit_failure) std::rethrow_exception(quit_failure);
        throw;
    }
    authenticated_ = false;
    if (quit_failure) std::rethrow_exception(quit_failure);
}

}  // namespace smtpclt::smtp
