#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Locale.h"

namespace {

struct NameRow {
    std::string name;
    unsigned primary;
    unsigned sub;
};

const std::vector<NameRow> kNames = {
    {"ja", TLocale::kLangJapanese, TLocale::kSublangDefault},
    {"ja_JP.UTF-8", TLocale::kLangJapanese, TLocale::kSublangDefault},
    {"ja_JP.eucJP@mod", TLocale::kLangJapanese, TLocale::kSublangDefault},
    {"zh_CN.GB18030", TLocale::kLangChinese, TLocale::kSublangChineseSimplified},
    {"zh_SG", TLocale::kLangChinese, TLocale::kSublangChineseSimplified},
    {"zh_SG.UTF-8", TLocale::kLangChinese, TLocale::kSublangChineseSimplified},
    {"zh_TW.Big5", TLocale::kLangChinese, TLocale::kSublangChineseTraditional},
    {"zh_HK.UTF-8", TLocale::kLangChinese, TLocale::kSublangChineseTraditional},
    {"zh", TLocale::kLangChinese, TLocale::kSublangChineseTraditional},
    {"zh.UTF-8", TLocale::kLangChinese, TLocale::kSublangChineseTraditional},
    {"ko_KR.EUC-KR", TLocale::kLangKorean, TLocale::kSublangDefault},
    {"C", TLocale::kLangEnglish, TLocale::kSublangDefault},
    {"POSIX", TLocale::kLangEnglish, TLocale::kSublangDefault},
    {"C.UTF-8", TLocale::kLangEnglish, TLocale::kSublangDefault},
    {"en_US.UTF-8", TLocale::kLangEnglish, TLocale::kSublangDefault},
    {"de_DE@euro", TLocale::kLangEnglish, TLocale::kSublangDefault},
    {"jam", TLocale::kLangEnglish, TLocale::kSublangDefault},  // only the whole language counts
    {"", TLocale::kLangEnglish, TLocale::kSublangDefault},
};

TEST(Locale, FromName) {
    for (const auto& row : kNames) {
        SCOPED_TRACE("name: [" + row.name + "]");
        TLocale l = TLocale::FromName(row.name);
        EXPECT_EQ(l.PrimaryLanguage(), row.primary);
        EXPECT_EQ(l.SubLanguage(), row.sub);
    }
}

TEST(Locale, FromEnvironmentTakesTheFirstNonEmptyOfLcAllLcCtypeLang) {
    EXPECT_EQ(TLocale::FromEnvironment("ja_JP", "ko_KR", "zh_CN").PrimaryLanguage(),
              TLocale::kLangJapanese);
    EXPECT_EQ(TLocale::FromEnvironment(nullptr, "ko_KR", "zh_CN").PrimaryLanguage(),
              TLocale::kLangKorean);
    EXPECT_EQ(TLocale::FromEnvironment("", "", "zh_CN"),
              TLocale(TLocale::kLangChinese, TLocale::kSublangChineseSimplified));
    // A set C locale wins over a language further down.
    EXPECT_EQ(TLocale::FromEnvironment("C", nullptr, "ja_JP").PrimaryLanguage(),
              TLocale::kLangEnglish);
    EXPECT_EQ(TLocale::FromEnvironment(nullptr, nullptr, nullptr), TLocale());
    EXPECT_EQ(TLocale().PrimaryLanguage(), TLocale::kLangEnglish);
}

TEST(Locale, CodePageAndLeadBytes) {
    TLocale ja = TLocale::FromName("ja_JP");
    TLocale cn = TLocale::FromName("zh_CN");
    TLocale tw = TLocale::FromName("zh_TW");
    TLocale ko = TLocale::FromName("ko_KR");
    TLocale en = TLocale::FromName("C");
    EXPECT_EQ(ja.CodePage(), 932u);
    EXPECT_EQ(cn.CodePage(), 936u);
    EXPECT_EQ(tw.CodePage(), 950u);
    EXPECT_EQ(ko.CodePage(), 949u);
    EXPECT_EQ(en.CodePage(), 1252u);
    EXPECT_TRUE(ja.IsDoubleByteCodePage());
    EXPECT_TRUE(ko.IsDoubleByteCodePage());
    EXPECT_FALSE(en.IsDoubleByteCodePage());

    // Shift_JIS leaves the half-width katakana 0xA1..0xDF single.
    EXPECT_TRUE(ja.IsLeadByte(0x81));
    EXPECT_TRUE(ja.IsLeadByte(0x9F));
    EXPECT_FALSE(ja.IsLeadByte(0xA1));
    EXPECT_FALSE(ja.IsLeadByte(0xDF));
    EXPECT_TRUE(ja.IsLeadByte(0xE0));
    EXPECT_TRUE(ja.IsLeadByte(0xFC));
    EXPECT_FALSE(ja.IsLeadByte(0xFD));
    EXPECT_TRUE(cn.IsLeadByte(0xA1));
    EXPECT_TRUE(cn.IsLeadByte(0xFE));
    EXPECT_FALSE(cn.IsLeadByte(0x80));
    EXPECT_FALSE(cn.IsLeadByte(0xFF));
    for (int c = 0; c < 256; ++c) EXPECT_FALSE(en.IsLeadByte(static_cast<unsigned char>(c)));
}

TEST(Locale, UserLocaleIsInjectedAndIgnoresLaterEnvironmentChanges) {
    const TLocale saved = TLocale::User();
    const char* old = std::getenv("LC_ALL");
    const std::string old_value = old ? old : "";

    setenv("LC_ALL", saved.PrimaryLanguage() == TLocale::kLangKorean ? "ja_JP" : "ko_KR", 1);
    EXPECT_EQ(TLocale::User(), saved);
    if (old) {
        setenv("LC_ALL", old_value.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }

    TLocale::SetUser(TLocale::FromName("zh_SG"));
    EXPECT_EQ(TLocale::User(), TLocale(TLocale::kLangChinese, TLocale::kSublangChineseSimplified));
    TLocale::SetUser(saved);
    EXPECT_EQ(TLocale::User(), saved);
}

}  // namespace
