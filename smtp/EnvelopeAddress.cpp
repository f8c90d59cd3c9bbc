#include "smtp/EnvelopeAddress.h"

#include <cstring>
#include <vector>

#include "mime/DomainName.h"
#include "mime/EmailAddress.h"
#include "mime/Message.h"
#include "mime/QuotedString.h"
#include "platform/TextUtils.h"
#include "smtp/Envelope.h"

namespace smtpclt::smtp {

using mime::AddressError;
using mime::HasNonAscii;
using mime::QuotedString;
using platform::SameText;

namespace {

const char* const kInvalidAddress = "Invalid address: ";
const char* const kInvalidCharacter = "Invalid character in address";
// RFC 5321 section 4.5.1: every server takes it, without a domain.
const char* const kPostmaster = "postmaster";

// atext of RFC 5322: letters, digits and these.
const char kAtomSpecials[] = "!#$%&'*+-/=?^_`{|}~";

bool IsAtomChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
    // 8-bit bytes stay as they are: an internationalized local part is not quoted.
    if (b >= 0x80) return true;
    return c != '\0' && std::strchr(kAtomSpecials, c) != nullptr;
}

bool IsDotAtom(const std::string& text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (text[i + 1] == '.') return false;
        } else if (!IsAtomChar(text[i])) {
            return false;
        }
    }
    return true;
}

// Already a quoted string: every inner quote and backslash escaped.
bool IsQuotedString(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i + 1 >= text.size()) return false;
        } else if (text[i] == '"') {
            return false;
        }
    }
    return true;
}

// The position of the quote that closes the quoted string at the start of
// text; npos when it is not closed.
std::size_t QuotedStringEnd(const std::string& text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::string::npos;
}

std::string LocalPart(const std::string& address) { return address.substr(0, address.rfind('@')); }

// Every address the transaction writes: the envelope's, then those of the
// header fields.
std::vector<std::string> AllAddresses(const Envelope& envelope, const mime::Message& message) {
    std::vector<std::string> all{envelope.from};
    all.insert(all.end(), envelope.recipients.begin(), envelope.recipients.end());
    for (const mime::EmailAddress* item : {&message.from, &message.sender}) all.push_back(item->address);
    for (const std::vector<mime::EmailAddress>* list :
         {&message.recipients, &message.cc_list, &message.reply_to, &message.bcc_list})
        for (const mime::EmailAddress& mailbox : *list) all.push_back(mailbox.address);
    return all;
}

}  // namespace

Utf8AddressError::Utf8AddressError(const std::string& address)
    : Error("The server does not accept UTF-8 addresses (SMTPUTF8): " + platform::PrintableText(address) +
            ".") {}

std::string EnvelopeAddress(const std::string& address) {
    if (address.empty()) return address;  // the null reverse-path, "<>"
    const auto refuse = [&address](const char* why) {
        throw AddressError(std::string(kInvalidAddress) + platform::PrintableText(address) + " (" + why +
                           ")");
    };
    // A line break, NUL or any other control character has no place in a path.
    if (platform::HasLineBreakOrNul(address))
        throw AddressError(std::string(kInvalidCharacter) + ": " + platform::PrintableText(address));
    if (mime::HasControlCharacter(address)) refuse("a control character");
    // The local part ends at the '@' after a quoted string, else at the first '@'.
    std::size_t at = address.find('@');
    if (!address.empty() && address.front() == '"') {
        const std::size_t close = QuotedStringEnd(address);
        at = close == std::string::npos ? std::string::npos : address.find('@', close);
    }
    if (at == std::string::npos) {
        // RFC 5321 section 4.1.1.3: the one mailbox without a domain.
        if (SameText(address, kPostmaster)) return address;
        refuse("no @");
    }
    const std::string local = address.substr(0, at);
    if (local.empty()) refuse("an empty local part");
    if (address.find('@', at + 1) != std::string::npos) refuse("more than one @");
    std::string domain;
    try {
        domain = mime::ToAsciiDomain(address.substr(at + 1));
        // The conversion maps characters (a fullwidth '>' or '@' among them)
        // to ASCII, so the domain is checked in the form that is sent.
        if (domain.find('@') != std::string::npos) refuse("more than one @");
        mime::CheckAsciiDomain(domain);
    } catch (const AddressError& e) {
        if (e.Message().rfind(kInvalidAddress, 0) == 0) throw;
        throw AddressError(kInvalidAddress + platform::PrintableText(address) + "; " + e.Message());
    }
    const std::string path_local = IsDotAtom(local) || IsQuotedString(local) ? local : QuotedString(local);
    return path_local + "@" + domain;
}

void CheckEnvelopeAddress(const std::string& address) { static_cast<void>(EnvelopeAddress(address)); }

bool CheckUtf8Addresses(const Envelope& envelope, const mime::Message& message, bool server_offers_utf8) {
    bool utf8 = false;
    // A malformed envelope address is the caller's error, whatever the server offers.
    CheckEnvelopeAddress(envelope.from);
    for (const std::string& recipient : envelope.recipients) CheckEnvelopeAddress(recipient);
    for (const std::string& address : AllAddresses(envelope, message)) {
        static_cast<void>(mime::WithAsciiDomain(address));  // raises when there is no ASCII form
        if (!server_offers_utf8 && HasNonAscii(LocalPart(address))) throw Utf8AddressError(address);
        if (HasNonAscii(address)) utf8 = true;
    }
    return utf8 && server_offers_utf8;
}

}  // namespace smtpclt::smtp
