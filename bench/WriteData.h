#pragma once
#include <algorithm>

#include "mime/Message.h"
#include "mime/MessageWriter.h"
#include "net/Connection.h"
#include "net/ConnectionSink.h"
#include "smtp/DataSink.h"

// The message as a send writes it after DATA: the writer through the DATA sink
// onto the connection.
inline void WriteData(smtpclt::net::Connection& client, const smtpclt::mime::Message& message) {
    smtpclt::net::ConnectionSink connection(client);
    // Gathers as much as the connection sends at once, as a send does.
    const std::size_t gather = std::max<std::size_t>(client.options().send_buffer_size, 1);
    smtpclt::smtp::DataSink data(connection, gather);
    smtpclt::mime::MessageWriter().Write(message, data);
    data.Finish();
}
