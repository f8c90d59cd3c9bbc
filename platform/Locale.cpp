#include "platform/Locale.h"

#include <cstdlib>

namespace {

struct CodePageRow {
    unsigned primary;
    unsigned sub;  // 0: any sub-language
    unsigned codePage;
    unsigned char leadLow1, leadHigh1, leadLow2, leadHigh2;  // lead byte ranges; 0 0: none
};

// Legacy code page of each language, with its lead byte ranges.
const CodePageRow kCodePages[] = {
    {TLocale::langJapanese, 0, 932, 0x81, 0x9F, 0xE0, 0xFC},                                // Shift_JIS
    {TLocale::langChinese, TLocale::sublangChineseSimplified, 936, 0x81, 0xFE, 0, 0},        // GBK
    {TLocale::langChinese, 0, 950, 0x81, 0xFE, 0, 0},                                        // Big5
    {TLocale::langKorean, 0, 949, 0x81, 0xFE, 0, 0},                                         // Unified Hangul
};
const unsigned kSingleByteCodePage = 1252;

const CodePageRow* FindCodePage(const TLocale& locale) {
    for (const auto& row : kCodePages) {
        if (row.primary == locale.PrimaryLanguage() &&
            (row.sub == 0 || row.sub == locale.SubLanguage())) {
            return &row;
        }
    }
    return nullptr;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

TLocale& UserLocale() {
    static TLocale locale = TLocale::FromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                                      std::getenv("LANG"));
    return locale;
}

// Take the environment as it is at program start, before anything can change it.
[[maybe_unused]] const bool kCapturedAtStart = (UserLocale(), true);

}  // namespace

TLocale TLocale::FromName(const std::string& name) {
    // language[_territory][.codeset][@modifier]
    std::size_t end = name.find_first_of("_.@");
    std::string language = Lower(name.substr(0, end));
    std::string territory;
    if (end != std::string::npos && name[end] == '_') {
        std::size_t tEnd = name.find_first_of(".@", end + 1);
        territory = Lower(name.substr(end + 1, tEnd == std::string::npos ? tEnd : tEnd - end - 1));
    }

    if (language == "ja") return TLocale(langJapanese, sublangDefault);
    if (language == "ko") return TLocale(langKorean, sublangDefault);
    if (language == "zh") {
        bool simplified = territory == "cn" || territory == "sg";
        return TLocale(langChinese, simplified ? sublangChineseSimplified : sublangChineseTraditional);
    }
    return TLocale(langEnglish, sublangDefault);
}

TLocale TLocale::FromEnvironment(const char* lcAll, const char* lcCtype, const char* lang) {
    for (const char* v : {lcAll, lcCtype, lang}) {
        if (v != nullptr && *v != '\0') return FromName(v);
    }
    return TLocale();
}

unsigned TLocale::CodePage() const {
    const CodePageRow* row = FindCodePage(*this);
    return row ? row->codePage : kSingleByteCodePage;
}

bool TLocale::IsDoubleByteCodePage() const { return FindCodePage(*this) != nullptr; }

bool TLocale::IsLeadByte(unsigned char c) const {
    const CodePageRow* row = FindCodePage(*this);
    if (row == nullptr) return false;
    return (c >= row->leadLow1 && c <= row->leadHigh1) ||
           (row->leadLow2 != 0 && c >= row->leadLow2 && c <= row->leadHigh2);
}

const TLocale& TLocale::User() { return UserLocale(); }

void TLocale::SetUser(const TLocale& locale) { UserLocale() = locale; }
