/*
 * Adapts a connection to a stream: writes go straight to its WriteBytes, and reads take bytes from
 * the front of its input store.
 */
#include "net/ConnectionStream.h"

#include <cstring>

#include "net/Connection.h"

namespace smtpclt::net {

std::size_t ConnectionStream::Write(const void* buffer, std::size_t count) {
    connection_.WriteBytes(buffer, static_cast<std::int64_t>(count));
    return count;
}

// Keeps filling the input store until count bytes are there, then copies and drops exactly count;
// it returns count or leaves through an exception.
std::size_t ConnectionStream::Read(void* buffer, std::size_t count) {
    if (count == 0) return 0;
    auto& input = connection_.InputStore();
    while (input.Size() < count) {
        connection_.FillInputBuffer(true, -1, true);
        connection_.DetectDisconnect(true, true);
    }
    std::memcpy(buffer, input.Data(), count);
    input.DropBytes(count);
    return count;
}

}  // namespace smtpclt::net
