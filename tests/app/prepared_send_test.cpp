// A prepared message completed by the send action, and the envelope of a send,
// each recipient once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Sender.h"
#include "common/RealSmtpServer.h"
#include "mime/MessageId.h"
#include "mime/PreparedMessage.h"
#include "platform/Clock.h"
#include "platform/TimeZone.h"

namespace smtpclt::app {

using mime::PreparedMessage;
using platform::EncodeDateTime;
using platform::FixedClock;
using platform::FixedTimeZone;
using platform::TimeZoneId;

namespace {

const std::string kOldDate = "Date: Mon, 1 Jan 2001 00:00:00 +0000\n";
const std::string kOldId = "Message-ID: <given@example.test>\n";
const std::string kOldFrom = "From: Carol <carol@example.test>\n";
const std::string kRest = "Subject: s\nX-Odd:  kept  as\t is \n\nbody\n.\nMessage-ID: <in-body@x>\n";

class CompletePreparedTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_.message_clock = &clock_;
        core_.message_time_zone = &zone_;
        core_.message_ids = &ids_;
    }

    Sender core_;
    FixedClock clock_{EncodeDateTime(2024, 1, 2, 10, 20, 30)};
    FixedTimeZone zone_{{TimeZoneId::kUnknown, -60, 0, 0}};
    mime::FixedMessageIdSource ids_{"fixed"};
};

}  // namespace

// Every mix of present and missing fields: what is missing is added at the
// top, what is there is never added again, and every byte given stays.
TEST_F(CompletePreparedTest, AddsOnlyWhatIsMissing) {
    const std::string new_date = "Date: Tue, 2 Jan 2024 10:20:30 +0100\n";
    const std::string new_id = "Message-ID: <fixed@example.test>\n";
    const std::string new_from = "From: alice@example.test\n";
    struct Case {
        bool date, id, from, sender_given;
        std::string added;
    } cases[] = {
        {false, false, false, true, new_date + new_id + new_from},
        {false, false, false, false, new_date + "Message-ID: <fixed@" + "HOST>\n"},
        {true, false, false, true, new_id + new_from},
        {false, true, false, true, new_date + new_from},
        {false, false, true, true, new_date + new_id},
        {true, true, false, true, new_from},
        {true, false, true, true, new_id},
        {false, true, true, true, new_date},
        {true, true, true, true, ""},
        {true, true, true, false, ""},
        {true, true, false, false, ""},
    };
    for (const Case& c : cases) {
        const std::string given =
            (c.from ? kOldFrom : "") + (c.date ? kOldDate : "") + (c.id ? kOldId : "") + kRest;
        PreparedMessage message(given);
        core_.CompletePrepared(message, c.sender_given ? "alice@example.test" : "", c.sender_given,
                               std::nullopt);
        std::string expected = c.added + given;
        if (!c.sender_given && !c.id) {
            // Without a sender the id names the local host.
            const std::size_t at = message.text().find("<fixed@") + 7;
            const std::size_t end = message.text().find(">\n", at);
            ASSERT_NE(end, std::string::npos);
            expected.replace(expected.find("HOST"), 4, message.text().substr(at, end - at));
        }
        EXPECT_EQ(message.text(), expected) << c.date << c.id << c.from << c.sender_given;
    }
}

// The fields added follow the message's line ends; a display name is quoted
// as composed mail writes it, encoded outside ASCII, and the id takes the
// sender's domain in A-labels.
TEST_F(CompletePreparedTest, LineEndsDisplayNameAndDomain) {
    struct Case {
        std::string given;
        std::string from;
        std::optional<std::string> name;
        std::string expected;
    } cases[] = {
        {"Subject: s\r\n\r\nb\r\n", "a@example.test", std::string("Alice Smith"),
         "Date: Tue, 2 Jan 2024 10:20:30 +0100\r\nMessage-ID: <fixed@example.test>\r\n"
         "From: \"Alice Smith\" <a@example.test>\r\nSubject: s\r\n\r\nb\r\n"},
        {"Subject: s\r\rb\r", "Bob <b@b\xC3\xBC\x63her.test>", std::nullopt,
         "Date: Tue, 2 Jan 2024 10:20:30 +0100\rMessage-ID: <fixed@xn--bcher-kva.test>\r"
         "From: \"Bob\" <b@xn--bcher-kva.test>\rSubject: s\r\rb\r"},
        {"Date: x\nMessage-ID: <i@x>\n\nb\n", "a@example.test", std::string("J\xC3\xB6rg"),
         "From: =?UTF-8?Q?J=C3=B6rg?= <a@example.test>\nDate: x\nMessage-ID: <i@x>\n\nb\n"},
    };
    for (const Case& c : cases) {
        PreparedMessage message(c.given);
        core_.CompletePrepared(message, c.from, true, c.name);
        EXPECT_EQ(message.text(), c.expected);
    }
}

// Each mailbox once: the same local part with its domain in another case is
// the same mailbox (RFC 5321 section 2.4); another local part is not.
TEST(SenderEnvelope, EachRecipientOnce) {
    SendRequest fields;
    fields.from = "a@example.test";
    fields.to = "b@y.test, c@y.test";
    fields.cc = "b@Y.TEST";
    fields.bcc = "B@y.test, c@y.test";
    const smtp::Envelope envelope = Sender::EnvelopeOf(fields, {"c@y.test", "d@y.test", "b@y.test"});
    EXPECT_EQ(envelope.from, "a@example.test");
    EXPECT_EQ(envelope.recipients,
              (std::vector<std::string>{"b@y.test", "c@y.test", "B@y.test", "d@y.test"}));
}

// A composed message keeps every address in its header, and its envelope
// names each mailbox once.
TEST(SenderEnvelope, ComposedMailGoesOnceToEachMailbox) {
    test::RealSmtpServer server;
    SendRequest fields;
    fields.host = "127.0.0.1";
    fields.port = server.Port();
    fields.from = "a@example.test";
    fields.to = "b@y.test, c@y.test";
    fields.cc = "Bee <b@Y.TEST>";
    fields.bcc = "c@y.test";
    fields.subject = "s";
    fields.body = "x";
    Sender sender;
    const SendResult result = sender.Send(fields);
    ASSERT_TRUE(result.sent) << result.status_text;
    ASSERT_TRUE(server.WaitForMessages(1));
    const test::ReceivedMessage m = server.Messages().at(0);
    EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{"b@y.test", "c@y.test"}));
    EXPECT_NE(m.data.find("Cc: \"Bee\" <b@Y.TEST>\r\n"), std::string::npos) << m.data;
}

}  // namespace smtpclt::app
