#include "smtp/SmtpClient.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/Base64Encoder.h"
#include "mime/DomainName.h"
#include "mime/Message.h"
#include "mime/MessageWriter.h"
#include "mime/PreparedMessage.h"
#include "net/ConnectionSink.h"
#include "net/PosixSocketApi.h"
#include "platform/ByteSink.h"
#include "platform/CountingSink.h"
#include "platform/TextUtils.h"
#include "smtp/Base64Decoder.h"
#include "smtp/DataSink.h"
#include "smtp/EnvelopeAddress.h"
#include "smtp/Failure.h"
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
using platform::CountingSink;
using platform::Trim;

namespace {

const char* const kStartTlsRefused = "STARTTLS refused: ";
const char* const kTlsEstablished = "TLS established: ";
// Put before the decoded error challenge of a refused XOAUTH2 or OAUTHBEARER login.
const char* const kXOAuth2Detail = "XOAUTH2 error: ";
const char* const kOAuthBearerDetail = "OAUTHBEARER error: ";

// RFC 3207 section 4 (and RFC 4954 section 6 for a login): 530, not without
// encryption.
constexpr ReplyCode kEncryptionRequired = 530;
// RFC 5321 section 3.8: the server is closing the session.
constexpr ReplyCode kServiceClosing = 421;
const char* const kReplyOutOfStep = "The server sent a reply before the command it answers was sent";
const char* const kTooManyReplies = "The server sent more replies than the commands sent";
// Put after the text of a refused RCPT: "no such user (recipient bob@example.com)".
const char* const kRecipientPrefix = " (recipient ";

// The enhanced status code at the start of a reply's first line (RFC 2034
// section 4, RFC 3463 section 2): class.subject.detail, the class that of the
// reply code; empty when there is none.
std::string EnhancedStatus(ReplyCode code, const std::string& line) {
    const std::string word = line.substr(0, line.find(' '));
    if (word.size() < 5 || word[0] != static_cast<char>('0' + code / 100) || word[1] != '.') return "";
    int dots = 0;
    std::size_t digits = 0;
    for (std::size_t i = 2; i < word.size(); ++i) {
        if (word[i] == '.') {
            if (digits == 0) return "";
            ++dots;
            digits = 0;
        } else if (word[i] >= '0' && word[i] <= '9' && digits < 3) {
            ++digits;
        } else {
            return "";
        }
    }
    return dots == 1 && digits > 0 ? word : "";
}

}  // namespace

MessageTooLargeError::MessageTooLargeError(std::int64_t size, std::int64_t limit)
    : Error("The message is " + platform::SizeText(size) + "; the server accepts at most " +
            platform::SizeText(limit) + ".") {}

SmtpClient::SmtpClient(SmtpOptions options, SessionObserver observer, TransportFactory make_transport)
    : options_(std::move(options)),
      observer_(std::move(observer)),
      make_transport_(std::move(make_transport)) {}

SmtpClient::~SmtpClient() = default;

void SmtpClient::SetLogin(SmtpLogin login) { login_ = std::move(login); }

void SmtpClient::SetLogin(const std::string& username, const std::string& password) {
    SmtpLogin login;
    login.username = username;
    login.password = password;
    SetLogin(std::move(login));
}

void SmtpClient::Trace(const std::string& line) const {
    if (observer_.on_trace) observer_.on_trace(line);
}

ReplyCode SmtpClient::ReadReply(const ReplyCodes& accepted, const SmtpCommand* command) {
    connection_.ReadReplyLines();
    const Reply& reply = connection_.last_reply();
    if (observer_.on_trace) {
        const std::vector<std::string>& lines = reply.Text();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const char separator = i + 1 < lines.size() ? '-' : ' ';
            Trace("< " + reply.TextCode() + separator + lines[i]);
        }
    }
    const auto code = static_cast<ReplyCode>(reply.NumericCode());
    // 421 ends the session whatever was asked (RFC 5321 section 3.8).
    const bool closing = code == kServiceClosing;
    if (!closing && (accepted.empty() || std::find(accepted.begin(), accepted.end(), code) != accepted.end()))
        return code;
    std::vector<std::string> parts = ReplyError::PartsOf(reply);
    if (command && command->verb() == verbs::kRcpt && !closing) {
        // Which of many recipients was refused, after the last words of the reply.
        while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
        if (parts.empty()) parts.emplace_back();
        parts.back() += kRecipientPrefix + command->mailbox() + ")";
    }
    const std::vector<std::string>& lines = reply.Text();
    const std::string verb = command ? command->verb() : verbs::kGreeting;
    const std::string enhanced = EnhancedStatus(code, lines.empty() ? std::string() : lines.front());
    // RFC 3207 section 4: a clear session whose server offers STARTTLS.
    if (code == kEncryptionRequired && options_.security == Security::kNone && extensions_.starttls)
        throw EncryptionRequiredError(reply, verb, enhanced, std::move(parts));
    throw ReplyError(reply, verb, enhanced, std::move(parts));
}

void SmtpClient::ExpectNoInput(const char* out_of_step) {
    if (!connection_.HasUnreadInput()) return;
    // A server that closes the session may say so at any time (RFC 5321
    // section 3.8); anything else came before the command it would answer.
    if (connection_.input_store().Size() >= 3 &&
        std::string_view(connection_.input_store().Data(), 3) == std::to_string(kServiceClosing))
        ReadReply({}, nullptr);
    // What it sent, shown as far as its first line end, without control characters.
    constexpr std::size_t kShownBytes = 80;
    const std::string_view pending(connection_.input_store().Data(), connection_.input_store().Size());
    const std::string first(pending.substr(0, std::min(pending.find_first_of("\r\n"), kShownBytes)));
    throw net::ProtocolError(std::string(out_of_step) + ": \"" + platform::PrintableText(first) +
                             (first.size() < pending.size() && first.size() == kShownBytes ? "...\"" : "\""));
}

void SmtpClient::Write(const SmtpCommand& command) {
    Trace("> " + command.trace());
    connection_.WriteLine(command.wire());
    // Once "." is written the data is ended, whatever the reply.
    if (command.ends_data()) data_open_ = false;
}

ReplyCode SmtpClient::Send(const SmtpCommand& command) {
    // A reply already waiting would be taken for this command's.
    ExpectNoInput(kReplyOutOfStep);
    Write(command);
    connection_.FlushWriteBuffer();
    return ReadReplyTo(command);
}

ReplyCode SmtpClient::ReadReplyTo(const SmtpCommand& command) {
    const ReplyCode code = ReadReply(command.accepted(), &command);
    if (command.opens_data()) data_open_ = true;
    return code;
}

void SmtpClient::TraceTls() {
    if (!observer_.on_trace) return;
    Trace(kTlsEstablished + transport_->Protocol() + " " + transport_->Cipher());
}

void SmtpClient::StartTls(const std::string& name) {
    Send(SmtpCommand::Ehlo(name));
    if (!last_reply().IsPositiveCompletion() ||
        !ServerExtensions::FromEhloLines(last_reply().Text()).starttls)
        throw StartTlsUnavailableError();
    try {
        Send(SmtpCommand::StartTls());
    } catch (const ReplyError& e) {
        if (e.code() == kServiceClosing) throw;
        std::vector<std::string> parts = e.Parts();
        if (parts.empty()) parts.emplace_back();
        parts.front().insert(0, kStartTlsRefused);
        throw ReplyError(e.reply(), e.command(), e.enhanced_status(), std::move(parts));
    }
    transport_->StartTls(options_.tls);
    // Anything that came with the 220 was sent in clear text: the server, or
    // anyone on the way, could have put replies there for later commands.
    connection_.ResetInput();
    TraceTls();
}

void SmtpClient::Open() {
    if (connection_.IsConnected()) throw net::AlreadyConnectedError();
    // The one place the session's transport is made.
    std::unique_ptr<TlsTransport> transport =
        make_transport_ ? make_transport_() : std::make_unique<TlsTransport>();
    transport_ = transport.get();
    connection_.set_transport(std::move(transport));
    connection_.options() = options_.connection;
    connection_.set_on_status(observer_.on_status);
    connection_.Connect();
    if (options_.security == Security::kImplicitTls) {
        try {
            transport_->StartTls(options_.tls);
        } catch (...) {
            connection_.DropSocket();
            throw;
        }
    }
    try {
        if (options_.security == Security::kImplicitTls) TraceTls();
        greeting_.clear();
        ReadReply({220}, nullptr);
        greeting_ = last_reply().Text();
        extensions_ = {};
        data_open_ = false;
        authenticated_ = false;
        end_held_ = false;
        rset_due_ = true;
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
        Send(SmtpCommand::Ehlo(name));
        if (last_reply().IsPositiveCompletion()) {
            extensions_ = ServerExtensions::FromEhloLines(last_reply().Text());
            return;
        }
    }
    Send(SmtpCommand::Helo(name));
}

bool SmtpClient::IsConnected() { return connection_.IsConnected(); }

void SmtpClient::LogIn() { LogInWhenDue(); }

void SmtpClient::LogInWhenDue() {
    if (login_.username.empty() || authenticated_) return;
    const std::optional<AuthMechanism> mechanism = login_.Choose(extensions_.auth_schemes);
    if (!mechanism) return;  // kAuto and nothing offered: the server may not need one
    if (observer_.on_login)
        observer_.on_login(LoginStart{transport_ && transport_->tls_active(), extensions_.starttls});
    switch (*mechanism) {
        case AuthMechanism::kPlain:
            SendPlainAuth();
            break;
        case AuthMechanism::kXOAuth2:
            SendTokenAuth(SmtpCommand::AuthXOAuth2(login_.username, login_.oauth_token),
                          SmtpCommand::EmptyResponse(), kXOAuth2Detail);
            break;
        case AuthMechanism::kOAuthBearer:
            SendTokenAuth(SmtpCommand::AuthOAuthBearer(login_.username, options_.connection.host,
                                                       options_.connection.port, login_.oauth_token),
                          SmtpCommand::OAuthBearerDummyResponse(), kOAuthBearerDetail);
            break;
        default:
            SendLoginAuth();
            break;
    }
    authenticated_ = true;
}

void SmtpClient::SendLoginAuth() {
    Send(SmtpCommand::AuthLogin());
    Send(SmtpCommand::Secret(EncodeTextByClass<Base64Encoder>(login_.username), {334}));
    Send(SmtpCommand::Secret(EncodeTextByClass<Base64Encoder>(login_.password), {235}));
}

void SmtpClient::SendPlainAuth() {
    // The initial response (RFC 4954 section 4) saves the empty 334 round trip.
    Send(SmtpCommand::AuthPlain(login_.username, login_.password));
}

void SmtpClient::SendTokenAuth(const SmtpCommand& auth, const SmtpCommand& answer_to_error,
                               const char* detail_label) {
    if (Send(auth) == 235) return;
    // A refused token comes as a 334 challenge holding an error in JSON; the
    // mechanism wants a response that ends the exchange (empty for XOAUTH2,
    // ^A for OAUTHBEARER), after which the server sends its final (5xx)
    // reply. The JSON says why, so it goes into the error.
    const std::vector<std::string>& lines = last_reply().Text();
    const std::string challenge = lines.empty() ? std::string() : Trim(lines[0]);
    const std::optional<std::string> detail = DecodeBase64(challenge);
    try {
        Send(answer_to_error);
    } catch (const ReplyError& e) {
        std::vector<std::string> parts = e.Parts();
        // The JSON may come over several lines.
        for (std::string& line : Error::SplitParts(detail_label + (detail ? *detail : challenge)))
            parts.push_back(std::move(line));
        throw ReplyError(e.reply(), e.command(), e.enhanced_status(), std::move(parts));
    }
}

TransactionResult SmtpClient::SendMail(const Message& message) {
    return SendMail(Envelope::Of(message), message);
}

TransactionResult SmtpClient::SendMail(const Envelope& envelope, const Message& message) {
    MessageWriter writer;
    writer.on_status = [this](const std::string& text) {
        net::NotifyStatus(observer_.on_status, Status::kStatusText, text);
    };
    writer.eight_bit_transport = extensions_.eight_bit_mime;
    // A UTF-8 address the server cannot take is refused before MAIL.
    writer.utf8_addresses = CheckUtf8Addresses(envelope, message, extensions_.smtp_utf8);
    const bool eight_bit = writer.SendsEightBit(message);
    // The size pass runs only for SIZE or the progress total. It counts what
    // follows DATA as the DATA sink makes it (CR LF line ends, the last line
    // ended) without the dots of the dot rule, as RFC 1870 section 3 has it;
    // the attachments' encoders tell their size, their lines end in CR LF.
    MailParameters parameters;
    parameters.eight_bit_mime = eight_bit;
    parameters.smtp_utf8 = writer.utf8_addresses;
    if (NeedsSize()) parameters.size = DataSink::SizeOf(writer, message);
    return RunTransaction(envelope, parameters,
                          [&](platform::ByteSink& sink) { writer.Write(message, sink); });
}

TransactionResult SmtpClient::SendPrepared(const Envelope& envelope, const mime::PreparedMessage& message) {
    const Message no_headers;
    MailParameters parameters;
    parameters.smtp_utf8 = CheckUtf8Addresses(envelope, no_headers, extensions_.smtp_utf8);
    // UTF-8 in the header block is declared when the server can take it;
    // otherwise the text still goes as it stands.
    parameters.smtp_utf8 = parameters.smtp_utf8 || (extensions_.smtp_utf8 && message.HasEightBitHeader());
    parameters.eight_bit_mime = extensions_.eight_bit_mime && message.HasEightBitBytes();
    if (NeedsSize()) parameters.size = DataSink::SizeAfter(message.text());
    return RunTransaction(envelope, parameters,
                          [&](platform::ByteSink& sink) { sink.Write(message.text()); });
}

TransactionResult SmtpClient::RunTransaction(const Envelope& envelope, MailParameters parameters,
                                             const std::function<void(platform::ByteSink&)>& write) {
    const std::optional<std::int64_t> size = parameters.size;
    if (extensions_.size_limit && *extensions_.size_limit > 0 && size && *size > *extensions_.size_limit)
        throw MessageTooLargeError(*size, *extensions_.size_limit);
    // SIZE goes only to a server that offers it; the count may be for progress alone.
    if (!extensions_.size_limit) parameters.size.reset();
    TransactionResult result;
    // Notifications asked of a server without DSN would be refused as unknown parameters.
    const DsnOptions& dsn = options_.dsn;
    const bool with_dsn = dsn.Requested() && extensions_.dsn;
    result.dsn_not_offered = dsn.Requested() && !extensions_.dsn;
    if (with_dsn) {
        parameters.dsn_return = dsn.ret;
        parameters.dsn_envid = dsn.envid;
    }
    // Every command is built, and so every envelope address checked, before
    // the first is written: a line break in one would start a command of its own.
    std::vector<SmtpCommand> commands;
    if (rset_due_) commands.push_back(SmtpCommand::Rset());
    commands.push_back(SmtpCommand::MailFrom(envelope.from, parameters));
    for (const std::string& recipient : envelope.recipients) {
        RcptParameters rcpt;
        if (with_dsn) {
            rcpt.notify = dsn.notify;
            // The rfc822 type takes ASCII only (RFC 3461 section 4.2).
            rcpt.original_recipient = !mime::HasNonAscii(recipient);
        }
        commands.push_back(SmtpCommand::RcptTo(recipient, rcpt));
    }
    commands.push_back(SmtpCommand::Data());
    // Until its "." is answered, a transaction may be left open on the server.
    rset_due_ = true;

    if (extensions_.pipelining) {
        // AUTH is never part of a group (RFC 4954 section 4), and its reply
        // must not be taken for that of a "." still held.
        if (!login_.username.empty() && !authenticated_) FinishHeldEnd();
        LogInWhenDue();
        SendEnvelope(commands, true, result);
    } else {
        // One by one, the login comes after RSET.
        std::size_t first = 0;
        if (commands.front().verb() == SmtpCommand::Rset().verb()) Send(commands[first++]);
        LogInWhenDue();
        SendEnvelope({commands.begin() + static_cast<std::ptrdiff_t>(first), commands.end()}, false, result);
    }
    // Nothing may have come since 354: a reply now would be taken for the
    // reply to "." (RFC 5321 section 4.1.1.4).
    ExpectNoInput(kReplyOutOfStep);
    result.size = WriteData(write, size);
    // Looks for early replies again while the data is still open, so a
    // failure here lets no QUIT go out as message text.
    ExpectNoInput(kReplyOutOfStep);
    const SmtpCommand end = SmtpCommand::EndOfData();
    Write(end);
    if (hold_end_ && extensions_.pipelining) {
        // Goes out with the next transaction's commands (RFC 2920 section 3.1).
        end_held_ = true;
        rset_due_ = false;
        return result;
    }
    // A "." that could not be written completely ended nothing: the server
    // still waits for the end of the data.
    connection_.FlushWriteBuffer();
    try {
        ReadReplyTo(end);
    } catch (const ReplyError&) {
        rset_due_ = false;
        throw;
    } catch (const Error& e) {
        throw OutcomeUnknownError(e);
    }
    rset_due_ = false;
    result.end_reply = last_reply();
    return result;
}

void SmtpClient::SendEnvelope(const std::vector<SmtpCommand>& commands, bool grouped,
                              TransactionResult& result) {
    if (grouped) {
        ExpectNoInput(kReplyOutOfStep);
        for (const SmtpCommand& command : commands) Write(command);
        // With a held ".", the write may fail after it went out: its reply
        // is looked for all the same.
        std::exception_ptr flush_failure;
        try {
            connection_.FlushWriteBuffer();
        } catch (const Error&) {
            if (!end_held_) throw;
            flush_failure = std::current_exception();
        }
        if (end_held_) {
            const std::exception_ptr lost = ReadHeldEnd();
            if (flush_failure) std::rethrow_exception(flush_failure);
            // No reply where one was due: a late one would be taken for the
            // next command's, so nothing more is read here.
            if (lost) std::rethrow_exception(lost);
            // A 421 to it ends the session: nothing more comes.
            if (held_outcome_->reply && held_outcome_->reply->NumericCode() == kServiceClosing)
                std::rethrow_exception(held_outcome_->failure);
        }
    }
    // The replies come in the order of the commands (RFC 2920 section 3.1).
    // A 421 ends the group: nothing more comes. In a group every reply is
    // read, so the state after it is known.
    std::exception_ptr refusal;  // of MAIL or DATA, the first
    std::vector<ReplyError> recipient_refusals;
    bool connection_lost = false;
    for (const SmtpCommand& command : commands) {
        const bool recipient = command.verb() == verbs::kRcpt;
        if (!grouped && command.opens_data() && !ShouldSendData(result)) break;
        try {
            if (grouped)
                ReadReplyTo(command);
            else
                Send(command);
            if (recipient) result.accepted.push_back(command.mailbox());
        } catch (const ReplyError& e) {
            if (e.code() == kServiceClosing) throw;
            if (recipient) {
                result.refused.push_back({command.mailbox(), e.reply()});
                recipient_refusals.push_back(e);
                continue;
            }
            if (!grouped) throw;  // MAIL or DATA refused: nothing more goes
            if (!refusal) refusal = std::current_exception();
        } catch (const Error&) {
            // The connection failing after a refusal: the refusal says more.
            if (!refusal && recipient_refusals.empty()) throw;
            connection_lost = true;
            break;
        }
    }
    if (grouped) {
        // One reply more than the group asked for would be read as the
        // answer to what comes next.
        try {
            ExpectNoInput(kTooManyReplies);
        } catch (const ReplyError&) {
            throw;
        } catch (const net::ProtocolError&) {
            throw;
        } catch (const Error&) {
            // The connection failing after a refusal: the refusal says more.
            if (!refusal && recipient_refusals.empty()) throw;
        }
    }
    // A refused MAIL comes first: the refusals of RCPT and DATA follow from it.
    if (refusal && Classify(refusal).stage == FailureStage::kMailFrom) AbandonData(refusal);
    if (!ShouldSendData(result) || (connection_lost && !recipient_refusals.empty()))
        AbandonData(RecipientsRefused(recipient_refusals, result.refused));
    if (refusal) AbandonData(refusal);
}

bool SmtpClient::ShouldSendData(const TransactionResult& result) const {
    // With none named the server's reply to DATA says what it thinks.
    return result.refused.empty() || (options_.rcpt_allowfails && !result.accepted.empty());
}

std::exception_ptr SmtpClient::RecipientsRefused(const std::vector<ReplyError>& refusals,
                                                 const std::vector<RecipientRefusal>& refused) {
    // The reply that decides is a permanent one when there is one: trying
    // again cannot mend it.
    const auto permanent = std::find_if(refusals.begin(), refusals.end(),
                                        [](const ReplyError& e) { return e.reply().IsPermanentNegative(); });
    const ReplyError& decisive = permanent != refusals.end() ? *permanent : refusals.front();
    std::vector<std::string> parts;
    for (const ReplyError& refusal : refusals) {
        std::vector<std::string> own = refusal.Parts();
        while (!own.empty() && own.back().empty()) own.pop_back();
        parts.insert(parts.end(), own.begin(), own.end());
    }
    const ReplyError decisive_error(decisive.reply(), decisive.command(), decisive.enhanced_status(),
                                    std::move(parts));
    return std::make_exception_ptr(RecipientsRefusedError(decisive_error, refused));
}

std::exception_ptr SmtpClient::ReadHeldEnd() {
    end_held_ = false;
    const SmtpCommand end = SmtpCommand::EndOfData();
    EndOfDataOutcome outcome;
    std::exception_ptr lost;
    try {
        ReadReplyTo(end);
        outcome.reply = last_reply();
    } catch (const ReplyError& e) {
        outcome.reply = e.reply();
        outcome.failure = std::current_exception();
    } catch (const Error& e) {
        outcome.failure = std::make_exception_ptr(OutcomeUnknownError(e));
        lost = std::current_exception();
    }
    held_outcome_ = std::move(outcome);
    return lost;
}

void SmtpClient::FinishHeldEnd() {
    if (!end_held_) return;
    try {
        connection_.FlushWriteBuffer();
    } catch (const Error&) {
        // The "." is the last thing written: it did not go out whole, so
        // the server still waits for the end of the data.
        end_held_ = false;
        held_outcome_ = EndOfDataOutcome{std::nullopt, std::current_exception()};
        return;
    }
    ReadHeldEnd();
}

void SmtpClient::AbandonData(const std::exception_ptr& refusal) {
    // The server took DATA all the same: only closing the connection ends
    // the data without a delivery (RFC 5321 section 4.1.1.4).
    if (data_open_) {
        try {
            Close();
        } catch (...) {
        }
    }
    std::rethrow_exception(refusal);
}

std::int64_t SmtpClient::WriteData(const std::function<void(platform::ByteSink&)>& write,
                                   std::optional<std::int64_t> size) {
    ConnectionSink connection(connection_);
    DataSink data(connection, std::max<std::size_t>(connection_.options().send_buffer_size, 1));
    // Progress counts what the size counts: the bytes after the line ends are
    // made CR LF, without the dots of the dot rule.
    std::int64_t told = -1;
    const auto report = [&] {
        if (!observer_.on_progress || data.MessageBytes() == told) return;
        told = data.MessageBytes();
        // Counted whenever progress is watched.
        observer_.on_progress(told, size.value_or(0));
    };
    CountingSink::CountEvent progress;
    if (observer_.on_progress) progress = [&report](std::int64_t) { report(); };
    CountingSink counted(data, progress);
    write(counted);
    data.Finish();
    report();
    return data.MessageBytes();
}

void SmtpClient::ExpandMailingList(const std::string& name) { Send(SmtpCommand::Expn(name)); }

std::string SmtpClient::VerifyMailbox(const std::string& name) {
    Send(SmtpCommand::Vrfy(name));
    const std::vector<std::string>& lines = last_reply().Text();
    return lines.empty() ? std::string() : lines[0];
}

void SmtpClient::Close() {
    // A "." still held would go out with the QUIT, its reply unread.
    if (connection_.IsConnected()) FinishHeldEnd();
    end_held_ = false;
    std::exception_ptr quit_failure;
    try {
        // With the data open, closing without its end is what abandons the
        // transaction: nothing is delivered (RFC 5321 section 4.1.1.4).
        if (connection_.IsConnected() && !data_open_) {
            Write(SmtpCommand::Quit());
        }
    } catch (...) {
        quit_failure = std::current_exception();
    }
    authenticated_ = false;
    data_open_ = false;
    try {
        connection_.Close();
    } catch (...) {
        // The first failure is the one to report.
        if (quit_failure) std::rethrow_exception(quit_failure);
        throw;
    }
    if (quit_failure) std::rethrow_exception(quit_failure);
}

}  // namespace smtpclt::smtp
