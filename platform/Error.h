#pragma once
#include <stdexcept>
#include <string>

namespace smtpclt {

// Root of every error the system raises: the send action catches this one
// type and shows Message().
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

}  // namespace smtpclt

namespace smtpclt::platform {

// A text that is not a whole number (port box and the like).
class ConversionError : public Error {
public:
    using Error::Error;
};

}  // namespace smtpclt::platform
