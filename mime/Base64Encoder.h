#pragma once
#include "mime/Encoder3to4.h"

// base64.
class Base64Encoder : public Encoder3to4 {
public:
    Base64Encoder();
};
