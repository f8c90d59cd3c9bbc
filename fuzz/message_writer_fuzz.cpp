// The message writer (mime::MessageWriter) with random fields and
// attachment bytes, filled as the programs fill a message, then through
// the DATA sink (smtp::DataSink: CR LF line ends and the dot rule). The
// output keeps its invariants: CR LF lines only, no "." line before the end,
// header lines of at most 998 bytes, 7-bit text when the server takes no
// 8-bit text, the size told beforehand; and the body and every attachment
// decode back to what went in.
//
// Input: two settings bytes, then texts separated by "\0\0": from, display
// name, to, cc, subject, body, and a name and the bytes of each attachment.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/FuzzSupport.h"
#include "mime/EmailAddress.h"
#include "mime/EncoderTables.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "mime/MessageWriter.h"
#include "platform/ByteSink.h"
#include "platform/Clock.h"
#include "platform/TimeZone.h"
#include "smtp/DataSink.h"

namespace {

using smtpclt::fuzz::CrLfLines;
using smtpclt::fuzz::DecodeQuotedPrintable;
using smtpclt::fuzz::DecodeUuLine;
using smtpclt::fuzz::FuzzInput;
using smtpclt::fuzz::StrictBase64;
using smtpclt::mime::AttachmentLayout;
using smtpclt::mime::Message;
using smtpclt::mime::ParseAddressList;

// The attachment files of one run, removed again at its end.
struct TempFiles {
    std::vector<std::string> paths;
    ~TempFiles() {
        for (const std::string& path : paths) std::remove(path.c_str());
    }
    std::string Add(const std::string& bytes) {
        const std::string path =
            (std::filesystem::temp_directory_path() /
             ("smtpclt-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(paths.size()) + ".bin"))
                .string();
        paths.push_back(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<long>(bytes.size()));
        return path;
    }
};

// Every bare CR and bare LF made CR LF, and a CR LF at the end: the lines
// the DATA sink makes of the text.
std::string CrLfText(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (text[i] == '\r' || text[i] == '\n')
            out += "\r\n";
        else
            out += text[i];
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

struct Field {
    std::string name;
    std::string value;  // continuation lines joined with their CR LF
};

// The fields of a header block given as lines; nullopt when a line is
// neither a field nor the continuation of one.
std::optional<std::vector<Field>> Fields(const std::vector<std::string>& lines) {
    std::vector<Field> fields;
    for (const std::string& line : lines) {
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (fields.empty()) return std::nullopt;
            fields.back().value += "\r\n" + line;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        fields.push_back({line.substr(0, colon), line.substr(colon + 1)});
    }
    return fields;
}

std::string Unfolded(const std::string& value) {
    std::string out;
    for (char c : value)
        if (c != '\r' && c != '\n') out += c;
    const std::size_t start = out.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : out.substr(start);
}

std::string FieldValue(const std::vector<Field>& fields, const std::string& name) {
    for (const Field& field : fields)
        if (field.name == name) return Unfolded(field.value);
    return "";
}

// A part or message: its header fields and what follows the blank line.
struct Entity {
    std::vector<Field> fields;
    std::string content;
};

Entity Split(const std::string& text) {
    const std::size_t blank = text.find("\r\n\r\n");
    const std::size_t head_end = text.compare(0, 2, "\r\n") == 0 ? 0 : blank;
    FUZZ_CHECK(head_end != std::string::npos);
    const std::string head = head_end == 0 ? std::string() : text.substr(0, head_end + 2);
    const std::optional<std::vector<std::string>> lines = CrLfLines(head);
    FUZZ_CHECK(lines.has_value());
    const std::optional<std::vector<Field>> fields = Fields(*lines);
    FUZZ_CHECK(fields.has_value());
    return {*fields, text.substr(head_end == 0 ? 2 : head_end + 4)};
}

// The text of a part as its Content-Transfer-Encoding says.
std::string DecodedText(const Entity& entity) {
    if (FieldValue(entity.fields, "Content-Transfer-Encoding") != "quoted-printable") return entity.content;
    const std::optional<std::string> text = DecodeQuotedPrintable(entity.content);
    FUZZ_CHECK(text.has_value());
    return *text;
}

std::string DecodedBase64Lines(const std::string& text) {
    std::string joined;
    for (char c : text)
        if (c != '\r' && c != '\n') joined += c;
    const std::optional<std::string> bytes = StrictBase64(joined);
    FUZZ_CHECK(bytes.has_value());
    return *bytes;
}

// The MIME layout: the text part, then the attachments, between the boundary lines.
void CheckMimeBody(const Entity& message, const std::string& body,
                   const std::vector<std::string>& attachments) {
    if (attachments.empty()) {
        FUZZ_CHECK(DecodedText(message) == CrLfText(body + "\r\n"));
        return;
    }
    const std::string type = FieldValue(message.fields, "Content-Type");
    const std::size_t at = type.find("boundary=\"");
    FUZZ_CHECK(at != std::string::npos);
    const std::size_t from = at + 10;
    const std::string boundary = type.substr(from, type.find('"', from) - from);
    const std::string delimiter = "\r\n--" + boundary;
    // The preamble, then one section per part up to the closing delimiter.
    std::vector<std::string> sections;
    std::size_t start = message.content.find(delimiter);
    FUZZ_CHECK(start != std::string::npos);
    while (true) {
        start += delimiter.size();
        if (message.content.compare(start, 2, "--") == 0) break;
        FUZZ_CHECK(message.content.compare(start, 2, "\r\n") == 0);
        start += 2;
        const std::size_t end = message.content.find(delimiter, start);
        FUZZ_CHECK(end != std::string::npos);
        sections.push_back(message.content.substr(start, end - start));
        start = end;
    }
    FUZZ_CHECK(sections.size() == attachments.size() + 1);
    FUZZ_CHECK(DecodedText(Split(sections[0])) == CrLfText(body + "\r\n"));
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const Entity part = Split(sections[i + 1]);
        FUZZ_CHECK(FieldValue(part.fields, "Content-Transfer-Encoding") == "base64");
        FUZZ_CHECK(DecodedBase64Lines(part.content) == attachments[i]);
    }
}

// The UU layout: the text, a blank line, then per attachment "begin", the
// data lines, the fill line, "end" and a blank line.
void CheckUuBody(const Entity& message, const std::string& body, const std::vector<std::string>& attachments,
                 std::string_view table) {
    if (attachments.empty()) {
        FUZZ_CHECK(message.content == CrLfText(body + "\r\n"));
        return;
    }
    const std::optional<std::vector<std::string>> lines = CrLfLines(message.content);
    FUZZ_CHECK(lines.has_value());
    // From the end, where the text cannot reach.
    std::size_t end = lines->size();
    for (std::size_t k = attachments.size(); k-- > 0;) {
        FUZZ_CHECK(end >= 4 && (*lines)[end - 1].empty() && (*lines)[end - 2] == "end");
        std::size_t begin = end - 3;
        while (begin > 0 && (*lines)[begin].rfind("begin 660 ", 0) != 0) --begin;
        FUZZ_CHECK((*lines)[begin].rfind("begin 660 ", 0) == 0);
        std::string decoded;
        for (std::size_t i = begin + 1; i + 2 < end; ++i) {
            const std::optional<std::string> bytes = DecodeUuLine((*lines)[i], table);
            FUZZ_CHECK(bytes.has_value());
            decoded += *bytes;
        }
        FUZZ_CHECK(decoded == attachments[k]);
        end = begin;
    }
    std::string text;
    for (std::size_t i = 0; i < end; ++i) text += (*lines)[i] + "\r\n";
    FUZZ_CHECK(text == CrLfText(body + "\r\n") + "\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t settings = in.Byte();
    const std::uint8_t more = in.Byte();
    const std::string from = in.Text();
    const std::string from_name = in.Text();
    const std::string to = in.Text();
    const std::string cc = in.Text();
    const std::string subject = in.Text();
    const std::string body = in.Text();

    const smtpclt::platform::FixedClock clock{smtpclt::platform::DateTime{} + std::chrono::hours(24 * 20000)};
    const smtpclt::platform::FixedTimeZone zone{{}};
    Message message;
    message.clock = &clock;
    message.time_zone = &zone;
    message.charset = (settings & 1) != 0 ? smtpclt::mime::Charset::Utf8() : smtpclt::mime::Charset::Latin1();
    message.extra_headers.SetHeaderValue("X-Mailer", "smtpclt-send 1.0");
    const std::size_t layout = (settings >> 2) % 3;
    std::string_view table = smtpclt::mime::encoder_tables::kUUEAlphabet;
    if (layout == 0) {
        message.attachment_layout = AttachmentLayout::kMime;
    } else {
        message.attachment_layout = AttachmentLayout::kUu;
        if (layout == 2) {
            message.attachment_layout = AttachmentLayout::kXx;
            table = smtpclt::mime::encoder_tables::kXXEAlphabet;
        }
    }
    message.content_type = (settings & 2) != 0 ? "text/html" : "text/plain";
    message.priority = static_cast<smtpclt::mime::MessagePriority>(more % 5);
    try {
        message.from.SetText(from);
        if ((more & 8) != 0) message.from.name = from_name;
        message.recipients = ParseAddressList(to);
        if (!cc.empty()) message.cc_list = ParseAddressList(cc);
    } catch (const smtpclt::mime::AddressError&) {
        return 0;  // refused before anything is written
    }
    message.subject = subject;
    message.body.push_back(body);

    TempFiles files;
    std::vector<std::string> attachments;
    const std::size_t count = (settings >> 6) % 3;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = in.Text();
        attachments.push_back(in.Text());
        auto& part = message.parts.Add<smtpclt::mime::Attachment>(files.Add(attachments.back()));
        if (!name.empty()) part.attached_name = name;
    }

    smtpclt::mime::MessageWriter writer;
    writer.eight_bit_transport = (settings & 0x10) != 0;
    writer.utf8_addresses = (settings & 0x20) != 0;
    smtpclt::platform::StringSink raw;
    std::int64_t told = 0;
    try {
        told = smtpclt::smtp::DataSink::SizeOf(writer, message);
        writer.Write(message, raw);
    } catch (const smtpclt::Error&) {
        return 0;  // an address with no ASCII form: a malformed address
    }
    FUZZ_CHECK(told == smtpclt::smtp::DataSink::SizeAfter(raw.text()));

    smtpclt::platform::StringSink sink;
    smtpclt::smtp::DataSink data_sink(sink, 1 + more % 64);
    data_sink.Write(raw.text());
    data_sink.Finish();
    const std::string& out = sink.text();

    // CR LF lines only; no "." line (the session's end of data comes after).
    const std::optional<std::vector<std::string>> lines = CrLfLines(out);
    FUZZ_CHECK(lines.has_value());
    std::string unstuffed;
    for (const std::string& line : *lines) {
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(line != ".");
        unstuffed += (line.empty() || line[0] != '.' ? line : line.substr(1)) + "\r\n";
    }
    FUZZ_CHECK(unstuffed == CrLfText(raw.text()));

    // The header block: fields and their continuations, within 998 bytes.
    const Entity entity = Split(unstuffed);
    for (const std::string& line : *lines) {
        if (line.empty()) break;
        FUZZ_CHECK(line.size() <= 998);
    }
    FUZZ_CHECK(!entity.fields.empty());
    if (layout == 0) {
        // MIME: every line within the limit; and 7-bit text, no NUL,
        // unless the server takes 8-bit text or UTF-8 addresses.
        for (const std::string& line : *lines) FUZZ_CHECK(line.size() <= 998);
        for (char c : out) {
            FUZZ_CHECK(c != '\0');
            if (!writer.eight_bit_transport && !writer.utf8_addresses)
                FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
        }
        CheckMimeBody(entity, body, attachments);
    } else {
        CheckUuBody(entity, body, attachments, table);
    }
    return 0;
}
