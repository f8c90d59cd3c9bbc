#include "mime/HtmlReferences.h"

#include <array>
#include <cstddef>
#include <set>
#include <utility>

#include "mime/HtmlText.h"

namespace smtpclt::mime {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

// RFC 2392 section 2: "cid:" and the Content-ID without its angle brackets.
constexpr std::string_view kCidScheme = "cid:";

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether s equals lower, a lower-case ASCII word, in any case.
bool EqualsNoCase(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (LowerAscii(s[i]) != lower[i]) return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view lower) {
    return s.size() >= lower.size() && EqualsNoCase(s.substr(0, lower.size()), lower);
}

std::string_view TrimHtmlSpace(std::string_view s) {
    while (!s.empty() && IsHtmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsHtmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

int HexValue(char c) {
    if (IsAsciiDigit(c)) return c - '0';
    const char lower = LowerAscii(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

struct Attribute {
    std::string_view name;  // as written
    bool has_value = false;
    std::string_view value;  // without its quotes, character references as written
    // Where the value stands in the HTML, its quotes included.
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct StartTag {
    std::string_view name;  // as written
    std::vector<Attribute> attributes;
};

// Reads the start tags of an HTML text in order, as a browser's tokenizer
// reads them: comments, declarations, processing instructions and end tags
// are passed over, the contents of <script> and <style> too, and a tag the
// text ends inside (an unclosed quote runs to the end) is no tag.
class TagReader {
public:
    explicit TagReader(std::string_view html) : html_(html) {}

    // The next start tag; none at the end of the text.
    std::optional<StartTag> Next() {
        const std::size_t size = html_.size();
        while (pos_ < size) {
            const std::size_t lt = html_.find('<', pos_);
            if (lt == kNpos) break;
            const char next = lt + 1 < size ? html_[lt + 1] : '\0';
            if (html_.compare(lt, 4, "<!--") == 0) {
                // "<!-->" and "<!--->" are empty comments; an unclosed one hides the rest.
                const std::size_t close = html_.find("-->", lt + 2);
                pos_ = close == kNpos ? size : close + 3;
                continue;
            }
            if (next == '/' && lt + 2 < size && IsAsciiAlpha(html_[lt + 2])) {
                StartTag ignored;
                pos_ = ReadTag(lt + 2, ignored);
                continue;
            }
            if (next == '!' || next == '?' || next == '/') {
                const std::size_t gt = html_.find('>', lt + 1);
                pos_ = gt == kNpos ? size : gt + 1;
                continue;
            }
            if (!IsAsciiAlpha(next)) {
                pos_ = lt + 1;
                continue;
            }
            StartTag tag;
            const std::size_t after = ReadTag(lt + 1, tag);
            if (after == kNpos) break;
            pos_ = after;
            // Their contents are code, not markup: nothing in them is shown.
            for (const std::string_view code : {"script", "style"}) {
                if (!EqualsNoCase(tag.name, code)) continue;
                const std::size_t close = FindEndTag(code, pos_);
                pos_ = close == kNpos ? size : close;
            }
            return tag;
        }
        pos_ = size;
        return std::nullopt;
    }

private:
    // Reads a tag's name and attributes from html_[i] and returns the index
    // after its '>', or kNpos when the text ends first.
    std::size_t ReadTag(std::size_t i, StartTag& tag) {
        const std::size_t size = html_.size();
        const std::size_t name_start = i;
        while (i < size && !IsHtmlSpace(html_[i]) && html_[i] != '/' && html_[i] != '>') ++i;
        tag.name = html_.substr(name_start, i - name_start);
        while (true) {
            while (i < size && (IsHtmlSpace(html_[i]) || html_[i] == '/')) ++i;
            if (i >= size) return kNpos;
            if (html_[i] == '>') return i + 1;
            Attribute attribute;
            const std::size_t attribute_start = i++;  // a leading '=' belongs to the name
            while (i < size && !IsHtmlSpace(html_[i]) && html_[i] != '/' && html_[i] != '>' &&
                   html_[i] != '=')
                ++i;
            attribute.name = html_.substr(attribute_start, i - attribute_start);
            std::size_t after_name = i;
            while (after_name < size && IsHtmlSpace(html_[after_name])) ++after_name;
            if (after_name >= size || html_[after_name] != '=') {
                tag.attributes.push_back(attribute);
                continue;
            }
            i = after_name + 1;
            while (i < size && IsHtmlSpace(html_[i])) ++i;
            if (i >= size) return kNpos;
            attribute.has_value = true;
            attribute.begin = i;
            if (html_[i] == '"' || html_[i] == '\'') {
                const std::size_t close = html_.find(html_[i], i + 1);
                if (close == kNpos) return kNpos;
                attribute.value = html_.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                while (i < size && !IsHtmlSpace(html_[i]) && html_[i] != '>') ++i;
                attribute.value = html_.substr(attribute.begin, i - attribute.begin);
            }
            attribute.end = i;
            tag.attributes.push_back(attribute);
        }
    }

    // The index of the end tag </name> at or after from, in any case.
    std::size_t FindEndTag(std::string_view name, std::size_t from) const {
        std::size_t i = from;
        while ((i = html_.find("</", i)) != kNpos) {
            const std::size_t after = i + 2 + name.size();
            if (after <= html_.size() && EqualsNoCase(html_.substr(i + 2, name.size()), name) &&
                (after == html_.size() || IsHtmlSpace(html_[after]) || html_[after] == '/' ||
                 html_[after] == '>'))
                return i;
            i += 2;
        }
        return kNpos;
    }

    std::string_view html_;
    std::size_t pos_ = 0;
};

// The attributes whose value is a URL that may be "cid:", and style.
enum class UrlAttribute { kSrc, kHref, kBackground, kPoster, kStyle, kOther };

UrlAttribute UrlAttributeOf(std::string_view name) {
    static constexpr auto kNames = std::to_array<std::pair<std::string_view, UrlAttribute>>({
        {"src", UrlAttribute::kSrc},
        {"href", UrlAttribute::kHref},
        {"background", UrlAttribute::kBackground},
        {"poster", UrlAttribute::kPoster},
        {"style", UrlAttribute::kStyle},
    });
    for (const auto& [known, attribute] : kNames) {
        if (EqualsNoCase(name, known)) return attribute;
    }
    return UrlAttribute::kOther;
}

bool EndsCid(char c) { return IsHtmlSpace(c) || c == '>' || c == ')' || c == '"' || c == '\''; }

class CidCollector {
public:
    // The Content-ID a URL names when it is "cid:" (in any case); returns
    // how much of url it read.
    std::size_t AddUrl(std::string_view url) {
        if (!StartsWithNoCase(url, kCidScheme)) return 0;
        std::size_t end = kCidScheme.size();
        while (end < url.size() && !EndsCid(url[end])) ++end;
        if (end == kCidScheme.size()) return end;
        // RFC 2392 section 2: the %hh of a cid: URL are the bytes of the Content-ID.
        std::string id = PercentDecoded(url.substr(kCidScheme.size(), end - kCidScheme.size()));
        if (seen_.insert(id).second) ids_.push_back(std::move(id));
        return end;
    }

    // Each url(...) of a style attribute's declarations.
    void AddStyle(std::string_view style) {
        std::size_t i = 0;
        while (i + 4 <= style.size()) {
            if (!StartsWithNoCase(style.substr(i), "url(")) {
                ++i;
                continue;
            }
            i += 4;
            while (i < style.size() && IsHtmlSpace(style[i])) ++i;
            if (i < style.size() && (style[i] == '"' || style[i] == '\'')) ++i;
            i += AddUrl(style.substr(i));
        }
    }

    std::vector<std::string> Take() { return std::move(ids_); }

private:
    std::vector<std::string> ids_;
    std::set<std::string> seen_;
};

// Whether a Content-ID byte may stand in a URL as it is; the rest is %hh.
bool IsUrlSafe(char c) {
    static constexpr std::string_view kSafe = "-._~!$*+=@/";
    return IsAsciiAlpha(c) || IsAsciiDigit(c) || kSafe.find(c) != kNpos;
}

std::string QuotedAttributeValue(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::vector<std::string> CidReferences(std::string_view html) {
    CidCollector collector;
    TagReader reader(html);
    while (const std::optional<StartTag> tag = reader.Next()) {
        // A repeated attribute counts once, the first time, as in a browser.
        std::array<bool, 5> seen{};
        for (const Attribute& attribute : tag->attributes) {
            const UrlAttribute kind = UrlAttributeOf(attribute.name);
            if (kind == UrlAttribute::kOther) continue;
            bool& seen_before = seen.at(static_cast<std::size_t>(kind));
            if (seen_before) continue;
            seen_before = true;
            if (!attribute.has_value) continue;
            const std::string value = DecodeCharacterReferences(attribute.value);
            if (kind == UrlAttribute::kStyle) {
                collector.AddStyle(value);
            } else {
                collector.AddUrl(TrimHtmlSpace(value));
            }
        }
    }
    return collector.Take();
}

bool IsContentId(std::string_view id) {
    if (id.empty() || id.size() > kLongestContentId) return false;
    // RFC 5322 section 3.2.3: atext is printable ASCII without the specials;
    // "." joins dot-atoms and "@" the two halves of a msg-id (section 3.6.4).
    static constexpr std::string_view kSpecials = "()<>[]:;\\,\"";
    for (const char c : id) {
        if (c <= ' ' || c > '~' || kSpecials.find(c) != kNpos) return false;
    }
    return true;
}

std::string PercentDecoded(std::string_view url_text) {
    std::string out;
    out.reserve(url_text.size());
    for (std::size_t i = 0; i < url_text.size(); ++i) {
        if (url_text[i] == '%' && i + 2 < url_text.size() && HexValue(url_text[i + 1]) >= 0 &&
            HexValue(url_text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(url_text[i + 1]) * 16 + HexValue(url_text[i + 2]));
            i += 2;
        } else {
            out += url_text[i];
        }
    }
    return out;
}

std::string CidUrl(std::string_view content_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url(kCidScheme);
    for (const char c : content_id) {
        if (IsUrlSafe(c)) {
            url += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

std::string ReplaceImageSources(
    std::string_view html, const std::function<std::optional<std::string>(std::string_view src)>& replace) {
    std::string out;
    std::size_t copied = 0;
    TagReader reader(html);
    while (const std::optional<StartTag> tag = reader.Next()) {
        if (!EqualsNoCase(tag->name, "img")) continue;
        for (const Attribute& attribute : tag->attributes) {
            if (!EqualsNoCase(attribute.name, "src")) continue;
            // The first src counts; one without a value names nothing.
            if (attribute.has_value) {
                const std::string src = DecodeCharacterReferences(attribute.value);
                if (std::optional<std::string> value = replace(TrimHtmlSpace(src))) {
                    out.append(html.substr(copied, attribute.begin - copied));
                    out += QuotedAttributeValue(*value);
                    copied = attribute.end;
                }
            }
            break;
        }
    }
    out.append(html.substr(copied));
    return out;
}

}  // namespace smtpclt::mime
