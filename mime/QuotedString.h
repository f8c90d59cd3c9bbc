#pragma once
#include <string>
#include <string_view>

namespace smtpclt::mime {

// text as one quoted-string: in double quotes, with a backslash before each
// double quote and backslash (a quoted-pair, RFC 5322 section 3.2.4; the
// same form in an SMTP path, RFC 5321 section 4.1.2). The caller makes sure
// text holds no line break.
std::string QuotedString(std::string_view text);

}  // namespace smtpclt::mime
