#include "smtp/EnvelopeAddress.h"

#include <cstring>
#include <vector>

#include "mime/DomainName.h"
#include "mime/EmailAddress.h"
#include "mime/Message.h"
#include "smtp/Envelope.h"

namespace smtpclt::smtp {

using mime::AddressError;
using mime::HasNonAscii;

namespace {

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

std::string QuotedString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string LocalPart(const std::string& address) { return address.substr(0, address.rfind('@')); }

// Every address the transaction writes: the envelope's, then those of the
// header fields.
std::vector<std::string> AllAddresses(const Envelope& envelope, const mime::Message& message) {
    std::vector<std::string> all{envelope.from};
    all.insert(all.end(), envelope.recipients.begin(), envelope.recipients.end());
    for (const mime::EmailAddress* item : {&message.from, &message.sender, &message.receipt_recipient})
        all.push_back(item->address);
    for (const mime::EmailAddressList* list :
         {&message.recipients, &message.cc_list, &message.reply_to, &message.bcc_list})
        for (std::size_t i = 0; i < list->Count(); ++i) all.push_back((*list)[i].address);
    return all;
}

}  // namespace

Utf8AddressError::Utf8AddressError(const std::string& address)
    : Error("The server does not accept UTF-8 addresses (SMTPUTF8): " + address + ".") {}

std::string EnvelopeAddress(const std::string& address) {
    if (address.empty()) return address;
    const std::size_t at = address.rfind('@');
    const std::string local = at == std::string::npos ? address : address.substr(0, at);
    const std::string rest =
        at == std::string::npos ? std::string() : "@" + mime::ToAsciiDomain(address.substr(at + 1));
    if (IsDotAtom(local) || IsQuotedString(local)) return local + rest;
    return QuotedString(local) + rest;
}

void CheckEnvelopeAddress(const std::string& address) {
    if (address.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw AddressError("Invalid character in address");
}

bool CheckUtf8Addresses(const Envelope& envelope, const mime::Message& message, bool server_offers_utf8) {
    bool utf8 = false;
    for (const std::string& address : AllAddresses(envelope, message)) {
        static_cast<void>(mime::WithAsciiDomain(address));  // raises when there is no ASCII form
        if (!server_offers_utf8 && HasNonAscii(LocalPart(address))) throw Utf8AddressError(address);
        if (HasNonAscii(address)) utf8 = true;
    }
    return utf8 && server_offers_utf8;
}

}  // namespace smtpclt::smtp
