/*
 * Checks and completes a ready-made message text, from --raw or a batch item. When the rules say
 * so, it takes the sender and the recipients from the header and removes the Bcc fields. It then
 * insists on a sender and a recipient, and lets the Sender add the fields the message lacks.
 * HeaderAddresses gathers mailboxes across repeated fields, and Qualified gives a bare name the
 * local domain. The request's fields are changed in place, so a caller that must keep them passes
 * a copy.
 */
#include "cli/PreparedInput.h"

#include <utility>

#include "cli/UsageError.h"
#include "mime/HeaderAddressList.h"
#include "mime/HeaderNames.h"

namespace smtpclt::cli {

using mime::PreparedMessage;

namespace {

// Every mailbox of the fields of that name in the header block.
std::vector<mime::EmailAddress> HeaderAddresses(const PreparedMessage& message, const char* name) {
    // Each field of the name is parsed on its own and the lists are joined in order, so two To
    // fields naming one and two mailboxes give three.
    std::vector<mime::EmailAddress> all;
    for (const std::string& value : message.FieldValues(name)) {
        std::vector<mime::EmailAddress> list = mime::ParseHeaderAddressList(value);
        all.insert(all.end(), list.begin(), list.end());
    }
    return all;
}

// A bare local name ("root", as cron and mailx write it) with the domain.
std::string Qualified(const std::string& address, const std::optional<std::string>& domain) {
    if (!domain || address.find('@') != std::string::npos) return address;
    return address + "@" + *domain;
}

}  // namespace

Prepared PrepareMessage(std::string text, app::SendRequest& fields, const PreparedRules& rules,
                        const app::Sender& sender) {
    Prepared prepared{PreparedMessage(std::move(text)), {}};
    PreparedMessage& message = prepared.message;
    const std::string& label = rules.label;
    if (message.empty()) throw UsageError(label + ": the message is empty");
    // Taken before the header can set fields.from, so CompletePrepared below still learns whether
    // -f was given.
    const bool from_given = !fields.from.empty();
    if (rules.envelope_from_headers) {
        if (!from_given) {
            // Several authors need a Sender to say who sent (RFC 5322 section 3.6.2).
            const std::vector<mime::EmailAddress> sender_field =
                HeaderAddresses(message, mime::header_names::kSender);
            const std::vector<mime::EmailAddress> from = HeaderAddresses(message, mime::header_names::kFrom);
            // A single Sender wins over From. Several From addresses without a Sender cannot name
            // one sender, so they fail.
            if (sender_field.size() > 1)
                throw UsageError(label + ": the Sender field names more than one address");
            if (sender_field.empty() && from.size() > 1)
                throw UsageError(label +
                                 ": the From field names several addresses and there is no Sender; give -f");
            if (!sender_field.empty())
                fields.from = sender_field.front().address;
            else if (!from.empty())
                fields.from = from.front().address;
        }
        // Header recipients are added whatever -t, -c and -b gave, and they are kept apart for the
        // envelope.
        for (const char* name : {mime::header_names::kTo, mime::header_names::kCc, mime::header_names::kBcc})
            for (const mime::EmailAddress& address : HeaderAddresses(message, name))
                prepared.header_recipients.push_back(Qualified(address.address, rules.local_domain));
    }
    // Runs after the header recipients are read, so Bcc addresses still reach the envelope but not
    // the text the server receives.
    if (rules.envelope_from_headers || rules.always_remove_bcc) {
        message.RemoveField(mime::header_names::kBcc);
        message.RemoveField(mime::header_names::kResentBcc);
    }
    // Checked only now, after the header has had its chance to give a sender.
    if (fields.from.empty()) throw UsageError(label + ": no sender; give -f (or --envelope-from-headers)");
    if (fields.to.empty() && fields.cc.empty() && fields.bcc.empty() && prepared.header_recipients.empty())
        throw UsageError(label + ": no recipient; give -t or addresses after the options");
    // The From added is the sender given, never one read from the header.
    if (!rules.raw_as_is) sender.CompletePrepared(message, fields.from, from_given, fields.from_name);
    return prepared;
}

}  // namespace smtpclt::cli
