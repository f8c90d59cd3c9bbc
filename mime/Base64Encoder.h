/*
 * Declares base64 as a three-to-four encoder built with fixed tables.
 */
#pragma once
#include "mime/Encoder3to4.h"

namespace smtpclt::mime {

// base64.
class Base64Encoder : public Encoder3to4 {
public:
    Base64Encoder();
};

}  // namespace smtpclt::mime
