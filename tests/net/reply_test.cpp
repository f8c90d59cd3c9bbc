/*
 * These tests cover how Connection reads SMTP replies from an in-memory transport and how Reply
 * stores a code, its text lines and its class. Each test queues server input on a MemoryTransport,
 * calls Connect, then calls ReadReply with a list of accepted codes. ReadReply returns the numeric
 * code and records the reply as last_reply. It throws ReplyError when the code is outside a
 * non-empty list or the reply is too long, and ProtocolError when a line carries no valid code.
 * The ReplyTest fixture shares one MemoryConnection, reached through references to its io and
 * connection members.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/support/MemoryTransport.h"

namespace smtpclt::net {

namespace {

class ReplyTest : public ::testing::Test {
protected:
    // Queues the whole server script before Connect, so each later ReadReply takes the next reply
    // from it in order.
    void Serve(const std::string& input) {
        io_.AddInput(input);
        client_.Connect();
    }
    MemoryConnection memory_;
    // These references can bind safely because memory_ is declared first, and members are
    // initialized in declaration order.
    MemoryTransport& io_ = memory_.io;
    Connection& client_ = memory_.connection;
};

}  // namespace

// The reply's code comes from its first line, and only a line with that same code followed by a
// blank or the line end closes it. In the fourth case, "251 c" does not end the reply, so its text
// grows to a, b, c, d. In the next case, reading stops at "250 B" and leaves "next" unread.
TEST_F(ReplyTest, RepliesAreParsedIntoCodeAndText) {
    struct Case {
        std::string input;
        int code;
        std::string text_code;
        std::vector<std::string> text;
    } cases[] = {
        {"220 Service ready\r\n", 220, "220", {"Service ready"}},
        {"250-first\r\n250-second\r\n250 last\r\n", 250, "250", {"first", "second", "last"}},
        {"\r\n\r\n250 OK\r\n", 250, "250", {"OK"}},               // blank lines skipped
        {" 250 OK \r\n", 250, "250", {"OK"}},                     // blanks around
        {"250-first\r\n\r\n250\r\n", 250, "250", {"first", ""}},  // bare code ends it
        {"250-a\r\n251-b\r\n251 c\r\n250 d\r\n",
         250,
         "250",
         {"a", "b", "c", "d"}},  // other codes do not end it
        {"250-a\r\n250 B\r\nnext\r\n", 250, "250", {"a", "B"}},
        {"250\r\n", 250, "250", {""}},
    };
    // A fresh MemoryConnection for each case keeps input left over from one case from feeding the
    // next.
    for (const auto& c : cases) {
        MemoryConnection m;
        MemoryTransport& mem = m.io;
        Connection& conn = m.connection;
        mem.AddInput(c.input);
        conn.Connect();
        // An empty list of accepted codes lets any code through, so only the parsing is checked
        // here.
        EXPECT_EQ(conn.ReadReply({}), c.code) << c.input;
        EXPECT_EQ(conn.last_reply().NumericCode(), c.code) << c.input;
        EXPECT_EQ(conn.last_reply().TextCode(), c.text_code) << c.input;
        EXPECT_EQ(conn.last_reply().Text(), c.text) << c.input;
    }
}

// RFC 5321 section 4.2: the code is three digits followed by a blank, a
// hyphen or the line end; anything else is no reply at all.
TEST(ReplyCodeTest, MalformedCodesAreProtocolErrors) {
    // Letters, a sign, a fourth digit, a tab separator, a short code, a split code and non-text
    // bytes must each raise ProtocolError, never a reply.
    const char* const inputs[] = {"ABC\r\n",     "ABCDEF\r\n",  "+250 ok\r\n",
                                  "0250 ok\r\n", "250\tok\r\n", "25\r\n",
                                  "2500 x\r\n",  "25 0 ok\r\n", "\x16\x03\x01\xFF\r\n"};
    for (const char* input : inputs) {
        MemoryConnection m;
        MemoryTransport& mem = m.io;
        Connection& conn = m.connection;
        mem.AddInput(input);
        conn.Connect();
        try {
            conn.ReadReply({});
            ADD_FAILURE() << "no exception for " << input;
        } catch (const ProtocolError& e) {
            // The error text must carry none of the tab, CR, LF or 0x16 bytes that some inputs
            // contain, so raw control bytes from the server stay out of the message.
            EXPECT_EQ(e.Message().find_first_of("\t\r\n\x16"), std::string::npos) << e.Message();
        }
    }
}

TEST_F(ReplyTest, RefusedCodeRaisesWithTheServersText) {
    Serve("550 No such user here\r\n");
    try {
        client_.WriteLine("RCPT TO:<x@y>");
        // 550 is not in {250, 251}, so ReplyError carries the code, the text as its message and
        // the whole parsed reply.
        client_.ReadReply({250, 251});
        FAIL() << "no exception";
    } catch (const ReplyError& e) {
        EXPECT_EQ(e.code(), 550);
        EXPECT_EQ(e.Message(), "No such user here");
        EXPECT_EQ(e.reply().Text(), std::vector<std::string>{"No such user here"});
    }
    // Only the command appears in the written data, with CRLF added by WriteLine.
    EXPECT_EQ(io_.written, "RCPT TO:<x@y>\r\n");
    EXPECT_EQ(client_.last_reply().NumericCode(), 550);
    EXPECT_TRUE(client_.IsConnected());  // a refusal does not close
}

// Two replies share one script, so this also shows that a refusal leaves the stream positioned at
// the next reply. The message joins the lines with "; ", and the bare "421" gives text {""} and an
// empty message.
TEST_F(ReplyTest, MultiLineRefusalAndBareCode) {
    Serve("554-No\r\n554 Go away\r\n421\r\n");
    try {
        client_.ReadReply({220});
        FAIL() << "no exception";
    } catch (const ReplyError& e) {
        // The reply's lines stay lines; the message has them on one.
        EXPECT_EQ(e.reply().Text(), (std::vector<std::string>{"No", "Go away"}));
        EXPECT_EQ(e.Message(), "No; Go away");
    }
    try {
        client_.ReadReply({220});
        FAIL() << "no exception";
    } catch (const ReplyError& e) {
        EXPECT_EQ(e.code(), 421);
        EXPECT_EQ(e.reply().Text(), std::vector<std::string>{""});
        EXPECT_EQ(e.Message(), "");
    }
}

TEST_F(ReplyTest, AnEmptyListAcceptsAnyCode) {
    Serve("500 Unknown command\r\n250 OK\r\nABC\r\n");
    client_.WriteLine("EHLO x");
    // The explicit empty ReplyCodes accepts 500, which a list such as {250} would refuse.
    EXPECT_EQ(client_.ReadReply(ReplyCodes{}), 500);
    client_.WriteLine("HELO x");
    EXPECT_EQ(client_.ReadReply({250}), 250);
    EXPECT_THROW(client_.ReadReply({250}), ProtocolError);  // not a number: no reply at all
    EXPECT_EQ(io_.written, "EHLO x\r\nHELO x\r\n");
}

// A positive SetNumericCode writes the three-digit text. Text that is not a number reads back as
// code 0. ParseReplyLines on no lines resets the code to 0 and clears the text.
TEST(ReplyCodeTest, CodeSetters) {
    Reply r;
    r.SetNumericCode(354);
    EXPECT_EQ(r.TextCode(), "354");
    r.SetNumericCode(0);  // 0 and below leave the text
    EXPECT_EQ(r.TextCode(), "354");
    r.SetTextCode("25x");
    EXPECT_EQ(r.NumericCode(), 0);
    r.SetTextCode("");
    EXPECT_EQ(r.NumericCode(), 0);
    r.SetTextCode("421");
    EXPECT_EQ(r.NumericCode(), 421);
    r.ParseReplyLines(std::vector<std::string>{});
    EXPECT_EQ(r.NumericCode(), 0);
    EXPECT_TRUE(r.Text().empty());
}

// The class follows the first digit from 1 to 5. For example, 354 gives "..I..", while 0, 99 and
// 600 fall in no class.
TEST(ReplyCodeTest, ClassesByTheFirstDigit) {
    struct Case {
        int code;
        std::string classes;  // preliminary, completion, intermediate, transient, permanent
    };
    const Case cases[] = {{0, "....."},   {99, "....."},  {150, "P...."}, {220, ".C..."}, {250, ".C..."},
                          {354, "..I.."}, {421, "...T."}, {451, "...T."}, {550, "....N"}, {600, "....."}};
    for (const auto& c : cases) {
        Reply r;
        r.SetNumericCode(c.code);
        const std::string got = std::string(r.IsPositivePreliminary() ? "P" : ".") +
                                (r.IsPositiveCompletion() ? "C" : ".") +
                                (r.IsPositiveIntermediate() ? "I" : ".") +
                                (r.IsTransientNegative() ? "T" : ".") + (r.IsPermanentNegative() ? "N" : ".");
        EXPECT_EQ(got, c.classes) << c.code;
    }
}

// A reply may have at most 1000 lines, and blank lines count toward that limit both before and
// inside the reply. Each wide line is "250-" plus 16000 bytes plus CRLF, which is 16006 bytes.
// Sixty of them plus "250 end\r\n" make 960,369 bytes, under 1,048,576. Seventy make 1,120,429
// bytes, over it.
TEST(ReplyLimits, AReplyThatNeverEndsIsCutOff) {
    auto repeat = [](const std::string& line, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += line;
        return s;
    };
    const std::string wide(16000, 'w');
    struct Case {
        const char* what;
        std::string input;
        bool refused;
    } cases[] = {
        {"1000 lines", repeat("250-x\r\n", 999) + "250 end\r\n", false},
        {"1001 lines", repeat("250-x\r\n", 1000) + "250 end\r\n", true},
        {"blank lines inside", "250-x\r\n" + repeat("\r\n", 1000) + "250 end\r\n", true},
        {"blank lines before", repeat("\r\n", 1000) + "250 end\r\n", true},
        {"under 1 MiB", repeat("250-" + wide + "\r\n", 60) + "250 end\r\n", false},
        {"over 1 MiB", repeat("250-" + wide + "\r\n", 70) + "250 end\r\n", true},
    };
    for (const auto& c : cases) {
        MemoryConnection m;
        MemoryTransport& mem = m.io;
        // The transport stays open after its input ends, so a cut-off reply is refused because of
        // its size and not because the stream ended.
        mem.close_when_input_ends = false;
        Connection& conn = m.connection;
        mem.AddInput(c.input);
        // A "220" reply queued after each case shows that an accepted long reply was consumed
        // exactly to its end.
        mem.AddInput("220 next\r\n");
        conn.Connect();
        if (c.refused) {
            try {
                conn.ReadReply({250});
                ADD_FAILURE() << c.what << ": no exception";
            } catch (const ReplyError& e) {
                EXPECT_EQ(e.Message(), "Reply too long.") << c.what;
                // The limit is not a server code, so the error carries code 0.
                EXPECT_EQ(e.code(), 0) << c.what;
            }
        } else {
            EXPECT_EQ(conn.ReadReply({250}), 250) << c.what;
            EXPECT_EQ(conn.ReadReply({220}), 220) << c.what;
        }
    }
}

}  // namespace smtpclt::net
