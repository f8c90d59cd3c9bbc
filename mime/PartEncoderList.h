#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mime/PartEncoder.h"

namespace smtpclt::mime {

class Message;
class MessageParts;
struct Boundaries;

// One registered part encoder.
class PartEncoderInfo {
public:
    virtual ~PartEncoderInfo() = default;
    // A new part encoder of the entry's class, for one attachment.
    virtual std::unique_ptr<PartEncoder> CreatePartEncoder() const = 0;
    // The content type the message's headers carry, given the parts and the
    // message's own content type.
    virtual std::string PreparedContentType(const MessageParts& parts, const std::string& content_type,
                                            const Boundaries& boundaries) const;
};

// Sets the multipart content type the parts call for.
class MimePartEncoderInfo : public PartEncoderInfo {
public:
    std::unique_ptr<PartEncoder> CreatePartEncoder() const override;
    std::string PreparedContentType(const MessageParts& parts, const std::string& content_type,
                                    const Boundaries& boundaries) const override;
};

class UuPartEncoderInfo : public PartEncoderInfo {
public:
    std::unique_ptr<PartEncoder> CreatePartEncoder() const override;
};

class XxPartEncoderInfo : public PartEncoderInfo {
public:
    std::unique_ptr<PartEncoder> CreatePartEncoder() const override;
};

// The process-wide registry: (name, entry) pairs in registration order. It
// holds "MIME", "UUE" and "XXE" from its first use on, so a message can be
// built without any start-up call; further entries may be added.
class PartEncoderList {
public:
    static PartEncoderList& Instance();

    void Add(const std::string& name, std::unique_ptr<PartEncoderInfo> entry);
    // The entry of the first pair whose name equals name ignoring case; null when none.
    const PartEncoderInfo* Find(const std::string& name) const;
    std::size_t Count() const { return entries_.size(); }
    const std::string& Name(std::size_t index) const { return entries_.at(index).first; }

private:
    PartEncoderList();

    std::vector<std::pair<std::string, std::unique_ptr<PartEncoderInfo>>> entries_;
};

// Appends a pair to the registry, which owns the entry from then on.
void AddEncoderEntry(const std::string& name, std::unique_ptr<PartEncoderInfo> entry);
// The entry registered under name (case ignored); raises Error
// "Message encoder not found: <name>" when there is none.
const PartEncoderInfo& FindEncoderEntry(const std::string& name);

}  // namespace smtpclt::mime
