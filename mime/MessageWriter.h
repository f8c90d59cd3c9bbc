#pragma once
#include <string>

#include "net/TcpClient.h"
#include "platform/StringList.h"

namespace smtpclt::mime {

class Message;
class TextPart;
class Attachment;

// A client connection that writes a message onto itself as Internet message
// text: the header block, a blank line and the body in the MIME or UU layout.
// The SMTP session calls WriteMessage between DATA and the "." line, which it
// writes itself.
//
// Every line written here is a data line: CR LF, bare CR and bare LF inside a
// text all end a line with CR LF, and a line beginning with "." gets one more
// "." in front, so that nothing a message holds can end the data early.
class MessageWriter : public net::TcpClient {
public:
    MessageWriter() = default;

    // Everything after the blank line that follows the header block; reads
    // the tallies as BuildHeaders left them.
    virtual void WriteBodyBlock(const Message& message);
    // The lines BuildHeaders gives.
    virtual void WriteHeaderBlock(const Message& message);
    // Each entry of Body as a line.
    virtual void WriteBodyLines(const Message& message);
    // One whole message: the header block, a blank line and, unless
    // headersOnly, the body. With NoEncode, RawHeaders and Body as they stand.
    virtual void WriteMessage(const Message& message, bool headers_only = false);

    // One text part with its part headers; fills in its default content
    // type and transfer encoding.
    void EmitTextPart(const TextPart& part);

protected:
    // text as data lines (see above), followed by CR LF.
    void WriteDataLine(const std::string& text);
    void WriteDataLines(const platform::StringList& lines);

private:
    void WriteTextParts(const Message& message, const std::string& boundary, bool blank_after_part);
    void WriteAttachmentHeader(const Message& message, const Attachment& part, const std::string& boundary);
    void WriteAttachmentData(const Message& message, const Attachment& part);
};

}  // namespace smtpclt::mime
