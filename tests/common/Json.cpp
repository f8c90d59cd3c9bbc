/*
 * Turns JSON text into JsonValue trees with a recursive-descent parser that walks one string by
 * offset, and decodes base64 for the test fixtures. JsonValue::Parse builds a JsonParser over the
 * text and calls Document, which reads one value and rejects anything after it. Value dispatches
 * on the first non-blank character, recurses for members and items, and fills JsonValue's private
 * fields as a friend. Every parse error throws std::runtime_error carrying the offset reached.
 * Absent object members read as a shared null value, so chained key lookups yield null instead of
 * throwing.
 */
#include "common/Json.h"

#include <cstdlib>
#include <stdexcept>

namespace smtpclt::test {

class JsonParser {
public:
    // Keeps only a reference, so the text must outlive the parser, as it does inside Parse.
    explicit JsonParser(const std::string& text) : text_(text) {}

    JsonValue Document() {
        JsonValue v = Value();
        SkipBlanks();
        // The offset equals the size only when nothing but blanks follows the value, so "1 2"
        // fails here at offset 2.
        if (pos_ != text_.size()) Fail("trailing characters");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
    }
    void SkipBlanks() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Skips blanks before looking, so every token test in Value, and String's opening quote,
    // ignores surrounding whitespace; at the end of the text it throws rather than returning a
    // sentinel.
    char Peek() {
        SkipBlanks();
        if (pos_ >= text_.size()) Fail("unexpected end");
        return text_[pos_];
    }
    void Take(char c) {
        if (Peek() != c) Fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    // Does not skip blanks itself; Value calls it right after Peek has done so. compare clips the
    // length at the end of the text, so a short tail simply fails to match.
    bool TakeWord(const char* word) {
        std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    // A null result is just the default JsonValue, which is why the "null" and "false" branches
    // set nothing beyond what differs from the defaults.
    JsonValue Value() {
        JsonValue v;
        char c = Peek();
        if (c == '{') {
            v.type_ = JsonValue::Type::kObject;
            ++pos_;
            if (Peek() == '}') {
                ++pos_;
                return v;
            }
            for (;;) {
                if (Peek() != '"') Fail("expected a key");
                std::string key = String();
                Take(':');
                // A repeated key overwrites the earlier value because members_ is a map, and key
                // order is not kept.
                v.members_[key] = Value();
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Take('}');
                return v;
            }
        }
        if (c == '[') {
            v.type_ = JsonValue::Type::kArray;
            ++pos_;
            if (Peek() == ']') {
                ++pos_;
                return v;
            }
            for (;;) {
                v.items_.push_back(Value());
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Take(']');
                return v;
            }
        }
        if (c == '"') {
            v.type_ = JsonValue::Type::kString;
            v.string_ = String();
            return v;
        }
        if (TakeWord("true")) {
            v.type_ = JsonValue::Type::kBool;
            v.bool_ = true;
            return v;
        }
        if (TakeWord("false")) {
            v.type_ = JsonValue::Type::kBool;
            return v;
        }
        if (TakeWord("null")) return v;
        // Anything else goes to strtod, which consumes as many characters as form a number; if it
        // consumes none, the character cannot start any value.
        const char* start = text_.c_str() + pos_;
        char* end = nullptr;
        double d = std::strtod(start, &end);
        if (end == start) Fail("unexpected character");
        pos_ += static_cast<std::size_t>(end - start);
        v.type_ = JsonValue::Type::kNumber;
        v.number_ = d;
        return v;
    }

    unsigned Hex4() {
        if (pos_ + 4 > text_.size()) Fail("short \\u escape");
        // Reads exactly four characters as hex, e.g. "00e9" gives 0xE9.
        unsigned v = static_cast<unsigned>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        return v;
    }
    // Encodes one code point in 1 to 4 bytes; e.g. 0xE9 is below 0x800 and becomes 0xC3 0xA9
    // (0xC0|3, then 0x80|0x29).
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    std::string String() {
        Take('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) Fail("unterminated string");
            // Raw characters, including the bytes of multibyte UTF-8, are copied unchanged; only a
            // backslash starts an escape.
            char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) Fail("unterminated escape");
            char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned cp = Hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        unsigned lo = Hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    Fail("bad escape");
            }
        }
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

JsonValue JsonValue::Parse(const std::string& text) { return JsonParser(text).Document(); }

// A function-local static gives a lasting null to refer to, so a lookup of an absent key returns a
// reference that stays valid after the call.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue kNull;
    auto it = members_.find(key);
    return it == members_.end() ? kNull : it->second;
}

// Gathers 6 bits per character into acc and emits a byte whenever 8 or more are pending; only
// acc's low bits are used, so older bits may be shifted out. E.g. "TWFu": T (19) and W (22) give
// 12 bits, whose top 8 make 'M', and F and u complete 'a' and 'n'.
std::string DecodeBase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        // Padding ends the input and leftover bits under 8 are dropped; any other character
        // outside the alphabet, a newline included, throws.
        if (c == '=') break;
        auto k = kAlphabet.find(c);
        if (k == std::string::npos) throw std::runtime_error("base64: unexpected character");
        acc = (acc << 6) | static_cast<unsigned>(k);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace smtpclt::test
