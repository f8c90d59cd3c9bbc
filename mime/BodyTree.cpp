#include "mime/BodyTree.h"

#include <utility>

#include "mime/HeaderNames.h"
#include "mime/MediaTypes.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "mime/MimeTexts.h"

namespace smtpclt::mime {

namespace {

using Node = BodyTree::Node;
using Kind = BodyTree::Kind;

// The multipart subtypes (RFC 2046 section 5.1.3, 5.1.4; RFC 2387).
constexpr char kMixed[] = "multipart/mixed";
constexpr char kAlternative[] = "multipart/alternative";
constexpr char kRelated[] = "multipart/related";

Node Leaf(Kind kind, const MessagePart* part = nullptr) {
    Node node;
    node.kind = kind;
    node.part = part;
    return node;
}

Node Multipart(std::string media_type, const std::string& boundary, std::vector<Node> children) {
    Node node;
    node.kind = Kind::kMultipart;
    node.media_type = std::move(media_type);
    node.boundary = boundary;
    node.children = std::move(children);
    return node;
}

// A multipart of the children, or the child itself when it is alone.
Node Group(std::string media_type, const std::string& boundary, std::vector<Node> children) {
    if (children.size() == 1) return std::move(children.front());
    return Multipart(std::move(media_type), boundary, std::move(children));
}

// The type of the root part of multipart/related (RFC 2387 section 3.1).
std::string RelatedTo(const std::string& root_type) {
    return std::string(kRelated) + "; type=\"" + root_type + "\"";
}

bool IsRelated(const MessagePart& part) {
    return !part.extra_headers.HeaderValue(header_names::kContentId).empty();
}

BodyTree::Node HtmlTree(const Message& message, const Boundaries& boundaries) {
    if (message.parts.NumTextParts() > 0) throw MessageError("Text parts cannot go beside an HTML part");
    std::vector<Node> related = {Leaf(Kind::kHtml)};
    std::vector<Node> attachments;
    for (std::size_t i = 0; i < message.parts.Count(); ++i) {
        const auto* file = dynamic_cast<const Attachment*>(&message.parts[i]);
        if (!file) continue;
        (IsRelated(*file) ? related : attachments).push_back(Leaf(Kind::kAttachment, file));
    }
    std::vector<Node> alternative;
    if (!message.body.empty()) alternative.push_back(Leaf(Kind::kBody));
    alternative.push_back(Group(RelatedTo(media_types::kTextHtml), boundaries.related, std::move(related)));
    attachments.insert(attachments.begin(),
                       Group(kAlternative, boundaries.alternative, std::move(alternative)));
    return Group(kMixed, boundaries.mixed, std::move(attachments));
}

// The shapes of a message without an HTML part: its body alone; its text
// parts as alternatives; or the body (or the text parts, when two or more)
// and then the attachments, all in multipart/related once one attachment
// has a Content-ID.
BodyTree::Node PlainTree(const Message& message, const Boundaries& boundaries) {
    const MessageParts& parts = message.parts;
    if (parts.NumAttachments() == 0 && parts.NumTextParts() == 0) return Leaf(Kind::kBody);
    std::vector<Node> texts;
    std::vector<Node> attachments;
    for (std::size_t i = 0; i < parts.Count(); ++i) {
        if (const auto* text = dynamic_cast<const TextPart*>(&parts[i]))
            texts.push_back(Leaf(Kind::kTextPart, text));
        if (const auto* file = dynamic_cast<const Attachment*>(&parts[i]))
            attachments.push_back(Leaf(Kind::kAttachment, file));
    }
    // Text parts alone: one is an alternative of one, as the header says.
    if (attachments.empty()) return Multipart(kAlternative, boundaries.mixed, std::move(texts));
    std::vector<Node> children;
    if (texts.size() >= 2) {
        children.push_back(Multipart(kAlternative, boundaries.alternative, std::move(texts)));
    } else {
        children.push_back(Leaf(Kind::kBody));
    }
    for (Node& file : attachments) children.push_back(std::move(file));
    if (parts.NumRelated() > 0)
        return Multipart(RelatedTo(kAlternative), boundaries.related, std::move(children));
    return Multipart(kMixed, boundaries.mixed, std::move(children));
}

}  // namespace

std::string BodyTree::Node::ContentType() const { return media_type + "; boundary=\"" + boundary + "\""; }

BodyTree BodyTree::Of(const Message& message) {
    BodyTree tree;
    // Only a multipart body needs the boundaries, and finding them reads every text.
    if (message.parts.Count() == 0 && !message.html_body) {
        tree.root_ = Leaf(Kind::kBody);
        return tree;
    }
    const Boundaries boundaries = Boundaries::For(message);
    tree.root_ = message.html_body ? HtmlTree(message, boundaries) : PlainTree(message, boundaries);
    return tree;
}

}  // namespace smtpclt::mime
