#pragma once
#include <exception>
#include <memory>
#include <string>

#include "app/Sender.h"
#include "smtp/Failure.h"
#include "smtp/SmtpClient.h"

namespace smtpclt::app {

// One SMTP session set up from the fields as every front end needs it: the
// options of SessionOptions, the port, the login, the connect and the
// hello; and a close that never raises. A send, a check of the server and a
// prepared message use it, and so would a batch of messages on one session.
class Session {
public:
    // make_transport: as Sender::make_transport (null: a socket of its own).
    Session(const SendRequest& fields, smtp::SessionObserver observer,
            smtp::TransportFactory make_transport = nullptr);
    // Closes, quietly.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets the login, connects and says hello; the
    // login itself runs with the first mail (or SmtpClient::LogIn). Raises
    // what fails; the session is then closed by Close or the destructor.
    smtp::SmtpClient& Open();
    // The client, open or not: its options tell the port the session used.
    smtp::SmtpClient& client() { return *client_; }
    // The login of the fields, as Open sets it.
    const smtp::SmtpLogin& login() const { return login_; }
    // The usual remedy for a failure of this session, from its port and security.
    smtp::Remedy RemedyFor(const Error& failure) const;

    // QUIT and the close, when connected. The outcome is decided by then, so
    // a failure is handed back (null: none) instead of raised.
    std::exception_ptr Close() noexcept;

private:
    smtp::SmtpLogin login_;
    std::unique_ptr<smtp::SmtpClient> client_;
};

}  // namespace smtpclt::app
