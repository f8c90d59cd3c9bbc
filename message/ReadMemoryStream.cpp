/*
 * Reads sequentially from an in-memory byte buffer; writes are refused and report zero bytes.
 */
#include "message/ReadMemoryStream.h"

#include <algorithm>
#include <cstring>

std::size_t TIdReadMemoryStream::Read(void* buffer, std::size_t count) {
    std::size_t n = std::min(count, FBytes.size() - FPos);
    if (n > 0) {
        std::memcpy(buffer, FBytes.data() + FPos, n);
        FPos += n;
    }
    return n;
}

std::size_t TIdReadMemoryStream::Write(const void*, std::size_t) {
    return 0;
}
