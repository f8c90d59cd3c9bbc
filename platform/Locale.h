#pragma once
#include <string>

namespace smtpclt::platform {

// The user's locale as the message code needs it: the primary language and
// sub-language that choose the header charset, and the legacy code page that
// 8-bit text of that language is taken to be in.
class Locale {
public:
    // Primary languages.
    static constexpr unsigned kLangChinese = 0x04;
    static constexpr unsigned kLangEnglish = 0x09;
    static constexpr unsigned kLangJapanese = 0x11;
    static constexpr unsigned kLangKorean = 0x12;
    // Sub-languages.
    static constexpr unsigned kSublangDefault = 0x01;
    static constexpr unsigned kSublangChineseTraditional = 0x01;
    static constexpr unsigned kSublangChineseSimplified = 0x02;

    // English.
    Locale() = default;
    Locale(unsigned primary_language, unsigned sub_language)
        : primary_(primary_language), sub_(sub_language) {}

    // From a locale name such as "ja_JP.UTF-8", "zh_SG" or "C": ja is Japanese,
    // zh_CN and zh_SG Chinese simplified, other zh Chinese (traditional), ko
    // Korean, anything else English.
    static Locale FromName(const std::string& name);
    // From the values of LC_ALL, LC_CTYPE and LANG (empty when unset): the first
    // one set to a non-empty text names the locale.
    static Locale FromEnvironment(const std::string& lc_all, const std::string& lc_ctype,
                                  const std::string& lang);

    unsigned PrimaryLanguage() const { return primary_; }
    unsigned SubLanguage() const { return sub_; }

    // The code page of the language: 932, 936, 949, 950, else 1252.
    unsigned CodePage() const;
    bool IsDoubleByteCodePage() const;
    // Whether c opens a two-byte character in that code page.
    bool IsLeadByte(unsigned char c) const;

    bool operator==(const Locale&) const = default;

    // The user's locale, taken from the environment when the program starts.
    static const Locale& User();
    // Replaces the user's locale; tests use it so that nothing depends on the machine.
    static void SetUser(const Locale& locale);

private:
    unsigned primary_ = kLangEnglish;
    unsigned sub_ = kSublangDefault;
};

}  // namespace smtpclt::platform
