#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace smtpclt::mime {

// Raised by the address parser: "@ Outside address" for a second mailbox after
// an angle-bracket address, "Invalid character in address" for CR, LF or NUL.
class AddressError : public Error {
public:
    using Error::Error;
};

// One mailbox with its display name.
class EmailAddress {
public:
    std::string address;  // the mailbox, e.g. john@example.com
    std::string name;     // the display name

    // The text form: name (quoted when needed) and the angle-bracket address.
    std::string Text() const;
    // Parses one address text into address and name.
    void SetText(const std::string& value);

    void Assign(const EmailAddress& source);

protected:
    // The address as written in the text form (local part quoted when needed).
    std::string FormattedAddress() const;
};

// Ordered list of address items, owned by a message.
class EmailAddressList {
public:
    EmailAddressList() = default;
    EmailAddressList(const EmailAddressList&) = delete;
    EmailAddressList& operator=(const EmailAddressList&) = delete;

    // Appends a new empty item and returns it.
    EmailAddress& Add();
    std::size_t Count() const { return items_.size(); }
    EmailAddress& operator[](std::size_t index) { return *items_.at(index); }
    const EmailAddress& operator[](std::size_t index) const { return *items_.at(index); }
    // Frees the item at index, removing it from the list.
    void Delete(std::size_t index);
    void Clear() { items_.clear(); }
    // Copies the items of another list.
    void Assign(const EmailAddressList& source);

    // Replaces the content by the entries of a comma- or semicolon-separated text.
    void SetAddressText(const std::string& text);

private:
    std::vector<std::unique_ptr<EmailAddress>> items_;
};

}  // namespace smtpclt::mime
