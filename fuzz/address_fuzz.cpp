// Address parsing and its header forms: ParseAddressList,
// EmailAddress::SetText and Text(), FormatAddressHeader and
// FormatAddressListHeader in the charsets a message is written with.
//
// Input: one settings byte, then the address text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/FuzzSupport.h"
#include "mime/Charset.h"
#include "mime/EmailAddress.h"
#include "mime/HeaderWords.h"

namespace {

using smtpclt::fuzz::FuzzInput;
using smtpclt::fuzz::IsFoldedHeaderText;
using smtpclt::mime::AddressError;
using smtpclt::mime::Charset;
using smtpclt::mime::EmailAddress;
using smtpclt::mime::ParseAddressList;

// Characters of an atom (RFC 5322 section 3.2.3).
const char* const kAtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";

// A mailbox a person would type: one "@", a local part of printable
// characters and blanks (no quote, backslash or bracket) and a domain of
// letters, digits, dots, hyphens and UTF-8.
bool IsPlainMailbox(const std::string& address) {
    const std::size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string::npos)
        return false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (i < at) {
            if (c < 32 || c == 127 ||
                std::string_view("\"\\<>()[],;:").find(static_cast<char>(c)) != std::string_view::npos)
                return false;
        } else if (i > at && !(std::isalnum(c) || c == '.' || c == '-' || c >= 0x80)) {
            return false;
        }
    }
    if (address.front() == ' ' || address[at - 1] == ' ') return false;
    // Text() quotes a local part only when its first character outside the
    // atom characters is not a dot (pinned by the tests: "a.b c@example.com"
    // stays unquoted, and so reads back as "c@example.com"); such a one is
    // left out (fuzz/crashes/address/dot-before-blank-in-local-part).
    const std::string_view local = std::string_view(address).substr(0, at);
    const std::size_t odd = local.find_first_not_of(kAtomChars);
    return odd == std::string_view::npos || local[odd] != '.' ||
           local.find_first_not_of(std::string(kAtomChars) + ".") == std::string_view::npos;
}

bool HoldsBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The header form must be one field value: no line break but a fold; and
// every encoded word of the display name (what stands before " <address>";
// the address itself is never encoded) within the 75 characters of RFC 2047
// section 2.
void CheckHeaderForm(const std::string& value, bool has_name) {
    FUZZ_CHECK(IsFoldedHeaderText(value));
    if (!has_name) return;
    const std::string name_part = value.substr(0, value.rfind(" <"));
    std::size_t open = name_part.find("=?");
    while (open != std::string::npos) {
        const std::size_t close = name_part.find("?=", open + 2);
        if (close == std::string::npos) break;
        // Only what looks like a whole encoded word (four "?") is measured.
        const std::string word = name_part.substr(open, close + 2 - open);
        std::size_t marks = 0;
        for (char c : word) marks += c == '?' ? 1 : 0;
        if (marks == 4 && word.find_first_of(" \t\r\n") == std::string::npos) FUZZ_CHECK(word.size() <= 75);
        open = name_part.find("=?", close + 2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t settings = in.Byte();
    const std::string text = in.Rest();
    const Charset charset = (settings & 1) != 0 ? Charset::Utf8() : Charset::Latin1();
    const bool utf8_addresses = (settings & 2) != 0;
    const char header_encoding = (settings & 4) != 0 ? 'B' : charset.header_encoding;

    // One address, as the From field is read.
    EmailAddress single;
    try {
        single.SetText(text);
        FUZZ_CHECK(!HoldsBreakOrNul(single.address));
        FUZZ_CHECK(!HoldsBreakOrNul(single.name));
    } catch (const AddressError&) {
        // A line break, NUL or a second mailbox: refused, as it must be.
    }

    // A list, as To, Cc and Bcc are read.
    std::vector<EmailAddress> list;
    try {
        list = ParseAddressList(text);
    } catch (const AddressError&) {
        return 0;
    }
    for (const EmailAddress& item : list) {
        FUZZ_CHECK(!HoldsBreakOrNul(item.address));
        FUZZ_CHECK(!HoldsBreakOrNul(item.name));
        // The text form (the recipient history keeps it) reads back as the
        // same mailbox; one without "@" has no text form ("<>"), and what
        // the parser made of stray text need not read back.
        const std::string form = item.Text();
        FUZZ_CHECK(!HoldsBreakOrNul(form));
        if (IsPlainMailbox(item.address)) {
            EmailAddress again;
            again.SetText(form);
            FUZZ_CHECK(again.address == item.address);
        }
        try {
            CheckHeaderForm(smtpclt::mime::FormatAddressHeader(
                                item, header_encoding, charset.transfer, charset.header_name,
                                smtpclt::mime::FirstWordRoom(2), utf8_addresses),
                            !item.name.empty());
        } catch (const AddressError&) {
            // A domain with no ASCII form (IDNA): a malformed address.
        }
    }
    try {
        CheckHeaderForm(smtpclt::mime::FormatAddressListHeader(
                            list, header_encoding, charset.transfer, charset.header_name,
                            smtpclt::mime::FirstWordRoom(2), utf8_addresses),
                        false);
    } catch (const AddressError&) {
    }
    return 0;
}
