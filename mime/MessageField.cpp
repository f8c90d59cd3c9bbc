/*
 * Checks the header fields a user adds before they go into a message, and splits a pasted header
 * block into one unfolded field per entry. SplitHeaderBlock yields "Name: value" strings that
 * ParseMessageField then takes one at a time. ParseMessageField checks the name with IsFieldName
 * and checks Message-ID, In-Reply-To and References values with the msg-id rules of MessageId.
 * OccursOnce lets a caller find names that must not repeat. Every rejection raises
 * MessageFieldError, with the field named in its text.
 */
#include "mime/MessageField.h"

#include <array>

#include "mime/HeaderNames.h"
#include "mime/MessageId.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// RFC 5322 section 3.6.4: one or more msg-ids, separated by blanks here.
void CheckIdList(const std::string& name, const std::string& value) {
    std::size_t pos = 0;
    while (pos < value.size()) {
        while (pos < value.size() && IsBlank(value[pos])) ++pos;
        std::size_t end = pos;
        while (end < value.size() && !IsBlank(value[end])) ++end;
        // A run of non-blank characters is one msg-id, so "<a@b> <c@d>" is checked as two ids; end
        // equals pos only after trailing blanks, which are passed over.
        if (end > pos && !IsMessageId(value.substr(pos, end - pos)))
            throw MessageFieldError("header field " + name + ": " +
                                    MessageIdError(value.substr(pos, end - pos)).Message());
        pos = end;
    }
}

}  // namespace

bool IsFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name)
        if (c <= ' ' || c >= 127 || c == ':') return false;
    return true;
}

bool OccursOnce(const std::string& name) {
    static const std::array<const char*, 10> kOnce = {
        header_names::kDate,      header_names::kFrom,      header_names::kSender,  header_names::kReplyTo,
        header_names::kTo,        header_names::kCc,        header_names::kSubject, header_names::kMessageId,
        header_names::kInReplyTo, header_names::kReferences};
    for (const char* once : kOnce)
        if (SameText(name, once)) return true;
    return false;
}

MessageField ParseMessageField(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw MessageFieldError("header field '" + platform::PrintableText(text) +
                                "' has no ':' after its name");
    // The field keeps the trimmed value, but the checks below also scan the untrimmed text after
    // the colon, so a CR, LF or control character at either end is still caught.
    MessageField field{text.substr(0, colon), platform::Trim(text.substr(colon + 1))};
    const std::string& name = field.name;
    if (name.empty())
        throw MessageFieldError("header field '" + platform::PrintableText(text) + "' has no name");
    if (!IsFieldName(name))
        throw MessageFieldError("header field name '" + platform::PrintableText(name) +
                                "' must be printable ASCII without blanks");
    const std::string raw_value = text.substr(colon + 1);
    if (raw_value.find_first_of("\r\n") != std::string::npos)
        throw MessageFieldError("header field " + name + ": CR or LF in its value");
    for (char c : raw_value)
        if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 127)
            throw MessageFieldError("header field " + name + ": a control character in its value");
    // This test runs on the trimmed value, so "X-Tag:   " is refused as having no value.
    if (field.value.empty()) throw MessageFieldError("header field " + name + " has no value");
    // The program writes these from its own settings: Bcc only in the
    // envelope, the MIME fields from the body and the attachments.
    if (SameText(name, header_names::kBcc))
        throw MessageFieldError("header field Bcc is never written; give blind copies with -b");
    // The prefix test ignores letter case, so "content-id" is refused as well.
    if (SameText(name, header_names::kMimeVersion) ||
        (name.size() >= 8 && SameText(name.substr(0, 8), "Content-")))
        throw MessageFieldError("header field " + name + " is written from the body and the attachments");
    if (SameText(name, header_names::kMessageId)) {
        if (!IsMessageId(field.value))
            throw MessageFieldError("header field " + name + ": " + MessageIdError(field.value).Message());
    } else if (SameText(name, header_names::kInReplyTo) || SameText(name, header_names::kReferences)) {
        CheckIdList(name, field.value);
    } else if (SameText(name, header_names::kDate)) {
        // Only printable ASCII is required of a Date value; its date syntax is not parsed here.
        for (char c : field.value)
            if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) >= 127)
                throw MessageFieldError("header field Date must be ASCII text");
    }
    return field;
}

std::vector<std::string> SplitHeaderBlock(const std::string& block) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string::npos) end = block.size();
        std::string line = block.substr(start, end - start);
        // Both LF and CR LF line ends are accepted; a lone CR inside a line stays in it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        if (platform::Trim(line).empty()) continue;
        // A line starting with a blank or tab continues the previous field, and its leading blank
        // stays, so "Subject: a" then " b" gives "Subject: a b".
        if (IsBlank(line.front())) {
            if (fields.empty()) throw MessageFieldError("header block starts with a continuation line");
            fields.back() += line;  // unfolding takes out the line break only
        } else {
            fields.push_back(line);
        }
    }
    return fields;
}

}  // namespace smtpclt::mime
