#include "mime/Charset.h"

namespace smtpclt::mime {

Charset Charset::Latin1() { return {HeaderTransfer::kBit8, 'Q', "ISO-8859-1", "iso-8859-1"}; }

Charset Charset::Utf8() { return {HeaderTransfer::kBit8, 'Q', "UTF-8", "utf-8"}; }

Charset Charset::ForLocale(const platform::Locale& locale) {
    Charset charset;
    ChooseHeaderCharset(locale, charset.transfer, charset.header_encoding, charset.header_name);
    charset.body_name = charset.header_name;
    return charset;
}

}  // namespace smtpclt::mime
