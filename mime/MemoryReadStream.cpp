#include "mime/MemoryReadStream.h"

#include <algorithm>
#include <cstring>

namespace smtpclt::mime {

std::size_t MemoryReadStream::Read(void* buffer, std::size_t count) {
    std::size_t n = std::min(count, f_bytes_.size() - f_pos_);
    if (n > 0) {
        std::memcpy(buffer, f_bytes_.data() + f_pos_, n);
        f_pos_ += n;
    }
    return n;
}

std::size_t MemoryReadStream::Write(const void*, std::size_t) { return 0; }

}  // namespace smtpclt::mime
