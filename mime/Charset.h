#pragma once
#include <string>

#include "mime/HeaderWords.h"
#include "platform/Locale.h"

namespace smtpclt::mime {

// How a message's text is written, decided once by whoever builds the
// message: header words (RFC 2047) and the body use these settings and
// nothing else, so what is written is what is labelled.
struct Charset {
    // kIso2022Jp converts header text and body before writing them.
    HeaderTransfer transfer = HeaderTransfer::kBit8;
    // 'Q' or 'B' (RFC 2047 section 4); '8' leaves header text as it is.
    char header_encoding = 'Q';
    // The charset named in encoded words.
    std::string header_name = "ISO-8859-1";
    // The "charset" parameter of the body's content type (RFC 2045 section
    // 5.1); empty: none.
    std::string body_name;

    // Text whose every character fits ISO-8859-1, given in ISO-8859-1.
    static Charset Latin1();
    // Text in UTF-8.
    static Charset Utf8();
    // What mail programs of the locale's language use, for the body too:
    // GB2312, Big5, ISO-2022-JP, EUC-KR in B words, else ISO-8859-1 in Q words.
    static Charset ForLocale(const platform::Locale& locale);
};

}  // namespace smtpclt::mime
