#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "message/HeaderList.h"
#include "net/IdException.h"
#include "platform/StringList.h"

class TIdMessageEncoderInfo;
class TIdMessageParts;

// Errors of the message model.
class EIdMessageException : public EIdException {
public:
    using EIdException::EIdException;
};

// The collection was asked for a part of the abstract part class.
class EIdCanNotCreateMessagePart : public EIdMessageException {
public:
    EIdCanNotCreateMessagePart()
        : EIdMessageException("TIdMessagePart can not be created.  Use descendant classes. ") {}
};

// One part of a message. Parts are made and owned by TIdMessageParts::Add.
class TIdMessagePart {
public:
    // Only the parts collection can make one (it owns every part).
    class TKey {
        friend class TIdMessageParts;
        TKey() = default;
    };

    virtual ~TIdMessagePart() = default;
    TIdMessagePart(const TIdMessagePart&) = delete;
    TIdMessagePart& operator=(const TIdMessagePart&) = delete;

    // The part's own header values ("Content-Type", "Content-Transfer-Encoding", ...).
    TIdHeaderList part_headers;
    // Lines written after the part's own headers.
    TIdHeaderList extra_headers;

    // "Content-Type" of PartHeaders, unfolded and trimmed; empty removes it.
    std::string ContentType() const { return part_headers.HeaderValue("Content-Type"); }
    void SetContentType(const std::string& value) { part_headers.SetHeaderValue("Content-Type", value); }
    // "Content-Transfer-Encoding" of PartHeaders.
    std::string ContentTransfer() const { return part_headers.HeaderValue("Content-Transfer-Encoding"); }
    void SetContentTransfer(const std::string& value) {
        part_headers.SetHeaderValue("Content-Transfer-Encoding", value);
    }

    // From a part of exactly the same class: ContentTransfer, ContentType and
    // the lines of ExtraHeaders. From any other class: EConvertError.
    virtual void Assign(const TIdMessagePart& source);
    virtual const char* ClassName() const { return "TIdMessagePart"; }

    TIdMessageParts& Collection() const { return *collection_; }

protected:
    TIdMessagePart(TKey, TIdMessageParts& collection) : collection_(&collection) {}
    // The part-level copy shared by the descendants.
    void AssignPart(const TIdMessagePart& source);
    [[noreturn]] void CannotAssign(const TIdMessagePart& source) const;

private:
    TIdMessageParts* collection_;
};

// A file to attach, read when the message is written.
class TIdAttachment : public TIdMessagePart {
public:
    TIdAttachment(TKey key, TIdMessageParts& collection, const std::string& path);

    // The file read when the message is written.
    std::string source_path;
    // The name written into the part headers and the UU "begin" line.
    std::string attached_name;

    // "Content-Disposition" of PartHeaders.
    std::string Disposition() const { return part_headers.HeaderValue("Content-Disposition"); }
    void SetDisposition(const std::string& value) {
        part_headers.SetHeaderValue("Content-Disposition", value);
    }

    // From an attachment also copies Disposition and AttachedName (not SourcePath).
    void Assign(const TIdMessagePart& source) override;
    const char* ClassName() const override { return "TIdAttachment"; }

    // The last component of a path: the text after its last "/".
    static std::string LastPathComponent(const std::string& path);
};

// An alternative rendering of the message text.
class TIdText : public TIdMessagePart {
public:
    TIdText(TKey key, TIdMessageParts& collection) : TIdMessagePart(key, collection) {}
    TIdText(TKey key, TIdMessageParts& collection, const TStringList& lines)
        : TIdMessagePart(key, collection), text_body(lines) {}

    TStringList text_body;

    // From a text part also copies the lines of TextBody.
    void Assign(const TIdMessagePart& source) override;
    const char* ClassName() const override { return "TIdText"; }
};

// The parts of a message, in insertion order, with the name of the part
// encoder used for attachments and the tallies the writer reads.
class TIdMessageParts {
public:
    // Looks up "MIME" in the encoder registry (RegisterMessageEncoders must have run).
    TIdMessageParts();
    TIdMessageParts(const TIdMessageParts&) = delete;
    TIdMessageParts& operator=(const TIdMessageParts&) = delete;
    ~TIdMessageParts();

    // Creates a part of class T at the end: Add<TIdAttachment>(path),
    // Add<TIdText>() or Add<TIdText>(lines). Asking for the abstract part
    // class raises EIdCanNotCreateMessagePart and adds nothing.
    template <class T = TIdMessagePart, class... Args>
    T& Add(Args&&... args) {
        static_assert(std::is_base_of_v<TIdMessagePart, T>);
        if constexpr (std::is_same_v<T, TIdMessagePart>) {
            throw EIdCanNotCreateMessagePart();
        } else {
            auto part = std::make_unique<T>(TIdMessagePart::TKey(), *this, std::forward<Args>(args)...);
            T& ref = *part;
            parts_.push_back(std::move(part));
            return ref;
        }
    }

    std::size_t Count() const { return parts_.size(); }
    TIdMessagePart& operator[](std::size_t index) { return *parts_.at(index); }
    const TIdMessagePart& operator[](std::size_t index) const { return *parts_.at(index); }
    // Frees the part at index.
    void Delete(std::size_t index);
    // Frees every part.
    void Clear() { parts_.clear(); }

    // Name of the part encoder; setting looks it up first and keeps the old
    // name and entry when the look-up raises.
    const std::string& AttachmentEncoding() const { return attachment_encoding_; }
    void SetAttachmentEncoding(const std::string& name);
    // Registry entry of that name (owned by the registry).
    const TIdMessageEncoderInfo& EncoderEntry() const { return *encoder_entry_; }

    // Recounts the tallies below.
    void TallyParts();
    // Attachments.
    int NumAttachments() const { return num_attachments_; }
    // Attachments whose ExtraHeaders give a non-empty "Content-ID".
    int NumRelated() const { return num_related_; }
    // Text parts.
    int NumTextParts() const { return num_text_parts_; }

private:
    std::vector<std::unique_ptr<TIdMessagePart>> parts_;
    std::string attachment_encoding_;
    const TIdMessageEncoderInfo* encoder_entry_ = nullptr;
    int num_attachments_ = 0;
    int num_related_ = 0;
    int num_text_parts_ = 0;
};
