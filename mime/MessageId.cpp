/*
 * Makes and checks Message-ID values of the form <unique@domain>. RandomMessageIdSource builds the
 * unique part from the time in milliseconds and 16 getrandom bytes, both in lower-case base 32.
 * MakeMessageId wraps any source's part with the domain. IsMessageId and CheckMessageId apply the
 * same character rules to ids a user gives.
 */
#include "mime/MessageId.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/TextUtils.h"

namespace smtpclt::mime {

namespace {

// RFC 4648 section 6, lower case: letters and digits only, so the id is a
// dot-atom on the left (RFC 5322 section 3.6.4 id-left).
const char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t kRandomBytes = 16;  // 128 bits

std::string Base32(const unsigned char* bytes, std::size_t count) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Only the unread low bits matter (never more than 12), so older bits shifting out of the
        // 32-bit buffer lose nothing.
        buffer = (buffer << 8) | bytes[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += kBase32[(buffer >> bits) & 31];
        }
    }
    // Sixteen bytes give 128 bits: 25 full five-bit digits and 3 bits left, padded with two zero
    // bits into a 26th digit; no "=" padding is added.
    if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
    return out;
}

std::string Base32Number(std::uint64_t n) {
    std::string out;
    // Most significant digit first; zero gives "a" and 33 gives "bb".
    do {
        out.insert(out.begin(), kBase32[n & 31]);
        n >>= 5;
    } while (n != 0);
    return out;
}

void FillRandom(unsigned char* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        // getrandom may return fewer bytes than asked or be interrupted, so the loop resumes at
        // got and retries on EINTR.
        const ssize_t n = ::getrandom(bytes + got, count - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            throw Error(std::string("Cannot make a Message-ID: getrandom: ") + std::strerror(errno));
        }
    }
}

bool IsIdChar(char c) {
    // Printable ASCII without the blank and the characters that would end or
    // quote the id.
    return c > ' ' && c < 127 && c != '<' && c != '>' && c != '@' && c != '"' && c != '\\' && c != '(' &&
           c != ')' && c != ',' && c != ';' && c != ':';
}

}  // namespace

MessageIdError::MessageIdError(const std::string& id)
    : Error("'" + platform::PrintableText(id) + "' is not a Message-ID of the form <unique@domain>") {}

std::string RandomMessageIdSource::UniquePart() const {
    unsigned char random[kRandomBytes];
    FillRandom(random, sizeof random);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return Base32Number(static_cast<std::uint64_t>(now)) + "." + Base32(random, sizeof random);
}

std::string MakeMessageId(const MessageIdSource& source, const std::string& domain) {
    return "<" + source.UniquePart() + "@" + domain + ">";
}

bool IsMessageId(const std::string& text) {
    // "<a@b>" is the shortest text that can pass, hence the size of five.
    if (text.size() < 5 || text.front() != '<' || text.back() != '>') return false;
    const std::string inner = text.substr(1, text.size() - 2);
    const std::size_t at = inner.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == inner.size()) return false;
    if (inner.find('@', at + 1) != std::string::npos) return false;
    for (std::size_t i = 0; i < inner.size(); ++i)
        if (i != at && !IsIdChar(inner[i])) return false;
    return true;
}

void CheckMessageId(const std::string& text) {
    if (!IsMessageId(text)) throw MessageIdError(text);
}

}  // namespace smtpclt::mime
