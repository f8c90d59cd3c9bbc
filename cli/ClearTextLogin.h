#pragma once
#include <string>

#include "smtp/SmtpClient.h"

namespace smtpclt::cli {

// True for "localhost" and for an address literal on the loopback network
// (127.0.0.0/8, ::1, ::ffff:127.x.y.z); a name is never looked up.
bool IsLoopbackHost(const std::string& host);

// Warns of a login that goes in clear text to a host off this machine,
// where anyone on the way can read the password.
class ClearTextLogin {
public:
    explicit ClearTextLogin(const std::string& host);

    // A login begins, as the session tells it. Returns the warning at the
    // first login without TLS to such a host, naming --tls starttls when the
    // server offered it; else an empty text.
    std::string Observe(const smtp::LoginStart& login);

private:
    std::string host_;
    bool applies_;
    bool warned_ = false;
};

}  // namespace smtpclt::cli
