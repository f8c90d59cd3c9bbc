// The attachment layout: which part encoder a message's attachments get and
// whether the header block declares a multipart body.
#include <gtest/gtest.h>

#include <string>

#include "mime/AttachmentLayout.h"
#include "mime/HeaderNames.h"
#include "mime/Message.h"
#include "mime/PartEncoder.h"

namespace smtpclt::mime {

namespace {

TEST(AttachmentLayout, EachLayoutCreatesItsPartEncoder) {
    auto mime = CreatePartEncoder(AttachmentLayout::kMime);
    auto uue = CreatePartEncoder(AttachmentLayout::kUu);
    auto xxe = CreatePartEncoder(AttachmentLayout::kXx);
    EXPECT_NE(dynamic_cast<MimePartEncoder*>(mime.get()), nullptr);
    EXPECT_NE(dynamic_cast<UuPartEncoder*>(uue.get()), nullptr);
    EXPECT_NE(dynamic_cast<XxPartEncoder*>(xxe.get()), nullptr);
    EXPECT_EQ(uue->filename, "");
    EXPECT_EQ(uue->permission_code, 660);
}

// A new message is MIME; only that layout declares a multipart body. The UU
// and XX blocks stand in a plain body, which ASCII text leaves undeclared.
TEST(AttachmentLayout, OnlyTheMimeLayoutDeclaresAMultipartBody) {
    const struct {
        AttachmentLayout layout;
        std::string content_type_start;
    } rows[] = {
        {AttachmentLayout::kMime, "multipart/mixed;"},
        {AttachmentLayout::kUu, ""},
        {AttachmentLayout::kXx, ""},
    };
    EXPECT_EQ(Message().attachment_layout, AttachmentLayout::kMime);
    for (const auto& row : rows) {
        Message msg;
        msg.attachment_layout = row.layout;
        msg.content_type = "text/plain";
        msg.body.push_back("see the file");
        msg.parts.Add<Attachment>("a");
        const std::string type = msg.BuildHeaders()->HeaderValue(header_names::kContentType);
        EXPECT_EQ(type.substr(0, row.content_type_start.size()), row.content_type_start);
        if (row.content_type_start.empty()) {
            EXPECT_EQ(type, "");
        }
    }
}

}  // namespace

}  // namespace smtpclt::mime
