/*
 * Holds one SmtpClient built from SessionOptions of the fields, plus the login taken from them.
 * Open hands that login to the client before connecting. Close, which the destructor also calls,
 * returns any failure instead of raising it.
 */
#include "app/Session.h"

#include <utility>

namespace smtpclt::app {

Session::Session(const SendRequest& fields, smtp::SessionObserver observer,
                 smtp::TransportFactory make_transport)
    : login_{fields.username, fields.password, fields.oauth_token, fields.auth},
      client_(std::make_unique<smtp::SmtpClient>(SessionOptions(fields), std::move(observer),
                                                 std::move(make_transport))) {}

Session::~Session() { Close(); }

smtp::SmtpClient& Session::Open() {
    client_->SetLogin(login_);
    client_->Open();
    return *client_;
}

smtp::Remedy Session::RemedyFor(const Error& failure) const {
    const smtp::SmtpOptions& options = client_->options();
    return smtp::RemedyFor(smtp::Classify(failure), options.connection.port, options.security);
}

std::exception_ptr Session::Close() noexcept {
    try {
        // Only a connected client gets QUIT and close; the destructor drops whatever failure this
        // returns.
        if (client_->IsConnected()) client_->Close();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace smtpclt::app
