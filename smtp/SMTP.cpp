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

TIdSMTP::TIdSMTP() : offeredAuthSchemes_(std::make_unique<TStringList>()) { Port = 25; }

TIdSMTP::~TIdSMTP() = default;

void TIdSMTP::SetAuthenticationType(TAuthenticationType value) {
    authenticationType_ = value;
    if (value == TAuthenticationType::atLogin) useEhlo_ = true;
}

void TIdSMTP::SetUseEhlo(bool value) {
    useEhlo_ = value;
    if (!value) authenticationType_ = TAuthenticationType::atNone;
}

void TIdSMTP::Assign(const TIdSMTP& source) {
    SetAuthenticationType(source.AuthenticationType());
    Host = source.Host;
    MailAgent = source.MailAgent;
    Password = source.Password;
    Port = source.Port;
    Username = source.Username;
    Security = source.Security;
    TLSOptions = source.TLSOptions;
}

void TIdSMTP::Trace(const std::string& line) const {
    if (OnTrace) OnTrace(line);
}

TIdReplyCode TIdSMTP::ReadReply(const TIdReplyCodes& accepted) {
    ReadReplyLines();
    if (OnTrace) {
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
    Trace(std::string("> ") + (hideCommand_ ? kHiddenLine : command));
    return TIdMessageClient::SendCommand(command, accepted);
}

TIdReplyCode TIdSMTP::SendSecret(const std::string& command, TIdReplyCode accepted) {
    hideCommand_ = true;
    try {
        TIdReplyCode code = SendCommand(command, {accepted});
        hideCommand_ = false;
        return code;
    } catch (...) {
        hideCommand_ = false;
        throw;
    }
}

void TIdSMTP::PrepareIOHandler() {
    if (IOHandler() && IOHandler()->HandlerConnected()) return;  // the open refuses it
    auto* tls = dynamic_cast<TIdIOHandlerTLS*>(IOHandler());
    if (!tls && Security == TIdSMTPSecurity::seNone) return;
    if (!IOHandler()) {
        auto handler = std::make_unique<TIdIOHandlerTLS>();
        handler->OnStatus = OnStatus;
        tls = handler.get();
        SetIOHandler(std::move(handler));
    }
    if (!tls) throw EIdTLSError(kNoTLSHandler);
    tls->TLSOptions = TLSOptions;
    tls->ImplicitTLS = Security == TIdSMTPSecurity::seImplicitTLS;
    // A silent server must not hold the handshake longer than any read.
    tls->HandshakeTimeout = ReadTimeout == 0 ? -2 : ReadTimeout;
}

void TIdSMTP::TraceTLS() const {
    if (!OnTrace) return;
    if (auto* tls = dynamic_cast<TIdIOHandlerTLS*>(IOHandler()))
        Trace(kTLSEstablished + tls->Protocol() + " " + tls->Cipher());
}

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
        throw EIdProtocolReplyError(e.ReplyCode, kStartTLSRefused + e.Message());
    }
    dynamic_cast<TIdIOHandlerTLS&>(*IOHandler()).StartTLS();
    // Anything that came with the 220 was sent in clear text: the server, or
    // anyone on the way, could have put replies there for later commands.
    ResetInput();
    TraceTLS();
}

void TIdSMTP::OpenConnection(int timeout) {
    PrepareIOHandler();
    TIdMessageClient::OpenConnection(timeout);
    try {
        if (Security == TIdSMTPSecurity::seImplicitTLS) TraceTLS();
        ReadReply({220});
        offeredAuthSchemes_->Clear();
        const std::string name = HeloName.empty() ? LocalHostName() : HeloName;
        if (Security == TIdSMTPSecurity::seStartTLS) StartTLS(name);
        if (useEhlo_ && SendCommand(kEhlo + name, -1) == 250) {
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
            if (!word.empty() && offeredAuthSchemes_->IndexOf(word) < 0) offeredAuthSchemes_->Add(word);
        }
    }
}

bool TIdSMTP::SupportsAuthScheme(TAuthenticationType type) const {
    return type == TAuthenticationType::atLogin && offeredAuthSchemes_->IndexOf("LOGIN") >= 0;
}

bool TIdSMTP::NeedsAuthentication() const {
    return authenticationType_ != TAuthenticationType::atNone && SupportsAuthScheme(authenticationType_) &&
           !authenticated_;
}

bool TIdSMTP::RunAuthentication() {
    bool ran = false;
    if (authenticationType_ == TAuthenticationType::atLogin) {
        SendLoginAuth();
        ran = true;
    }
    authenticated_ = true;
    return ran;
}

void TIdSMTP::SendLoginAuth() {
    SendCommand(kAuthLogin, 334);
    SendSecret(EncodeTextByClass<TIdEncoderMIME>(Username), 334);
    SendSecret(EncodeTextByClass<TIdEncoderMIME>(Password), 235);
}

void TIdSMTP::SendRecipients(const TIdEMailAddressList& list) {
    for (std::size_t i = 0; i < list.Count(); ++i)
        SendCommand(kRcptTo + EnvelopeAddress(list[i].Address) + ">", {250, 251});
}

void TIdSMTP::SendMail(TIdMessage& message) {
    // Every envelope address is checked before the first command: a line break
    // in one would start a command of its own.
    CheckEnvelopeAddress(message.From.Address);
    for (const TIdEMailAddressList* list : {&message.Recipients, &message.CCList, &message.BccList})
        for (std::size_t i = 0; i < list->Count(); ++i) CheckEnvelopeAddress((*list)[i].Address);

    SendCommand(kRset, -1);
    if (NeedsAuthentication()) RunAuthentication();
    SendCommand(kMailFrom + EnvelopeAddress(message.From.Address) + ">", 250);
    SendRecipients(message.Recipients);
    SendRecipients(message.CCList);
    SendRecipients(message.BccList);
    SendCommand(kData, 354);
    message.ExtraHeaders.SetHeaderValue(kXMailer, MailAgent);
    WriteMessage(message, false);
    SendCommand(kEndOfData, 250);
}

void TIdSMTP::ExpandMailingList(const std::string& name) { SendCommand(kExpn + name, {250, 251}); }

std::string TIdSMTP::VerifyMailbox(const std::string& name) {
    SendCommand(kVrfy + name, {250, 251});
    const TStringList& lines = LastReply().Text();
    return lines.Empty() ? std::string() : lines[0];
}

void TIdSMTP::CloseConnection() {
    std::exception_ptr quitFailure;
    try {
        if (IsConnected()) {
            Trace(std::string("> ") + kQuit);
            WriteLine(kQuit);
        }
    } catch (...) {
        quitFailure = std::current_exception();
    }
    try {
        TIdMessageClient::CloseConnection();
    } catch (...) {
        authenticated_ = false;
        if (quitFailure) std::rethrow_exception(quitFailure);
        throw;
    }
    authenticated_ = false;
    if (quitFailure) std::rethrow_exception(quitFailure);
}
