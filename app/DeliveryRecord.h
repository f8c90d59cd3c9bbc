#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smtpclt::app {

// How one message of a run ended.
enum class DeliveryStatus { kSent, kPartial, kDeferred, kFailed, kUnknown };

// "sent", "partial", "deferred", "failed", "unknown": the words scripts read
// in the report.
const char* StatusWord(DeliveryStatus status);

// A recipient the server refused while others were taken.
struct RefusedRecipient {
    std::string address;
    std::string reply;  // "550 5.1.1 No such user"
};

// How one message of a run ended, and the session facts its log line needs
// (never a secret: there is no field for one, and there must not be).
struct DeliveryRecord {
    std::string source;      // a file, "mbox:3", "-" (stdin), or empty for a message composed here
    std::string message_id;  // "<id@host>", empty when the message has none
    DeliveryStatus status = DeliveryStatus::kSent;
    std::string end_reply;  // the reply to "." on one line ("250 2.0.0 Ok: queued as 4XyZ"); empty: none
    std::vector<RefusedRecipient> refused;
    std::string error;  // the failure's text (Error::what()), empty when sent
    int exit_code = 0;  // this message's exit status (exit_status::k...)
    std::string host;   // the server as given (IPv6 without brackets)
    int port = 0;
    bool tls = false;
    bool auth = false;
    std::string user;                     // the login's user name; empty: none
    std::string from;                     // envelope sender
    std::vector<std::string> recipients;  // the envelope's recipients
    std::optional<std::int64_t> size;     // bytes after DATA, when known
    std::optional<int> smtp_status;       // the code of the last reply that decided the outcome
    std::string smtp_message;             // that reply's text on one line (code included), for the log
    bool dsn_not_offered = false;         // notifications asked for; the server offers no DSN
};

// --report: one line, tab-separated: source, Message-ID, status word, end
// reply, refused recipients ("bob@x: 550 5.1.1 No such user" joined by "; ").
// No field holds a tab (shown as one blank) or another control character
// (shown as platform::PrintableText shows them); an empty field stays empty.
std::string ReportLine(const DeliveryRecord& record);

// --receipt: "<id@example.com> accepted by smtp.example.com:587: 250 2.0.0 Ok:
// queued as 4XyZ" (an IPv6 host in brackets; without a Message-ID the word
// "message" in its place). Empty unless the message was sent or partly sent.
std::string ReceiptLine(const DeliveryRecord& record);

// The log line in msmtp's log file format, without the time (syslog adds its
// own): "host=H tls=on|off auth=on|off user=U from=F recipients=a,b
// mailsize=N msgid=<id> smtpstatus=250 smtpmsg='...' errormsg='...'
// exitcode=EX_OK". user, mailsize, msgid, smtpstatus, smtpmsg and errormsg
// are left out when unknown or empty. Inside '...' a "'" and a "\" are
// escaped with "\" and control characters shown printable; a bare value with
// a blank, quote or backslash is quoted the same way, so no text from a
// server or a message can forge a field.
std::string LogLine(const DeliveryRecord& record);

}  // namespace smtpclt::app
