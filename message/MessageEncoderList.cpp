/*
 * Keeps a process-wide list of named message encoder entries, each able to make a fresh part
 * encoder. RegisterMessageEncoders fills it once with MIME, UUE and XXE. Look-ups then go through
 * FindEncoderEntry, which raises for an unknown name. The MIME entry also sets the message's
 * content type from the part tallies, so TallyParts must have run before PrepareMessageHeaders.
 */
#include "message/MessageEncoderList.h"

#include <mutex>

#include "message/MIMEBoundary.h"
#include "message/Message.h"
#include "platform/TextUtils.h"

// The default leaves the message headers untouched.
void TIdMessageEncoderInfo::PrepareMessageHeaders(TIdMessage&) const {}

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderInfoMIME::CreatePartEncoder() const {
    return std::make_unique<TIdMessageEncoderMIME>();
}

void TIdMessageEncoderInfoMIME::PrepareMessageHeaders(TIdMessage& message) const {
    const TIdMessageParts& parts = message.parts;
    // Related wins over mixed, and mixed wins over alternative, so one attachment with a
    // Content-ID makes the message multipart/related. With no counted parts the content type is
    // left as it was.
    if (parts.NumRelated() > 0)
        message.content_type = mime_texts::kRelatedContentType;
    else if (parts.NumAttachments() > 0)
        message.content_type = mime_texts::kMixedContentType;
    else if (parts.NumTextParts() > 0)
        message.content_type = mime_texts::kAlternativeContentType;
}

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderInfoUUE::CreatePartEncoder() const {
    return std::make_unique<TIdMessageEncoderUUE>();
}

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderInfoXXE::CreatePartEncoder() const {
    return std::make_unique<TIdMessageEncoderXXE>();
}

TIdMessageEncoderList& TIdMessageEncoderList::Instance() {
    static TIdMessageEncoderList list;
    return list;
}

void TIdMessageEncoderList::Add(const std::string& name, std::unique_ptr<TIdMessageEncoderInfo> entry) {
    // A repeated name is appended too; Find returns the first match, so the earlier entry stays in
    // force.
    entries_.emplace_back(name, std::move(entry));
}

const TIdMessageEncoderInfo* TIdMessageEncoderList::Find(const std::string& name) const {
    for (const auto& [entryName, entry] : entries_) {
        if (text::SameText(entryName, name)) return entry.get();
    }
    return nullptr;
}

void AddEncoderEntry(const std::string& name, std::unique_ptr<TIdMessageEncoderInfo> entry) {
    TIdMessageEncoderList::Instance().Add(name, std::move(entry));
}

const TIdMessageEncoderInfo& FindEncoderEntry(const std::string& name) {
    const TIdMessageEncoderInfo* entry = TIdMessageEncoderList::Instance().Find(name);
    if (entry == nullptr) throw EIdException("Message encoder not found: " + name);
    return *entry;
}

void RegisterMessageEncoders() {
    static std::once_flag once;
    // call_once keeps repeated or concurrent calls from registering the three names twice.
    std::call_once(once, [] {
        AddEncoderEntry("MIME", std::make_unique<TIdMessageEncoderInfoMIME>());
        AddEncoderEntry("UUE", std::make_unique<TIdMessageEncoderInfoUUE>());
        AddEncoderEntry("XXE", std::make_unique<TIdMessageEncoderInfoXXE>());
    });
}
