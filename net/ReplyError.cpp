/*
 * Builds ReplyErrors either from a parsed reply or from a code and a text, taking the error's
 * message parts from the reply's lines. Every constructor ends in the one that takes explicit
 * parts, and the others compute those parts with PartsOf.
 */
#include "net/ReplyError.h"

#include <utility>

namespace smtpclt::net {

namespace {

Reply ReplyOf(std::int32_t code, const std::string& text) {
    Reply reply;
    reply.SetNumericCode(code);
    std::vector<std::string> lines = Error::SplitParts(text);
    // A text that ends in a line break has no line after it.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    // An empty text gives a reply with no lines at all, instead of whatever the split returns.
    reply.SetText(text.empty() ? std::vector<std::string>{} : lines);
    return reply;
}

}  // namespace

ReplyError::ReplyError(Reply reply, std::string command, std::string enhanced)
    : ReplyError(reply, std::move(command), std::move(enhanced), PartsOf(reply)) {}

ReplyError::ReplyError(Reply reply, std::string command, std::string enhanced, std::vector<std::string> parts)
    : Error(std::move(parts)),
      reply_(std::move(reply)),
      command_(std::move(command)),
      enhanced_(std::move(enhanced)) {}

ReplyError::ReplyError(std::int32_t code, const std::string& text, std::string command, std::string enhanced)
    : ReplyError(ReplyOf(code, text), std::move(command), std::move(enhanced)) {}

std::vector<std::string> ReplyError::PartsOf(const Reply& reply) {
    std::vector<std::string> parts;
    for (const std::string& line : reply.Text()) {
        std::vector<std::string> pieces = Error::SplitParts(line);
        // The pieces of all lines are appended in line order into one flat list.
        parts.insert(parts.end(), pieces.begin(), pieces.end());
    }
    return parts;
}

}  // namespace smtpclt::net
