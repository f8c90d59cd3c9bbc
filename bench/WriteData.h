#pragma once
#include "mime/Message.h"
#include "mime/MessageWriter.h"
#include "net/ConnectionSink.h"
#include "net/TcpClient.h"
#include "smtp/DataSink.h"

// The message as a send writes it after DATA: the writer through the DATA sink
// onto the connection.
inline void WriteData(smtpclt::net::TcpClient& client, const smtpclt::mime::Message& message) {
    smtpclt::net::ConnectionSink connection(client);
    smtpclt::smtp::DataSink data(connection);
    smtpclt::mime::MessageWriter().Write(message, data);
    data.Finish();
}
