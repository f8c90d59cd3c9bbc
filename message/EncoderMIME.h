/*
 * Declares a 3-to-4 encoder that adds only a constructor.
 */
#pragma once
#include "message/Encoder3to4.h"

// base64.
class TIdEncoderMIME : public TIdEncoder3to4 {
public:
    TIdEncoderMIME();
};
