// The process-wide registry of part encoders.
#include <gtest/gtest.h>

#include "mime/Message.h"
#include "mime/MimeTexts.h"
#include "mime/PartEncoderList.h"

namespace smtpclt::mime {

namespace {

// The first three positions are checked by index, while the loop only asks that no later entry
// repeats MIME. Other tests in this process append entries, so the total count can grow beyond
// three.
TEST(MessageEncoderList, HoldsMIMEThenUUEThenXXEFromTheStart) {
    const PartEncoderList& list = PartEncoderList::Instance();
    ASSERT_GE(list.Count(), 3u);
    EXPECT_EQ(list.Name(0), "MIME");
    EXPECT_EQ(list.Name(1), "UUE");
    EXPECT_EQ(list.Name(2), "XXE");
    for (std::size_t i = 3; i < list.Count(); ++i) EXPECT_NE(list.Name(i), "MIME");
}

// Lookups ignore letter case and hand back a reference to the stored entry. Comparing addresses
// therefore shows that every spelling reaches the one object.
TEST(MessageEncoderList, FindsNamesWithoutRegardToCase) {
    const PartEncoderInfo& mime = FindEncoderEntry("MIME");
    EXPECT_EQ(&FindEncoderEntry("mime"), &mime);
    EXPECT_EQ(&FindEncoderEntry("Mime"), &mime);
    EXPECT_EQ(&FindEncoderEntry("xxe"), &FindEncoderEntry("XXE"));
    EXPECT_NE(&FindEncoderEntry("uue"), &mime);
}

// A name must match exactly apart from case: a trailing space or a shorter prefix fails. The error
// text carries the name verbatim, even when it is empty.
TEST(MessageEncoderList, UnknownNamesRaiseWithTheName) {
    for (const std::string name : {"", "BASE64", "MIME ", "UU"}) {
        try {
            FindEncoderEntry(name);
            ADD_FAILURE() << "no exception for " << name;
        } catch (const Error& e) {
            EXPECT_EQ(e.Message(), "Message encoder not found: " + name);
        }
    }
}

// Each entry's factory returns a new encoder of its own concrete type. A fresh UUE encoder starts
// with an empty filename and permission code 660.
TEST(MessageEncoderList, EntriesCreateTheirPartEncoders) {
    auto mime = FindEncoderEntry("MIME").CreatePartEncoder();
    auto uue = FindEncoderEntry("UUE").CreatePartEncoder();
    auto xxe = FindEncoderEntry("XXE").CreatePartEncoder();
    EXPECT_NE(dynamic_cast<MimePartEncoder*>(mime.get()), nullptr);
    EXPECT_NE(dynamic_cast<UuPartEncoder*>(uue.get()), nullptr);
    EXPECT_NE(dynamic_cast<XxPartEncoder*>(xxe.get()), nullptr);
    EXPECT_EQ(uue->filename, "");
    EXPECT_EQ(uue->permission_code, 660);
}

// UUE and XXE hand the content type back unchanged. MIME turns a message with an attachment into a
// multipart/mixed type whose boundary comes from a default-built Boundaries.
TEST(MessageEncoderList, OnlyTheMIMEEntryPreparesTheContentType) {
    Message msg;
    msg.content_type = "text/plain";
    msg.parts.Add<Attachment>("a");
    EXPECT_EQ(FindEncoderEntry("UUE").PreparedContentType(msg.parts, msg.content_type, Boundaries()),
              "text/plain");
    EXPECT_EQ(FindEncoderEntry("XXE").PreparedContentType(msg.parts, msg.content_type, Boundaries()),
              "text/plain");
    EXPECT_EQ(FindEncoderEntry("MIME").PreparedContentType(msg.parts, msg.content_type, Boundaries()),
              "multipart/mixed; boundary=\"=_NextPart_2rfkojqesadvnqw3nerasdf\"");
}

// Only the factory is overridden here, so every other behaviour comes from PartEncoderInfo.
class OtherInfo : public PartEncoderInfo {
public:
    std::unique_ptr<PartEncoder> CreatePartEncoder() const override {
        return std::make_unique<XxPartEncoder>();
    }
};

// A second entry under an existing name, in any case, does not shadow the first, because the
// lookup returns the earlier match. A new name is still found regardless of case.
TEST(MessageEncoderList, ANameRegisteredTwiceIsFoundAtItsFirstEntry) {
    const PartEncoderInfo& first = FindEncoderEntry("UUE");
    AddEncoderEntry("uue", std::make_unique<OtherInfo>());
    EXPECT_EQ(&FindEncoderEntry("UUE"), &first);
    AddEncoderEntry("Custom", std::make_unique<OtherInfo>());
    EXPECT_NE(dynamic_cast<const OtherInfo*>(&FindEncoderEntry("custom")), nullptr);
}

}  // namespace

}  // namespace smtpclt::mime
