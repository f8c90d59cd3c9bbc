#pragma once
#include <string>
#include <vector>

namespace smtpclt::mime {

class Message;
class MessagePart;

// The MIME structure of a message's body in the MIME layout (RFC 2046
// section 5.1), decided once so that the header block and the body agree.
// A message with an HTML part is
//   mixed{ alternative{ text, related{ html, inline images } }, attachments }
// with only the levels it needs: no multipart around a single part, so the
// text alternative never carries the images. The other messages keep the
// shapes they always had.
class BodyTree {
public:
    enum class Kind {
        kMultipart,
        kBody,        // the message's body text
        kHtml,        // its HTML part
        kTextPart,    // one of the message's text parts
        kAttachment,  // a file, shown inline or attached
    };

    struct Node {
        Kind kind = Kind::kBody;
        // kMultipart: the media type and its parameters other than the
        // boundary ("multipart/related; type=\"text/html\"").
        std::string media_type;
        std::string boundary;
        std::vector<Node> children;
        // kTextPart and kAttachment: the part of the message.
        const MessagePart* part = nullptr;

        // kMultipart: the whole Content-Type value.
        std::string ContentType() const;
    };

    // Raises MessageError for text parts beside an HTML part.
    static BodyTree Of(const Message& message);

    const Node& root() const { return root_; }

private:
    Node root_;
};

}  // namespace smtpclt::mime
