/*
 * Builds the charset settings a message is written with. These are either fixed Latin-1 or UTF-8,
 * or a choice from a small table by the locale's language. The default is ISO-8859-1 with Q words.
 */
#include "mime/Charset.h"

namespace smtpclt::mime {

using platform::Locale;

namespace {

// What mail programs of a language write: charset, encoding letter and
// transfer mode.
struct CharsetRow {
    unsigned primary;
    unsigned sub;  // 0: any sub-language
    const char* char_set;
    char header_encoding;
    HeaderTransfer transfer;
};

// The first match wins, so the Simplified Chinese row must come before the catch-all Chinese row;
// any other Chinese sub-language falls through to Big5.
const CharsetRow kCharsets[] = {
    {Locale::kLangChinese, Locale::kSublangChineseSimplified, "GB2312", 'B', HeaderTransfer::kBit8},
    {Locale::kLangChinese, 0, "Big5", 'B', HeaderTransfer::kBit8},
    {Locale::kLangJapanese, 0, "ISO-2022-JP", 'B', HeaderTransfer::kIso2022Jp},
    {Locale::kLangKorean, 0, "EUC-KR", 'B', HeaderTransfer::kBit8},
};
const CharsetRow kWesternCharset = {0, 0, "ISO-8859-1", 'Q', HeaderTransfer::kBit8};

}  // namespace

Charset Charset::Latin1() { return {HeaderTransfer::kBit8, 'Q', "ISO-8859-1", "iso-8859-1"}; }

Charset Charset::Utf8() { return {HeaderTransfer::kBit8, 'Q', "UTF-8", "utf-8"}; }

Charset Charset::ForLocale(const Locale& locale) {
    const CharsetRow* choice = &kWesternCharset;
    for (const auto& row : kCharsets) {
        if (row.primary == locale.PrimaryLanguage() && (row.sub == 0 || row.sub == locale.SubLanguage())) {
            choice = &row;
            break;
        }
    }
    // For a locale, the body charset repeats the header name, for example "EUC-KR" for Korean.
    return {choice->transfer, choice->header_encoding, choice->char_set, choice->char_set};
}

}  // namespace smtpclt::mime
