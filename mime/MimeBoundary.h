#pragma once
#include <string>

#include "platform/StringList.h"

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

// Message content types set before the headers are built.
inline const std::string kRelatedContentType =
    "multipart/related; type=\"multipart/alternative\"; boundary=\"" + kRelatedBoundary + "\"";
inline const std::string kMixedContentType = "multipart/mixed; boundary=\"" + kBoundary + "\"";
inline const std::string kAlternativeContentType = "multipart/alternative; boundary=\"" + kBoundary + "\"";

}  // namespace mime_texts

// The boundaries of the multipart levels being read, newest first.
class MimeBoundary {
public:
    void Push(const std::string& boundary) { list_.Insert(0, boundary); }
    void Pop() {
        if (!list_.Empty()) list_.Delete(0);
    }
    void Clear() { list_.Clear(); }
    // The innermost boundary; empty when there is none.
    std::string Boundary() const { return list_.Empty() ? std::string() : list_[0]; }
    std::size_t Count() const { return list_.Count(); }

private:
    platform::StringList list_;
};

}  // namespace smtpclt::mime
