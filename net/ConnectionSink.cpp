/*
 * Hands every written view to the connection's WriteBytes as a signed 64-bit count.
 */
#include "net/ConnectionSink.h"

#include "net/Connection.h"

namespace smtpclt::net {

void ConnectionSink::Write(std::string_view bytes) {
    connection_.WriteBytes(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

}  // namespace smtpclt::net
