#pragma once
#include <string>
#include <vector>

#include "smtp/ServerExtensions.h"
#include "smtp/SmtpClient.h"

namespace smtpclt::cli {

// True for "localhost" and for an address literal on the loopback network
// (127.0.0.0/8, ::1, ::ffff:127.x.y.z); a name is never looked up.
bool IsLoopbackHost(const std::string& host);

// Watches a session's dialogue for a login that goes in clear text to a host
// off this machine, where anyone on the way can read the password.
class ClearTextLogin {
public:
    ClearTextLogin(const std::string& host, smtp::Security security);

    // One line of the dialogue as the session traces it ("< 250-STARTTLS",
    // "> AUTH PLAIN ****"). Returns the warning at the first AUTH of a
    // clear-text session to such a host, naming --tls starttls when the
    // server offered it; else an empty text.
    std::string Observe(const std::string& trace_line);

private:
    std::string host_;
    bool applies_;
    std::vector<std::string> hello_lines_;  // of the reply to the last EHLO
    bool reading_hello_ = false;
    bool starttls_offered_ = false;
    bool warned_ = false;
};

}  // namespace smtpclt::cli
