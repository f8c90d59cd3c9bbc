#pragma once
// What the fuzz targets share: a hard check, a reader of typed pieces from
// the fuzzer's bytes, and small reference decoders. Header only, so each
// target is one .cpp for libFuzzer (clang) and for the replay tests (gcc).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smtpclt::fuzz {

// Stops the run: the fuzzer keeps the input as a crash, the replay test fails.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: fuzz invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                    \
    do {                                                                         \
        if (!(condition)) ::smtpclt::fuzz::Fail(__FILE__, __LINE__, #condition); \
    } while (false)

// Takes settings and texts from the front of the input: Byte() one byte (0
// once used up), Text() the bytes up to the next "\0\0" (the separator, so
// that a text can still hold a single NUL), Rest() all that is left.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size) {}

    bool Empty() const { return pos_ >= bytes_.size(); }
    std::uint8_t Byte() { return Empty() ? 0 : static_cast<std::uint8_t>(bytes_[pos_++]); }
    bool Flag() { return (Byte() & 1) != 0; }
    // A number below count (count at most 256).
    std::size_t Pick(std::size_t count) { return count == 0 ? 0 : Byte() % count; }

    std::string Text() {
        if (Empty()) return "";
        const std::size_t end = bytes_.find(std::string_view("\0\0", 2), pos_);
        const std::size_t stop = end == std::string_view::npos ? bytes_.size() : end;
        std::string text(bytes_.substr(pos_, stop - pos_));
        pos_ = end == std::string_view::npos ? bytes_.size() : end + 2;
        return text;
    }
    std::string Rest() {
        std::string rest(bytes_.substr(pos_ < bytes_.size() ? pos_ : bytes_.size()));
        pos_ = bytes_.size();
        return rest;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// The text with every CR LF, lone CR, lone LF and NUL made one blank, as
// header texts are written.
inline std::string BlanksForBreaks(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            out += ' ';
        } else if (c == '\r' || c == '\n' || c == '\0') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// A header field value as it may stand on the wire: no NUL, no bare CR or
// LF, and CR LF only as a fold (followed by a blank or TAB).
inline bool IsFoldedHeaderText(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' || c == '\n') return false;
        if (c == '\r') {
            if (i + 2 >= text.size() || text[i + 1] != '\n' || (text[i + 2] != ' ' && text[i + 2] != '\t'))
                return false;
            i += 1;
        }
    }
    return true;
}

// The value of one base64 character, -1 for any other.
inline int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict base64 (RFC 4648 section 4): whole groups of four, "=" only at the end.
inline std::optional<std::string> StrictBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad > 0) return std::nullopt;
                v[k] = Base64Value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const std::uint32_t group =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out += static_cast<char>((group >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Quoted-printable back to bytes (RFC 2045 section 6.7): "=XX" is a byte,
// "=" before CR LF (or at the very end) a soft break; every other byte
// stands for itself. nullopt for an "=" that is neither.
inline std::optional<std::string> DecodeQuotedPrintable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) break;
        if (text.substr(i + 1, 2) == "\r\n") {
            i += 2;
            continue;
        }
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)
            return std::nullopt;
        out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

// One UU or XX line (length character, then groups of four) back to bytes,
// with the 64-character table of the layout; nullopt when it does not fit.
inline std::optional<std::string> DecodeUuLine(std::string_view line, std::string_view table) {
    if (line.empty()) return std::nullopt;
    const std::size_t count = table.find(line[0]);
    if (count == std::string_view::npos) return std::nullopt;
    const std::string_view groups = line.substr(1);
    if (groups.size() != 4 * ((count + 2) / 3)) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < groups.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t v = table.find(groups[i + k]);
            if (v == std::string_view::npos) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>((group >> 16) & 0xFF);
        out += static_cast<char>((group >> 8) & 0xFF);
        out += static_cast<char>(group & 0xFF);
    }
    out.resize(count);
    return out;
}

// The lines of a text that ends in CR LF, without their CR LF; nullopt when
// some line ends otherwise.
inline std::optional<std::vector<std::string>> CrLfLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) return std::nullopt;
        lines.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace smtpclt::fuzz
