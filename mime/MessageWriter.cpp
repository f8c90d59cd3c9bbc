#include "mime/MessageWriter.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "mime/AttachmentName.h"
#include "mime/BodyTree.h"
#include "mime/HeaderNames.h"
#include "mime/HeaderWords.h"
#include "mime/MediaTypes.h"
#include "mime/Message.h"
#include "mime/MessageParts.h"
#include "mime/PartEncoder.h"
#include "mime/QuotedPrintableEncoder.h"
#include "mime/SinkStream.h"
#include "mime/TextTransfer.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::SameText;

namespace {

// One header line: name, colon, blank and value.
std::string Field(const char* name, const std::string& value) { return std::string(name) + ": " + value; }

// Texts of the body layout.
namespace texts {
// Preamble of a multipart body, for readers that know no MIME.
const std::string kPreamble = "This is a multi-part message in MIME format";
// The boundary line of a nested multipart's header, after the line of its
// type that ends in "; ".
const std::string kBoundaryIndent = "        boundary=\"";
// Status texts.
const std::string kEncodingText = "Encoding text";
const std::string kEncodingAttachment = "Encoding attachment";
// Defaults filled into parts.
const std::string kTextPartTransfer = "quoted-printable";
const std::string kAttachmentTransfer = "base64";
const std::string kAttachmentDisposition = "attachment";
// Charset of a name that is not UTF-8 when the message names none.
const std::string kNameFallbackCharset = "iso-8859-1";
}  // namespace texts

std::string Open(const std::string& boundary) { return "--" + boundary; }
std::string Close(const std::string& boundary) { return "--" + boundary + "--"; }

// The lines of one entry: CR LF, bare CR and bare LF each end a line.
std::vector<std::string_view> SplitLines(std::string_view entry) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] != '\r' && entry[i] != '\n') continue;
        lines.push_back(entry.substr(start, i - start));
        if (entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.push_back(entry.substr(start));
    return lines;
}

// Quoted-printable, line by line, of what is written to it: the UU layout's
// text and blocks as one body for a 7-bit server. CR LF, a bare CR and a bare
// LF each end a line, as in SplitLines.
class QuotedPrintableLines : public platform::ByteSink {
public:
    explicit QuotedPrintableLines(platform::ByteSink& target) : target_(target) {}

    void Write(std::string_view bytes) override {
        for (char c : bytes) {
            if (after_cr_ && c == '\n') {
                after_cr_ = false;
                continue;
            }
            after_cr_ = c == '\r';
            if (c == '\r' || c == '\n') {
                EndLine();
            } else {
                line_ += c;
            }
        }
    }
    // The last line, when it has no line break of its own.
    void Finish() {
        if (!line_.empty()) EndLine();
    }

private:
    void EndLine() {
        line_ += "\r\n";
        target_.Write(EncodeTextByClass<QuotedPrintableEncoder>(line_));
        line_.clear();
    }

    platform::ByteSink& target_;
    std::string line_;
    bool after_cr_ = false;
};

}  // namespace

// One writing of one message onto one sink.
class MessageWriter::Run {
public:
    // measuring: attachments are counted into skipped(), not encoded.
    Run(const MessageWriter& writer, platform::ByteSink& sink, bool measuring = false)
        : writer_(writer), sink_(&sink), measuring_(measuring) {}

    void WriteMessage(const Message& message, bool headers_only);
    std::int64_t skipped() const { return skipped_; }

private:
    void Status(const std::string& text) const {
        if (writer_.on_status && !measuring_) writer_.on_status(text);
    }
    void WriteDataLine(const std::string& text);
    void WriteDataLines(const std::vector<std::string>& lines);
    void WriteHeaderBlock(const Message& message);
    void WriteLinesAs(const std::vector<std::string>& entries, TextTransfer transfer);
    void WriteBodyBlock(const Message& message);
    void WriteUuBody(const Message& message);
    void WriteParts(const Message& message, const BodyTree::Node& multipart, bool nested);
    void WriteText(const Message& message, const std::vector<std::string>& text);
    // The body or the HTML as a part of a multipart, with its part header.
    void WriteTextPart(const Message& message, bool html);
    void EmitTextPart(const TextPart& part);
    void WriteAttachmentHeader(const Message& message, const Attachment& part, const std::string& boundary);
    void WriteAttachmentData(const Message& message, const Attachment& part);

    const MessageWriter& writer_;
    // Where the lines go: the caller's sink, or quoted-printable in front of it.
    platform::ByteSink* sink_;
    bool measuring_;
    // The attachments' lines are encoded again, so measuring must write them.
    bool encoding_again_ = false;
    std::int64_t skipped_ = 0;
    std::string line_;
};

void MessageWriter::Write(const Message& message, platform::ByteSink& sink, bool headers_only) const {
    Run(*this, sink).WriteMessage(message, headers_only);
}

std::int64_t MessageWriter::Measure(const Message& message, platform::ByteSink& sink) const {
    Run run(*this, sink, true);
    run.WriteMessage(message, false);
    return run.skipped();
}

bool MessageWriter::SendsEightBit(const Message& message) const {
    if (!eight_bit_transport) return false;
    if (message.attachment_layout != AttachmentLayout::kMime)
        return message.BodyTransfer(true) == TextTransfer::kEightBit;
    // The texts the body block writes.
    const auto eight_bit = [&](const BodyTree::Node& node, const auto& self) -> bool {
        switch (node.kind) {
            case BodyTree::Kind::kMultipart:
                for (const BodyTree::Node& child : node.children)
                    if (self(child, self)) return true;
                return false;
            case BodyTree::Kind::kBody:
                return message.BodyTransfer(true) == TextTransfer::kEightBit;
            case BodyTree::Kind::kHtml: {
                std::vector<std::string> converted;
                return ChooseTextTransfer(message.AsSent(*message.html_body, converted), true) ==
                       TextTransfer::kEightBit;
            }
            case BodyTree::Kind::kTextPart:
                return ChooseTextTransfer(static_cast<const TextPart&>(*node.part).text_body, true) ==
                       TextTransfer::kEightBit;
            case BodyTree::Kind::kAttachment:
                return false;
        }
        return false;
    };
    return eight_bit(BodyTree::Of(message).root(), eight_bit);
}

void MessageWriter::Run::WriteDataLine(const std::string& text) {
    line_.assign(text);
    line_.append("\r\n");
    sink_->Write(line_);
}

void MessageWriter::Run::WriteDataLines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) WriteDataLine(line);
}

void MessageWriter::Run::WriteMessage(const Message& message, bool headers_only) {
    WriteHeaderBlock(message);
    WriteDataLine("");
    if (!headers_only) WriteBodyBlock(message);
}

void MessageWriter::Run::WriteHeaderBlock(const Message& message) {
    const std::unique_ptr<HeaderList> headers =
        message.BuildHeaders(writer_.eight_bit_transport, writer_.utf8_addresses);
    WriteDataLines(headers->lines());
}

void MessageWriter::Run::WriteLinesAs(const std::vector<std::string>& entries, TextTransfer transfer) {
    if (transfer != TextTransfer::kQuotedPrintable) {
        WriteDataLines(entries);
        return;
    }
    // Each line on its own, so the encoder sees one hard line break at its end.
    for (const auto& entry : entries)
        for (std::string_view line : SplitLines(entry))
            sink_->Write(EncodeTextByClass<QuotedPrintableEncoder>(std::string(line) + "\r\n"));
}

void MessageWriter::Run::WriteBodyBlock(const Message& message) {
    if (message.attachment_layout != AttachmentLayout::kMime && message.parts.NumAttachments() > 0) {
        WriteUuBody(message);
        return;
    }
    const BodyTree tree =
        message.attachment_layout == AttachmentLayout::kMime ? BodyTree::Of(message) : BodyTree();
    const BodyTree::Node& root = tree.root();
    if (root.kind != BodyTree::Kind::kMultipart) {
        // As the header block declares it.
        Status(texts::kEncodingText);
        WriteText(message, root.kind == BodyTree::Kind::kHtml ? *message.html_body : message.body);
        return;
    }
    WriteDataLine(texts::kPreamble);
    WriteDataLine("");
    WriteParts(message, root, false);
}

void MessageWriter::Run::WriteUuBody(const Message& message) {
    // The text, then each file's block; quoted-printable as a whole when the
    // header block says so (Message::BuildHeaders), else as it is.
    std::vector<std::string> converted;
    const std::vector<std::string>& body = message.BodyAsSent(converted);
    std::optional<QuotedPrintableLines> encoded;
    platform::ByteSink* const plain = sink_;
    if (ChooseTextTransfer(body, writer_.eight_bit_transport) == TextTransfer::kQuotedPrintable) {
        encoded.emplace(*plain);
        sink_ = &*encoded;
        encoding_again_ = true;
    }
    WriteDataLines(body);
    WriteDataLine("");
    for (std::size_t i = 0; i < message.parts.Count(); ++i) {
        const auto* attachment = dynamic_cast<const Attachment*>(&message.parts[i]);
        if (!attachment) continue;
        Status(texts::kEncodingAttachment);
        WriteAttachmentData(message, *attachment);
        WriteDataLine("");
    }
    if (encoded) encoded->Finish();
    sink_ = plain;
    encoding_again_ = false;
}

void MessageWriter::Run::WriteParts(const Message& message, const BodyTree::Node& multipart, bool nested) {
    const std::vector<BodyTree::Node>& children = multipart.children;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const BodyTree::Node& child = children[i];
        if (child.kind == BodyTree::Kind::kAttachment) {
            // Its part header opens with the line break before the boundary.
            const auto& file = static_cast<const Attachment&>(*child.part);
            Status(texts::kEncodingAttachment);
            WriteAttachmentHeader(message, file, multipart.boundary);
            WriteAttachmentData(message, file);
            WriteDataLine("");
            continue;
        }
        WriteDataLine(Open(multipart.boundary));
        if (child.kind == BodyTree::Kind::kTextPart) {
            // Ends in a blank line of its own; nested ones have always had one more.
            Status(texts::kEncodingText);
            EmitTextPart(static_cast<const TextPart&>(*child.part));
            if (nested) WriteDataLine("");
            continue;
        }
        if (child.kind == BodyTree::Kind::kMultipart) {
            WriteDataLine(Field(header_names::kContentType, child.media_type + "; "));
            WriteDataLine(texts::kBoundaryIndent + child.boundary + "\"");
            WriteDataLine("");
            WriteParts(message, child, true);
        } else {
            WriteTextPart(message, child.kind == BodyTree::Kind::kHtml);
        }
        // The line break before the next boundary; a file's part header writes its own.
        if (i + 1 == children.size() || children[i + 1].kind != BodyTree::Kind::kAttachment)
            WriteDataLine("");
    }
    WriteDataLine(Close(multipart.boundary));
}

void MessageWriter::Run::WriteTextPart(const Message& message, bool html) {
    const std::vector<std::string>& given = html ? *message.html_body : message.body;
    std::string type = html ? media_types::kTextHtml : media_types::kTextPlain;
    // The body beside attachments keeps its own type (HTML must not arrive
    // as text/plain).
    if (!message.html_body && !message.content_type.empty()) type = message.content_type;
    // One charset for both texts of an HTML message. The body beside
    // attachments has always gone without one, which is right while it is
    // US-ASCII (RFC 2045 section 5.2) and nothing else.
    if (!message.charset.body_name.empty() && (message.html_body || !IsUsAscii(given)))
        type += "; charset=\"" + message.charset.body_name + "\"";
    std::vector<std::string> converted;
    const std::vector<std::string>& text = message.AsSent(given, converted);
    const TextTransfer transfer = ChooseTextTransfer(text, writer_.eight_bit_transport);
    WriteDataLine(Field(header_names::kContentType, type));
    WriteDataLine(Field(header_names::kContentTransferEncoding, TextTransferName(transfer)));
    WriteDataLine("");
    Status(texts::kEncodingText);
    WriteLinesAs(text, transfer);
}

void MessageWriter::Run::WriteText(const Message& message, const std::vector<std::string>& text) {
    std::vector<std::string> converted;
    const std::vector<std::string>& sent = message.AsSent(text, converted);
    WriteLinesAs(sent, ChooseTextTransfer(sent, writer_.eight_bit_transport));
}

void MessageWriter::Run::EmitTextPart(const TextPart& part) {
    // Defaults go into the lines written, never into the caller's part.
    const std::string type = part.ContentType().empty() ? media_types::kTextPlain : part.ContentType();
    std::string transfer = part.ContentTransfer().empty() ? texts::kTextPartTransfer : part.ContentTransfer();
    // A part labelled 7bit or 8bit whose text the transport cannot carry so
    // goes as the text needs.
    const TextTransfer needed = ChooseTextTransfer(part.text_body, writer_.eight_bit_transport);
    if ((SameText(transfer, "7bit") || SameText(transfer, "8bit")) && needed != TextTransfer::kSevenBit)
        transfer = TextTransferName(needed);

    WriteDataLine(Field(header_names::kContentType, type));
    WriteDataLine(Field(header_names::kContentTransferEncoding, transfer));
    WriteDataLines(part.extra_headers.lines());
    WriteDataLine("");

    WriteLinesAs(part.text_body, SameText(transfer, texts::kTextPartTransfer) ? TextTransfer::kQuotedPrintable
                                                                              : TextTransfer::kSevenBit);
    WriteDataLine("");
}

void MessageWriter::Run::WriteAttachmentHeader(const Message& message, const Attachment& part,
                                               const std::string& boundary) {
    const std::string transfer =
        part.ContentTransfer().empty() ? texts::kAttachmentTransfer : part.ContentTransfer();
    const std::string disposition =
        part.Disposition().empty() ? texts::kAttachmentDisposition : part.Disposition();
    const std::string type = transfer == texts::kAttachmentTransfer && part.ContentType().empty()
                                 ? media_types::kOctetStream
                                 : part.ContentType();

    const std::string name = AttachmentFileName(part.attached_name);
    // A name that is not UTF-8 is taken to be in the message's charset.
    std::string charset = message.charset.body_name;
    if (charset.empty() || SameText(charset, "utf-8")) charset = texts::kNameFallbackCharset;

    WriteDataLine("");
    WriteDataLine(Open(boundary));
    WriteDataLine(Field(header_names::kContentType, type + ";"));
    for (const auto& line : FormatNameParameter("name", name, charset)) WriteDataLine(line);
    WriteDataLine(Field(header_names::kContentTransferEncoding, transfer));
    WriteDataLine(Field(header_names::kContentDisposition, disposition + ";"));
    for (const auto& line : FormatNameParameter("filename", name, charset)) WriteDataLine(line);
    WriteDataLines(part.extra_headers.lines());
    WriteDataLine("");
}

void MessageWriter::Run::WriteAttachmentData(const Message& message, const Attachment& part) {
    const std::unique_ptr<PartEncoder> encoder = CreatePartEncoder(message.attachment_layout);
    encoder->filename = AttachmentFileName(part.attached_name);
    if (measuring_ && !encoding_again_) {
        std::error_code error;
        const auto size = std::filesystem::file_size(part.source_path, error);
        skipped_ += encoder->EncodedSize(error ? 0 : static_cast<std::int64_t>(size));
        return;
    }
    SinkStream data(*sink_);
    encoder->EncodeFileTo(part.source_path, data);
}

}  // namespace smtpclt::mime
