/*
 * Checks how Locale maps locale names to a primary language and a sublanguage, and from those to a
 * code page and a lead-byte test. FromName parses one name, and FromEnvironment is given the
 * values of LC_ALL, LC_CTYPE and LANG in that order. User and SetUser hold the locale for the
 * whole process.
 */
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace smtpclt::platform {

namespace {

struct NameRow {
    std::string name;
    unsigned primary;
    unsigned sub;
};

// The codeset after '.' and the modifier after '@' are ignored. zh_SG counts as simplified like
// zh_CN, while zh_TW, zh_HK and bare zh are traditional. C, POSIX, unknown languages and an empty
// name fall back to English.
const std::vector<NameRow> kNames = {
    {"ja", Locale::kLangJapanese, Locale::kSublangDefault},
    {"ja_JP.UTF-8", Locale::kLangJapanese, Locale::kSublangDefault},
    {"ja_JP.eucJP@mod", Locale::kLangJapanese, Locale::kSublangDefault},
    {"zh_CN.GB18030", Locale::kLangChinese, Locale::kSublangChineseSimplified},
    {"zh_SG", Locale::kLangChinese, Locale::kSublangChineseSimplified},
    {"zh_SG.UTF-8", Locale::kLangChinese, Locale::kSublangChineseSimplified},
    {"zh_TW.Big5", Locale::kLangChinese, Locale::kSublangChineseTraditional},
    {"zh_HK.UTF-8", Locale::kLangChinese, Locale::kSublangChineseTraditional},
    {"zh", Locale::kLangChinese, Locale::kSublangChineseTraditional},
    {"zh.UTF-8", Locale::kLangChinese, Locale::kSublangChineseTraditional},
    {"ko_KR.EUC-KR", Locale::kLangKorean, Locale::kSublangDefault},
    {"C", Locale::kLangEnglish, Locale::kSublangDefault},
    {"POSIX", Locale::kLangEnglish, Locale::kSublangDefault},
    {"C.UTF-8", Locale::kLangEnglish, Locale::kSublangDefault},
    {"en_US.UTF-8", Locale::kLangEnglish, Locale::kSublangDefault},
    {"de_DE@euro", Locale::kLangEnglish, Locale::kSublangDefault},
    {"jam", Locale::kLangEnglish, Locale::kSublangDefault},  // only the whole language counts
    {"", Locale::kLangEnglish, Locale::kSublangDefault},
};

TEST(Locale, FromName) {
    for (const auto& row : kNames) {
        // The brackets make an empty name visible in a failure.
        SCOPED_TRACE("name: [" + row.name + "]");
        Locale l = Locale::FromName(row.name);
        EXPECT_EQ(l.PrimaryLanguage(), row.primary);
        EXPECT_EQ(l.SubLanguage(), row.sub);
    }
}

TEST(Locale, FromEnvironmentTakesTheFirstNonEmptyOfLcAllLcCtypeLang) {
    EXPECT_EQ(Locale::FromEnvironment("ja_JP", "ko_KR", "zh_CN").PrimaryLanguage(), Locale::kLangJapanese);
    EXPECT_EQ(Locale::FromEnvironment("", "ko_KR", "zh_CN").PrimaryLanguage(), Locale::kLangKorean);
    EXPECT_EQ(Locale::FromEnvironment("", "", "zh_CN"),
              Locale(Locale::kLangChinese, Locale::kSublangChineseSimplified));
    // A set C locale wins over a language further down.
    EXPECT_EQ(Locale::FromEnvironment("C", "", "ja_JP").PrimaryLanguage(), Locale::kLangEnglish);
    // All three empty gives the default Locale, which is English.
    EXPECT_EQ(Locale::FromEnvironment("", "", ""), Locale());
    EXPECT_EQ(Locale().PrimaryLanguage(), Locale::kLangEnglish);
}

TEST(Locale, CodePageAndLeadBytes) {
    Locale ja = Locale::FromName("ja_JP");
    Locale cn = Locale::FromName("zh_CN");
    Locale tw = Locale::FromName("zh_TW");
    Locale ko = Locale::FromName("ko_KR");
    Locale en = Locale::FromName("C");
    EXPECT_EQ(ja.CodePage(), 932u);
    EXPECT_EQ(cn.CodePage(), 936u);
    EXPECT_EQ(tw.CodePage(), 950u);
    EXPECT_EQ(ko.CodePage(), 949u);
    EXPECT_EQ(en.CodePage(), 1252u);
    // ja and ko report double-byte code pages; C does not.
    EXPECT_TRUE(ja.IsDoubleByteCodePage());
    EXPECT_TRUE(ko.IsDoubleByteCodePage());
    EXPECT_FALSE(en.IsDoubleByteCodePage());

    // Shift_JIS leaves the half-width katakana 0xA1..0xDF single.
    EXPECT_TRUE(ja.IsLeadByte(0x81));
    // Lead bytes run 0x81..0x9F and 0xE0..0xFC, and both ends of each range are probed; 0xFD is
    // past the second range.
    EXPECT_TRUE(ja.IsLeadByte(0x9F));
    EXPECT_FALSE(ja.IsLeadByte(0xA1));
    EXPECT_FALSE(ja.IsLeadByte(0xDF));
    EXPECT_TRUE(ja.IsLeadByte(0xE0));
    EXPECT_TRUE(ja.IsLeadByte(0xFC));
    EXPECT_FALSE(ja.IsLeadByte(0xFD));
    // For zh_CN the lead bytes are 0xA1..0xFE; 0x80 and 0xFF lie outside.
    EXPECT_TRUE(cn.IsLeadByte(0xA1));
    EXPECT_TRUE(cn.IsLeadByte(0xFE));
    EXPECT_FALSE(cn.IsLeadByte(0x80));
    EXPECT_FALSE(cn.IsLeadByte(0xFF));
    // No byte leads in the English locale.
    for (int c = 0; c < 256; ++c) EXPECT_FALSE(en.IsLeadByte(static_cast<unsigned char>(c)));
}

TEST(Locale, UserLocaleIsInjectedAndIgnoresLaterEnvironmentChanges) {
    const Locale saved = Locale::User();
    const char* old = std::getenv("LC_ALL");
    const std::string old_value = old ? old : "";

    // Picks a language unlike the saved one (Korean, unless the saved one is Korean), so a fresh
    // read of LC_ALL would change what User() returns.
    setenv("LC_ALL", saved.PrimaryLanguage() == Locale::kLangKorean ? "ja_JP" : "ko_KR", 1);
    EXPECT_EQ(Locale::User(), saved);
    // Puts LC_ALL back as it was found, unset if it was unset, so later tests see the same
    // environment.
    if (old) {
        setenv("LC_ALL", old_value.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }

    Locale::SetUser(Locale::FromName("zh_SG"));
    EXPECT_EQ(Locale::User(), Locale(Locale::kLangChinese, Locale::kSublangChineseSimplified));
    // Restores the saved locale so later tests in the process get it back.
    Locale::SetUser(saved);
    EXPECT_EQ(Locale::User(), saved);
}

}  // namespace

}  // namespace smtpclt::platform
