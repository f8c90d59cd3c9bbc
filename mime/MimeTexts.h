#pragma once
#include <string>

namespace smtpclt::mime {

class Message;

// The boundaries of the messages we write.
namespace mime_texts {

// Boundary of a mixed or alternative body.
inline const std::string kBoundary = "=_NextPart_2rfkojqesadvnqw3nerasdf";
// Boundary of a body with related attachments (a part with a Content-ID).
inline const std::string kRelatedBoundary = "=_NextPart_2relrfksadvnqojqew3nerasdf";
// Boundary of the alternative text parts nested inside a body with attachments.
inline const std::string kAlternativeBoundary = "=_NextPart_2altrfkojqesadvnqw3nerasdf";

}  // namespace mime_texts

// The boundaries of one message: the fixed ones, unless a line of its texts
// starts with "--" and one of them, which would end a part early (RFC 2046
// section 5.1.1); then all three get the first suffix "_1", "_2", ... that
// no line starts with.
struct Boundaries {
    std::string mixed = mime_texts::kBoundary;
    std::string related = mime_texts::kRelatedBoundary;
    std::string alternative = mime_texts::kAlternativeBoundary;

    static Boundaries For(const Message& message);
};

}  // namespace smtpclt::mime
