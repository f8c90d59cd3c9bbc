/*
 * Parses and formats single mailbox entries and comma-separated lists of them. Both parsers jump
 * to the next character from a stop set, act on it, and pick the next set from their state:
 * comment depth, quote, angle brackets, or after "@". FirstPosOfAny and FirstPosNotIn give 1-based
 * positions with 0 for none, and every loop relies on that. Formatting quotes a local part or
 * display name only when it holds characters outside the allowed set.
 */
#include "message/EMailAddress.h"

#include "platform/TextUtils.h"

using text::Trim;
using text::TrimLeft;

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
    // Example: with set kAtomChars and text "john doe", the result is "\"john " and text is left
    // as "doe"; the caller appends the rest and the closing quote.
    std::string quoted = "\"";
    std::size_t k = FirstPosNotIn(set, text);
    while (k != 0) {
        quoted += text.substr(0, k - 1);
        char c = text[k - 1];
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
        text.erase(0, k);
        k = FirstPosNotIn(set, text);
    }
    return quoted;
}

bool IsEmptyEntry(const TIdEMailAddressItem& item) {
    // The formatted text is compared, so an item with a name but no usable address (formatted as
    // "<>") counts as empty.
    std::string t = Trim(item.Text());
    return t.empty() || t == "<>";
}

}  // namespace

// Gives the smallest 1-based position in text of any character of set, or 0 when none occurs; each
// character is searched for separately through TextPos.
std::size_t FirstPosOfAny(const std::string& set, const std::string& text) {
    std::size_t best = 0;
    for (char c : set) {
        std::size_t p = text::TextPos(std::string(1, c), text);
        if (p != 0 && (best == 0 || p < best)) best = p;
    }
    return best;
}

// Gives the 1-based position of the first character of text not in set, or 0 when every character
// is in set or text is empty; an empty set matches the first character.
std::size_t FirstPosNotIn(const std::string& set, const std::string& text) {
    if (text.empty()) return 0;
    if (set.empty()) return 1;
    std::size_t p = text.find_first_not_of(set);
    return p == std::string::npos ? 0 : p + 1;
}

// ---------------------------------------------------------------------------
// TIdEMailAddressItem

std::string TIdEMailAddressItem::FormattedAddress() const {
    // With no address, the result is "<>" when a name must stand before it, and nothing otherwise;
    // an address without "@" is treated the same way below.
    if (Address.empty()) return Name.empty() ? "" : "<>";
    std::size_t at = Address.rfind('@');
    if (at == std::string::npos) return Name.empty() ? "" : "<>";
    std::string local = Address.substr(0, at);
    std::string domain = Address.substr(at);

    std::size_t k = FirstPosNotIn(kAtomChars, local);
    // The local part stays unquoted when every character is an atom character, or when the first
    // one that is not is a dot; angle brackets appear only when there is a name.
    if (k == 0 || local[k - 1] == '.') {
        return Name.empty() ? local + domain : "<" + local + domain + ">";
    }
    std::string quoted = QuoteUpToLastOutside(kAtomChars, local);
    return "<" + quoted + local + "\"" + domain + ">";
}

std::string TIdEMailAddressItem::Text() const {
    // A name equal to the upper-cased address counts as no name.
    if (Name.empty() || Name == text::UpperCase(Address)) return FormattedAddress();
    if (FirstPosNotIn(kNameChars, Name) == 0) return Name + " " + FormattedAddress();
    std::string rest = Name;
    // Example: Name "Doe, John" is quoted up to the comma and rest is " John", so the output
    // starts "\"Doe, John\" " before the address.
    std::string quoted = QuoteUpToLastOutside(kNameChars, rest);
    return quoted + rest + "\" " + FormattedAddress();
}

void TIdEMailAddressItem::SetText(const std::string& value) {
    // Both fields are cleared first, so a throw or an empty value leaves the item empty.
    Address.clear();
    Name.clear();
    std::string r = Trim(value);
    // A line break or NUL could carry a second command or header line.
    if (r.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw EIdEmailParseError(kInvalidCharacter);
    }
    if (r.empty()) return;

    std::size_t p = FirstPosOfAny(kInitialStops, r);
    if (p == 0) {
        Address = r;
        return;
    }

    // depth counts nested parentheses; inQuote, inAddress and afterAt track where the scan is;
    // angleSeen records that a "<" has been read.
    int depth = 0;
    bool inQuote = false;
    bool inAddress = false;
    bool angleSeen = false;  // stays set after the closing bracket
    bool afterAt = false;

    while (p != 0) {
        const char c = r[p - 1];
        const std::string head = r.substr(0, p - 1);
        std::string rest = r.substr(p);

        switch (c) {
            case ' ':
            case '\t':
                // p > 1 means text stands before the blank; after "@" that text is a domain piece,
                // otherwise it is a name word kept with its blank.
                if (p > 1) {
                    if (afterAt) {
                        Address += Trim(head);
                    } else {
                        Name += head;
                        Name += c;
                    }
                }
                r = rest;
                break;

            case '(':
                ++depth;
                // Only the outermost "(" saves the text before it; text inside a comment is
                // dropped by the ")" case and by nested "(" cases.
                if (p > 1 && depth == 1) {
                    if (inAddress) {
                        Address += Trim(head);
                    } else {
                        Name += head;
                    }
                }
                r = rest;
                break;

            case ')':
                --depth;
                r = rest;
                break;

            case '"':
                if (inQuote) {
                    if (angleSeen) {
                        Address += Trim(head);
                    } else {
                        Name += Trim(head);
                    }
                    inQuote = false;
                } else {
                    // Text standing right before the quote belongs to the same
                    // field as the quoted text.
                    if (angleSeen) {
                        Address += head;
                    } else {
                        Name += head;
                    }
                    inQuote = true;
                }
                r = rest;
                break;

            case '<':
                if (p > 1) Name += head;
                Name = Trim(Name);
                angleSeen = true;
                inAddress = true;
                r = rest;
                break;

            // ">" ends the address; with inAddress and afterAt cleared, the rest is scanned with
            // the initial stop set.
            case '>':
                inAddress = false;
                afterAt = false;
                Address += Trim(head);
                r = rest;
                break;

            case '@':
                afterAt = true;
                if (!inAddress) {
                    // An "@" after the closing ">" cannot start another address, so it is refused.
                    if (angleSeen) throw EIdEmailParseError(kOutsideAddress);
                    inAddress = true;
                }
                Address += head;
                Address += '@';
                r = rest;
                break;

            case '.':
                // After "@" in the bracketed form the stop set holds no blank, so blanks around
                // each dot are trimmed here: "x . org" becomes "x.org".
                if (angleSeen) {
                    Address += Trim(head);
                    Address += '.';
                    r = TrimLeft(rest);
                } else {
                    Address += head;
                    Address += '.';
                    r = rest;
                }
                break;

            // Outside quotes, both the backslash and the character after it are dropped; inside
            // quotes, the character is kept without the backslash.
            case '\\': {
                std::string escaped = rest.substr(0, 1);
                if (inQuote) {
                    if (inAddress) {
                        Address += head + escaped;
                    } else {
                        Name += head + escaped;
                    }
                }
                r = rest.substr(escaped.size());
                break;
            }
        }

        const std::string* stops;
        // Order matters: a comment wins over a quote, and after "@" the bracketed form uses a set
        // without blanks, while a bare domain stops at a blank.
        if (depth > 0) {
            stops = &kCommentStops;
        } else if (inQuote) {
            stops = &kQuoteStops;
        } else if (afterAt && angleSeen) {
            stops = &kAngleDomainStops;
        } else if (afterAt) {
            stops = &kBareDomainStops;
        } else if (inAddress) {
            stops = &kAddressStops;
        } else {
            stops = &kInitialStops;
        }
        p = FirstPosOfAny(*stops, r);
    }

    // A bare mailbox runs to the end of the text.
    if (inAddress && !angleSeen) Address += Trim(r);
}

void TIdEMailAddressItem::Assign(const TIdEMailAddressItem& source) {
    Address = source.Address;
    Name = source.Name;
}

// ---------------------------------------------------------------------------
// TIdEMailAddressList

TIdEMailAddressItem& TIdEMailAddressList::Add() {
    // Items are held by unique_ptr, so the returned reference stays valid when the vector grows.
    items_.push_back(std::make_unique<TIdEMailAddressItem>());
    return *items_.back();
}

void TIdEMailAddressList::Delete(std::size_t index) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TIdEMailAddressList::Assign(const TIdEMailAddressList& source) {
    // Without this check, Clear would empty the source before it is copied.
    if (&source == this) return;
    Clear();
    for (const auto& item : source.items_) Add().Assign(*item);
}

void TIdEMailAddressList::SetAddressText(const std::string& text) {
    Clear();
    if (Trim(text).empty()) return;

    std::size_t p = FirstPosOfAny(kListStops, text);
    if (p == 0) {
        // A single entry is kept whatever it holds.
        Add().SetText(TrimLeft(text));
        return;
    }

    std::string r = text;
    std::string s;
    int depth = 0;
    bool inQuote = false;

    // Adds an entry; one that reads back empty or "<>" is dropped again.
    auto addEntry = [this](const std::string& entry) {
        TIdEMailAddressItem& item = Add();
        item.SetText(entry);
        if (IsEmptyEntry(item)) items_.pop_back();
    };

    // Commas split entries only outside quotes and comments, because only the list set holds a
    // comma. Example "A <a@x>, b@y": the blank and the "," make entry "A <a@x>", and the tail "
    // b@y" becomes the second entry after the loop.
    while (p != 0) {
        const char c = r[p - 1];
        const std::string head = r.substr(0, p - 1);
        std::string rest = r.substr(p);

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
                // ";" ends a group. Its last entry is added without addEntry's empty check, and s
                // is kept when it holds only blanks.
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
                inQuote = !inQuote;
                break;
            case ',':
                s += head;
                addEntry(s);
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
            p = FirstPosOfAny(kCommentStops, r);
        } else if (inQuote) {
            p = FirstPosOfAny(kQuoteStops, r);
        } else {
            p = FirstPosOfAny(kListStops, r);
        }
    }

    // Blanks left after the last separator add nothing; otherwise the remaining text becomes the
    // final entry.
    if (Trim(s).empty() && Trim(r).empty()) return;
    s += r;
    addEntry(TrimLeft(s));
}
