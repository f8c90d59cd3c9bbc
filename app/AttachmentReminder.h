#pragma once
#include <string_view>

namespace smtpclt::app {

// Whether a message speaks of an attachment it does not have, so the window
// can ask before sending: the subject or the body (UTF-8) names one
// ("attached", "attachment", "enclosed", ...) in English, German, French,
// Spanish, Italian, Dutch, Portuguese or Japanese. Quoted lines of a reply
// (starting with ">") do not count. Latin words match whole and in any case;
// Japanese ones anywhere.
bool SpeaksOfAttachment(std::string_view subject, std::string_view body);

}  // namespace smtpclt::app
