// The window's words for a failure: its one status line and the hint of
// each remedy.
#include <gtest/gtest.h>

#include <string>

#include "app/FailureText.h"
#include "net/Connection.h"
#include "net/SocketApi.h"
#include "platform/Error.h"

namespace smtpclt::app {

using smtp::Remedy;

// After the time, the parts of the message as the status line showed the
// text with line breaks: each run of breaks one blank, none at the end.
TEST(WindowText, PartsFollowTheTimeOnOneLine) {
    struct Case {
        std::string shown;
        std::string expected;
    } cases[] = {
        {WindowText(net::SocketError(net::SocketErrorCode::kConnectionRefused)),
         "Socket Error # 10061 Connection refused."},
        {WindowText(net::SocketError(net::SocketErrorCode::kNoData)), "Socket Error # 11004"},
        {WindowText(net::ReplyError(550, "a\r\n\r\nb\nc\rd\r\n")), "a b c d"},
        {WindowText(net::ReplyError(550, "5.7.8 Authentication failed\r\n")), "5.7.8 Authentication failed"},
        // An empty first line still puts a blank after the time.
        {WindowText(net::ReplyError(550, "\r\nreply\r\n")), " reply"},
        {WindowText(Error("one line")), "one line"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown, c.expected);
        EXPECT_EQ(c.shown.find_first_of("\r\n"), std::string::npos) << c.shown;
    }
}

TEST(WindowHint, EachRemedyInTheWindowsWords) {
    struct Case {
        Remedy remedy;
        std::string hint;
    } cases[] = {
        {Remedy::kNone, ""},
        {Remedy::kUseStartTls,
         "hint: the server wants an encrypted connection first: choose STARTTLS under Security."},
        {Remedy::kUseImplicitTls,
         "hint: port 465 expects TLS from the first byte: choose SSL/TLS under Security."},
        {Remedy::kTryPort587,
         "hint: many networks block port 25: try port 587 with STARTTLS under Security."},
        {Remedy::kCheckLogin,
         "hint: check the user name and password; some providers require an app password or OAuth."},
        {Remedy::kAddAuthority,
         "hint: the server's certificate is not signed by a trusted authority: install its authority in "
         "/usr/local/share/ca-certificates and run update-ca-certificates."},
        {Remedy::kGiveClientCertificate,
         "hint: the server accepts only clients with a certificate it trusts: ask its administrator for "
         "one."},
        {Remedy::kSendLess, "hint: the message is larger than the server's size limit: send a smaller file."},
        {Remedy::kMailboxFull,
         "hint: the recipient's mailbox is full: try again later, or write to another address of theirs."},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowHint(c.remedy), c.hint);
}

}  // namespace smtpclt::app
