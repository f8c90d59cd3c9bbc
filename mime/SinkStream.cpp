/*
 * Adapts a byte sink to the stream interface: each write passes through whole, and each read
 * returns zero bytes.
 */
#include "mime/SinkStream.h"

#include <string_view>

namespace smtpclt::mime {

std::size_t SinkStream::Read(void*, std::size_t) { return 0; }

std::size_t SinkStream::Write(const void* buffer, std::size_t count) {
    target_.Write(std::string_view(static_cast<const char*>(buffer), count));
    return count;
}

}  // namespace smtpclt::mime
