/*
 * Keeps a process-wide list of named part encoder entries, each of which makes a fresh part
 * encoder and may rewrite a message's content type. The list is filled with MIME, UUE and XXE on
 * first use. AddEncoderEntry appends further entries, and FindEncoderEntry looks one up by name,
 * ignoring case, raising Error when none matches.
 */
#include "mime/PartEncoderList.h"

#include "mime/Message.h"
#include "mime/MimeTexts.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;

// By default the message's own content type passes through unchanged; only the MIME entry
// overrides this.
std::string PartEncoderInfo::PreparedContentType(const MessageParts&, const std::string& content_type,
                                                 const Boundaries&) const {
    return content_type;
}

std::unique_ptr<PartEncoder> MimePartEncoderInfo::CreatePartEncoder() const {
    return std::make_unique<MimePartEncoder>();
}

std::string MimePartEncoderInfo::PreparedContentType(const MessageParts& parts,
                                                     const std::string& content_type,
                                                     const Boundaries& boundaries) const {
    // The first matching case wins: related parts outrank attachments, which outrank text parts.
    // So a message with one attachment and two text parts, none related, gets the mixed type, and
    // one with none of the three keeps its content type.
    if (parts.NumRelated() > 0) return boundaries.RelatedContentType();
    if (parts.NumAttachments() > 0) return boundaries.MixedContentType();
    if (parts.NumTextParts() > 0) return boundaries.AlternativeContentType();
    return content_type;
}

std::unique_ptr<PartEncoder> UuPartEncoderInfo::CreatePartEncoder() const {
    return std::make_unique<UuPartEncoder>();
}

std::unique_ptr<PartEncoder> XxPartEncoderInfo::CreatePartEncoder() const {
    return std::make_unique<XxPartEncoder>();
}

PartEncoderList::PartEncoderList() {
    Add("MIME", std::make_unique<MimePartEncoderInfo>());
    Add("UUE", std::make_unique<UuPartEncoderInfo>());
    Add("XXE", std::make_unique<XxPartEncoderInfo>());
}

PartEncoderList& PartEncoderList::Instance() {
    // Built on first use, before any message can ask for an entry.
    static PartEncoderList list;
    return list;
}

void PartEncoderList::Add(const std::string& name, std::unique_ptr<PartEncoderInfo> entry) {
    entries_.emplace_back(name, std::move(entry));
}

// The scan runs in registration order, so a later entry whose name matches an earlier one,
// ignoring case, is never found.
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
    // The vector holds unique_ptrs and nothing takes entries out, so the returned reference stays
    // valid after later Adds.
    const PartEncoderInfo* entry = PartEncoderList::Instance().Find(name);
    if (entry == nullptr) throw Error("Message encoder not found: " + name);
    return *entry;
}

}  // namespace smtpclt::mime
