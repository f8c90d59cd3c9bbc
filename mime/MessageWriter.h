#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ByteSink.h"

namespace smtpclt::mime {

class Message;

// Writes a message as Internet message text onto a sink: the header block, a
// blank line and the body in the MIME or UU layout. The message is only read:
// defaults are filled into what is written, never into the message, so
// writing it twice gives the same bytes.
//
// Lines end in CR LF; text the message holds is written as it stands. What
// makes it fit for DATA (line ends inside texts, the dot rule) is the SMTP
// session's business (smtp::DataSink).
class MessageWriter {
public:
    // The body's progress in words: "Encoding text", "Encoding attachment".
    std::function<void(const std::string& text)> on_status;
    // The transport carries 8-bit text (the server offers 8BITMIME): text
    // with bytes above 127 goes as it is, else quoted-printable.
    bool eight_bit_transport = false;
    // The transport takes UTF-8 addresses (SMTPUTF8, RFC 6531): they go in
    // the header fields as they are, else their domains as A-labels.
    bool utf8_addresses = false;

    // One whole message: the header block, a blank line and, unless
    // headers_only, the body.
    void Write(const Message& message, platform::ByteSink& sink, bool headers_only = false) const;

    // Writes onto sink what Write would, except the attachments' data, and
    // gives the bytes those would take (each encoder tells its size from the
    // file's size; their lines end in CR LF). A sink that changes the text
    // (line ends, for DATA) so counts the message in its final form.
    std::int64_t Measure(const Message& message, platform::ByteSink& sink) const;

    // Whether some text of the message goes out as 8-bit text, so that the
    // transaction must announce it (BODY=8BITMIME, RFC 6152 section 2).
    bool SendsEightBit(const Message& message) const;

private:
    class Run;
};

}  // namespace smtpclt::mime
