#pragma once

namespace smtpclt::mime {

// How attachments go into a message: as MIME parts (RFC 2046 section 5.1),
// or as UU or XX encoded blocks in a plain body (no MIME structure).
enum class AttachmentLayout { kMime, kUu, kXx };

}  // namespace smtpclt::mime
