#include "mime/EmailAddress.h"

#include <algorithm>
#include <utility>

#include "mime/QuotedString.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::Trim;
using platform::TrimLeft;
using platform::UpperCase;

namespace {

// Characters allowed unquoted in a local part.
const std::string kAtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";
// Characters allowed unquoted in a display name.
const std::string kNameChars = kAtomChars + " ";

// Characters the address parser stops at, by state.
const std::string kCommentStops = "()\\";
const std::string kQuoteStops = "\"\\";
const std::string kAngleDomainStops = ".>(";
const std::string kBareDomainStops = ".( ";
const std::string kAddressStops = "\"(@>";
const std::string kInitialStops = "(\"< @\t";

// Characters the list splitter stops at outside quotes and comments.
const std::string kListStops = ":;(\", \t";

const char* const kOutsideAddress = "@ Outside address";
const char* const kInvalidCharacter = "Invalid character in address";

// What Trim removes: codes 0 to 32.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::size_t SkipTrimmed(const std::string& text, std::size_t pos) {
    while (pos < text.size() && IsTrimmed(text[pos])) ++pos;
    return pos;
}

// Trim without a copy, so trimming a growing text again costs only what was added.
void TrimInPlace(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && IsTrimmed(text[end - 1])) --end;
    text.resize(end);
    text.erase(0, SkipTrimmed(text, 0));
}

bool IsEmptyEntry(const EmailAddress& item) {
    std::string t = Trim(item.Text());
    return t.empty() || t == "<>";
}

}  // namespace

// ---------------------------------------------------------------------------
// EmailAddress

std::string EmailAddress::FormattedAddress() const {
    if (address.empty()) return name.empty() ? "" : "<>";
    std::size_t at = address.rfind('@');
    if (at == std::string::npos) return name.empty() ? "" : "<>";
    std::string local = address.substr(0, at);
    std::string domain = address.substr(at);

    std::size_t k = local.find_first_not_of(kAtomChars);
    if (k == std::string::npos || local[k] == '.') {
        return name.empty() ? local + domain : "<" + local + domain + ">";
    }
    return "<" + QuotedString(local) + domain + ">";
}

std::string EmailAddress::Text() const {
    if (name.empty() || name == UpperCase(address)) return FormattedAddress();
    if (name.find_first_not_of(kNameChars) == std::string::npos) return name + " " + FormattedAddress();
    return QuotedString(name) + " " + FormattedAddress();
}

void EmailAddress::SetText(const std::string& value) {
    address.clear();
    name.clear();
    const std::string r = Trim(value);
    // A line break or NUL could carry a second command or header line.
    if (platform::HasLineBreakOrNul(r)) {
        throw AddressError(kInvalidCharacter);
    }
    if (r.empty()) return;

    std::size_t p = r.find_first_of(kInitialStops);
    if (p == std::string::npos) {
        address = r;
        return;
    }

    int depth = 0;
    bool in_quote = false;
    bool in_address = false;
    bool angle_seen = false;  // stays set after the closing bracket
    bool after_at = false;
    // The text not yet taken is r from start; the text is walked, never copied
    // or searched again, so a long one costs no more than its length.
    std::size_t start = 0;

    while (p != std::string::npos) {
        const char c = r[p];
        const std::string head = r.substr(start, p - start);
        std::size_t next = p + 1;

        switch (c) {
            case ' ':
            case '\t':
                if (p > start) {
                    if (after_at) {
                        address += Trim(head);
                    } else {
                        name += head;
                        name += c;
                    }
                }
                break;

            case '(':
                ++depth;
                if (p > start && depth == 1) {
                    if (in_address) {
                        address += Trim(head);
                    } else {
                        name += head;
                    }
                }
                break;

            case ')':
                --depth;
                break;

            case '"':
                if (in_quote) {
                    if (angle_seen) {
                        address += Trim(head);
                    } else {
                        name += Trim(head);
                    }
                    in_quote = false;
                } else {
                    // Text standing right before the quote belongs to the same
                    // field as the quoted text.
                    if (angle_seen) {
                        address += head;
                    } else {
                        name += head;
                    }
                    in_quote = true;
                }
                break;

            case '<':
                name += head;
                TrimInPlace(name);
                angle_seen = true;
                in_address = true;
                break;

            case '>':
                in_address = false;
                after_at = false;
                address += Trim(head);
                break;

            case '@':
                after_at = true;
                if (!in_address) {
                    if (angle_seen) throw AddressError(kOutsideAddress);
                    in_address = true;
                }
                address += head;
                address += '@';
                break;

            case '.':
                if (angle_seen) {
                    address += Trim(head);
                    address += '.';
                    next = SkipTrimmed(r, next);
                } else {
                    address += head;
                    address += '.';
                }
                break;

            case '\\': {
                const std::string escaped = r.substr(next, 1);
                if (in_quote) {
                    if (in_address) {
                        address += head + escaped;
                    } else {
                        name += head + escaped;
                    }
                }
                next += escaped.size();
                break;
            }
        }
        start = next;

        const std::string* stops;
        if (depth > 0) {
            stops = &kCommentStops;
        } else if (in_quote) {
            stops = &kQuoteStops;
        } else if (after_at && angle_seen) {
            stops = &kAngleDomainStops;
        } else if (after_at) {
            stops = &kBareDomainStops;
        } else if (in_address) {
            stops = &kAddressStops;
        } else {
            stops = &kInitialStops;
        }
        p = r.find_first_of(*stops, start);
    }

    // A bare mailbox runs to the end of the text.
    if (in_address && !angle_seen) address += Trim(r.substr(start));
}

// ---------------------------------------------------------------------------
// Address lists

namespace {

EmailAddress ReadEntry(const std::string& text) {
    EmailAddress mailbox;
    mailbox.SetText(text);
    return mailbox;
}

}  // namespace

std::vector<EmailAddress> ParseAddressList(const std::string& text) {
    std::vector<EmailAddress> entries;
    if (Trim(text).empty()) return entries;

    std::size_t p = text.find_first_of(kListStops);
    if (p == std::string::npos) {
        // A single entry is kept whatever it holds.
        entries.push_back(ReadEntry(TrimLeft(text)));
        return entries;
    }

    std::size_t start = 0;  // the text not yet taken, walked as in SetText
    std::string s;
    std::size_t blanks = 0;  // s up to here is known to hold only blanks
    int depth = 0;
    bool in_quote = false;

    // Whether s holds only blanks; a run of empty entries is not scanned again at each stop.
    auto blank_entry = [&s, &blanks] {
        blanks = SkipTrimmed(s, blanks);
        return blanks == s.size();
    };
    auto clear_entry = [&s, &blanks] {
        s.clear();
        blanks = 0;
    };
    // Adds an entry; one that reads back empty or "<>" is dropped again.
    auto add_entry = [&entries](const std::string& entry) {
        EmailAddress mailbox = ReadEntry(entry);
        if (!IsEmptyEntry(mailbox)) entries.push_back(std::move(mailbox));
    };

    while (p != std::string::npos) {
        const char c = text[p];
        s.append(text, start, p - start);
        std::size_t next = p + 1;

        switch (c) {
            case ' ':
            case '\t':
                s += c;
                break;
            case ':':
                clear_entry();  // a group name is discarded
                break;
            case ';':
                if (!blank_entry()) {
                    entries.push_back(ReadEntry(TrimLeft(s)));
                    clear_entry();
                }
                break;
            case '(':
                ++depth;
                s += c;
                break;
            case ')':
                --depth;
                s += c;
                break;
            case '"':
                s += c;
                in_quote = !in_quote;
                break;
            case ',':
                add_entry(s);
                clear_entry();
                break;
            case '\\':
                s += '\\';
                s.append(text, next, 1);
                next = std::min(next + 1, text.size());
                break;
        }
        start = next;

        if (depth > 0) {
            p = text.find_first_of(kCommentStops, start);
        } else if (in_quote) {
            p = text.find_first_of(kQuoteStops, start);
        } else {
            p = text.find_first_of(kListStops, start);
        }
    }

    const std::string rest = text.substr(start);
    if (blank_entry() && Trim(rest).empty()) return entries;
    s += rest;
    add_entry(TrimLeft(s));
    return entries;
}

}  // namespace smtpclt::mime
