// The parts of a message: how they are made, named, copied and counted.
#include <gtest/gtest.h>

#include "message/Message.h"
#include "platform/Exception.h"

namespace {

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
    TIdMessage msg;
    for (const auto& [path, name] : cases) {
        TIdAttachment& a = msg.Parts.Add<TIdAttachment>(path);
        EXPECT_EQ(a.SourcePath, path);
        EXPECT_EQ(a.AttachedName, name) << path;
    }
}

TEST(MessageParts, TheAbstractPartClassCannotBeCreated) {
    TIdMessage msg;
    msg.Parts.Add<TIdText>();
    for (int viaTemplate = 0; viaTemplate < 2; ++viaTemplate) {
        try {
            if (viaTemplate)
                msg.Parts.Add<TIdMessagePart>();
            else
                msg.Parts.Add();
            ADD_FAILURE() << "no exception";
        } catch (const EIdCanNotCreateMessagePart& e) {
            EXPECT_EQ(e.Message(), "TIdMessagePart can not be created.  Use descendant classes. ");
        }
    }
    EXPECT_EQ(msg.Parts.Count(), 1u);
    // It is a message error like the others.
    EXPECT_THROW(msg.Parts.Add(), EIdMessageException);
}

TEST(MessageParts, KeepInsertionOrder) {
    TIdMessage msg;
    TStringList lines{"one", "two"};
    msg.Parts.Add<TIdAttachment>("a");
    msg.Parts.Add<TIdText>(lines);
    msg.Parts.Add<TIdAttachment>("b");
    ASSERT_EQ(msg.Parts.Count(), 3u);
    EXPECT_EQ(static_cast<TIdAttachment&>(msg.Parts[0]).SourcePath, "a");
    EXPECT_EQ(static_cast<TIdText&>(msg.Parts[1]).TextBody, lines);
    EXPECT_EQ(&msg.Parts[2].Collection(), &msg.Parts);
    msg.Parts.Delete(0);
    EXPECT_EQ(static_cast<TIdAttachment&>(msg.Parts[1]).SourcePath, "b");
    EXPECT_THROW(msg.Parts.Delete(5), EIdException);
}

TEST(MessageParts, HeaderPropertiesLiveInPartHeaders) {
    TIdMessage msg;
    TIdAttachment& a = msg.Parts.Add<TIdAttachment>("f");
    a.SetContentType("application/pdf");
    a.SetContentTransfer("base64");
    a.SetDisposition("inline");
    EXPECT_EQ(a.PartHeaders, (TStringList{"Content-Type: application/pdf", "Content-Transfer-Encoding: base64",
                                          "Content-Disposition: inline"}));
    // A long value is folded in the list and read back whole.
    const std::string long_type = "application/x-long; " + std::string(40, 'p') + "=1; " + std::string(40, 'q') + "=2";
    a.SetContentType(long_type);
    EXPECT_GT(a.PartHeaders.Count(), 3u);
    EXPECT_EQ(a.ContentType(), long_type);
    // Writing an empty value removes the line and its continuations.
    a.SetContentType("");
    a.SetDisposition("");
    EXPECT_EQ(a.PartHeaders, (TStringList{"Content-Transfer-Encoding: base64"}));
    EXPECT_EQ(a.ContentType(), "");
}

TEST(MessageParts, AssignCopiesFromTheSameClassOnly) {
    TIdMessage msg;
    TIdAttachment& a = msg.Parts.Add<TIdAttachment>("/x/a.bin");
    a.SetContentType("image/png");
    a.SetContentTransfer("base64");
    a.SetDisposition("inline");
    a.ExtraHeaders.Add("Content-ID: <a@x>");
    TIdAttachment& b = msg.Parts.Add<TIdAttachment>("/y/b.bin");
    b.Assign(a);
    EXPECT_EQ(b.ContentType(), "image/png");
    EXPECT_EQ(b.ContentTransfer(), "base64");
    EXPECT_EQ(b.Disposition(), "inline");
    EXPECT_EQ(b.ExtraHeaders, a.ExtraHeaders);
    EXPECT_EQ(b.AttachedName, "a.bin");
    EXPECT_EQ(b.SourcePath, "/y/b.bin");

    TIdText& t = msg.Parts.Add<TIdText>(TStringList{"hello"});
    t.SetContentType("text/html");
    TIdText& u = msg.Parts.Add<TIdText>();
    u.Assign(t);
    EXPECT_EQ(u.TextBody, t.TextBody);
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
    msg.Parts.Add<TIdAttachment>("a");
    msg.Parts.Add<TIdAttachment>("b").ExtraHeaders.Add("Content-ID: <b@x>");
    msg.Parts.Add<TIdAttachment>("c").ExtraHeaders.Add("content-id:   ");
    msg.Parts.Add<TIdText>();
    msg.Parts.TallyParts();
    EXPECT_EQ(msg.Parts.NumAttachments(), 3);
    EXPECT_EQ(msg.Parts.NumRelated(), 1);
    EXPECT_EQ(msg.Parts.NumTextParts(), 1);
    msg.Parts.Clear();
    msg.Parts.TallyParts();
    EXPECT_EQ(msg.Parts.NumAttachments() + msg.Parts.NumRelated() + msg.Parts.NumTextParts(), 0);
}

}  // namespace
