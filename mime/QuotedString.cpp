/*
 * Wraps text in double quotes, with a backslash put before each double quote or backslash; every
 * other byte is copied unchanged.
 */
#include "mime/QuotedString.h"

namespace smtpclt::mime {

std::string QuotedString(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace smtpclt::mime
