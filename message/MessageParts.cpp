/*
 * Models a message's parts: text renderings and file attachments, all owned by TIdMessageParts.
 * Parts copy from each other only when they are of exactly the same class. The collection also
 * holds the attachment encoder entry looked up in the registry. TallyParts recounts attachments,
 * Content-ID attachments and text parts for the header writer.
 */
#include "message/MessageParts.h"

#include <typeinfo>

#include "message/MessageEncoderList.h"
#include "platform/Exception.h"

// ---------------------------------------------------------------------------
// TIdMessagePart

void TIdMessagePart::AssignPart(const TIdMessagePart& source) {
    SetContentTransfer(source.ContentTransfer());
    SetContentType(source.ContentType());
    extra_headers.Assign(source.extra_headers);
}

void TIdMessagePart::CannotAssign(const TIdMessagePart& source) const {
    throw EConvertError(std::string("Cannot assign a ") + source.ClassName() + " to a " + ClassName());
}

void TIdMessagePart::Assign(const TIdMessagePart& source) {
    // typeid compares exact dynamic classes, so a source of any other class raises EConvertError
    // before anything is copied.
    if (typeid(source) != typeid(*this)) CannotAssign(source);
    AssignPart(source);
}

// ---------------------------------------------------------------------------
// TIdAttachment

TIdAttachment::TIdAttachment(TKey key, TIdMessageParts& collection, const std::string& path)
    : TIdMessagePart(key, collection), source_path(path), attached_name(LastPathComponent(path)) {}

std::string TIdAttachment::LastPathComponent(const std::string& path) {
    // "/" is the only folder separator here; backslashes and colons are
    // ordinary file-name characters and stay in the name.
    const std::size_t slash = path.rfind('/');
    // npos means there is no slash, and the whole path is the name. For example, "docs/a.txt"
    // gives "a.txt", and "docs/" gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void TIdAttachment::Assign(const TIdMessagePart& source) {
    const auto* other = dynamic_cast<const TIdAttachment*>(&source);
    // A source of another class falls back to the base Assign, which raises; a TIdText source
    // gives "Cannot assign a TIdText to a TIdAttachment".
    if (other == nullptr || typeid(source) != typeid(*this)) {
        TIdMessagePart::Assign(source);
        return;
    }
    AssignPart(*other);
    SetDisposition(other->Disposition());
    // source_path is kept, so the copy still reads its own file.
    attached_name = other->attached_name;
}

// ---------------------------------------------------------------------------
// TIdText

void TIdText::Assign(const TIdMessagePart& source) {
    const auto* other = dynamic_cast<const TIdText*>(&source);
    if (other == nullptr || typeid(source) != typeid(*this)) {
        TIdMessagePart::Assign(source);
        return;
    }
    AssignPart(*other);
    text_body = other->text_body;
}

// ---------------------------------------------------------------------------
// TIdMessageParts

TIdMessageParts::TIdMessageParts() { SetAttachmentEncoding("MIME"); }

TIdMessageParts::~TIdMessageParts() = default;

void TIdMessageParts::Delete(std::size_t index) {
    // Erasing the unique_ptr frees the part, so a reference that Add returned for it must not be
    // used afterwards.
    if (index >= parts_.size()) throw EIdException("List index out of bounds (" + std::to_string(index) + ")");
    parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TIdMessageParts::SetAttachmentEncoding(const std::string& name) {
    // Look up first: a name that is not registered leaves both as they were.
    const TIdMessageEncoderInfo& entry = FindEncoderEntry(name);
    encoder_entry_ = &entry;
    attachment_encoding_ = name;
}

void TIdMessageParts::TallyParts() {
    // Resetting first lets TallyParts run again after the parts change without counting anything
    // twice.
    num_attachments_ = 0;
    num_related_ = 0;
    num_text_parts_ = 0;
    for (const auto& part : parts_) {
        if (dynamic_cast<const TIdAttachment*>(part.get()) != nullptr) {
            ++num_attachments_;
            // Only attachments count as related; a Content-ID on a text part is not counted.
            if (!part->extra_headers.HeaderValue("Content-ID").empty()) ++num_related_;
        } else if (dynamic_cast<const TIdText*>(part.get()) != nullptr) {
            ++num_text_parts_;
        }
    }
}
