#include "app/DeliveryRecord.h"

#include <string_view>

#include "app/ExitStatus.h"
#include "platform/TextUtils.h"

namespace smtpclt::app {

using platform::PrintableText;

namespace {

// A report field: its tabs would split it, so each is one blank.
std::string ReportField(std::string_view text) {
    std::string field(text);
    for (char& c : field)
        if (c == '\t') c = ' ';
    return PrintableText(field);
}

// A log value in quotes: "'" and "\" escaped first, so the "\x0D" that
// PrintableText writes for a control character stays apart from a
// backslash the text held.
std::string Quoted(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\'' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "'" + PrintableText(escaped) + "'";
}

// A log value as msmtp writes it, bare; quoted when a blank or a quote in it
// would make it read as more than one field.
std::string Bare(std::string_view text) {
    const bool plain = text.find_first_of(" '\\") == std::string_view::npos;
    return plain ? PrintableText(text) : Quoted(text);
}

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += separator;
        joined += items[i];
    }
    return joined;
}

}  // namespace

const char* StatusWord(DeliveryStatus status) {
    switch (status) {
        case DeliveryStatus::kSent:
            return "sent";
        case DeliveryStatus::kPartial:
            return "partial";
        case DeliveryStatus::kDeferred:
            return "deferred";
        case DeliveryStatus::kFailed:
            return "failed";
        case DeliveryStatus::kUnknown:
            break;
    }
    return "unknown";
}

std::string ReportLine(const DeliveryRecord& record) {
    std::vector<std::string> refused;
    refused.reserve(record.refused.size());
    for (const RefusedRecipient& r : record.refused) refused.push_back(r.address + ": " + r.reply);
    const std::vector<std::string> fields = {
        ReportField(record.source),    ReportField(record.message_id),   StatusWord(record.status),
        ReportField(record.end_reply), ReportField(Join(refused, "; ")),
    };
    return Join(fields, "\t");
}

std::string ReceiptLine(const DeliveryRecord& record) {
    if (record.status != DeliveryStatus::kSent && record.status != DeliveryStatus::kPartial) return {};
    const bool ipv6 = record.host.find(':') != std::string::npos;
    std::string line = record.message_id.empty() ? "message" : record.message_id;
    line += " accepted by ";
    line += ipv6 ? "[" + record.host + "]" : record.host;
    line += ":" + std::to_string(record.port);
    if (!record.end_reply.empty()) line += ": " + record.end_reply;
    return PrintableText(line);
}

std::string LogLine(const DeliveryRecord& record) {
    std::string line = "host=" + Bare(record.host);
    line += record.tls ? " tls=on" : " tls=off";
    line += record.auth ? " auth=on" : " auth=off";
    if (!record.user.empty()) line += " user=" + Bare(record.user);
    line += " from=" + Bare(record.from);
    line += " recipients=" + Bare(Join(record.recipients, ","));
    if (record.size) line += " mailsize=" + std::to_string(*record.size);
    if (!record.message_id.empty()) line += " msgid=" + Bare(record.message_id);
    if (record.smtp_status) line += " smtpstatus=" + std::to_string(*record.smtp_status);
    if (!record.smtp_message.empty()) line += " smtpmsg=" + Quoted(record.smtp_message);
    if (!record.error.empty()) line += " errormsg=" + Quoted(record.error);
    line += " exitcode=" + exit_status::Name(record.exit_code);
    return line;
}

}  // namespace smtpclt::app
