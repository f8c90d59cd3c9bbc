/*
 * Turns an HTML part into readable plain text, and decodes HTML character references for callers
 * that need attribute values as a browser reads them. Converter makes one pass over the HTML. Run
 * hands each run of text to Text and each '<' to Markup, which reads the tag name and keeps only
 * href and alt. StartTag and EndTag then set the shared layout state: owed line breaks, an owed
 * space, list depth, pre depth, head and open paragraph. Emit is the only writer that applies that
 * state before writing bytes. Links record where their text starts; FinishLink adds a numbered
 * mark, and Run lists the footnotes at the end.
 */
#include "mime/HtmlText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace smtpclt::mime {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
bool IsHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The whitespace HTML collapses; other Unicode spaces are text.
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lowers only the bytes A to Z, so the bytes of UTF-8 sequences pass through unchanged.
std::string LowerAscii(std::string_view s) {
    std::string result(s);
    std::transform(result.begin(), result.end(), result.begin(), [](char c) { return LowerAscii(c); });
    return result;
}

// prefix must already be lower-case, because only s is lowered before the comparison.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && LowerAscii(s.substr(0, prefix.size())) == prefix;
}

std::string_view TrimHtmlSpace(std::string_view s) {
    while (!s.empty() && IsHtmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsHtmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Stands for any numeric reference that names no character allowed as text.
constexpr char32_t kReplacement = 0xFFFD;

// Callers pass at most 0x10FFFF and no surrogate; NumericReferenceValue sees to that for
// references. Example: 0x20AC gives the bytes E2 82 AC (0x20AC >> 12 = 2, then (0x20AC >> 6) &
// 0x3F = 0x02, then 0x20AC & 0x3F = 0x2C).
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// name is written without the '&' and the ';'.
struct NamedReference {
    std::string_view name;
    char32_t code_point;
};

// The named references mail from editors and web forms uses (the full HTML
// list has over two thousand); names are case-sensitive.
constexpr auto kNamedReferences = std::to_array<NamedReference>({
    {"amp", '&'},       {"AMP", '&'},       {"lt", '<'},        {"LT", '<'},        {"gt", '>'},
    {"GT", '>'},        {"quot", '"'},      {"QUOT", '"'},      {"apos", '\''},     {"nbsp", 0xA0},
    {"copy", 0xA9},     {"COPY", 0xA9},     {"reg", 0xAE},      {"REG", 0xAE},      {"trade", 0x2122},
    {"mdash", 0x2014},  {"ndash", 0x2013},  {"hellip", 0x2026}, {"laquo", 0xAB},    {"raquo", 0xBB},
    {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"euro", 0x20AC},   {"pound", 0xA3},    {"yen", 0xA5},
    {"cent", 0xA2},     {"curren", 0xA4},   {"sect", 0xA7},     {"para", 0xB6},     {"deg", 0xB0},
    {"plusmn", 0xB1},   {"times", 0xD7},    {"divide", 0xF7},   {"micro", 0xB5},    {"middot", 0xB7},
    {"bull", 0x2022},   {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"ldquo", 0x201C},
    {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021}, {"permil", 0x2030},
    {"prime", 0x2032},  {"iexcl", 0xA1},    {"iquest", 0xBF},   {"frac12", 0xBD},   {"frac14", 0xBC},
    {"frac34", 0xBE},   {"sup2", 0xB2},     {"sup3", 0xB3},     {"ensp", 0x2002},   {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"larr", 0x2190},   {"rarr", 0x2192},   {"uarr", 0x2191},   {"darr", 0x2193},
    {"auml", 0xE4},     {"ouml", 0xF6},     {"uuml", 0xFC},     {"Auml", 0xC4},     {"Ouml", 0xD6},
    {"Uuml", 0xDC},     {"szlig", 0xDF},    {"eacute", 0xE9},   {"egrave", 0xE8},   {"ecirc", 0xEA},
    {"Eacute", 0xC9},   {"agrave", 0xE0},   {"aacute", 0xE1},   {"acirc", 0xE2},    {"ccedil", 0xE7},
    {"ntilde", 0xF1},   {"oslash", 0xF8},   {"aring", 0xE5},
});

// Soft hyphens and zero-width joiners show nothing in text.
constexpr std::array<std::string_view, 3> kInvisibleReferences = {"shy", "zwnj", "zwj"};

// &#128; to &#159; name the windows-1252 characters (HTML's numeric
// character reference rules), as pages saved by office programs expect.
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC,       kReplacement, 0x201A, 0x0192, 0x201E, 0x2026,       0x2020, 0x2021,
    0x02C6,       0x2030,       0x0160, 0x2039, 0x0152, kReplacement, 0x017D, kReplacement,
    kReplacement, 0x2018,       0x2019, 0x201C, 0x201D, 0x2022,       0x2013, 0x2014,
    0x02DC,       0x2122,       0x0161, 0x203A, 0x0153, kReplacement, 0x017E, 0x0178};

// The checks run in order: out of range or surrogate first, then the windows-1252 row, then
// controls. Example: &#150; is 0x96, index 0x16 = 22 in kWindows1252, which gives U+2013.
char32_t NumericReferenceValue(std::uint32_t value, bool too_big) {
    if (too_big || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return kReplacement;
    if (value >= 0x80 && value <= 0x9F) return kWindows1252.at(value - 0x80);
    // Control characters other than the whitespace ones are never text.
    if ((value < 0x20 && !IsHtmlSpace(static_cast<char>(value))) || value == 0x7F) return kReplacement;
    return value;
}

// Checks nothing itself: callers pass only bytes already tested by IsAsciiDigit or IsHexDigit.
int HexValue(char c) {
    if (IsAsciiDigit(c)) return c - '0';
    return LowerAscii(c) - 'a' + 10;
}

// Decodes the character reference at s[amp] ('&') into out and returns the
// index after it; a '&' that starts none is copied as it is.
std::size_t DecodeReference(std::string_view s, std::size_t amp, std::string& out) {
    // A numeric reference needs at least one digit and a closing ';'. "&#65" without its ';' is
    // copied literally.
    std::size_t i = amp + 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
        if (hex) ++i;
        const std::size_t digits = i;
        std::uint32_t value = 0;
        bool too_big = false;
        for (; i < s.size() && (hex ? IsHexDigit(s[i]) : IsAsciiDigit(s[i])); ++i) {
            // Once the value passes 0x10FFFF, the rest of the digits are consumed but not added.
            // This keeps the uint32 from wrapping, and the result becomes U+FFFD, as for
            // "&#x110000;".
            if (too_big) continue;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(HexValue(s[i]));
            too_big = value > 0x10FFFF;
        }
        if (i > digits && i < s.size() && s[i] == ';') {
            AppendUtf8(out, NumericReferenceValue(value, too_big));
            return i + 1;
        }
    } else {
        // No known name is longer than this; the scan stays short.
        constexpr std::size_t kLongestName = 8;
        while (i < s.size() && i - amp <= kLongestName && IsAsciiAlnum(s[i])) ++i;
        // A name longer than kLongestName stops the scan before its ';', so it falls through and
        // stays literal text.
        if (i < s.size() && s[i] == ';') {
            const std::string_view name = s.substr(amp + 1, i - amp - 1);
            if (std::find(kInvisibleReferences.begin(), kInvisibleReferences.end(), name) !=
                kInvisibleReferences.end())
                return i + 1;
            const auto* named = std::find_if(kNamedReferences.begin(), kNamedReferences.end(),
                                             [&](const NamedReference& r) { return r.name == name; });
            if (named != kNamedReferences.end()) {
                AppendUtf8(out, named->code_point);
                return i + 1;
            }
        }
    }
    // Only the '&' is consumed. The bytes after it are copied as plain text by DecodeReferences,
    // so "&foo;" comes out unchanged.
    out += '&';
    return amp + 1;
}

// Copies each run up to a '&' in one piece and lets DecodeReference handle the reference. The
// output is never longer than the input plus the growth of UTF-8 encoding.
std::string DecodeReferences(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t amp = s.find('&', i);
        if (amp == kNpos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        i = DecodeReference(s, amp, out);
    }
    return out;
}

// The layout class of an element, which decides the breaks, indents and skipping in StartTag and
// EndTag.
enum class Element {
    kOther,
    kHead,
    kBody,
    // Content shown nowhere, skipped up to its end tag.
    kHidden,
    // Blocks with a blank line before and after.
    kParagraph,
    kBlock,
    kPre,
    kList,
    kListItem,
    kCell,
    kBreak,
    kLink,
    kImage,
};

// name must be lower-case; Markup lowers it before calling. Unknown names are kOther and only
// count as inline text.
Element ElementOf(std::string_view name) {
    static constexpr auto kElements = std::to_array<std::pair<std::string_view, Element>>({
        {"head", Element::kHead},
        {"body", Element::kBody},
        {"script", Element::kHidden},
        {"style", Element::kHidden},
        {"title", Element::kHidden},
        {"template", Element::kHidden},
        {"iframe", Element::kHidden},
        {"noframes", Element::kHidden},
        {"noembed", Element::kHidden},
        {"p", Element::kParagraph},
        {"h1", Element::kParagraph},
        {"h2", Element::kParagraph},
        {"h3", Element::kParagraph},
        {"h4", Element::kParagraph},
        {"h5", Element::kParagraph},
        {"h6", Element::kParagraph},
        {"blockquote", Element::kParagraph},
        {"hr", Element::kParagraph},
        {"dl", Element::kParagraph},
        {"figure", Element::kParagraph},
        {"div", Element::kBlock},
        {"html", Element::kBlock},
        {"table", Element::kBlock},
        {"thead", Element::kBlock},
        {"tbody", Element::kBlock},
        {"tfoot", Element::kBlock},
        {"tr", Element::kBlock},
        {"caption", Element::kBlock},
        {"section", Element::kBlock},
        {"article", Element::kBlock},
        {"header", Element::kBlock},
        {"footer", Element::kBlock},
        {"nav", Element::kBlock},
        {"main", Element::kBlock},
        {"aside", Element::kBlock},
        {"address", Element::kBlock},
        {"center", Element::kBlock},
        {"dt", Element::kBlock},
        {"dd", Element::kBlock},
        {"form", Element::kBlock},
        {"fieldset", Element::kBlock},
        {"legend", Element::kBlock},
        {"figcaption", Element::kBlock},
        {"details", Element::kBlock},
        {"summary", Element::kBlock},
        {"hgroup", Element::kBlock},
        {"pre", Element::kPre},
        {"listing", Element::kPre},
        {"ul", Element::kList},
        {"ol", Element::kList},
        {"menu", Element::kList},
        {"li", Element::kListItem},
        {"td", Element::kCell},
        {"th", Element::kCell},
        {"br", Element::kBreak},
        {"a", Element::kLink},
        {"img", Element::kImage},
    });
    const auto* found = std::find_if(kElements.begin(), kElements.end(),
                                     [&](const auto& element) { return element.first == name; });
    return found == kElements.end() ? Element::kOther : found->second;
}

// Elements that may stand in <head>; any other one closes it, as in a browser.
bool BelongsInHead(std::string_view name) {
    // Compared case-sensitively against names Markup has already lowered.
    static constexpr std::array<std::string_view, 9> kHeadElements = {
        "head", "html", "title", "meta", "link", "style", "script", "base", "noscript"};
    return std::find(kHeadElements.begin(), kHeadElements.end(), name) != kHeadElements.end();
}

// A link's own URL as its text needs no footnote: "https://example.org/"
// shown as "example.org" is the same link.
std::string ComparableUrl(std::string_view url) {
    std::string result = LowerAscii(TrimHtmlSpace(url));
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (result.rfind(scheme, 0) == 0) {
            result.erase(0, scheme.size());
            break;
        }
    }
    while (!result.empty() && result.back() == '/') result.pop_back();
    return result;
}

bool NeedsFootnote(std::string_view url, std::string_view text) {
    // In-page fragments, mail addresses, content IDs and scripts are no place a reader of the text
    // could visit, so they get no footnote.
    if (url.empty() || url.front() == '#') return false;
    for (const std::string_view scheme : {"mailto:", "cid:", "javascript:"}) {
        if (StartsWithNoCase(url, scheme)) return false;
    }
    return ComparableUrl(url) != ComparableUrl(text);
}

// The next index of one byte at or after a position, remembered: the scan
// asks with growing positions, so a byte missing once is never looked for
// again and unclosed quotes or tags keep the scan linear.
class NextByte {
public:
    // Valid while the positions asked for never go backwards. When the byte is missing once,
    // found_ stays kNpos and no further search is made.
    NextByte(std::string_view text, char byte) : text_(text), byte_(byte) {}

    std::size_t From(std::size_t pos) {
        if (!known_ || (found_ != kNpos && found_ < pos)) {
            found_ = text_.find(byte_, pos);
            known_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    char byte_;
    bool known_ = false;
    std::size_t found_ = kNpos;
};

// name is lower-cased. href and alt hold the first occurrence, with character references decoded.
struct Tag {
    std::string name;
    bool end = false;
    std::optional<std::string> href;
    std::optional<std::string> alt;
};

class Converter {
public:
    explicit Converter(std::string_view html)
        : html_(html), next_gt_(html, '>'), next_quote_(html, '"'), next_apostrophe_(html, '\'') {}

    // Output starts empty and trailing whitespace is trimmed. Footnotes follow a blank line, one
    // "[n] url" per line, numbered in order of first use.
    std::string Run() {
        std::size_t i = 0;
        while (i < html_.size()) {
            const std::size_t lt = html_.find('<', i);
            if (lt == kNpos) {
                Text(html_.substr(i));
                break;
            }
            Text(html_.substr(i, lt - i));
            i = Markup(lt);
        }
        // Closes a link the HTML left open, so its mark still lands after its text.
        FinishLink();
        while (!out_.empty() && IsHtmlSpace(out_.back())) out_.pop_back();
        for (std::size_t n = 0; n < footnotes_.size(); ++n) {
            out_ += n == 0 ? (out_.empty() ? "" : "\n\n") : "\n";
            out_ += "[" + std::to_string(n + 1) + "] " + footnotes_[n];
        }
        return std::move(out_);
    }

private:
    // Handles the markup starting at html_[lt] ('<') and returns the index
    // after it. A '<' that starts no markup, or a tag never closed by '>', is text.
    std::size_t Markup(std::size_t lt) {
        const std::size_t size = html_.size();
        const char next = lt + 1 < size ? html_[lt + 1] : '\0';
        if (html_.compare(lt, 4, "<!--") == 0) {
            // "<!-->" and "<!--->" are empty comments; an unclosed one hides the rest.
            const std::size_t close = html_.find("-->", lt + 2);
            return close == kNpos ? size : close + 3;
        }
        // "</" counts as an end tag only when a letter follows; "</3" and "</>" go the declaration
        // way below.
        const bool end_tag = next == '/' && lt + 2 < size && IsAsciiAlpha(html_[lt + 2]);
        // Any other byte after '<', as in "a < b", leaves the '<' as ordinary text.
        if (!IsAsciiAlpha(next) && !end_tag && next != '!' && next != '?' && next != '/') {
            Text("<");
            return lt + 1;
        }
        // With no '>' anywhere after it, "<a" at the end of the text stays visible as written.
        if (next_gt_.From(lt) == kNpos) {
            Text("<");
            return lt + 1;
        }
        if (!IsAsciiAlpha(next) && !end_tag) return next_gt_.From(lt) + 1;  // <!DOCTYPE>, <?xml?>, </>

        Tag tag;
        tag.end = end_tag;
        std::size_t i = lt + (end_tag ? 2 : 1);
        const std::size_t name_start = i;
        while (i < size && !IsHtmlSpace(html_[i]) && html_[i] != '/' && html_[i] != '>') ++i;
        tag.name = LowerAscii(html_.substr(name_start, i - name_start));
        i = Attributes(i, tag);
        if (tag.end) {
            EndTag(tag);
            return i;
        }
        // StartTag runs for every start tag, because its state changes (head, paragraph, lists)
        // are needed even for the hidden elements skipped next.
        switch (StartTag(tag)) {
            case Element::kHidden: {
                // Skips to the matching end tag but not past it. The next Run step reads that end
                // tag, which EndTag ignores for hidden elements; an unclosed one hides the rest.
                const std::size_t close = FindEndTag(tag.name, i);
                return close == kNpos ? size : close;
            }
            case Element::kPre:
                // A line break right after <pre> is not part of its text.
                if (html_.compare(i, 2, "\r\n") == 0) return i + 2;
                if (i < size && (html_[i] == '\n' || html_[i] == '\r')) return i + 1;
                return i;
            default:
                return i;
        }
    }

    // Reads the attributes from html_[i] to the '>' ending the tag and
    // returns the index after it; keeps the ones the text uses.
    std::size_t Attributes(std::size_t i, Tag& tag) {
        const std::size_t size = html_.size();
        while (true) {
            while (i < size && (IsHtmlSpace(html_[i]) || html_[i] == '/')) ++i;
            // The text ended inside the tag, so everything after it is consumed.
            if (i >= size) return size;
            if (html_[i] == '>') return i + 1;
            const std::size_t name_start = i++;  // a leading '=' belongs to the name
            while (i < size && !IsHtmlSpace(html_[i]) && html_[i] != '/' && html_[i] != '>' &&
                   html_[i] != '=')
                ++i;
            const std::string name = LowerAscii(html_.substr(name_start, i - name_start));
            std::size_t after_name = i;
            while (after_name < size && IsHtmlSpace(html_[after_name])) ++after_name;
            // An attribute without '=' has no value and is dropped; only href and alt matter here.
            if (after_name >= size || html_[after_name] != '=') continue;
            i = after_name + 1;
            while (i < size && IsHtmlSpace(html_[i])) ++i;
            std::string_view value;
            if (i < size && (html_[i] == '"' || html_[i] == '\'')) {
                const std::size_t open = i;
                std::size_t close = (html_[i] == '"' ? next_quote_ : next_apostrophe_).From(open + 1);
                if (close == kNpos) {
                    // A quote never closed: the value ends with the tag.
                    close = std::min(next_gt_.From(open + 1), size);
                    i = close;
                } else {
                    i = close + 1;
                }
                value = html_.substr(open + 1, close - open - 1);
            } else {
                const std::size_t start = i;
                while (i < size && !IsHtmlSpace(html_[i]) && html_[i] != '>') ++i;
                value = html_.substr(start, i - start);
            }
            // The first of repeated attributes counts.
            if (name == "href" && !tag.href) tag.href = DecodeReferences(value);
            if (name == "alt" && !tag.alt) tag.alt = DecodeReferences(value);
        }
    }

    // The index of the end tag </name> at or after from, in any case.
    std::size_t FindEndTag(std::string_view name, std::size_t from) const {
        // name must be lower-case. The byte after it must end the name, so "</scripts" does not
        // close <script>.
        std::size_t i = from;
        while ((i = html_.find("</", i)) != kNpos) {
            const std::size_t after = i + 2 + name.size();
            if (after <= html_.size() && LowerAscii(html_.substr(i + 2, name.size())) == name &&
                (after == html_.size() || IsHtmlSpace(html_[after]) || html_[after] == '/' ||
                 html_[after] == '>'))
                return i;
            i += 2;
        }
        return kNpos;
    }

    Element StartTag(const Tag& tag) {
        const Element element = ElementOf(tag.name);
        // The first element that cannot stand in the head ends it, even without a </head>; text is
        // shown from then on.
        if (in_head_ && !BelongsInHead(tag.name)) in_head_ = false;
        // A block starting inside a paragraph closes it, as in a browser.
        const bool block = element == Element::kParagraph || element == Element::kBlock ||
                           element == Element::kPre || element == Element::kList;
        if (paragraph_open_ && block) RequestBreaks(2);
        // Only a real <p> opens a paragraph; headings and other blocks close any open one.
        if (block) paragraph_open_ = tag.name == "p";
        switch (element) {
            case Element::kHead:
                in_head_ = true;
                break;
            case Element::kParagraph:
                RequestBreaks(2);
                break;
            case Element::kBlock:
            case Element::kBody:
                RequestBreaks(1);
                break;
            case Element::kPre:
                RequestBreaks(2);
                ++pre_depth_;
                break;
            case Element::kList:
                // A top-level list is set off by a blank line; a nested list only starts a new
                // line.
                RequestBreaks(lists_ == 0 ? 2 : 1);
                ++lists_;
                break;
            case Element::kListItem:
                RequestBreaks(1);
                // Example: an item in a second-level list gets the prefix "  - ". std::max keeps a
                // stray <li> outside any list at no indent.
                prefix_ = Indent(std::max(lists_, 1) - 1) + "- ";
                break;
            case Element::kCell:
                // Table cells sit on one line, separated by a single space.
                pending_space_ = true;
                break;
            case Element::kBreak:
                BreakLine();
                break;
            case Element::kLink:
                // Links do not nest: a new <a> first closes the one still open. An <a> without
                // href opens no link.
                FinishLink();
                if (tag.href) link_ = std::string(TrimHtmlSpace(*tag.href));
                break;
            case Element::kImage:
                if (tag.alt) Text(*tag.alt);
                break;
            case Element::kHidden:
            case Element::kOther:
                break;
        }
        // Markup needs the element to skip hidden content and the line break after <pre>.
        return element;
    }

    void EndTag(const Tag& tag) {
        const Element element = ElementOf(tag.name);
        // A paragraph left open ends with the block around it.
        if (paragraph_open_ && (element == Element::kBlock || element == Element::kBody ||
                                element == Element::kList || element == Element::kListItem)) {
            // The two breaks owed for the paragraph merge with the block's own request, because
            // RequestBreaks takes a maximum and does not add.
            RequestBreaks(2);
            paragraph_open_ = false;
        }
        switch (element) {
            case Element::kHead:
                in_head_ = false;
                break;
            case Element::kParagraph:
                RequestBreaks(2);
                paragraph_open_ = false;
                break;
            case Element::kBlock:
            case Element::kBody:
                RequestBreaks(1);
                break;
            case Element::kPre:
                RequestBreaks(2);
                // Unmatched end tags never drive the depth counters below zero.
                if (pre_depth_ > 0) --pre_depth_;
                break;
            case Element::kList:
                if (lists_ > 0) --lists_;
                RequestBreaks(lists_ == 0 ? 2 : 1);
                break;
            case Element::kListItem:
                RequestBreaks(1);
                prefix_.clear();
                break;
            case Element::kBreak:
                BreakLine();  // </br> is read as <br>, as browsers do
                break;
            case Element::kLink:
                FinishLink();
                break;
            default:
                break;
        }
    }

    // Text between tags, its character references still undecoded.
    void Text(std::string_view raw) {
        // Text inside the head, such as stray text before the body, is dropped.
        if (in_head_ || raw.empty()) return;
        const std::string text = DecodeReferences(raw);
        for (std::size_t k = 0; k < text.size(); ++k) {
            const char c = text[k];
            if (pre_depth_ > 0) {
                // CR LF and a lone CR are line breaks as LF is.
                const bool lf_of_crlf = c == '\n' && after_cr_;
                after_cr_ = c == '\r';
                if (lf_of_crlf) continue;
                if (c == '\n' || c == '\r') {
                    ++pending_breaks_;
                    continue;
                }
            } else if (IsHtmlSpace(c)) {
                // Outside pre, any run of whitespace collapses into one pending space. Emit drops
                // it when it falls at the start of a line.
                pending_space_ = true;
                continue;
            }
            // A no-break space stays a space of its own, never collapsed.
            if (c == '\xC2' && k + 1 < text.size() && text[k + 1] == '\xA0') {
                Emit(" ");
                ++k;
                continue;
            }
            // Multi-byte UTF-8 characters go through byte by byte. Only the first byte can pick up
            // the pending space or breaks, so sequences stay whole.
            Emit(std::string_view(&text[k], 1));
        }
    }

    // Two spaces per list level, up to a depth still readable as text: lists
    // nested deeper stay at it, and nesting can cost no more than linear time.
    static std::string Indent(int levels) {
        // The cap is 8 levels, 16 spaces. Example: Indent(10) gives 16 spaces.
        constexpr int kDeepestIndent = 8;
        return std::string(2 * static_cast<std::size_t>(std::min(levels, kDeepestIndent)), ' ');
    }

    // Requests do not stack: two paragraph edges in a row still give one blank line. Breaks
    // counted up inside pre are first cut back to 2, so RequestBreaks(1) after 3 owed breaks
    // leaves 2.
    void RequestBreaks(int count) { pending_breaks_ = std::max(std::min(pending_breaks_, 2), count); }

    void BreakLine() {
        // Each <br> adds one break. Outside pre the total stops at 2, so a run of <br> leaves at
        // most one blank line; inside pre every one counts.
        pending_breaks_ = pre_depth_ > 0 ? pending_breaks_ + 1 : std::min(pending_breaks_ + 1, 2);
    }

    // Writes text after the line breaks and the blank still pending.
    void Emit(std::string_view text) {
        if (pending_breaks_ > 0) {
            // A line of nothing but no-break spaces is a blank line.
            if (pre_depth_ == 0) {
                while (!out_.empty() && out_.back() == ' ') out_.pop_back();
            }
            // Newlines already at the end of out_ count toward the breaks owed, so breaks from
            // several sources never pile up. On empty output the breaks are dropped, so the text
            // never starts with blank lines.
            if (!out_.empty()) {
                int present = 0;
                for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && present < pending_breaks_;
                     ++it)
                    ++present;
                out_.append(static_cast<std::size_t>(pending_breaks_ - present), '\n');
            }
            pending_breaks_ = 0;
        }
        // At the start of a line, the first line of a list item gets its "- " prefix. Later lines
        // get the plain list indent instead, so wrapped item text lines up.
        if (out_.empty() || out_.back() == '\n') {
            out_ += prefix_.empty() ? Indent(lists_) : prefix_;
            prefix_.clear();
        } else if (pending_space_) {
            out_ += ' ';
        }
        pending_space_ = false;
        // Set at the link's first emitted byte, after any indent or space. The link text measured
        // later therefore holds neither.
        if (link_ && !link_start_) link_start_ = out_.size();
        out_ += text;
    }

    // Ends the open link: its footnote mark goes right after its text.
    void FinishLink() {
        if (!link_) return;
        // link_ is reset before anything is emitted, so the Emit below cannot mark a new link
        // start.
        const std::string url = std::move(*link_);
        link_.reset();
        // std::min guards against a start offset past the end, so the substring call cannot throw.
        const std::string text = link_start_ ? std::string(TrimHtmlSpace(std::string_view(out_).substr(
                                                   std::min(*link_start_, out_.size()))))
                                             : std::string();
        link_start_.reset();
        if (!NeedsFootnote(url, text)) return;
        // A URL linked again reuses its first number, and footnotes_ lists it only once.
        const auto [it, added] = footnote_numbers_.try_emplace(url, footnotes_.size() + 1);
        if (added) footnotes_.push_back(url);
        const std::string mark = "[" + std::to_string(it->second) + "]";
        // A link with no text, such as an image without alt, still gets a visible mark. It goes
        // through Emit, so owed breaks and indents apply to it.
        if (text.empty()) {
            pending_space_ = true;
            Emit(mark);
        } else {
            out_ += " " + mark;
        }
    }

    std::string_view html_;
    NextByte next_gt_;
    NextByte next_quote_;
    NextByte next_apostrophe_;

    std::string out_;
    // Line breaks owed before the next text: 1 ends the line, 2 leaves a blank line.
    int pending_breaks_ = 0;
    // One collapsed whitespace run, owed before the next text on the same line.
    bool pending_space_ = false;
    bool in_head_ = false;
    // True between a <p> and whatever ends it: its end tag, a new block, or the end of the block
    // around it.
    bool paragraph_open_ = false;
    // Counts open <pre> elements. While it is above zero, whitespace and line breaks are kept as
    // written.
    int pre_depth_ = 0;
    bool after_cr_ = false;
    // Depth of open lists; it sets the indent of item lines and item prefixes.
    int lists_ = 0;
    // "- " and its indent, owed at the start of a list item's first line.
    std::string prefix_;

    // The trimmed href of the open link, unset when no link is open.
    std::optional<std::string> link_;
    // Offset in out_ where the open link's text starts, unset until that text is emitted.
    std::optional<std::size_t> link_start_;
    std::map<std::string, std::size_t> footnote_numbers_;
    std::vector<std::string> footnotes_;
};

}  // namespace

// A new Converter is used for each call, because Run moves its output away.
std::string HtmlToText(std::string_view html) { return Converter(html).Run(); }

// The same decoder the converter uses for text and attributes. HtmlReferences uses it on src, href
// and style values before reading "cid:" URLs.
std::string DecodeCharacterReferences(std::string_view text) { return DecodeReferences(text); }

}  // namespace smtpclt::mime
