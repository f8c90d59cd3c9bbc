#include "cli/ServerCheck.h"

#include <optional>
#include <vector>

#include "platform/TextUtils.h"

namespace smtpclt::cli {

using smtp::SmtpClient;
using smtp::SmtpLogin;

namespace {

// The EHLO keyword that offers STARTTLS (RFC 3207 section 4).
const char* const kStartTlsKeyword = "STARTTLS";

const char* YesNo(bool offered) { return offered ? "yes" : "no"; }

// STARTTLS in the lines after the first of an EHLO reply.
bool OffersStartTls(const std::vector<std::string>& lines) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string rest = platform::Trim(lines[i]);
        if (platform::SameText(platform::TakeUntil(rest, " "), kStartTlsKeyword)) return true;
    }
    return false;
}

std::string SizeText(const std::optional<std::int64_t>& limit) {
    if (!limit) return "not offered";
    return *limit > 0 ? std::to_string(*limit) : "no limit";
}

}  // namespace

CheckResult ServerCheck::Run(const app::SendRequest& fields) {
    // The session as a send sets it up.
    const smtp::SmtpOptions options = app::SessionOptions(fields);

    smtp::SessionObserver observer;
    observer.on_trace = on_trace;
    observer.on_login = on_login;
    const auto report = [this](const std::string& name, const std::string& value) {
        // A server's (or a certificate's) text must not move the terminal's cursor.
        if (on_line) on_line(name + ": " + platform::PrintableText(value));
    };

    SmtpClient session(options, observer);
    const SmtpLogin login{fields.username, fields.password, fields.oauth_token, fields.auth};
    CheckResult result;
    try {
        session.SetLogin(login);
        session.Open();
        // Read before the login replaces the last reply: the hello's.
        const bool starttls =
            fields.security == smtp::Security::kStartTls || OffersStartTls(session.LastReply().Text());

        for (const std::string& line : session.Greeting()) report("Greeting", line);
        const auto* tls = session.transport();
        if (tls && tls->socket()) {
            report("Address", tls->socket()->remote_ip);
            report("Port", std::to_string(tls->socket()->remote_port));
        }
        if (tls && tls->tls_active()) {
            report("TLS", tls->Protocol() + " " + tls->Cipher());
            report("Certificate subject", tls->PeerSubject());
            report("Certificate issuer", tls->PeerIssuer());
            report("Certificate expires", tls->PeerNotAfter());
        } else {
            report("TLS", "none");
        }
        report("STARTTLS", YesNo(starttls));
        std::string schemes;
        for (const std::string& scheme : session.OfferedAuthSchemes())
            schemes += (schemes.empty() ? "" : " ") + scheme;
        report("AUTH", schemes.empty() ? "none" : schemes);
        const smtp::ServerExtensions& offered = session.Extensions();
        report("SIZE", SizeText(offered.size_limit));
        report("8BITMIME", YesNo(offered.eight_bit_mime));
        report("SMTPUTF8", YesNo(offered.smtp_utf8));
        report("PIPELINING", YesNo(offered.pipelining));
        report("CHUNKING", YesNo(offered.chunking));

        session.LogIn();
        // The login ran with the mechanism Choose gives for these offers.
        const std::optional<smtp::AuthMechanism> used =
            session.Authenticated() ? login.Choose(session.OfferedAuthSchemes()) : std::nullopt;
        report("Login", used ? smtp::AuthMechanismName(*used) + " as " + fields.username : "none");
    } catch (const Error& e) {
        result.failure = std::current_exception();
        result.remedy =
            smtp::RemedyFor(smtp::Classify(e), session.options().connection.port, fields.security);
    }
    try {
        if (session.IsConnected()) session.Close();
    } catch (...) {
        // The outcome is decided; a failing QUIT changes nothing of it.
    }
    return result;
}

}  // namespace smtpclt::cli
