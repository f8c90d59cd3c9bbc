#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/Reply.h"
#include "platform/Error.h"

namespace smtpclt::net {

// A reply whose code the caller does not accept. It keeps the reply (code
// and lines) and what it answered: the command's verb (empty when the
// connection does not know it; the session names the greeting) and the
// enhanced status code of RFC 3463 ("5.2.2") when the reply has one. The
// message is the reply's lines, each a part of its own (see Error), with
// whatever the session adds to them.
class ReplyError : public Error {
public:
    explicit ReplyError(Reply reply, std::string command = "", std::string enhanced = "");
    ReplyError(Reply reply, std::string command, std::string enhanced, std::vector<std::string> parts);
    // A reply of one code and a text, its lines split at the line breaks.
    ReplyError(std::int32_t code, const std::string& text, std::string command = "",
               std::string enhanced = "");

    const Reply& reply() const { return reply_; }
    std::int32_t code() const { return reply_.NumericCode(); }
    const std::string& command() const { return command_; }
    const std::string& enhanced_status() const { return enhanced_; }

    // The parts of a reply's lines: a line break inside a line (a lone CR)
    // starts a part too.
    static std::vector<std::string> PartsOf(const Reply& reply);

private:
    Reply reply_;
    std::string command_;
    std::string enhanced_;
};

}  // namespace smtpclt::net
