#include "app/AttachmentReminder.h"

#include <cstddef>
#include <span>
#include <string>

#include "app/TextCharset.h"

namespace smtpclt::app {

namespace {

enum class Matching {
    kWholeWord,  // neither neighbour is a letter, so "unattached" is no "attached"
    kAnywhere,   // Japanese writes no blanks between words
};

struct Language {
    std::span<const std::string_view> words;
    Matching matching;
};

// The words, lower case, with the inflections people write. A blank stands
// for any run of white space, so a phrase may break across lines.
constexpr std::string_view kEnglish[] = {
    "attach",  "attached", "attaching", "attachment", "attachments",
    "enclose", "enclosed", "enclosing", "enclosure",  "enclosures",
};
constexpr std::string_view kGerman[] = {
    "anhang", "anhänge", "dateianhang", "angehängt",  "angehängte",
    "anlage", "anlagen", "beigefügt",   "beigefügte", "beiliegend",
};
// "joint" alone is also a seal or a pipe fitting, so only the phrases count.
constexpr std::string_view kFrench[] = {
    "pièce jointe",   "pièces jointes", "pièce-jointe", "pièces-jointes", "piece jointe",
    "pieces jointes", "ci-joint",       "ci-jointe",    "ci-joints",      "ci-jointes",
};
constexpr std::string_view kSpanish[] = {"adjunto", "adjunta", "adjuntos", "adjuntas", "adjuntado"};
constexpr std::string_view kItalian[] = {"allegato", "allegati", "allegata", "allegate"};
constexpr std::string_view kDutch[] = {"bijlage", "bijlagen", "bijgevoegd", "bijgevoegde"};
constexpr std::string_view kPortuguese[] = {"anexo", "anexos", "anexado", "anexada", "anexados", "anexadas"};
constexpr std::string_view kJapanese[] = {"添付"};

constexpr Language kLanguages[] = {
    {kEnglish, Matching::kWholeWord},    {kGerman, Matching::kWholeWord},  {kFrench, Matching::kWholeWord},
    {kSpanish, Matching::kWholeWord},    {kItalian, Matching::kWholeWord}, {kDutch, Matching::kWholeWord},
    {kPortuguese, Matching::kWholeWord}, {kJapanese, Matching::kAnywhere},
};

// ASCII and the Latin letters with accents (U+00C0 to U+024F, without the
// signs for times and divide); digits, marks and other scripts end a word.
bool IsLetter(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
    return c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7;
}

bool LetterAt(std::string_view s, std::size_t pos) {
    std::size_t length = 0;
    return pos < s.size() && IsLetter(text_charset::DecodeAt(s, pos, length));
}

bool LetterBefore(std::string_view s, std::size_t pos) {
    if (pos == 0) return false;
    // Back over continuation bytes to the start of the character that ends at pos.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    const char32_t c = text_charset::DecodeAt(s, start, length);
    if (start + length != pos) return LetterAt(s, pos - 1);
    return IsLetter(c);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Appends a line lower-cased (A to Z and the Latin-1 capitals, which keep
// their length in UTF-8) with each run of white space as one blank.
void AppendFolded(std::string_view line, std::string& out) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const auto next = static_cast<unsigned char>(i + 1 < line.size() ? line[i + 1] : '\0');
        if (IsSpace(c)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == '\xC3' && next >= 0x80 && next <= 0x9E && next != 0x97) {
            // U+00C0..U+00DE but for the sign for times: the small letter is 0x20 up.
            out += c;
            out += static_cast<char>(next + 0x20);
            ++i;
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() != ' ') out += ' ';
}

// A reply quotes with ">" at the start of the line (RFC 3676 section 4.5);
// those words are the other writer's.
std::string FoldedOwnLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.empty() || line.front() != '>') AppendFolded(line, out);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return out;
}

bool Mentions(std::string_view folded) {
    for (const Language& language : kLanguages) {
        for (const std::string_view word : language.words) {
            for (std::size_t pos = folded.find(word); pos != std::string_view::npos;
                 pos = folded.find(word, pos + 1)) {
                if (language.matching == Matching::kAnywhere) return true;
                if (!LetterBefore(folded, pos) && !LetterAt(folded, pos + word.size())) return true;
            }
        }
    }
    return false;
}

}  // namespace

bool SpeaksOfAttachment(std::string_view subject, std::string_view body) {
    std::string subject_folded;
    AppendFolded(subject, subject_folded);
    return Mentions(subject_folded) || Mentions(FoldedOwnLines(body));
}

}  // namespace smtpclt::app
