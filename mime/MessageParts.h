#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mime/HeaderList.h"
#include "platform/Error.h"
#include "platform/TextLines.h"

namespace smtpclt::mime {

class MessageParts;

// Errors of the message model.
class MessageError : public Error {
public:
    using Error::Error;
};

// The collection was asked for a part of the abstract part class.
class PartCreateError : public MessageError {
public:
    PartCreateError() : MessageError("MessagePart can not be created.  Use descendant classes. ") {}
};

// One part of a message. Parts are made and owned by MessageParts::Add.
class MessagePart {
public:
    // Only the parts collection can make one (it owns every part).
    class Key {
        friend class MessageParts;
        Key() = default;
    };

    virtual ~MessagePart() = default;
    MessagePart(const MessagePart&) = delete;
    MessagePart& operator=(const MessagePart&) = delete;

    // The part's own header values ("Content-Type", "Content-Transfer-Encoding", ...).
    HeaderList part_headers;
    // Lines written after the part's own headers.
    HeaderList extra_headers;

    // "Content-Type" of part_headers, unfolded and trimmed; empty removes it.
    std::string ContentType() const { return part_headers.HeaderValue("Content-Type"); }
    void SetContentType(const std::string& value) { part_headers.SetHeaderValue("Content-Type", value); }
    // "Content-Transfer-Encoding" of part_headers.
    std::string ContentTransfer() const { return part_headers.HeaderValue("Content-Transfer-Encoding"); }
    void SetContentTransfer(const std::string& value) {
        part_headers.SetHeaderValue("Content-Transfer-Encoding", value);
    }

    // From a part of exactly the same class: ContentTransfer, ContentType and
    // the lines of extra_headers. From any other class: ConversionError.
    virtual void Assign(const MessagePart& source);
    virtual const char* ClassName() const { return "MessagePart"; }

    MessageParts& Collection() const { return *collection_; }

protected:
    MessagePart(Key, MessageParts& collection) : collection_(&collection) {}
    // The part-level copy shared by the descendants.
    void AssignPart(const MessagePart& source);
    [[noreturn]] void CannotAssign(const MessagePart& source) const;

private:
    MessageParts* collection_;
};

// A file to attach, read when the message is written.
class Attachment : public MessagePart {
public:
    Attachment(Key key, MessageParts& collection, const std::string& path);

    // The file read when the message is written.
    std::string source_path;
    // The name written into the part headers and the UU "begin" line.
    std::string attached_name;

    // "Content-Disposition" of part_headers.
    std::string Disposition() const { return part_headers.HeaderValue("Content-Disposition"); }
    void SetDisposition(const std::string& value) {
        part_headers.SetHeaderValue("Content-Disposition", value);
    }

    // From an attachment also copies Disposition and attached_name (not source_path).
    void Assign(const MessagePart& source) override;
    const char* ClassName() const override { return "Attachment"; }

    // The last component of a path: the text after its last "/".
    static std::string LastPathComponent(const std::string& path);
};

// An alternative rendering of the message text.
class TextPart : public MessagePart {
public:
    TextPart(Key key, MessageParts& collection) : MessagePart(key, collection) {}
    TextPart(Key key, MessageParts& collection, const std::vector<std::string>& lines)
        : MessagePart(key, collection), text_body(lines) {}

    std::vector<std::string> text_body;

    // From a text part also copies the lines of text_body.
    void Assign(const MessagePart& source) override;
    const char* ClassName() const override { return "TextPart"; }
};

// The parts of a message, in insertion order, and the tallies the writer reads.
class MessageParts {
public:
    MessageParts() = default;
    MessageParts(const MessageParts&) = delete;
    MessageParts& operator=(const MessageParts&) = delete;
    ~MessageParts();

    // Creates a part of class T at the end: Add<Attachment>(path),
    // Add<TextPart>() or Add<TextPart>(lines). Asking for the abstract part
    // class raises PartCreateError and adds nothing.
    template <class T = MessagePart, class... Args>
    T& Add(Args&&... args) {
        static_assert(std::is_base_of_v<MessagePart, T>);
        if constexpr (std::is_same_v<T, MessagePart>) {
            throw PartCreateError();
        } else {
            auto part = std::make_unique<T>(MessagePart::Key(), *this, std::forward<Args>(args)...);
            T& ref = *part;
            parts_.push_back(std::move(part));
            return ref;
        }
    }

    std::size_t Count() const { return parts_.size(); }
    MessagePart& operator[](std::size_t index) { return *parts_.at(index); }
    const MessagePart& operator[](std::size_t index) const { return *parts_.at(index); }
    // Frees the part at index.
    void Delete(std::size_t index);
    // Frees every part.
    void Clear() { parts_.clear(); }

    // Counted as asked, so a message never carries stale tallies.
    // Attachments.
    int NumAttachments() const;
    // Attachments whose extra_headers give a non-empty "Content-ID".
    int NumRelated() const;
    // Text parts.
    int NumTextParts() const;

private:
    std::vector<std::unique_ptr<MessagePart>> parts_;
};

}  // namespace smtpclt::mime
