#pragma once
#include <functional>
#include <string>

#include "app/Sender.h"
#include "smtp/Failure.h"
#include "smtp/SmtpClient.h"

namespace smtpclt::cli {

// smtpclt-send --check: connects, takes up TLS and logs in as a send with the
// same fields would, reports what the server offers and QUITs; no mail
// transaction is begun. The report is one "Name: value" line per item:
//
//   Greeting: mail.example.com ESMTP ready     (each line of the 220 reply)
//   Address: 192.0.2.1                         (as the socket layer prints it)
//   Port: 587
//   TLS: TLSv1.3 TLS_AES_256_GCM_SHA384        ("TLS: none" in clear text)
//   Certificate subject: CN=mail.example.com   (only with TLS)
//   Certificate issuer: CN=Example CA
//   Certificate expires: 2027-03-01 12:00:00 UTC
//   Public key pin: sha256//AbC...=            (for --pin)
//   STARTTLS: yes                              (offered in clear text)
//   AUTH: PLAIN LOGIN                          ("AUTH: none")
//   SIZE: 10240000                             ("no limit", "not offered")
//   8BITMIME: yes
//   SMTPUTF8: no
//   PIPELINING: yes
//   CHUNKING: no
//   Login: PLAIN as alice                      ("Login: none")
//
// Every line but the last is given once the session is open; the Login line
// only after a login that succeeded (or when there is none to run), so a
// refused login leaves the report without it.
class ServerCheck {
public:
    // The SMTP dialogue, line by line (the login lines hidden).
    smtp::TraceEvent on_trace;
    // Right before the login's first command.
    std::function<void(const smtp::LoginStart&)> on_login;
    // Each line of the report, without a line end.
    std::function<void(const std::string& line)> on_line;

    // As a send's: sent when all succeeded, else the failure of the connect,
    // TLS, hello or login and its hint; no status text.
    app::SendResult Run(const app::SendRequest& fields);
};

}  // namespace smtpclt::cli
