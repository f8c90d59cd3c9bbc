/*
 * Copies bytes from the viewed text at the current position and advances it; writes are always
 * refused.
 */
#include "mime/MemoryReadStream.h"

#include <algorithm>
#include <cstring>

namespace smtpclt::mime {

std::size_t MemoryReadStream::Read(void* buffer, std::size_t count) {
    // pos_ never passes the size, so this cannot wrap; at the end it reads 0 bytes.
    std::size_t n = std::min(count, bytes_.size() - pos_);
    if (n > 0) {
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
    }
    return n;
}

std::size_t MemoryReadStream::Write(const void*, std::size_t) { return 0; }

}  // namespace smtpclt::mime
