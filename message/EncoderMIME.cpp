/*
 * Gives the 3-to-4 encoder the MIME alphabet and fill character.
 */
#include "message/EncoderMIME.h"

#include "message/EncoderTables.h"

TIdEncoderMIME::TIdEncoderMIME()
    : TIdEncoder3to4(encoder_tables::kMIMEAlphabet, encoder_tables::kMIMEFill) {}
