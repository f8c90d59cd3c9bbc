// The option parser and the exit-status table of smtpclt-send, in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/ProgressBar.h"
#include "cli/UsageError.h"
#include "mime/EmailAddress.h"
#include "net/Connection.h"
#include "net/SocketApi.h"
#include "net/SocketErrors.h"
#include "net/SocketTransport.h"
#include "platform/FileStream.h"

namespace smtpclt::cli {

using app::SendRequest;
using mime::AddressError;
using mime::MessagePriority;
using net::ConnectError;
using net::ConnectionClosedError;
using net::ConnectTimeoutError;
using net::ReadTimeoutError;
using net::ReplyError;
using net::ReplyTooLongError;
using net::SocketError;
using net::SocketErrorCode;
using net::SocketErrorMessage;
using platform::ConversionError;
using platform::FileOpenError;
using platform::FileReadError;

using Args = std::vector<std::string>;

TEST(CommandLine, DefaultsAndEveryOption) {
    CommandLine d = ParseCommandLine({"-s", "mail.test"});
    EXPECT_EQ(d.fields.host, "mail.test");
    EXPECT_EQ(d.fields.port, "25");
    EXPECT_EQ(d.fields.connect_timeout, 10000);
    EXPECT_EQ(d.fields.read_timeout, 60000);
    EXPECT_EQ(d.fields.attachment_layout, mime::AttachmentLayout::kMime);
    EXPECT_EQ(d.fields.priority, MessagePriority::kNormal);
    EXPECT_FALSE(d.fields.from_name.has_value());  // the parsed name stays
    EXPECT_FALSE(d.fields.html);

    CommandLine c = ParseCommandLine({"--server=mx.test",
                                      "-p",
                                      "2525",
                                      "--helo",
                                      "me.test",
                                      "-u",
                                      "joe",
                                      "--password-file",
                                      "/p",
                                      "-f",
                                      "Joe <joe@x.test>",
                                      "--from-name",
                                      "Joe B",
                                      "-t",
                                      "a@x.test",
                                      "--to",
                                      "b@x.test, c@x.test",
                                      "-c",
                                      "d@x.test",
                                      "-b",
                                      "e@x.test",
                                      "-b",
                                      "f@x.test",
                                      "-r",
                                      "r@x.test",
                                      "-S",
                                      "Subject",
                                      "-a",
                                      "/one",
                                      "--attach=/two",
                                      "--html",
                                      "--body",
                                      "text",
                                      "--encoding",
                                      "xxe",
                                      "--priority",
                                      "1",
                                      "--timeout",
                                      "500",
                                      "--read-timeout",
                                      "0",
                                      "--trace",
                                      "-tg@x.test"});
    const SendRequest& f = c.fields;
    EXPECT_EQ(f.host, "mx.test");
    EXPECT_EQ(f.port, "2525");
    EXPECT_EQ(f.helo_name, "me.test");
    EXPECT_EQ(f.username, "joe");
    EXPECT_EQ(c.password_file, "/p");
    EXPECT_EQ(f.from, "Joe <joe@x.test>");
    EXPECT_EQ(f.from_name, "Joe B");
    EXPECT_EQ(f.to, "a@x.test, b@x.test, c@x.test, g@x.test");
    EXPECT_EQ(f.cc, "d@x.test");
    EXPECT_EQ(f.bcc, "e@x.test, f@x.test");
    EXPECT_EQ(f.reply_to, "r@x.test");
    EXPECT_EQ(f.subject, "Subject");
    EXPECT_EQ(f.attachments, (std::vector<std::string>{"/one", "/two"}));
    EXPECT_TRUE(f.html);
    EXPECT_EQ(f.body, "text");
    EXPECT_TRUE(c.body_given);
    EXPECT_EQ(f.attachment_layout, mime::AttachmentLayout::kXx);
    EXPECT_EQ(f.priority, MessagePriority::kHighest);
    EXPECT_EQ(f.connect_timeout, 500);
    EXPECT_EQ(f.read_timeout, 0);
    EXPECT_TRUE(c.trace);
    EXPECT_FALSE(c.dry_run);

    EXPECT_TRUE(ParseCommandLine({"--dry-run"}).dry_run);  // no server needed
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    EXPECT_TRUE(ParseCommandLine({"--version"}).version);
    EXPECT_EQ(ParseCommandLine({"-s", "h", "--encoding", "uue"}).fields.attachment_layout,
              mime::AttachmentLayout::kUu);
    EXPECT_EQ(ParseCommandLine({"-s", "h", "-p", " 0x1F"}).fields.port, " 0x1F");  // as the window converts
}

TEST(CommandLine, UsageErrors) {
    const Args bad[] = {
        {},      // no server
        {"-s"},  // no value
        {"-s", "h", "-p", "2.5"},
        {"-s", "h", "-p", ""},
        {"-s", "h", "-p", "0"},
        {"-s", "h", "-p", "65536"},
        {"-s", "h", "--priority", "6"},
        {"-s", "h", "--encoding", "base64"},
        {"-s", "h", "--timeout", "-1"},
        {"-s", "h", "--body", "a", "--body-file", "f"},
        {"-s", "h", "--password", "secret"},
        {"-s", "h", "--bogus"},
        {"-s", "h", "stray"},
        {"-s", "h", "--html=yes"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_THROW(ParseCommandLine(args), UsageError) << joined;
    }
    try {
        ParseCommandLine({"-s", "h", "--password", "secret"});
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

TEST(ExitStatus, OneTableFromFailureToStatus) {
    struct Case {
        std::exception_ptr failure;
        int status;
    } cases[] = {
        {nullptr, 0},
        {std::make_exception_ptr(UsageError("x")), 64},
        {std::make_exception_ptr(ConversionError("'x' is not a valid integer value")), 64},
        {std::make_exception_ptr(AddressError("@ Outside address")), 64},
        {std::make_exception_ptr(FileOpenError("Cannot open file")), 66},
        {std::make_exception_ptr(
             SocketError(SocketErrorCode::kHostNotFound, SocketErrorMessage(SocketErrorCode::kHostNotFound))),
         68},
        {std::make_exception_ptr(
             SocketError(SocketErrorCode::kNoData, SocketErrorMessage(SocketErrorCode::kNoData))),
         68},
        {std::make_exception_ptr(ConnectError(SocketErrorMessage(SocketErrorCode::kConnectionRefused))), 69},
        {std::make_exception_ptr(ConnectTimeoutError()), 69},
        {std::make_exception_ptr(SocketError(SocketErrorCode::kConnectionRefused,
                                             SocketErrorMessage(SocketErrorCode::kConnectionRefused))),
         69},
        {std::make_exception_ptr(ReplyError(421, "bye\r\n")), 75},
        {std::make_exception_ptr(ReplyError(451, "later\r\n")), 75},
        {std::make_exception_ptr(ReplyError(535, "bad login\r\n", "AUTH")), 77},
        {std::make_exception_ptr(ReplyError(535, "bad login\r\n", "RCPT")),
         76},  // only AUTH's is a refused login
        {std::make_exception_ptr(ReplyError(535, "bad login\r\n")), 76},
        {std::make_exception_ptr(ReplyError(421, "closing\r\n", "MAIL")), 75},
        {std::make_exception_ptr(net::ProtocolError("Malformed reply from the server")), 76},
        {std::make_exception_ptr(ReplyError(550, "no\r\n")), 76},
        {std::make_exception_ptr(ReplyError(0, "\r\n")), 76},
        {std::make_exception_ptr(ReplyTooLongError()), 76},
        {std::make_exception_ptr(ReadTimeoutError()), 74},
        {std::make_exception_ptr(ConnectionClosedError()), 74},
        {std::make_exception_ptr(SocketError(SocketErrorCode::kConnectionReset,
                                             SocketErrorMessage(SocketErrorCode::kConnectionReset))),
         74},
        {std::make_exception_ptr(FileReadError("Cannot read file")), 74},
        {std::make_exception_ptr(std::runtime_error("other")), 74},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_status::For(c.failure), c.status);
}

TEST(ExitStatus, MessagesFoldToOneLine) {
    EXPECT_EQ(exit_status::OneLine("No such user here\r\n"), "No such user here");
    EXPECT_EQ(exit_status::OneLine("go away\r\nreally\r\n"), "go away; really");
    EXPECT_EQ(exit_status::OneLine("Socket Error # 10061\r\nConnection refused."),
              "Socket Error # 10061; Connection refused.");
    EXPECT_EQ(exit_status::OneLine("a\nb\rc"), "a; b; c");
    EXPECT_EQ(exit_status::OneLine("\r\n"), "");
}

TEST(ProgressBar, Render) {
    EXPECT_EQ(ProgressBar::Render(0, 100, 0), "[------------------------------]   0%  0.0 MiB  0.0 MiB/s");
    EXPECT_EQ(ProgressBar::Render(5 * 1048576, 10 * 1048576, 2.0),
              "[###############---------------]  50%  5.0 MiB  2.5 MiB/s");
    EXPECT_EQ(ProgressBar::Render(12 * 1048576, 10 * 1048576, 1.0),
              "[##############################] 100%  12.0 MiB  12.0 MiB/s");
}

}  // namespace smtpclt::cli
