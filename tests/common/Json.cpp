#include "common/Json.h"

#include <cstdlib>
#include <stdexcept>

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : FText(text) {}

    JsonValue Document() {
        JsonValue v = Value();
        SkipBlanks();
        if (FPos != FText.size()) Fail("trailing characters");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(FPos));
    }
    void SkipBlanks() {
        while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\n' || FText[FPos] == '\r' || FText[FPos] == '\t'))
            ++FPos;
    }
    char Peek() {
        SkipBlanks();
        if (FPos >= FText.size()) Fail("unexpected end");
        return FText[FPos];
    }
    void Take(char c) {
        if (Peek() != c) Fail(std::string("expected '") + c + "'");
        ++FPos;
    }
    bool TakeWord(const char* word) {
        std::string w(word);
        if (FText.compare(FPos, w.size(), w) != 0) return false;
        FPos += w.size();
        return true;
    }

    JsonValue Value() {
        JsonValue v;
        char c = Peek();
        if (c == '{') {
            v.FType = JsonValue::Type::Object;
            ++FPos;
            if (Peek() == '}') { ++FPos; return v; }
            for (;;) {
                if (Peek() != '"') Fail("expected a key");
                std::string key = String();
                Take(':');
                v.FMembers[key] = Value();
                if (Peek() == ',') { ++FPos; continue; }
                Take('}');
                return v;
            }
        }
        if (c == '[') {
            v.FType = JsonValue::Type::Array;
            ++FPos;
            if (Peek() == ']') { ++FPos; return v; }
            for (;;) {
                v.FItems.push_back(Value());
                if (Peek() == ',') { ++FPos; continue; }
                Take(']');
                return v;
            }
        }
        if (c == '"') {
            v.FType = JsonValue::Type::String;
            v.FString = String();
            return v;
        }
        if (TakeWord("true")) { v.FType = JsonValue::Type::Bool; v.FBool = true; return v; }
        if (TakeWord("false")) { v.FType = JsonValue::Type::Bool; return v; }
        if (TakeWord("null")) return v;
        const char* start = FText.c_str() + FPos;
        char* end = nullptr;
        double d = std::strtod(start, &end);
        if (end == start) Fail("unexpected character");
        FPos += static_cast<std::size_t>(end - start);
        v.FType = JsonValue::Type::Number;
        v.FNumber = d;
        return v;
    }

    unsigned Hex4() {
        if (FPos + 4 > FText.size()) Fail("short \\u escape");
        unsigned v = static_cast<unsigned>(std::stoul(FText.substr(FPos, 4), nullptr, 16));
        FPos += 4;
        return v;
    }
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
            if (FPos >= FText.size()) Fail("unterminated string");
            char c = FText[FPos++];
            if (c == '"') return out;
            if (c != '\\') { out.push_back(c); continue; }
            if (FPos >= FText.size()) Fail("unterminated escape");
            char e = FText[FPos++];
            switch (e) {
                case '"': case '\\': case '/': out.push_back(e); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned cp = Hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && FText.compare(FPos, 2, "\\u") == 0) {
                        FPos += 2;
                        unsigned lo = Hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default: Fail("bad escape");
            }
        }
    }

    const std::string& FText;
    std::size_t FPos = 0;
};

JsonValue JsonValue::Parse(const std::string& text) {
    return JsonParser(text).Document();
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue null;
    auto it = FMembers.find(key);
    return it == FMembers.end() ? null : it->second;
}

std::string DecodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        auto k = alphabet.find(c);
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
