// The parts of a message: how they are made, named, copied and counted.
#include <gtest/gtest.h>

#include "mime/Message.h"
#include "platform/Error.h"

namespace smtpclt::mime {

using platform::ConversionError;

namespace {

// attached_name is what follows the last '/' of the path, while source_path keeps the whole path.
// With no slash the name is the whole text, and a trailing slash gives an empty name.
TEST(MessageParts, AttachedNameIsTheTextAfterTheLastSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ann/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"./a/b/c.txt", "c.txt"},
        // Backslashes and colons are ordinary file-name characters here.
        {"/tmp/C:\\dir\\notes.txt", "C:\\dir\\notes.txt"},
        {"dir/we:ird name.txt", "we:ird name.txt"},
        {"dir/", ""},
    };
    Message msg;
    // All cases add to the same message, so the part list grows by one per case; each returned
    // reference is checked at once.
    for (const auto& [path, name] : cases) {
        Attachment& a = msg.parts.Add<Attachment>(path);
        EXPECT_EQ(a.source_path, path);
        EXPECT_EQ(a.attached_name, name) << path;
    }
}

// A text part is added first so that the count at the end shows the failed adds left nothing
// behind.
TEST(MessageParts, TheAbstractPartClassCannotBeCreated) {
    Message msg;
    msg.parts.Add<TextPart>();
    // Pass 0 uses the untyped Add, pass 1 the template with the base class. Both must throw
    // PartCreateError with the same fixed text.
    for (int via_template = 0; via_template < 2; ++via_template) {
        try {
            if (via_template)
                msg.parts.Add<MessagePart>();
            else
                msg.parts.Add();
            ADD_FAILURE() << "no exception";
        } catch (const PartCreateError& e) {
            // The expected text ends with a space after the period and must match exactly.
            EXPECT_EQ(e.Message(), "MessagePart can not be created.  Use descendant classes. ");
        }
    }
    // Only the first text part remains, so neither failed add appended anything.
    EXPECT_EQ(msg.parts.Count(), 1u);
    // It is a message error like the others.
    EXPECT_THROW(msg.parts.Add(), MessageError);
}

// Parts are indexed in the order they were added, and each one returns the collection that holds
// it.
TEST(MessageParts, KeepInsertionOrder) {
    Message msg;
    std::vector<std::string> lines{"one", "two"};
    msg.parts.Add<Attachment>("a");
    msg.parts.Add<TextPart>(lines);
    msg.parts.Add<Attachment>("b");
    ASSERT_EQ(msg.parts.Count(), 3u);
    EXPECT_EQ(static_cast<Attachment&>(msg.parts[0]).source_path, "a");
    EXPECT_EQ(static_cast<TextPart&>(msg.parts[1]).text_body, lines);
    EXPECT_EQ(&msg.parts[2].Collection(), &msg.parts);
    // Delete shifts the later parts down by one, so "b" moves from index 2 to index 1. An index
    // past the end throws Error.
    msg.parts.Delete(0);
    EXPECT_EQ(static_cast<Attachment&>(msg.parts[1]).source_path, "b");
    EXPECT_THROW(msg.parts.Delete(5), Error);
}

// Each setter writes a "Name: value" line into part_headers, in the order of the calls.
TEST(MessageParts, HeaderPropertiesLiveInPartHeaders) {
    Message msg;
    Attachment& a = msg.parts.Add<Attachment>("f");
    a.SetContentType("application/pdf");
    a.SetContentTransfer("base64");
    a.SetDisposition("inline");
    EXPECT_EQ(a.part_headers.lines(),
              (std::vector<std::string>{"Content-Type: application/pdf", "Content-Transfer-Encoding: base64",
                                        "Content-Disposition: inline"}));
    // A long value is folded in the list and read back whole.
    const std::string long_type =
        "application/x-long; " + std::string(40, 'p') + "=1; " + std::string(40, 'q') + "=2";
    a.SetContentType(long_type);
    // The folded value spans more than one line, so the count goes past three, yet ContentType
    // joins the continuations back into the original text.
    EXPECT_GT(a.part_headers.Count(), 3u);
    EXPECT_EQ(a.ContentType(), long_type);
    // Writing an empty value removes the line and its continuations.
    a.SetContentType("");
    a.SetDisposition("");
    // Once the type and disposition are cleared, only the transfer line is left.
    EXPECT_EQ(a.part_headers.lines(), (std::vector<std::string>{"Content-Transfer-Encoding: base64"}));
    EXPECT_EQ(a.ContentType(), "");
}

// Assign takes the three header values, the extra headers and attached_name from another part of
// the same class. The target keeps its own source_path, so b keeps "/y/b.bin" but is named
// "a.bin".
TEST(MessageParts, AssignCopiesFromTheSameClassOnly) {
    Message msg;
    Attachment& a = msg.parts.Add<Attachment>("/x/a.bin");
    a.SetContentType("image/png");
    a.SetContentTransfer("base64");
    a.SetDisposition("inline");
    a.extra_headers.Add("Content-ID: <a@x>");
    Attachment& b = msg.parts.Add<Attachment>("/y/b.bin");
    b.Assign(a);
    EXPECT_EQ(b.ContentType(), "image/png");
    EXPECT_EQ(b.ContentTransfer(), "base64");
    EXPECT_EQ(b.Disposition(), "inline");
    EXPECT_EQ(b.extra_headers.lines(), a.extra_headers.lines());
    EXPECT_EQ(b.attached_name, "a.bin");
    EXPECT_EQ(b.source_path, "/y/b.bin");

    // For text parts Assign also copies text_body.
    TextPart& t = msg.parts.Add<TextPart>(std::vector<std::string>{"hello"});
    t.SetContentType("text/html");
    TextPart& u = msg.parts.Add<TextPart>();
    u.Assign(t);
    EXPECT_EQ(u.text_body, t.text_body);
    EXPECT_EQ(u.ContentType(), "text/html");

    // Assigning across classes throws ConversionError naming both classes, in either direction.
    // The failed call leaves the target as it was: a still has "image/png".
    try {
        u.Assign(a);
        ADD_FAILURE() << "no exception";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a Attachment to a TextPart");
    }
    EXPECT_THROW(a.Assign(t), ConversionError);
    EXPECT_EQ(a.ContentType(), "image/png");
}

// NumAttachments counts all three files, and NumTextParts the one text part. NumRelated counts
// only "b": the lowercase header whose value is only spaces is not counted. After Clear every
// tally is zero.
TEST(MessageParts, TalliesCountAttachmentsRelatedAndTexts) {
    Message msg;
    msg.parts.Add<Attachment>("a");
    msg.parts.Add<Attachment>("b").extra_headers.Add("Content-ID: <b@x>");
    msg.parts.Add<Attachment>("c").extra_headers.Add("content-id:   ");
    msg.parts.Add<TextPart>();
    EXPECT_EQ(msg.parts.NumAttachments(), 3);
    EXPECT_EQ(msg.parts.NumRelated(), 1);
    EXPECT_EQ(msg.parts.NumTextParts(), 1);
    msg.parts.Clear();
    EXPECT_EQ(msg.parts.NumAttachments() + msg.parts.NumRelated() + msg.parts.NumTextParts(), 0);
}

}  // namespace

}  // namespace smtpclt::mime
