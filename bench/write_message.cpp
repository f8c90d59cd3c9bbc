// write_message FILE: writes one message with FILE attached into a connection
// that discards and prints the bytes written. Run under /usr/bin/time -v to
// see that peak memory does not grow with the file.
#include <cstdio>
#include <exception>
#include <memory>

#include "bench/DiscardTransport.h"
#include "bench/WriteData.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "net/Connection.h"

using smtpclt::mime::Attachment;
using smtpclt::mime::Message;
using smtpclt::net::Connection;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    try {
        auto owned = std::make_unique<DiscardTransport>();
        DiscardTransport& io = *owned;
        Connection client({}, std::move(owned));
        client.Connect();
        Message message;
        message.from.address = "sender@example.com";
        message.recipients.push_back({.address = "to@example.com"});
        message.subject = "Peak memory";
        message.body.push_back("See the attached file.");
        message.parts.Add<Attachment>(argv[1]);
        WriteData(client, message);
        client.FlushWriteBuffer();
        std::printf("%lld bytes written in %lld sends\n", static_cast<long long>(io.bytes_sent),
                    static_cast<long long>(io.sends));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
