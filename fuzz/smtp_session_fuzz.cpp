// The SMTP session against random server bytes: smtp::SmtpClient over an
// in-memory transport opens, logs in, sends a message (twice on one
// connection), verifies a mailbox and quits, whatever the server answers.
// What the client writes stays well formed: CR LF lines only, commands it
// knows, and message data whose only "." line is its end; a send counts as
// delivered only when a 2xx was read after its "." was written.
//
// Input: a settings byte (login mechanism, message, second transaction),
// then the server's bytes; each "\0\0" ends a piece the transport hands
// over in one receive.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/FuzzSupport.h"
#include "common/ScriptTransport.h"
#include "mime/Charset.h"
#include "mime/Message.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "smtp/SmtpClient.h"
#include "smtp/SmtpLogin.h"

namespace {

using smtpclt::fuzz::FuzzInput;
using smtpclt::fuzz::ScriptTransport;
using smtpclt::mime::Message;
using smtpclt::mime::ParseAddressList;
using smtpclt::smtp::AuthMechanism;
using smtpclt::smtp::SmtpClient;

const char* const kCommands[] = {
    "EHLO ", "HELO ", "RSET", "MAIL FROM:", "RCPT TO:", "DATA", "QUIT", "AUTH ", "VRFY "};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A line of a login dialogue: base64 (LOGIN) or empty (XOAUTH2's answer to its error).
bool IsLoginLine(std::string_view line) {
    for (char c : line)
        if (smtpclt::fuzz::Base64Value(c) < 0 && c != '=') return false;
    return true;
}

void FillMessage(Message& message, std::uint8_t variant) {
    message.charset = (variant & 1) != 0 ? smtpclt::mime::Charset::Utf8() : smtpclt::mime::Charset::Latin1();
    message.from.SetText("Alice <alice@example.com>");
    message.recipients = ParseAddressList((variant & 2) != 0 ? "bob@example.com, b\xC3\xBCrger@example.org"
                                                             : "bob@example.com, carol@example.net");
    message.bcc_list = ParseAddressList("audit@example.com");
    message.subject = "Quarterly report";
    message.content_type = "text/plain";
    // Lines that the dot rule must keep inside the data.
    message.body.push_back((variant & 4) != 0 ? "Gr\xC3\xBC\xC3\x9F"
                                                "e\r\n.\r\n..\r\nQUIT"
                                              : "Hello.\n.\nbye\r.");
}

// The client's bytes: CR LF lines, each a known command, a login line, or
// message data after DATA up to its single "." line.
void CheckWritten(const std::string& written) {
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\n') FUZZ_CHECK(i > 0 && written[i - 1] == '\r');
        if (written[i] == '\r') FUZZ_CHECK(i + 1 == written.size() || written[i + 1] == '\n');
    }
    bool data = false;
    bool data_started = false;
    std::size_t start = 0;
    while (start < written.size()) {
        const std::size_t end = written.find("\r\n", start);
        if (end == std::string::npos) break;  // a line the close cut short
        const std::string_view line = std::string_view(written).substr(start, end - start);
        start = end + 2;
        if (data) {
            // DATA refused in a group: the QUIT follows straight away.
            if (!data_started && line == "QUIT") {
                data = false;
                continue;
            }
            data_started = true;
            if (line == ".") data = false;
            continue;
        }
        bool known = IsLoginLine(line);
        for (const char* command : kCommands) known = known || StartsWith(line, command);
        FUZZ_CHECK(known);
        if (line == "DATA") {
            data = true;
            data_started = false;
        }
    }
}

// A send that returns counts as delivered: the end of its data went out,
// and then a 2xx came that was received after it (RFC 5321 section
// 4.1.1.4), not one that arrived early with another reply.
void CheckDelivered(SmtpClient& smtp, const ScriptTransport& transport) {
    constexpr std::string_view kEndOfData = "\r\n.\r\n";
    const std::size_t end = transport.written.rfind(kEndOfData);
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(transport.written_at_last_receive >= end + kEndOfData.size());
    FUZZ_CHECK(smtp.last_reply().IsPositiveCompletion());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t settings = in.Byte();
    auto owned = std::make_unique<ScriptTransport>();
    ScriptTransport& transport = *owned;
    while (!in.Empty()) transport.AddInput(in.Text());

    const smtpclt::platform::FixedClock clock{smtpclt::platform::DateTime{} + std::chrono::hours(24 * 20000)};
    Message message;
    message.clock = &clock;
    FillMessage(message, settings >> 4);

    smtpclt::smtp::SmtpOptions options;
    options.connection.host = "server.test";
    options.helo_name = "client.test";
    options.use_ehlo = (settings & 0x80) == 0;
    SmtpClient smtp(options, {}, [&owned] { return std::move(owned); });
    constexpr AuthMechanism kMechanisms[] = {AuthMechanism::kAuto, AuthMechanism::kPlain,
                                             AuthMechanism::kLogin, AuthMechanism::kXOAuth2};
    if ((settings & 4) != 0)
        smtp.SetLogin(smtpclt::smtp::SmtpLogin{"alice", "s3cret", (settings & 3) == 3 ? "token" : "",
                                               kMechanisms[settings & 3]});
    try {
        smtp.Open();
        smtp.SendMail(message);
        CheckDelivered(smtp, transport);
        if ((settings & 8) != 0) {
            smtp.SendMail(message);
            CheckDelivered(smtp, transport);
        }
        smtp.VerifyMailbox("postmaster");
    } catch (const smtpclt::Error&) {
        // Refusals, garbled replies and the server's close end the session.
    }
    try {
        if (smtp.IsConnected()) smtp.Close();
    } catch (const smtpclt::Error&) {
    }
    CheckWritten(transport.written);
    return 0;
}
