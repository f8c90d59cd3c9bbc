/*
 * Sets up base64 by handing the three-to-four encoder the MIME alphabet and fill.
 */
#include "mime/Base64Encoder.h"

#include "mime/EncoderTables.h"

namespace smtpclt::mime {

Base64Encoder::Base64Encoder() : Encoder3to4(encoder_tables::kMIMEAlphabet, encoder_tables::kMIMEFill) {}

}  // namespace smtpclt::mime
