#include "mime/PartEncoderList.h"

#include <mutex>

#include "mime/Message.h"
#include "mime/MimeBoundary.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;

void PartEncoderInfo::PrepareMessageHeaders(Message&) const {}

std::unique_ptr<PartEncoder> MimePartEncoderInfo::CreatePartEncoder() const {
    return std::make_unique<MimePartEncoder>();
}

void MimePartEncoderInfo::PrepareMessageHeaders(Message& message) const {
    const MessageParts& parts = message.parts;
    if (parts.NumRelated() > 0)
        message.content_type = mime_texts::kRelatedContentType;
    else if (parts.NumAttachments() > 0)
        message.content_type = mime_texts::kMixedContentType;
    else if (parts.NumTextParts() > 0)
        message.content_type = mime_texts::kAlternativeContentType;
}

std::unique_ptr<PartEncoder> UuPartEncoderInfo::CreatePartEncoder() const {
    return std::make_unique<UuPartEncoder>();
}

std::unique_ptr<PartEncoder> XxPartEncoderInfo::CreatePartEncoder() const {
    return std::make_unique<XxPartEncoder>();
}

PartEncoderList& PartEncoderList::Instance() {
    static PartEncoderList list;
    return list;
}

void PartEncoderList::Add(const std::string& name, std::unique_ptr<PartEncoderInfo> entry) {
    entries_.emplace_back(name, std::move(entry));
}

const PartEncoderInfo* PartEncoderList::Find(const std::string& name) const {
    for (const auto& [entryName, entry] : entries_) {
        if (SameText(entryName, name)) return entry.get();
    }
    return nullptr;
}

void AddEncoderEntry(const std::string& name, std::unique_ptr<PartEncoderInfo> entry) {
    PartEncoderList::Instance().Add(name, std::move(entry));
}

const PartEncoderInfo& FindEncoderEntry(const std::string& name) {
    const PartEncoderInfo* entry = PartEncoderList::Instance().Find(name);
    if (entry == nullptr) throw Error("Message encoder not found: " + name);
    return *entry;
}

void RegisterMessageEncoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        AddEncoderEntry("MIME", std::make_unique<MimePartEncoderInfo>());
        AddEncoderEntry("UUE", std::make_unique<UuPartEncoderInfo>());
        AddEncoderEntry("XXE", std::make_unique<XxPartEncoderInfo>());
    });
}

}  // namespace smtpclt::mime
