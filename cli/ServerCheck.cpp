/*
 * Checks a server without sending mail. Run opens an app::Session as a send would, passing the
 * caller's trace and login callbacks through its observer. It then hands each item of the
 * greeting, socket, TLS state and offered extensions to on_line as one "Name: value" line. The
 * login runs only after those lines, so they are reported even when it is refused. Errors from
 * opening or logging in are kept in the result, and the session is closed afterwards in every
 * case.
 */
#include "cli/ServerCheck.h"

#include <optional>
#include <vector>

#include "app/Session.h"
#include "platform/TextUtils.h"

namespace smtpclt::cli {

using smtp::SmtpClient;

namespace {

const char* YesNo(bool offered) { return offered ? "yes" : "no"; }

// An absent limit reads "not offered", a limit of 0 or less "no limit", and 10240000 stays
// "10240000".
std::string SizeText(const std::optional<std::int64_t>& limit) {
    if (!limit) return "not offered";
    return *limit > 0 ? std::to_string(*limit) : "no limit";
}

}  // namespace

app::SendResult ServerCheck::Run(const app::SendRequest& fields) {
    smtp::SessionObserver observer;
    observer.on_trace = on_trace;
    observer.on_login = on_login;
    const auto report = [this](const std::string& name, const std::string& value) {
        // A server's (or a certificate's) text must not move the terminal's cursor.
        if (on_line) on_line(name + ": " + platform::PrintableText(value));
    };

    // The session as a send sets it up.
    app::Session session(fields, observer);
    app::SendResult result;
    try {
        SmtpClient& client = session.Open();
        const smtp::ServerExtensions& offered = client.extensions();
        // After STARTTLS the server need not offer it again.
        const bool starttls = fields.security == smtp::Security::kStartTls || offered.starttls;

        for (const std::string& line : client.greeting()) report("Greeting", line);
        const auto* tls = client.transport();
        // Address and Port are left out when the transport has no socket.
        if (tls && tls->socket()) {
            report("Address", tls->socket()->remote_ip);
            report("Port", std::to_string(tls->socket()->remote_port));
        }
        if (tls && tls->tls_active()) {
            report("TLS", tls->Protocol() + " " + tls->Cipher());
            report("Certificate subject", tls->PeerSubject());
            report("Certificate issuer", tls->PeerIssuer());
            report("Certificate expires", tls->PeerNotAfter());
            report("Public key pin", tls->PeerPublicKeyPin());
        } else {
            report("TLS", "none");
        }
        report("STARTTLS", YesNo(starttls));
        // The offered schemes are joined with single blanks, so PLAIN and LOGIN give "PLAIN
        // LOGIN".
        std::string schemes;
        for (const std::string& scheme : offered.auth_schemes)
            schemes += (schemes.empty() ? "" : " ") + scheme;
        report("AUTH", schemes.empty() ? "none" : schemes);
        report("SIZE", SizeText(offered.size_limit));
        report("8BITMIME", YesNo(offered.eight_bit_mime));
        report("SMTPUTF8", YesNo(offered.smtp_utf8));
        report("PIPELINING", YesNo(offered.pipelining));
        report("CHUNKING", YesNo(offered.chunking));

        client.LogIn();
        // The login ran with the mechanism Choose gives for these offers.
        const std::optional<smtp::AuthMechanism> used =
            client.authenticated() ? session.login().Choose(offered.auth_schemes) : std::nullopt;
        // A client that is not authenticated, as when there is no login to run, reports "none".
        report("Login", used ? smtp::AuthMechanismName(*used) + " as " + fields.username : "none");
        result.sent = true;
    } catch (const Error& e) {
        // The caught exception itself is kept, so the caller can rethrow it as it was.
        result.failure = std::current_exception();
        result.remedy = session.RemedyFor(e);
    }
    // The outcome is decided; a failing QUIT changes nothing of it.
    result.close_failure = session.Close();
    return result;
}

}  // namespace smtpclt::cli
