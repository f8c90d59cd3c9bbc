/*
 * Implements copying between message parts, and removal and tallies for the parts collection.
 * Assign copies only between parts of exactly the same dynamic class. Each override copies the
 * shared headers through AssignPart, then its own fields, and hands any other source to
 * MessagePart::Assign, which raises ConversionError. The tallies walk the owned parts with
 * dynamic_cast on every call.
 */
#include "mime/MessageParts.h"

#include <typeinfo>

#include "mime/HeaderNames.h"
#include "platform/Error.h"

namespace smtpclt::mime {

using platform::ConversionError;

// ---------------------------------------------------------------------------
// MessagePart

void MessagePart::AssignPart(const MessagePart& source) {
    SetContentTransfer(source.ContentTransfer());
    SetContentType(source.ContentType());
    // Only the two values above come over from part_headers; an Attachment copies its Disposition
    // itself.
    extra_headers.Assign(source.extra_headers);
}

void MessagePart::CannotAssign(const MessagePart& source) const {
    throw ConversionError(std::string("Cannot assign a ") + source.ClassName() + " to a " + ClassName());
}

void MessagePart::Assign(const MessagePart& source) {
    if (typeid(source) != typeid(*this)) CannotAssign(source);
    AssignPart(source);
}

// ---------------------------------------------------------------------------
// Attachment

Attachment::Attachment(Key key, MessageParts& collection, const std::string& path)
    : MessagePart(key, collection), source_path(path), attached_name(LastPathComponent(path)) {}

std::string Attachment::LastPathComponent(const std::string& path) {
    // "/" is the only folder separator here; backslashes and colons are
    // ordinary file-name characters and stay in the name.
    const std::size_t slash = path.rfind('/');
    // A path ending in "/" gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Attachment::Assign(const MessagePart& source) {
    const auto* other = dynamic_cast<const Attachment*>(&source);
    // Both fallback cases have a source of another class, so MessagePart::Assign always raises
    // ConversionError here; a subclass of Attachment is refused too.
    if (other == nullptr || typeid(source) != typeid(*this)) {
        MessagePart::Assign(source);
        return;
    }
    AssignPart(*other);
    SetDisposition(other->Disposition());
    attached_name = other->attached_name;
}

// ---------------------------------------------------------------------------
// TextPart

void TextPart::Assign(const MessagePart& source) {
    const auto* other = dynamic_cast<const TextPart*>(&source);
    if (other == nullptr || typeid(source) != typeid(*this)) {
        MessagePart::Assign(source);
        return;
    }
    AssignPart(*other);
    text_body = other->text_body;
}

// ---------------------------------------------------------------------------
// MessageParts

MessageParts::~MessageParts() = default;

void MessageParts::Delete(std::size_t index) {
    if (index >= parts_.size()) throw Error("List index out of bounds (" + std::to_string(index) + ")");
    // Erasing destroys the part, so a reference that Add returned for it no longer refers to a
    // live object.
    parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(index));
}

int MessageParts::NumAttachments() const {
    int n = 0;
    for (const auto& part : parts_) n += dynamic_cast<const Attachment*>(part.get()) != nullptr;
    return n;
}

int MessageParts::NumRelated() const {
    int n = 0;
    for (const auto& part : parts_)
        n += dynamic_cast<const Attachment*>(part.get()) != nullptr &&
             !part->extra_headers.HeaderValue(header_names::kContentId).empty();
    return n;
}

int MessageParts::NumTextParts() const {
    int n = 0;
    for (const auto& part : parts_) n += dynamic_cast<const TextPart*>(part.get()) != nullptr;
    return n;
}

}  // namespace smtpclt::mime
