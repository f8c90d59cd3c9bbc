#include "app/Session.h"

#include <utility>

#include "platform/IntConvert.h"

namespace smtpclt::app {

Session::Session(const SendRequest& fields, smtp::SessionObserver observer, net::Transport* transport)
    : port_(fields.port),
      login_{fields.username, fields.password, fields.oauth_token, fields.auth},
      client_(std::make_unique<smtp::SmtpClient>(SessionOptions(fields), std::move(observer))) {
    if (transport) client_->UseTransport(transport);
}

Session::~Session() { Close(); }

smtp::SmtpClient& Session::Open() {
    client_->options().port = platform::StrToInt(port_);
    client_->SetLogin(login_);
    client_->Open();
    return *client_;
}

std::exception_ptr Session::Close() noexcept {
    try {
        if (client_->IsConnected()) client_->Close();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace smtpclt::app
