/*
 * Decodes base64 by shifting each character's six bits into an accumulator and taking out a byte
 * whenever eight or more bits are held.
 */
#include "smtp/Base64Decoder.h"

#include <cstdint>

namespace smtpclt::smtp {

namespace {

const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

int ValueOf(char c) {
    for (int i = 0; i < 64; ++i)
        if (kAlphabet[i] == c) return i;
    return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(const std::string& text) {
    std::string out;
    std::uint32_t bits = 0;
    int bit_count = 0;
    bool padded = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (c == kPad) {
            padded = true;
            continue;
        }
        const int value = ValueOf(c);
        // Any character after a pad sign, other than a blank, makes the text invalid.
        if (value < 0 || padded) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            // bit_count stays below 8 after each step, so bits left over at the end are dropped.
            bit_count -= 8;
            out += static_cast<char>((bits >> bit_count) & 0xFF);
        }
    }
    return out;
}

}  // namespace smtpclt::smtp
