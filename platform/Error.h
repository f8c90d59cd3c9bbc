#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace smtpclt {

// Root of every error the system raises: the send action catches this one
// type and shows Message().
//
// A message may have several parts (the lines of a server's reply, a socket
// error's number and its text). They are kept as they are, each without a
// line break, and what() joins them with "; " on one line, as the command
// line shows it; the window joins them its own way (app::WindowText).
class Error : public std::runtime_error {
public:
    // Every CR LF, CR or LF in message starts a new part.
    explicit Error(const std::string& message) : Error(SplitParts(message)) {}
    explicit Error(std::vector<std::string> parts);
    std::string Message() const { return what(); }
    const std::vector<std::string>& Parts() const { return parts_; }

    // The pieces of text between its line breaks (CR LF, CR or LF); an empty
    // piece stays, so "a\r\n\r\nb" gives "a", "", "b" and "a\r\n" gives "a", "".
    static std::vector<std::string> SplitParts(const std::string& text);
    // The parts joined by "; " without the separators left at the end (an
    // empty last part adds none).
    static std::string JoinParts(const std::vector<std::string>& parts);

private:
    std::vector<std::string> parts_;
};

}  // namespace smtpclt

namespace smtpclt::platform {

// A text that is not a whole number (port box and the like).
class ConversionError : public Error {
public:
    using Error::Error;
};

}  // namespace smtpclt::platform
