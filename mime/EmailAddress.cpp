#include "mime/EmailAddress.h"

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

// Opens a quoted form of text: everything up to the last character outside
// set, with a backslash before each backslash or double quote. What is left
// (all inside set) stays in text.
std::string QuoteUpToLastOutside(const std::string& set, std::string& text) {
    std::string quoted = "\"";
    std::size_t k = text.find_first_not_of(set);
    while (k != std::string::npos) {
        quoted += text.substr(0, k);
        char c = text[k];
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
        text.erase(0, k + 1);
        k = text.find_first_not_of(set);
    }
    return quoted;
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
    std::string quoted = QuoteUpToLastOutside(kAtomChars, local);
    return "<" + quoted + local + "\"" + domain + ">";
}

std::string EmailAddress::Text() const {
    if (name.empty() || name == UpperCase(address)) return FormattedAddress();
    if (name.find_first_not_of(kNameChars) == std::string::npos) return name + " " + FormattedAddress();
    std::string rest = name;
    std::string quoted = QuoteUpToLastOutside(kNameChars, rest);
    return quoted + rest + "\" " + FormattedAddress();
}

void EmailAddress::SetText(const std::string& value) {
    address.clear();
    name.clear();
    std::string r = Trim(value);
    // A line break or NUL could carry a second command or header line.
    if (r.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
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

    while (p != std::string::npos) {
        const char c = r[p];
        const std::string head = r.substr(0, p);
        std::string rest = r.substr(p + 1);

        switch (c) {
            case ' ':
            case '\t':
                if (p > 0) {
                    if (after_at) {
                        address += Trim(head);
                    } else {
                        name += head;
                        name += c;
                    }
                }
                r = rest;
                break;

            case '(':
                ++depth;
                if (p > 0 && depth == 1) {
                    if (in_address) {
                        address += Trim(head);
                    } else {
                        name += head;
                    }
                }
                r = rest;
                break;

            case ')':
                --depth;
                r = rest;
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
                r = rest;
                break;

            case '<':
                if (p > 0) name += head;
                name = Trim(name);
                angle_seen = true;
                in_address = true;
                r = rest;
                break;

            case '>':
                in_address = false;
                after_at = false;
                address += Trim(head);
                r = rest;
                break;

            case '@':
                after_at = true;
                if (!in_address) {
                    if (angle_seen) throw AddressError(kOutsideAddress);
                    in_address = true;
                }
                address += head;
                address += '@';
                r = rest;
                break;

            case '.':
                if (angle_seen) {
                    address += Trim(head);
                    address += '.';
                    r = TrimLeft(rest);
                } else {
                    address += head;
                    address += '.';
                    r = rest;
                }
                break;

            case '\\': {
                std::string escaped = rest.substr(0, 1);
                if (in_quote) {
                    if (in_address) {
                        address += head + escaped;
                    } else {
                        name += head + escaped;
                    }
                }
                r = rest.substr(escaped.size());
                break;
            }
        }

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
        p = r.find_first_of(*stops);
    }

    // A bare mailbox runs to the end of the text.
    if (in_address && !angle_seen) address += Trim(r);
}

void EmailAddress::Assign(const EmailAddress& source) {
    address = source.address;
    name = source.name;
}

// ---------------------------------------------------------------------------
// EmailAddressList

EmailAddress& EmailAddressList::Add() {
    items_.push_back(std::make_unique<EmailAddress>());
    return *items_.back();
}

void EmailAddressList::Delete(std::size_t index) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void EmailAddressList::Assign(const EmailAddressList& source) {
    if (&source == this) return;
    Clear();
    for (const auto& item : source.items_) Add().Assign(*item);
}

void EmailAddressList::SetAddressText(const std::string& text) {
    Clear();
    if (Trim(text).empty()) return;

    std::size_t p = text.find_first_of(kListStops);
    if (p == std::string::npos) {
        // A single entry is kept whatever it holds.
        Add().SetText(TrimLeft(text));
        return;
    }

    std::string r = text;
    std::string s;
    int depth = 0;
    bool in_quote = false;

    // Adds an entry; one that reads back empty or "<>" is dropped again.
    auto add_entry = [this](const std::string& entry) {
        EmailAddress& item = Add();
        item.SetText(entry);
        if (IsEmptyEntry(item)) items_.pop_back();
    };

    while (p != std::string::npos) {
        const char c = r[p];
        const std::string head = r.substr(0, p);
        std::string rest = r.substr(p + 1);

        switch (c) {
            case ' ':
            case '\t':
                s += head;
                s += c;
                r = rest;
                break;
            case ':':
                s.clear();  // a group name is discarded
                r = rest;
                break;
            case ';':
                s += head;
                if (!Trim(s).empty()) {
                    Add().SetText(TrimLeft(s));
                    s.clear();
                }
                r = rest;
                break;
            case '(':
                ++depth;
                s += head;
                s += c;
                r = rest;
                break;
            case ')':
                --depth;
                s += head;
                s += c;
                r = rest;
                break;
            case '"':
                s += head;
                s += c;
                r = rest;
                in_quote = !in_quote;
                break;
            case ',':
                s += head;
                add_entry(s);
                s.clear();
                r = rest;
                break;
            case '\\': {
                std::string escaped = rest.substr(0, 1);
                s += head;
                s += '\\';
                s += escaped;
                r = rest.substr(escaped.size());
                break;
            }
        }

        if (depth > 0) {
            p = r.find_first_of(kCommentStops);
        } else if (in_quote) {
            p = r.find_first_of(kQuoteStops);
        } else {
            p = r.find_first_of(kListStops);
        }
    }

    if (Trim(s).empty() && Trim(r).empty()) return;
    s += r;
    add_entry(TrimLeft(s));
}

}  // namespace smtpclt::mime
