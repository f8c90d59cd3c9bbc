#pragma once
#include <string>

namespace smtpclt::mime {

// The fixed boundaries and multipart content types of the messages we write,
// kept together so header and body always agree.
namespace mime_texts {

// Boundary of a mixed or alternative body.
inline const std::string kBoundary = "=_NextPart_2rfkojqesadvnqw3nerasdf";
// Boundary of a body with related attachments (a part with a Content-ID).
inline const std::string kRelatedBoundary = "=_NextPart_2relrfksadvnqojqew3nerasdf";
// Boundary of the alternative text parts nested inside a body with attachments.
inline const std::string kAlternativeBoundary = "=_NextPart_2altrfkojqesadvnqw3nerasdf";

// The content types a message with parts is written with.
inline const std::string kRelatedContentType =
    "multipart/related; type=\"multipart/alternative\"; boundary=\"" + kRelatedBoundary + "\"";
inline const std::string kMixedContentType = "multipart/mixed; boundary=\"" + kBoundary + "\"";
inline const std::string kAlternativeContentType = "multipart/alternative; boundary=\"" + kBoundary + "\"";

}  // namespace mime_texts

}  // namespace smtpclt::mime
