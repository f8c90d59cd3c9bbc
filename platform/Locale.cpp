/*
 * Maps POSIX locale names to a language and sub-language, and looks up that language's legacy
 * double-byte code page and lead-byte ranges in a small table. The user's locale is read from
 * LC_ALL, LC_CTYPE and LANG during static initialisation. SetUser can replace it afterwards. Every
 * query on a Locale searches the table again.
 */
#include "platform/Locale.h"

#include "platform/Environment.h"

namespace smtpclt::platform {

namespace {

struct CodePageRow {
    unsigned primary;
    unsigned sub;  // 0: any sub-language
    unsigned code_page;
    unsigned char lead_low1, lead_high1, lead_low2, lead_high2;  // lead byte ranges; 0 0: none
};

// Legacy code page of each language, with its lead byte ranges.
const CodePageRow kCodePages[] = {
    {Locale::kLangJapanese, 0, 932, 0x81, 0x9F, 0xE0, 0xFC},                           // Shift_JIS
    {Locale::kLangChinese, Locale::kSublangChineseSimplified, 936, 0x81, 0xFE, 0, 0},  // GBK
    {Locale::kLangChinese, 0, 950, 0x81, 0xFE, 0, 0},                                  // Big5
    {Locale::kLangKorean, 0, 949, 0x81, 0xFE, 0, 0},                                   // Unified Hangul
};
// Used by CodePage for any language without a row.
const unsigned kSingleByteCodePage = 1252;

// Returns the first matching row, so the simplified-Chinese row must stay above the
// any-sub-language Chinese row. Traditional Chinese skips the first row and matches the second.
const CodePageRow* FindCodePage(const Locale& locale) {
    for (const auto& row : kCodePages) {
        if (row.primary == locale.PrimaryLanguage() && (row.sub == 0 || row.sub == locale.SubLanguage())) {
            return &row;
        }
    }
    return nullptr;
}

// ASCII only, so the result does not depend on the C library's current locale.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// A function-local static is built on first use, so it is ready even when called during another
// file's static initialisation.
Locale& UserLocale() {
    static Locale locale = Locale::FromEnvironment(Env("LC_ALL"), Env("LC_CTYPE"), Env("LANG"));
    return locale;
}

// Take the environment as it is at program start, before anything can change it.
[[maybe_unused]] const bool kCapturedAtStart = (UserLocale(), true);

}  // namespace

Locale Locale::FromName(const std::string& name) {
    // language[_territory][.codeset][@modifier]
    std::size_t end = name.find_first_of("_.@");
    // With no separator, end is npos and the whole name is the language. "C" becomes "c".
    std::string language = Lower(name.substr(0, end));
    std::string territory;
    if (end != std::string::npos && name[end] == '_') {
        std::size_t t_end = name.find_first_of(".@", end + 1);
        // An npos end makes the count npos, which takes the rest of the name. For "zh_SG@x": end
        // 2, t_end 5, count 2, giving "sg".
        territory = Lower(name.substr(end + 1, t_end == std::string::npos ? t_end : t_end - end - 1));
    }

    if (language == "ja") return Locale(kLangJapanese, kSublangDefault);
    if (language == "ko") return Locale(kLangKorean, kSublangDefault);
    if (language == "zh") {
        bool simplified = territory == "cn" || territory == "sg";
        return Locale(kLangChinese, simplified ? kSublangChineseSimplified : kSublangChineseTraditional);
    }
    // Every other language falls back to English, including "c", "posix" and an empty name.
    return Locale(kLangEnglish, kSublangDefault);
}

Locale Locale::FromEnvironment(const std::string& lc_all, const std::string& lc_ctype,
                               const std::string& lang) {
    // The first non-empty variable wins, so LC_ALL="C" gives English even when LANG names
    // Japanese. An unset variable arrives empty and is skipped.
    for (const std::string* v : {&lc_all, &lc_ctype, &lang}) {
        if (!v->empty()) return FromName(*v);
    }
    return Locale();
}

unsigned Locale::CodePage() const {
    const CodePageRow* row = FindCodePage(*this);
    return row ? row->code_page : kSingleByteCodePage;
}

bool Locale::IsDoubleByteCodePage() const { return FindCodePage(*this) != nullptr; }

bool Locale::IsLeadByte(unsigned char c) const {
    const CodePageRow* row = FindCodePage(*this);
    if (row == nullptr) return false;
    // A row whose second low bound is 0 has only the first range.
    return (c >= row->lead_low1 && c <= row->lead_high1) ||
           (row->lead_low2 != 0 && c >= row->lead_low2 && c <= row->lead_high2);
}

const Locale& Locale::User() { return UserLocale(); }

// Replaces the shared instance in place, so every later User() call sees the new locale.
void Locale::SetUser(const Locale& locale) { UserLocale() = locale; }

}  // namespace smtpclt::platform
