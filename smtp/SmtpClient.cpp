#include "smtp/SmtpClient.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "mime/Base64Encoder.h"
#include "mime/Message.h"
#include "mime/MessageWriter.h"
#include "net/ConnectionSink.h"
#include "net/PosixSocketApi.h"
#include "platform/CountingSink.h"
#include "platform/TextUtils.h"
#include "smtp/DataSink.h"
#include "smtp/SmtpCommand.h"

namespace smtpclt::smtp {

using mime::Base64Encoder;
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
using net::Transport;
using platform::CountingSink;
using platform::SameText;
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

SmtpClient::SmtpClient(SmtpOptions options, SessionObserver observer)
    : options_(std::move(options)), observer_(std::move(observer)) {}

SmtpClient::~SmtpClient() = default;

void SmtpClient::UseTransport(Transport* transport) { connection_.SetTransport(transport); }

void SmtpClient::SetLogin(const std::string& username, const std::string& password) {
    username_ = username;
    password_ = password;
}

void SmtpClient::Trace(const std::string& line) const {
    if (observer_.on_trace) observer_.on_trace(line);
}

ReplyCode SmtpClient::ReadReply(const ReplyCodes& accepted) {
    connection_.ReadReplyLines();
    const Reply& reply = connection_.LastReply();
    if (observer_.on_trace) {
        const std::vector<std::string>& lines = reply.Text();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const char separator = i + 1 < lines.size() ? '-' : ' ';
            Trace("< " + reply.TextCode() + separator + lines[i]);
        }
    }
    return connection_.CheckReplyCode(static_cast<ReplyCode>(reply.NumericCode()), accepted);
}

ReplyCode SmtpClient::Send(const SmtpCommand& command, const ReplyCodes& accepted) {
    Trace("> " + command.trace());
    connection_.WriteLine(command.wire());
    return ReadReply(accepted);
}

void SmtpClient::PrepareTransport() {
    Transport* current = connection_.transport();
    if (current && current->HandlerConnected()) return;  // the open refuses it
    auto* tls = dynamic_cast<TlsTransport*>(current);
    if (!tls && options_.security == Security::kNone) return;
    if (!current) {
        auto handler = std::make_unique<TlsTransport>();
        handler->on_status = observer_.on_status;
        tls = handler.get();
        connection_.SetTransport(std::move(handler));
    }
    if (!tls) throw TlsError(kNoTLSHandler);
    tls->tls_options = options_.tls;
    tls->implicit_tls = options_.security == Security::kImplicitTls;
    // A silent server must not hold the handshake longer than any read.
    tls->handshake_timeout = options_.read_timeout == 0 ? -2 : options_.read_timeout;
}

void SmtpClient::TraceTls() {
    if (!observer_.on_trace) return;
    if (auto* tls = dynamic_cast<TlsTransport*>(connection_.transport()))
        Trace(kTLSEstablished + tls->Protocol() + " " + tls->Cipher());
}

void SmtpClient::StartTls(const std::string& name) {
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
    dynamic_cast<TlsTransport&>(*connection_.transport()).StartTLS();
    // Anything that came with the 220 was sent in clear text: the server, or
    // anyone on the way, could have put replies there for later commands.
    connection_.ResetInput();
    TraceTls();
}

void SmtpClient::Open() {
    connection_.host = options_.host;
    connection_.port = options_.port;
    connection_.read_timeout = options_.read_timeout;
    connection_.on_status = observer_.on_status;
    PrepareTransport();
    connection_.OpenConnection(options_.connect_timeout);
    try {
        if (options_.security == Security::kImplicitTls) TraceTls();
        ReadReply({220});
        offered_auth_schemes_.clear();
        authenticated_ = false;
        const std::string name = options_.helo_name.empty() ? net::LocalHostName() : options_.helo_name;
        if (options_.security == Security::kStartTls) StartTls(name);
        SayHello(name);
    } catch (...) {
        // The refusal is what the caller must see, not a failure of the QUIT.
        try {
            Close();
        } catch (...) {
        }
        throw;
    }
}

void SmtpClient::SayHello(const std::string& name) {
    if (options_.use_ehlo) {
        Send(SmtpCommand::Ehlo(name), {});
        if (LastReply().IsPositiveCompletion()) {
            CollectAuthSchemes();
            return;
        }
    }
    Send(SmtpCommand::Helo(name), {250});
}

bool SmtpClient::IsConnected() { return connection_.IsConnected(); }

void SmtpClient::CollectAuthSchemes() {
    // RFC 4954 section 3; "AUTH=" is the form of early servers.
    for (const std::string& line : LastReply().Text()) {
        const std::string u = UpperCase(line);
        const std::string keyword = u.substr(0, 5);
        if (keyword != "AUTH " && keyword != "AUTH=") continue;
        std::string rest = u.substr(4);
        while (!rest.empty()) {
            for (char& c : rest)
                if (c == '=') c = ' ';
            const std::string word = TakeUntil(rest, " ", true, true);
            if (!word.empty() && std::find(offered_auth_schemes_.begin(), offered_auth_schemes_.end(),
                                           word) == offered_auth_schemes_.end())
                offered_auth_schemes_.push_back(word);
        }
    }
}

bool SmtpClient::LoginOffered() const {
    return std::find(offered_auth_schemes_.begin(), offered_auth_schemes_.end(), "LOGIN") !=
           offered_auth_schemes_.end();
}

void SmtpClient::SendLoginAuth() {
    Send(SmtpCommand::AuthLogin(), {334});
    Send(SmtpCommand::Secret(EncodeTextByClass<Base64Encoder>(username_)), {334});
    Send(SmtpCommand::Secret(EncodeTextByClass<Base64Encoder>(password_)), {235});
    authenticated_ = true;
}

void SmtpClient::SendMail(const Message& message) { SendMail(Envelope::Of(message), message); }

void SmtpClient::SendMail(const Envelope& envelope, const Message& message) {
    // Every command is built, and so every envelope address checked, before
    // the first is written: a line break in one would start a command of its own.
    std::vector<SmtpCommand> commands{SmtpCommand::MailFrom(envelope.from)};
    for (const std::string& recipient : envelope.recipients)
        commands.push_back(SmtpCommand::RcptTo(recipient));

    Send(SmtpCommand::Rset(), {});
    if (!username_.empty() && !authenticated_ && LoginOffered()) SendLoginAuth();
    Send(commands.front(), {250});
    for (std::size_t i = 1; i < commands.size(); ++i) Send(commands[i], {250, 251});
    Send(SmtpCommand::Data(), {354});
    WriteData(message);
    Send(SmtpCommand::EndOfData(), {250});
}

void SmtpClient::WriteData(const Message& message) {
    MessageWriter writer;
    writer.on_status = [this](const std::string& text) {
        net::NotifyStatus(observer_.on_status, Status::kStatusText, text);
    };
    ConnectionSink connection(connection_);
    const std::int32_t gather = connection_.send_buffer_size;
    DataSink data(connection, static_cast<std::size_t>(gather > 0 ? gather : 1));
    CountingSink counted(data, observer_.on_progress);
    writer.Write(message, counted);
    counted.Finish();
    data.Finish();
}

void SmtpClient::ExpandMailingList(const std::string& name) { Send(SmtpCommand::Expn(name), {250, 251}); }

std::string SmtpClient::VerifyMailbox(const std::string& name) {
    Send(SmtpCommand::Vrfy(name), {250, 251});
    const std::vector<std::string>& lines = LastReply().Text();
    return lines.empty() ? std::string() : lines[0];
}

void SmtpClient::Close() {
    std::exception_ptr quit_failure;
    try {
        if (connection_.IsConnected()) {
            const SmtpCommand quit = SmtpCommand::Quit();
            Trace("> " + quit.trace());
            connection_.WriteLine(quit.wire());
        }
    } catch (...) {
        quit_failure = std::current_exception();
    }
    authenticated_ = false;
    try {
        connection_.CloseConnection();
    } catch (...) {
        // The first failure is the one to report.
        if (quit_failure) std::rethrow_exception(quit_failure);
        throw;
    }
    if (quit_failure) std::rethrow_exception(quit_failure);
}

}  // namespace smtpclt::smtp
