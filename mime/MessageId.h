#pragma once
#include <string>
#include <utility>

#include "platform/Error.h"

namespace smtpclt::mime {

// A Message-ID that does not have the form of RFC 5322 section 3.6.4.
class MessageIdError : public Error {
public:
    explicit MessageIdError(const std::string& id);
};

// Gives the unique left part of each new Message-ID; tests give fixed ones so
// whole messages can be compared byte for byte.
class MessageIdSource {
public:
    virtual ~MessageIdSource() = default;
    virtual std::string UniquePart() const = 0;
};

// The moment in milliseconds and 128 bits of getrandom(2), in base 32: ids of
// different processes and machines cannot meet, and spam filters that score
// short or guessable ids have nothing to object to.
class RandomMessageIdSource : public MessageIdSource {
public:
    std::string UniquePart() const override;
};

// Always the same left part.
class FixedMessageIdSource : public MessageIdSource {
public:
    explicit FixedMessageIdSource(std::string part) : part_(std::move(part)) {}
    std::string UniquePart() const override { return part_; }

private:
    std::string part_;
};

// "<UNIQUE@DOMAIN>" (RFC 5322 section 3.6.4 msg-id); domain in ASCII form.
std::string MakeMessageId(const MessageIdSource& source, const std::string& domain);

// Whether the text is one msg-id as this program writes and accepts it:
// angle brackets, exactly one '@' with text on both sides, printable ASCII
// without blanks, brackets or quotes inside.
bool IsMessageId(const std::string& text);

// Raises MessageIdError unless IsMessageId.
void CheckMessageId(const std::string& text);

}  // namespace smtpclt::mime
