// The parts of a message: how they are made, named, copied and counted.
#include <gtest/gtest.h>

#include "message/Message.h"
#include "platform/Exception.h"

namespace {

// Only '/' separates components; the attached name is everything after the last one, so a path
// ending in '/' gives an empty name, and source_path keeps the path unchanged.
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
    // One message holds every case; each Add appends a new part.
    TIdMessage msg;
    for (const auto& [path, name] : cases) {
        TIdAttachment& a = msg.parts.Add<TIdAttachment>(path);
        EXPECT_EQ(a.source_path, path);
        EXPECT_EQ(a.attached_name, name) << path;
    }
}

TEST(MessageParts, TheAbstractPartClassCannotBeCreated) {
    TIdMessage msg;
    msg.parts.Add<TIdText>();
    // Both the templated and the plain Add throw EIdCanNotCreateMessagePart and add nothing, so
    // the count stays at the single text part.
    for (int via_template = 0; via_template < 2; ++via_template) {
        try {
            if (via_template)
                msg.parts.Add<TIdMessagePart>();
            else
                msg.parts.Add();
            ADD_FAILURE() << "no exception";
        } catch (const EIdCanNotCreateMessagePart& e) {
            EXPECT_EQ(e.Message(), "TIdMessagePart can not be created.  Use descendant classes. ");
        }
    }
    EXPECT_EQ(msg.parts.Count(), 1u);
    // It is a message error like the others.
    EXPECT_THROW(msg.parts.Add(), EIdMessageException);
}

// Delete shifts later parts down, so "b" moves from index 2 to 1; an index past the end throws
// EIdException.
TEST(MessageParts, KeepInsertionOrder) {
    TIdMessage msg;
    TStringList lines{"one", "two"};
    msg.parts.Add<TIdAttachment>("a");
    msg.parts.Add<TIdText>(lines);
    msg.parts.Add<TIdAttachment>("b");
    ASSERT_EQ(msg.parts.Count(), 3u);
    EXPECT_EQ(static_cast<TIdAttachment&>(msg.parts[0]).source_path, "a");
    EXPECT_EQ(static_cast<TIdText&>(msg.parts[1]).text_body, lines);
    EXPECT_EQ(&msg.parts[2].Collection(), &msg.parts);
    msg.parts.Delete(0);
    EXPECT_EQ(static_cast<TIdAttachment&>(msg.parts[1]).source_path, "b");
    EXPECT_THROW(msg.parts.Delete(5), EIdException);
}

// Each setter writes its own line into part_headers in the order of calls; a long value is folded
// over several lines, and the getter joins them back.
TEST(MessageParts, HeaderPropertiesLiveInPartHeaders) {
    TIdMessage msg;
    TIdAttachment& a = msg.parts.Add<TIdAttachment>("f");
    a.SetContentType("application/pdf");
    a.SetContentTransfer("base64");
    a.SetDisposition("inline");
    EXPECT_EQ(a.part_headers, (TStringList{"Content-Type: application/pdf", "Content-Transfer-Encoding: base64",
                                          "Content-Disposition: inline"}));
    // A long value is folded in the list and read back whole.
    const std::string long_type = "application/x-long; " + std::string(40, 'p') + "=1; " + std::string(40, 'q') + "=2";
    a.SetContentType(long_type);
    EXPECT_GT(a.part_headers.Count(), 3u);
    EXPECT_EQ(a.ContentType(), long_type);
    // Writing an empty value removes the line and its continuations.
    a.SetContentType("");
    a.SetDisposition("");
    EXPECT_EQ(a.part_headers, (TStringList{"Content-Transfer-Encoding: base64"}));
    EXPECT_EQ(a.ContentType(), "");
}

TEST(MessageParts, AssignCopiesFromTheSameClassOnly) {
    TIdMessage msg;
    TIdAttachment& a = msg.parts.Add<TIdAttachment>("/x/a.bin");
    a.SetContentType("image/png");
    a.SetContentTransfer("base64");
    a.SetDisposition("inline");
    a.extra_headers.Add("Content-ID: <a@x>");
    TIdAttachment& b = msg.parts.Add<TIdAttachment>("/y/b.bin");
    b.Assign(a);
    EXPECT_EQ(b.ContentType(), "image/png");
    EXPECT_EQ(b.ContentTransfer(), "base64");
    EXPECT_EQ(b.Disposition(), "inline");
    EXPECT_EQ(b.extra_headers, a.extra_headers);
    EXPECT_EQ(b.attached_name, "a.bin");
    EXPECT_EQ(b.source_path, "/y/b.bin");

    TIdText& t = msg.parts.Add<TIdText>(TStringList{"hello"});
    t.SetContentType("text/html");
    TIdText& u = msg.parts.Add<TIdText>();
    u.Assign(t);
    EXPECT_EQ(u.text_body, t.text_body);
    EXPECT_EQ(u.ContentType(), "text/html");

    try {
        u.Assign(a);
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TIdAttachment to a TIdText");
    }
    EXPECT_THROW(a.Assign(t), EConvertError);
    EXPECT_EQ(a.ContentType(), "image/png");
}

TEST(MessageParts, TalliesCountAttachmentsRelatedAndTexts) {
    TIdMessage msg;
    msg.parts.Add<TIdAttachment>("a");
    msg.parts.Add<TIdAttachment>("b").extra_headers.Add("Content-ID: <b@x>");
    // A Content-ID line whose value is only spaces does not make the part related, so only "b"
    // counts.
    msg.parts.Add<TIdAttachment>("c").extra_headers.Add("content-id:   ");
    msg.parts.Add<TIdText>();
    msg.parts.TallyParts();
    EXPECT_EQ(msg.parts.NumAttachments(), 3);
    EXPECT_EQ(msg.parts.NumRelated(), 1);
    EXPECT_EQ(msg.parts.NumTextParts(), 1);
    // After Clear, TallyParts brings all three counts back to zero.
    msg.parts.Clear();
    msg.parts.TallyParts();
    EXPECT_EQ(msg.parts.NumAttachments() + msg.parts.NumRelated() + msg.parts.NumTextParts(), 0);
}

}  // namespace
