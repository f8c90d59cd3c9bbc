// The option parser and the exit-status table of smtpclt-send, in process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/InlineImages.h"
#include "cli/AccountsFile.h"
#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/HintLine.h"
#include "cli/ProgressBar.h"
#include "cli/SendmailCommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/TempDir.h"
#include "mime/EmailAddress.h"
#include "net/Connection.h"
#include "net/SocketApi.h"
#include "net/SocketErrors.h"
#include "net/SocketTransport.h"
#include "platform/FileStream.h"

namespace smtpclt::cli {

using app::InlineImageError;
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
using platform::ConversionError;
using platform::FileOpenError;
using platform::FileReadError;

using Args = std::vector<std::string>;

// Pins the defaults from a command line that names only the server, then sets nearly every message
// option at once and reads each back from its field. The first half shows what a caller gets
// without asking: port 25, timeouts of 10000 and 60000 ms, the MIME layout and normal priority.
TEST(CommandLine, DefaultsAndEveryOption) {
    CommandLine d = ParseCommandLine({"-s", "mail.test"});
    EXPECT_EQ(d.fields.host, "mail.test");
    EXPECT_EQ(d.fields.port, 25);
    EXPECT_EQ(d.fields.connect_timeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(d.fields.read_timeout, std::chrono::milliseconds(60000));
    EXPECT_EQ(d.fields.attachment_layout, mime::AttachmentLayout::kMime);
    EXPECT_EQ(d.fields.priority, MessagePriority::kNormal);
    // from_name is an empty optional rather than an empty string, so later code can tell "not
    // given" apart from "given as nothing".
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
    // f is bound to the SendRequest inside the result; password_file, body_given, trace and
    // dry_run sit on CommandLine itself, so they are read from c, not from f.
    const SendRequest& f = c.fields;
    EXPECT_EQ(f.host, "mx.test");
    EXPECT_EQ(f.port, 2525);
    EXPECT_EQ(f.helo_name, "me.test");
    EXPECT_EQ(f.username, "joe");
    // Only the path given to --password-file is recorded at this point; the value of the password
    // is not among the fields checked here.
    EXPECT_EQ(c.password_file, "/p");
    // The whole -f text is kept, display name and all; --from-name goes to its own field and is
    // not merged into this string.
    EXPECT_EQ(f.from, "Joe <joe@x.test>");
    EXPECT_EQ(f.from_name, "Joe B");
    EXPECT_EQ(f.to, "a@x.test, b@x.test, c@x.test, g@x.test");
    EXPECT_EQ(f.cc, "d@x.test");
    EXPECT_EQ(f.bcc, "e@x.test, f@x.test");
    EXPECT_EQ(f.reply_to, "r@x.test");
    EXPECT_EQ(f.subject, "Subject");
    // "-a /one" and "--attach=/two" both land in the attachment list, in the order they were
    // given.
    EXPECT_EQ(f.attachments, (std::vector<std::string>{"/one", "/two"}));
    EXPECT_TRUE(f.html);
    EXPECT_EQ(f.body, "text");
    // body_given records that --body appeared; the body text alone could not tell an explicit
    // empty body from no body.
    EXPECT_TRUE(c.body_given);
    // The --encoding words map to layouts: "xxe" here gives kXx, "uue" below gives kUu, and the
    // default is "mime", which gives kMime.
    EXPECT_EQ(f.attachment_layout, mime::AttachmentLayout::kXx);
    // --priority 1 gives kHighest; with no --priority the field is kNormal, which the help text
    // calls "default 3".
    EXPECT_EQ(f.priority, MessagePriority::kHighest);
    // --timeout is read in milliseconds, so "500" becomes 500 ms and not 500 seconds.
    EXPECT_EQ(f.connect_timeout, std::chrono::milliseconds(500));
    EXPECT_EQ(f.read_timeout, std::nullopt);  // 0: no limit
    EXPECT_TRUE(c.trace);
    // --dry-run was not given on this line, so the flag keeps its default of false.
    EXPECT_FALSE(c.dry_run);

    EXPECT_TRUE(ParseCommandLine({"--dry-run"}).dry_run);  // no server needed
    // --help and --version, like --dry-run, parse without -s, so the "no server" refusal in
    // UsageErrors is not raised for them.
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    EXPECT_TRUE(ParseCommandLine({"--version"}).version);
    EXPECT_EQ(ParseCommandLine({"-s", "h", "--encoding", "uue"}).fields.attachment_layout,
              mime::AttachmentLayout::kUu);
    // A leading space is accepted and "0x" is read as hexadecimal: 0x1F is 1*16 + 15 = 31, which
    // is inside 1..65535.
    EXPECT_EQ(ParseCommandLine({"-s", "h", "-p", " 0x1F"}).fields.port, 31);  // as the window converts
}

// Requires only that each bad line throws UsageError; the exact wording of each refusal is checked
// in RefusedSpellingsAndTheirWords.
TEST(CommandLine, UsageErrors) {
    // The cases, in order: no server at all; -s with no value; a port that is not an integer or is
    // empty; ports 0 and 65536, just outside 1..65535; priority 6, just above 1..5; an unknown
    // encoding; a negative timeout; --body together with --body-file; a password on the command
    // line; an unknown option; a stray operand; and a value on a flag.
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
        // The joined arguments exist only to name the failing case in the report when an
        // expectation fails.
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        // The text after << is printed only when the expectation fails, so a passing case stays
        // silent.
        EXPECT_THROW(ParseCommandLine(args), UsageError) << joined;
    }
    // If this parse did not throw, nothing is checked here; the loop above already requires that
    // it throws.
    try {
        ParseCommandLine({"-s", "h", "--password", "secret"});
    } catch (const UsageError& e) {
        // The refusal must not repeat the password it refuses, so a secret typed on the command
        // line never reaches the error line the user sees.
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

// Every spelling the parser refuses, with the one line the user reads.
TEST(CommandLine, RefusedSpellingsAndTheirWords) {
    // The password and token texts are shared because several spellings (separate value, "="
    // value, no value, the short "--token") must give the same words.
    const std::string password =
        "a password is never taken from the command line; use SMTPCLT_PASSWORD or --password-file";
    const std::string token =
        "a token is never taken from the command line; use SMTPCLT_OAUTH_TOKEN or --oauth-token-file";
    // Each case pairs its arguments with the exact Message() they must produce. Most cases start
    // with "--dry-run" so that a missing server cannot hide the error under test. A separate value
    // that looks like an option is refused ("-t -f"), a joined value is not; "-hx" and "-hs" fail
    // because -h takes no value; "-xyz" names only its first letter. Abbreviations such as
    // "--serv" are unknown options even when they would be unique.
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"-s"}, "-s needs a value"},
        {{"--dry-run", "--server"}, "--server needs a value"},
        {{"--dry-run", "-t", "-f"}, "-t needs a value, but the next argument is the option -f"},
        {{"--dry-run", "--to", "--raw"}, "--to needs a value, but the next argument is the option --raw"},
        {{"--dry-run", "-S", "-h"}, "-S needs a value, but the next argument is the option -h"},
        {{"--dry-run", "--html=yes"}, "--html takes no value"},
        {{"--dry-run", "--help="}, "--help takes no value"},
        {{"--dry-run", "--raw-as-is=x"}, "--raw-as-is takes no value"},
        {{"-hx"}, "-h takes no value"},
        {{"-hs", "h"}, "-h takes no value"},
        {{"--dry-run", "--bogus"}, "unknown option --bogus"},
        {{"--dry-run", "--bogus=1"}, "unknown option --bogus"},
        {{"--dry-run", "-x"}, "unknown option -x"},
        {{"--dry-run", "-xyz"}, "unknown option -x"},
        {{"--dry-run", "-"}, "unknown option -"},
        {{"--dry-run", "--=x"}, "unknown option --"},
        {{"--dry-run", "-o"}, "unknown option -o"},
        {{"--dry-run", "-ox"}, "unknown option -o"},
        {{"--dry-run", "-o", "i"}, "unknown option -o"},
        {{"--dry-run", "-ih"}, "unknown option -i"},
        // Abbreviations are refused, unique or not.
        {{"--serv", "h"}, "unknown option --serv"},
        {{"--ser=h"}, "unknown option --ser"},
        {{"--dry-run", "--p", "1"}, "unknown option --p"},
        {{"--dry-run", "--serv"}, "unknown option --serv"},
        {{"--dry-run", "--ht"}, "unknown option --ht"},
        {{"--dry-run", "--ht=x"}, "unknown option --ht"},
        {{"--dry-run", "--ra"}, "unknown option --ra"},
        {{"--dry-run", "--raw-as"}, "unknown option --raw-as"},
        {{"--dry-run", "--vers"}, "unknown option --vers"},
        {{"--dry-run", "--password", "secret"}, password},
        {{"--dry-run", "--password=secret"}, password},
        {{"--dry-run", "--password"}, password},
        {{"--dry-run", "--oauth-token", "t"}, token},
        {{"--dry-run", "--token=t"}, token},
        {{"--dry-run", "stray"}, "unexpected argument 'stray'"},
        {{"--dry-run", "--", "-x"}, "unexpected argument '-x'"},
        {{"--dry-run", "", "-t", "a@x.test"}, "unexpected argument ''"},
        {{"--dry-run", "--body", "a", "--body", "b"}, "--body given twice"},
        {{"--dry-run", "--body-file", "a", "--body-file=b"}, "--body-file given twice"},
        {{"--dry-run", "--raw="}, "--raw: empty file name"},
        {{"--dry-run", "--raw", ""}, "--raw: empty file name"},
        {{"--dry-run", "--raw", "f", "-S", "x"},
         "--raw sends the message as it stands; -S cannot be used with it"},
        {{"--dry-run", "--html", "--raw"},
         "--raw sends the message as it stands; --html cannot be used with it"},
        {{"--dry-run", "--raw", "--message-id=<a@b>"},
         "--raw sends the message as it stands; --message-id cannot be used with it"},
        {{"--dry-run", "--raw-as-is"}, "--raw-as-is needs --raw"},
        {{"--dry-run", "--envelope-from-headers"}, "--envelope-from-headers needs --raw"},
        {{"--dry-run", "-p0"}, "-p: 0 is not between 1 and 65535"},
        {{"--dry-run", "--port=65536"}, "--port: 65536 is not between 1 and 65535"},
        {{"--dry-run", "--priority", "6"}, "--priority: 6 is not between 1 and 5"},
        {{"--dry-run", "--tls=bogus"}, "--tls: 'bogus' is not one of none, starttls, implicit"},
        {{"--dry-run", "--auth", "x"}, "--auth: 'x' is not one of auto, plain, login, xoauth2, oauthbearer"},
        {{"--dry-run", "--encoding=b"}, "--encoding: 'b' is not one of mime, uue, xxe"},
        {{"--dry-run", "--secret-timeout", "0"}, "--secret-timeout: 0 is not between 1 and 86400"},
        {{"--dry-run", "-s", "[mail.test]"}, "-s: '[mail.test]' is not an IPv6 address in brackets"},
        {{"--dry-run", "-H", "Bcc: a@x.test"}, ""},  // the field's own words follow "-H: "
        {{"--dry-run", "--check"}, "--check and --dry-run cannot be used together"},
    };
    // Each case must throw; a case that parses cleanly is reported through ADD_FAILURE and the
    // loop goes on to the next case.
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "'" + a + "' ";
        try {
            ParseCommandLine(c.args);
            // Reached only when the parse returned normally, which means the bad spelling was
            // accepted.
            ADD_FAILURE() << joined << "was accepted";
        } catch (const UsageError& e) {
            // An empty expected message means only the prefix is checked: rfind(prefix, 0) == 0
            // tests that Message() starts with args[1] + ": ", for example "-H: ", and the rest
            // comes from the header field's own check.
            if (c.message.empty())
                EXPECT_EQ(e.Message().rfind(c.args[1] + ": ", 0), 0u) << joined << e.Message();
            else
                EXPECT_EQ(e.Message(), c.message) << joined;
        }
    }
}

// The spellings the parser takes: joined values, "=" values, values that
// look like options when joined, "--raw" with and without its file, the
// sendmail leftovers, and "--" before recipients.
TEST(CommandLine, AcceptedSpellings) {
    const struct {
        Args args;
        std::string to;
        std::optional<std::string> raw;
    } cases[] = {
        {{"--dry-run", "-t", "a@x.test", "--to=b@x.test", "-tc@x.test"}, "a@x.test, b@x.test, c@x.test", {}},
        {{"--dry-run", "--to=-f"}, "-f", {}},
        {{"--dry-run", "-t-f"}, "-f", {}},
        {{"--dry-run", "-t", "-i"}, "-i", {}},  // not an option of its own
        {{"--dry-run", "-t", "--"}, "--", {}},  // a value, not the end of the options
        {{"--dry-run", "-t", "-"}, "-", {}},    // a value, not stdin
        {{"--dry-run", "-t", "--to=x"}, "--to=x", {}},
        {{"--dry-run", "--raw"}, "", "-"},
        {{"--raw", "--dry-run"}, "", "-"},
        {{"--dry-run", "--raw", "-"}, "", "-"},
        {{"--dry-run", "--raw", "msg.eml"}, "", "msg.eml"},
        {{"--dry-run", "--raw=msg.eml", "a@x.test"}, "a@x.test", "msg.eml"},
        {{"--dry-run", "--raw", "-", "a@x.test"}, "a@x.test", "-"},
        {{"--dry-run", "--raw", "-t", "a@x.test", "b@x.test"}, "a@x.test, b@x.test", "-"},
        {{"--dry-run", "-i", "-oi", "--raw", "f", "-i", "--", "-x", "-i", "-"}, "-x, -i, -", "f"},
        {{"--dry-run", "a@x.test", "--raw", "f", "-t", "b@x.test"}, "b@x.test, a@x.test", "f"},
    };
    // Unlike the refusal tables, this loop stops at the first case that throws, because
    // ASSERT_NO_THROW ends the test.
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "'" + a + "' ";
        // cl is declared first because the assignment has to sit inside the ASSERT_NO_THROW macro.
        CommandLine cl;
        ASSERT_NO_THROW(cl = ParseCommandLine(c.args)) << joined;
        EXPECT_EQ(cl.fields.to, c.to) << joined;
        EXPECT_EQ(cl.raw, c.raw) << joined;
    }
    // Joined short values are taken as written: "-smail.test", "-p2525" and "-S-x", whose value
    // starts with "-". Then "--subject --" takes "--" as its value, and "-h" sets help without
    // ending the parse.
    const CommandLine joined = ParseCommandLine({"-smail.test", "-p2525", "-S-x", "--subject", "--", "-h"});
    EXPECT_EQ(joined.fields.host, "mail.test");
    EXPECT_EQ(joined.fields.port, 2525);
    EXPECT_EQ(joined.fields.subject, "--");  // the last one given
    // Setting help does not clear or skip the options parsed around it; host, port and subject are
    // filled as usual.
    EXPECT_TRUE(joined.help);
}

// Each parse starts afresh: one refused in the middle of an argument ("-hx")
// leaves nothing for the next, and POSIXLY_CORRECT (which makes a parser
// stop at the first operand) changes nothing.
TEST(CommandLine, EachParseStartsAfresh) {
    // This line is refused partway through its last argument, "-hx", after an operand and --raw
    // have already been taken.
    const Args raw = {"--dry-run", "a@x.test", "--raw", "f", "-hx"};
    EXPECT_THROW(ParseCommandLine(raw), UsageError);
    EXPECT_EQ(ParseCommandLine({"--dry-run", "-t", "b@x.test"}).fields.to, "b@x.test");
    ::setenv("POSIXLY_CORRECT", "1", 1);
    CommandLine cl;
    EXPECT_NO_THROW(cl = ParseCommandLine({"--dry-run", "a@x.test", "--raw", "f", "-t", "b@x.test"}));
    ::unsetenv("POSIXLY_CORRECT");
    // The variable is cleared before these checks, so later tests do not run with it. The order
    // matches AcceptedSpellings: the -t recipient comes first and the operand after it.
    EXPECT_EQ(cl.fields.to, "b@x.test, a@x.test");
    EXPECT_EQ(cl.raw, "f");
}

// The options of scripts as the parser leaves them, one word each, so that a
// table shows each case whole ("" for none given).
std::string ScriptMembers(const CommandLine& cl) {
    // Each part is written with a leading space; the return drops the first character, so ""
    // stands for a command line that sets none of these options.
    std::ostringstream out;
    // Batch paths are shown in brackets so that "-", trailing slashes and names with odd
    // characters stay visible in the expected strings.
    if (cl.batch) {
        out << " batch";
        for (const std::string& path : cl.batch_paths) out << " [" << path << "]";
    }
    // raw_as_is is shown as the single word "as-is".
    if (cl.raw_as_is) out << " as-is";
    // batch_size is an optional and is shown only when it is set.
    if (cl.batch_size) out << " size=" << *cl.batch_size;
    // The count is printed with a fixed "ms" suffix, which matches the expected "relogin=2000ms"
    // for "--relogin-delay 2" seconds. A zero delay is not printed.
    if (cl.relogin_delay.count() != 0) out << " relogin=" << cl.relogin_delay.count() << "ms";
    // The default of zero retries is not printed.
    if (cl.retry.retries != 0) out << " retry=" << cl.retry.retries;
    // The delay is printed only when it differs from the default of one second; comparing it with
    // seconds(1) works across duration units. So "--retry-delay 0" still shows as "delay=0ms".
    if (cl.retry.delay != std::chrono::seconds(1)) out << " delay=" << cl.retry.delay.count() << "ms";
    // max_time is optional, so an explicit 0 prints "max=0ms", while no --retry-max-time prints
    // nothing.
    if (cl.retry.max_time) out << " max=" << cl.retry.max_time->count() << "ms";
    if (cl.rcpt_allowfails) out << " allowfails";
    if (cl.report) out << " report=" << *cl.report;
    if (cl.receipt) out << " receipt";
    if (cl.log_file) out << " log=" << *cl.log_file;
    if (cl.syslog) out << " syslog";
    // Keyword() gives the upper-case words that the expected strings use, for example
    // "FAILURE,DELAY".
    if (cl.dsn.notify) out << " notify=" << cl.dsn.notify->Keyword();
    // The return setting has two values, printed in lower case as "full" or "headers".
    if (cl.dsn.ret) out << " ret=" << (*cl.dsn.ret == smtp::DsnReturn::kFull ? "full" : "headers");
    // The envelope identifier may contain spaces, as in "QQ314159 a+b=c", so brackets mark where
    // it starts and ends.
    if (cl.dsn.envid) out << " envid=[" << *cl.dsn.envid << "]";
    // Without the substr(1), the first word would keep its leading space.
    return out.str().empty() ? "" : out.str().substr(1);
}

TEST(CommandLine, ScriptOptions) {
    // Relogin delays round to the nearest millisecond with a half rounding up: 0.0005 s gives 1
    // ms, 0.0004999 s gives 0, which prints nothing, and 999999999.999 s gives 999999999999 ms.
    // "--retry=0 --retry-delay=0 --retry-max-time=0" shows no retry word, but does show delay and
    // max. The DSN words are taken in any case and with spaces after commas, and come out in a
    // fixed order: "delay, Failure" gives FAILURE,DELAY. "hdrs" reads as headers. -N also works
    // after --raw when an operand follows it.
    const struct {
        Args args;
        std::string members;
    } cases[] = {
        {{"--dry-run"}, ""},
        // The operands of a batch are paths, "-" and "--"-guarded ones too.
        {{"-s", "h", "--batch", "a.eml", "mail/", "-"}, "batch [a.eml] [mail/] [-]"},
        {{"-s", "h", "a.eml", "--batch", "-", "--", "-odd.eml"}, "batch [a.eml] [-] [-odd.eml]"},
        {{"-s", "h", "--batch", "--raw-as-is", "--envelope-from-headers", "a.eml"}, "batch [a.eml] as-is"},
        {{"-s", "h", "--batch", "--batch-size", "50", "--relogin-delay", "2", "d/"},
         "batch [d/] size=50 relogin=2000ms"},
        // Seconds take a fraction, to the nearest millisecond.
        {{"--dry-run", "--relogin-delay", "0.05"}, "relogin=50ms"},
        {{"--dry-run", "--relogin-delay=.5"}, "relogin=500ms"},
        {{"--dry-run", "--relogin-delay", "1."}, "relogin=1000ms"},
        {{"--dry-run", "--relogin-delay", "007.25"}, "relogin=7250ms"},
        {{"--dry-run", "--relogin-delay", "0.0005"}, "relogin=1ms"},
        {{"--dry-run", "--relogin-delay", "0.0004999"}, ""},
        {{"--dry-run", "--relogin-delay", "999999999.999"}, "relogin=999999999999ms"},
        {{"--dry-run", "--retry", "3", "--retry-delay", "0.25", "--retry-max-time", "600"},
         "retry=3 delay=250ms max=600000ms"},
        {{"--dry-run", "--retry=0", "--retry-delay=0", "--retry-max-time=0"}, "delay=0ms max=0ms"},
        {{"--dry-run", "--rcpt-allowfails", "--report", "-", "--receipt", "--log", "/tmp/s.log", "--syslog"},
         "allowfails report=- receipt log=/tmp/s.log syslog"},
        // DSN words in any case and order, the short options joined too.
        {{"--dry-run", "-N", "delay, Failure", "-R", "hdrs", "--dsn-envid", "QQ314159 a+b=c"},
         "notify=FAILURE,DELAY ret=headers envid=[QQ314159 a+b=c]"},
        {{"--dry-run", "--dsn-notify=never", "--dsn-return", "FULL"}, "notify=NEVER ret=full"},
        {{"--dry-run", "-Nsuccess", "-Rheaders"}, "notify=SUCCESS ret=headers"},
        {{"--dry-run", "--raw", "m.eml", "-N", "failure", "a@x.test"}, "notify=FAILURE"},
        // The last one given wins, as for every option.
        {{"--dry-run", "--retry", "5", "--retry", "1", "-N", "never", "-N", "success"},
         "retry=1 notify=SUCCESS"},
    };
    // Each case must parse; its script options, rendered by ScriptMembers, must then match the
    // expected words exactly.
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "'" + a + "' ";
        CommandLine cl;
        ASSERT_NO_THROW(cl = ParseCommandLine(c.args)) << joined;
        EXPECT_EQ(ScriptMembers(cl), c.members) << joined;
    }
    // A batch keeps -f for every message; its operands are no recipients.
    const CommandLine batch = ParseCommandLine({"-s", "h", "--batch", "-f", "me@x.test", "b@x.test"});
    EXPECT_EQ(batch.fields.from, "me@x.test");
    // The To list stays empty because batch operands are never added to it.
    EXPECT_EQ(batch.fields.to, "");
    EXPECT_EQ(batch.batch_paths, (std::vector<std::string>{"b@x.test"}));
    // The defaults.
    const CommandLine d = ParseCommandLine({"--dry-run"});
    // No -N, -R or --dsn-envid was given, so no delivery status notification is requested.
    EXPECT_FALSE(d.dsn.Requested());
    EXPECT_EQ(d.retry.retries, 0);
    // With no --retry-max-time there is no deadline for starting a retry: the optional stays empty
    // rather than holding zero.
    EXPECT_EQ(d.retry.max_time, std::nullopt);
}

TEST(CommandLine, ScriptOptionsRefused) {
    // The seconds check refuses a sign, a unit, an exponent, a leading space, a decimal comma, two
    // dots, a bare ".", an empty value and "nan". The refusal quotes the value exactly as typed,
    // then adds this suffix.
    const std::string seconds = " is not a number of seconds, 0 or more (e.g. 2 or 0.5)";
    // Each option that builds or addresses a message gets the same refusal under --batch: this
    // prefix followed by "<option> cannot be used with it".
    const std::string as_they_stand = "--batch sends the messages as they stand; ";
    // Integer checks word two faults differently: a number out of range is shown without quotes
    // ("-1 is not between 0 and 2147483647"), while a non-integer is quoted ("'1.5' is not a valid
    // integer value"). --retry-max-time is capped at 999999999 seconds, so 1000000000 is refused.
    // "-" alone is an operand only for --batch; after "--raw m.eml" it is an unknown option. The
    // NUL case builds a three-byte string by length, because the literal would otherwise end at
    // the NUL.
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"--dry-run", "--relogin-delay", "-1"}, "--relogin-delay: '-1'" + seconds},
        {{"--dry-run", "--retry-delay", "-0.5"}, "--retry-delay: '-0.5'" + seconds},
        {{"--dry-run", "--retry-delay", "1s"}, "--retry-delay: '1s'" + seconds},
        {{"--dry-run", "--retry-delay", "1e3"}, "--retry-delay: '1e3'" + seconds},
        {{"--dry-run", "--retry-delay", " 1"}, "--retry-delay: ' 1'" + seconds},
        {{"--dry-run", "--retry-delay", "1,5"}, "--retry-delay: '1,5'" + seconds},
        {{"--dry-run", "--retry-delay", "1.2.3"}, "--retry-delay: '1.2.3'" + seconds},
        {{"--dry-run", "--retry-delay", "."}, "--retry-delay: '.'" + seconds},
        {{"--dry-run", "--retry-max-time="}, "--retry-max-time: ''" + seconds},
        {{"--dry-run", "--retry-max-time", "nan"}, "--retry-max-time: 'nan'" + seconds},
        {{"--dry-run", "--retry-max-time", "1000000000"},
         "--retry-max-time: 1000000000 is more than 999999999 seconds"},
        {{"--dry-run", "--retry", "-1"}, "--retry: -1 is not between 0 and 2147483647"},
        {{"--dry-run", "--retry", "1.5"}, "--retry: '1.5' is not a valid integer value"},
        {{"--dry-run", "--batch-size", "0"}, "--batch-size: 0 is not between 1 and 2147483647"},
        {{"--dry-run", "--receipt=yes"}, "--receipt takes no value"},
        {{"--dry-run", "--report"}, "--report needs a value"},
        {{"--dry-run", "--log", "--syslog"},
         "--log needs a value, but the next argument is the option --syslog"},
        // A batch: paths after the options, and no option that composes a
        // message or names its recipients.
        {{"-s", "h", "--batch"}, "--batch needs at least one message file, directory or mbox"},
        {{"-s", "h", "--batch", "--"}, "--batch needs at least one message file, directory or mbox"},
        {{"-s", "h", "--batch", "m/", "-S", "x"}, as_they_stand + "-S cannot be used with it"},
        {{"-s", "h", "-tb@x.test", "--batch", "m/"}, as_they_stand + "-t cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "--cc=c@x.test"}, as_they_stand + "--cc cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "-b", "c@x.test"}, as_they_stand + "-b cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "--body", "x"}, as_they_stand + "--body cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "--body-file", "x"},
         as_they_stand + "--body-file cannot be used with it"},
        {{"-s", "h", "--html", "--batch", "m/"}, as_they_stand + "--html cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "-a", "f"}, as_they_stand + "-a cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "-H", "X-A: b"}, as_they_stand + "-H cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "--from-name", "A"},
         as_they_stand + "--from-name cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "--message-id", "<a@b>"},
         as_they_stand + "--message-id cannot be used with it"},
        {{"-s", "h", "--batch", "m/", "--raw"}, "--batch and --raw cannot be used together"},
        {{"--dry-run", "--batch", "m/"}, "--batch and --dry-run cannot be used together"},
        {{"-s", "h", "--batch", "--check", "m/"}, "--batch and --check cannot be used together"},
        {{"-s", "h", "--batch", "m/", "--batch-size=-2"}, "--batch-size: -2 is not between 1 and 2147483647"},
        // "-" is stdin for a batch alone.
        {{"-s", "h", "-"}, "unknown option -"},
        {{"-s", "h", "--raw", "m.eml", "-"}, "unknown option -"},
        // DSN words.
        {{"--dry-run", "-N", "sometimes"},
         "-N: 'sometimes' is not never, or a list of success, failure and delay"},
        {{"--dry-run", "--dsn-notify", ""},
         "--dsn-notify: '' is not never, or a list of success, failure and delay"},
        {{"--dry-run", "--dsn-notify", "success,"},
         "--dsn-notify: 'success,' is not never, or a list of success, failure and delay"},
        {{"--dry-run", "--dsn-notify=never,delay"},
         "--dsn-notify: never cannot be combined with success, failure or delay"},
        {{"--dry-run", "-R", "body"}, "-R: 'body' is not full or headers"},
        {{"--dry-run", "--dsn-return=hdr"}, "--dsn-return: 'hdr' is not full or headers"},
        {{"--dry-run", "--dsn-envid", ""}, "--dsn-envid: empty identifier"},
        {{"--dry-run", "--dsn-envid", "a\tb"}, "--dsn-envid: only printable ASCII may be used"},
        {{"--dry-run", "--dsn-envid", "caf\xC3\xA9"}, "--dsn-envid: only printable ASCII may be used"},
        {{"--dry-run", "--dsn-envid", std::string("a\0b", 3)},
         "--dsn-envid: only printable ASCII may be used"},
        {{"--dry-run", "--dsn-envid", "a\x7f"}, "--dsn-envid: only printable ASCII may be used"},
    };
    // A case that parses cleanly is reported and the loop goes on; each thrown UsageError must
    // carry exactly the expected words.
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "'" + a + "' ";
        try {
            ParseCommandLine(c.args);
            ADD_FAILURE() << joined << "was accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.Message(), c.message) << joined;
        }
    }
}

// The refusals end the program with status 64 and the one line, before any
// server is contacted (port 9 of this machine, which nothing answers).
TEST(CommandLine, ScriptOptionsRefusedByTheProgram) {
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"-s", "127.0.0.1", "-p", "9", "--batch", "m.eml", "-S", "x"},
         "--batch sends the messages as they stand; -S cannot be used with it"},
        {{"-s", "127.0.0.1", "-p", "9", "--batch"},
         "--batch needs at least one message file, directory or mbox"},
        {{"-s", "127.0.0.1", "-p", "9", "-t", "a@x.test", "--dsn-envid", "a\x01z", "--body", "b"},
         "--dsn-envid: only printable ASCII may be used"},
        {{"-s", "127.0.0.1", "-p", "9", "-t", "a@x.test", "--retry-delay", "-3", "--body", "b"},
         "--retry-delay: '-3' is not a number of seconds, 0 or more (e.g. 2 or 0.5)"},
    };
    for (const auto& c : cases) {
        // ProgramResult carries the exit status together with the text written to stdout and
        // stderr.
        const ProgramResult r = RunSend(c.args);
        // 64 is the usage-error status that the ExitStatus table also gives for UsageError.
        EXPECT_EQ(r.status, 64) << c.error << ": " << r.err;
        // The user sees the program name, a colon, a space, then the parser's message and a single
        // newline, with nothing else on stderr.
        EXPECT_EQ(r.err, "smtpclt-send: " + c.error + "\n");
        // Nothing is written to stdout on a refusal.
        EXPECT_EQ(r.out, "");
    }
}

// smtpclt-sendmail's -N and -R take the words of --dsn-notify and
// --dsn-return, and fill the same options.
TEST(SendmailCommandLine, DsnSpellings) {
    // The sendmail parser takes DSN words in any case, joined to -N and -R as in "-Nnever", and
    // next to -i and "--". "HDRS" reads as headers, as "hdrs" does for smtpclt-send.
    const struct {
        Args args;
        std::string notify;  // empty: none
        // An empty optional means no -R was given.
        std::optional<smtp::DsnReturn> ret;
    } cases[] = {
        {{"bob@x.test"}, "", std::nullopt},
        {{"-N", "success,delay", "-R", "full", "bob@x.test"}, "SUCCESS,DELAY", smtp::DsnReturn::kFull},
        {{"-Nnever", "-Rhdrs", "bob@x.test"}, "NEVER", smtp::DsnReturn::kHeaders},
        {{"-N", "FAILURE", "-i", "--", "bob@x.test"}, "FAILURE", std::nullopt},
        {{"-R", "HDRS", "bob@x.test"}, "", smtp::DsnReturn::kHeaders},
    };
    for (const auto& c : cases) {
        const SendmailCommandLine cl = ParseSendmailCommandLine(c.args);
        // Keyword() is read only when notify is set; otherwise "" stands for no -N.
        EXPECT_EQ(cl.dsn.notify ? cl.dsn.notify->Keyword() : "", c.notify) << c.args.front();
        EXPECT_EQ(cl.dsn.ret, c.ret) << c.args.front();
        // The values of -N and -R are never counted as recipients, so each case ends with exactly
        // the one address.
        EXPECT_EQ(cl.recipients, (std::vector<std::string>{"bob@x.test"})) << c.args.front();
    }
    // Refusals name the option as typed, "-N" or "-R", with the same words that smtpclt-send uses
    // for its long options. A trailing "-R" with nothing after it needs a value.
    const struct {
        Args args;
        std::string message;
    } refused[] = {
        {{"-N", "never,success", "b@x.test"}, "-N: never cannot be combined with success, failure or delay"},
        {{"-Nsometimes", "b@x.test"},
         "-N: 'sometimes' is not never, or a list of success, failure and delay"},
        {{"-R", "body", "b@x.test"}, "-R: 'body' is not full or headers"},
        {{"-R"}, "-R needs a value"},
    };
    for (const auto& c : refused) {
        try {
            ParseSendmailCommandLine(c.args);
            // Reached only when the bad sendmail line was accepted.
            ADD_FAILURE() << c.args.front() << " was accepted";
        } catch (const UsageError& e) {
            // The whole message is compared, not just its start.
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// --help is made from the option table; the words and the layout stay as
// they were written out by hand.
TEST(CommandLine, HelpTextStaysAsWritten) {
    // A raw string literal holds the whole help text, so indentation, blank lines and the final
    // newline are compared byte for byte. Any change to the option table's wording or layout must
    // be made here as well.
    static const char kHelp[] = R"help(Usage: smtpclt-send [OPTION]...
  or:  smtpclt-send --batch [OPTION]... PATH...
Send one mail message, or a batch of written ones, through an SMTP server.

  -s, --server HOST        SMTP server (required unless --dry-run or an account
                           gives it)
  -p, --port PORT          default 25; 587 with --tls starttls, 465 with --tls implicit
      --tls none|starttls|implicit  encryption: none (default); STARTTLS after
                           the greeting (the server must offer it); or TLS from
                           the connect on (port 465). The server's certificate
                           and name are checked against the system's trusted
                           authorities
      --cafile FILE        also trust the authorities in FILE (PEM)
      --insecure           do not check the server's certificate (warns each time)
      --cert FILE          show a server that asks for one this client
                           certificate (PEM, its chain after it); the key comes
                           from --key, else from FILE
      --key FILE           the private key of --cert (PEM); an encrypted key's
                           passphrase comes from --key-password-command, else a
                           prompt when stdin is a terminal. A key that is not the
                           certificate's, a file that cannot be read or a wrong
                           passphrase ends with exit status 64 before connecting
      --key-password-command CMD  the key's passphrase: the first line of what
                           CMD prints, run as --password-command runs it
      --pin sha256//BASE64 accept only a server whose public key has this pin
                           (the base64 SHA-256 of its SubjectPublicKeyInfo, as
                           --check shows it); repeatable or separated by ';',
                           any one passes. With --insecure the pin alone is
                           checked, not the authority or the name
      --helo NAME          EHLO/HELO name (default: the local host name)
  -u, --user NAME          log in (see --auth); the password comes from
                           --password-file or --password-command, else the
                           account's password_command, else the environment
                           variable SMTPCLT_PASSWORD, else a prompt without echo
                           when stdin is a terminal
      --password-file FILE the password, on the first line of FILE
      --password-command CMD  the password: the first line of what CMD prints,
                           run with /bin/sh -c (e.g. 'pass show mail/work'); a
                           failing command, no output or a first line over 4096
                           bytes ends with exit status 77
      --auth auto|plain|login|xoauth2|oauthbearer  login mechanism; auto
                           (default): with a token OAUTHBEARER (RFC 7628) when
                           offered, else XOAUTH2; without, PLAIN when the server
                           offers it, else LOGIN when offered, else no login.
                           A mechanism named here must be offered
      --oauth-token-file FILE  OAuth 2.0 bearer token for XOAUTH2, on the first
                           line of FILE; else the environment variable
                           SMTPCLT_OAUTH_TOKEN, but only when no password source
                           is named (SMTPCLT_PASSWORD included) or --auth is
                           xoauth2. Never taken from the command line
      --oauth-token-command CMD  the token: the first line of what CMD prints
      --oauth-token-endpoint URL  get the token by OAuth 2.0
                           refresh (RFC 6749 section 6) from this https URL;
                           cached per account under $XDG_CACHE_HOME/smtpclt
                           until a minute before it expires. Needs
                           --oauth-client-id and --oauth-refresh-token-command
      --oauth-client-id ID the OAuth client's id for the refresh
      --oauth-client-secret-command CMD  the OAuth client's secret:
                           the first line of what CMD prints (none for a public
                           client)
      --oauth-refresh-token-command CMD  the refresh token: the first
                           line of what CMD prints. A refresh token the endpoint
                           refuses (invalid_grant) ends with exit status 77
      --secret-timeout SECONDS  the longest a password or token command may
                           run, default 60; then its process group is killed
                           and the program ends with exit status 77
      --account NAME       server settings from [account NAME] of the accounts file
                           (without it: the file's 'default = NAME'); options on
                           the command line win. Its password_command comes before
                           SMTPCLT_PASSWORD. The file must be yours and writable
                           by you alone; with a password or token command, mode
                           600. Files of passwords, tokens and accounts must be
                           regular files of at most 64 KiB
      --config FILE        the accounts file (default
                           $XDG_CONFIG_HOME/smtpclt/accounts.conf, else
                           ~/.config/smtpclt/accounts.conf)
  -f, --from ADDRESS       sender, parsed as one address
      --from-name NAME     display name of the sender (replaces the parsed name)
  -t, --to LIST            recipients (repeatable)
  -c, --cc LIST            copy recipients (repeatable)
  -b, --bcc LIST           blind copy recipients, envelope only (repeatable)
  -r, --reply-to LIST      Reply-To addresses
  -S, --subject TEXT       subject
  -a, --attach FILE        attach a file (repeatable)
      --html               the body is text/html (default text/plain)
      --body TEXT          the body text
      --body-file FILE     the body from FILE ('-' is stdin); with neither,
                           the body is read from stdin when it is not a terminal
                           and no HTML part is given
      --html-file FILE     an HTML part from FILE ('-' is stdin), after the
                           text of --body or --body-file (multipart/alternative:
                           readers show the last they can). The text is then
                           never read from stdin unasked: use --body-file -
      --html-body TEXT     the HTML part as text, as --html-file
      --text-from-html     the text part made from the HTML part. The default
                           when no --body or --body-file is given: HTML alone
                           scores worse with spam filters and cannot be read
                           in text-only mail readers
      --no-text-from-html  send the HTML part alone, without a text part
      --inline FILE[=ID]   an image the HTML shows as cid:ID (default ID: the
                           file's name without its folder), sent beside the
                           HTML (repeatable); one it does not show goes as an
                           attachment. A FILE that exists is taken whole, '='
                           and all; else the text after the last '=' is the
                           ID, when it holds no '/'
      --embed-images       send each local file an <img src> of the HTML names
                           as an inline image, the src pointed to it; paths
                           are relative to the folder of --html-file (of
                           --body-file with --html), else the current one
      --encoding mime|uue|xxe  attachment layout, default mime
      --priority 1..5      X-Priority, default 3
  -H, --header 'NAME: VALUE'  add a header field (repeatable). Date, From,
                           Sender, Reply-To, To, Cc, Subject, Message-ID,
                           In-Reply-To and References replace the generated
                           field (the envelope follows From, To and Cc); Bcc,
                           MIME-Version and Content-* are refused
      --header-file FILE   add the fields of a header block (folded lines allowed)
      --message-id ID      the Message-ID, <unique@domain> (default: a new one)
      --in-reply-to ID     In-Reply-To: the Message-ID of the message answered
      --references 'ID ...'  References: the Message-IDs of the thread
      --proxy URL          connect through a proxy: socks5://HOST[:PORT] (the
                           server's name looked up here), socks5h://HOST[:PORT]
                           (the name goes to the proxy) or http://HOST[:PORT]
                           (CONNECT); PORT defaults to 1080. A login may go in
                           as USER:PASSWORD@ (%-encoded)
      --proxy-user USER:PASSWORD  the proxy's login (SOCKS5 username/password or
                           HTTP Basic); replaces one in --proxy's URL
  -4, --ipv4               connect over IPv4 only (to the proxy, with --proxy)
  -6, --ipv6               connect over IPv6 only (to the proxy, with --proxy)
      --interface ADDRESS  connect from this local IPv4 or IPv6 address; the
                           server's addresses of the other family are skipped
      --timeout MS         connect time-out, default 10000
      --read-timeout MS    longest wait for the server, default 60000 (0: none)
      --raw [FILE|-]       send a prepared message (RFC 5322 text) from FILE or
                           stdin as it stands: line ends become CR LF and the
                           dot rule applies; a missing Date, Message-ID or From
                           (from -f) is added at the top; nothing else changes.
                           The envelope comes from -f, -t, -c, -b and the
                           addresses after the options (as sendmail: '--' ends
                           the options, -i and -oi are ignored), each once
      --raw-as-is          with --raw: add no field, send the bytes as given
      --envelope-from-headers  with --raw: the sender from Sender or From unless
                           -f is given, the recipients also from To, Cc and Bcc;
                           the Bcc and Resent-Bcc fields are removed from what
                           is sent
      --batch              send the prepared messages of the paths after the
                           options (message files, directories of them, mboxes;
                           '-' is stdin) in one session; each message's envelope
                           comes from its own fields, the sender from -f when
                           given. The options that compose a message, -t, -c,
                           -b, --raw, --dry-run and --check cannot be used
      --batch-size N       with --batch: a new session (connect, TLS, login)
                           after every N messages
      --relogin-delay SECONDS  the wait before each new session of a batch
                           (default 0; fractions such as 0.5 allowed)
      --retry N            after a failure another attempt may mend (connect
                           refused or timed out, TLS handshake broken off, the
                           connection lost before the final '.', a 4xx reply),
                           try up to N more times (default 0); never after the
                           final '.' went unanswered
      --retry-delay SECONDS  the wait before the first retry, default 1; it
                           doubles with each retry up to 10 minutes, times a
                           random factor from 0.5 to 1
      --retry-max-time SECONDS  start no retry later than this after the first
                           attempt
      --rcpt-allowfails    when the server refuses some recipients, send to
                           the others; each refused one gets a line on stderr,
                           and the exit status is 0 when one took the message
  -N, --dsn-notify LIST    ask for delivery status notifications (RFC 3461):
                           never, or a list of success, failure and delay;
                           passed on when the server offers DSN
  -R, --dsn-return full|headers  what a notification brings back: the whole
                           message or its header (hdrs is taken too)
      --dsn-envid ID       the envelope identifier notifications quote
                           (printable ASCII)
      --report FILE|-      a line per message, tab-separated, in FILE or on
                           stdout: source, Message-ID, status (sent, partial,
                           deferred, failed, unknown), the server's final reply,
                           the refused recipients with their replies
      --receipt            for each message the server accepted, a line on
                           stdout: '<ID> accepted by HOST:PORT: REPLY'
      --log FILE           append a line per message to FILE, in msmtp's log
                           format
      --syslog             the same line to syslog (facility mail)
      --dry-run            no network: print the message as it would follow DATA
                           to a server that offers no extension (8-bit text as
                           quoted-printable, also in the uue and xxe layouts)
      --check              connect, take up TLS and log in as a send would, print
                           what the server offers and QUIT; nothing is sent and
                           -f, -t are not needed. One 'Name: value' line each:
                           Greeting, Address, Port, TLS ('none' or protocol and
                           cipher), Certificate subject, Certificate issuer,
                           Certificate expires (UTC), Public key pin (for --pin),
                           STARTTLS, AUTH (mechanisms or 'none'), SIZE (limit,
                           'no limit' or 'not offered'), 8BITMIME, SMTPUTF8,
                           PIPELINING, CHUNKING (yes/no),
                           and last, after a login that succeeded, Login
                           ('PLAIN as NAME' or 'none')
      --trace              the SMTP dialogue on stderr (login lines hidden)
  -h, --help               this text
      --version            the program's version

A value is never one of these options ('-t -f' is refused); to mean such a
text, write it as --to=-f. Every address needs a domain, except postmaster.

Exit status: 0 sent (with --check: connected and logged in); 64 usage error or
malformed address; 66 a file cannot be opened; 68 host not found; 69 connection
refused, timed out or unavailable, or the proxy failed;
75 the server's 4xx reply; 76 the server's 5xx reply, a protocol or TLS error,
or a login mechanism the server does not offer;
77 login refused, or a password or token command failed, printed nothing or
did not end in time;
78 the accounts file cannot be used; 74 any other input/output error.
)help";
    // UsageText() must equal the literal exactly; a single moved space fails the test.
    EXPECT_EQ(UsageText(), kHelp);
}

// Every key the accounts file accepts gives an option or a setting of its own,
// and the option's own check words the fault, under the file's name and line.
TEST(CommandLine, EveryAccountsFileKeyIsRead) {
    // Each entry is a valid value for its key. The loop below asserts that each key
    // AccountsFile::Keys() reports has an entry here, so a new key cannot go untested.
    const std::map<std::string, std::string> values = {
        {"host", "[::1]"},
        {"port", "2525"},
        {"tls", "starttls"},
        {"cafile", "/ca.pem"},
        {"user", "me"},
        {"auth", "plain"},
        {"from", "me@x.test"},
        {"from_name", "Me"},
        {"helo", "here.test"},
        {"password_command", "echo p"},
        {"oauth_token_command", "echo t"},
        {"oauth_token_endpoint", "https://auth.x.test/token"},
        {"oauth_client_id", "cid"},
        {"oauth_client_secret_command", "echo s"},
        {"oauth_refresh_token_command", "echo r"},
        {"secret_timeout", "5"},
        {"header", "X-Tag: t"},
        {"domain", "x.test"},
        {"raw_complete", "off"},
        {"batch_size", "20"},
        {"relogin_delay", "0.5"},
        {"retry", "3"},
        {"retry_delay", "2.5"},
        {"retry_max_time", "600"},
        {"rcpt_allowfails", "on"},
        {"logfile", "/tmp/smtpclt.log"},
        {"syslog", "on"},
        {"proxy", "socks5h://proxy.test:9050"},
        {"proxy_user", "px:secret"},
        {"ip_family", "6"},
        {"source_ip", "::1"},
        {"tls_cert_file", "/me.pem"},
        {"tls_key_file", "/me.key"},
        {"tls_key_password_command", "pass show me-key"},
        {"tls_pin",
         "sha256//dGhlIHNlcnZlcidzIGtleSwgaGFzaGVkIHdpdGggU0g=;"
         "sha256//YW5vdGhlciBrZXksIGZvciB0aGUgbmV4dCBjaGFuZ2U="},
    };
    // TempDir gives the test a folder of its own for the accounts files it writes.
    TempDir dir;
    // Every iteration writes a file with a single key under "[account a]" and parses it on its
    // own, so a key that fails is named by the << key report.
    for (const std::string& key : AccountsFile::Keys()) {
        // ASSERT stops the test here, because the values.at(key) call on the next line would throw
        // for a missing key.
        ASSERT_TRUE(values.count(key)) << "no test value for the accounts file key " << key;
        // Each iteration rewrites the same file name. The mode 0600 set next meets the help text's
        // rule that an accounts file holding a password or token command must have mode 600.
        const std::string conf =
            dir.Write("accounts.conf", "[account a]\n" + key + " = " + values.at(key) + "\n");
        ::chmod(conf.c_str(), 0600);
        // --cafile, --key and --auth need these, proxy_user a proxy.
        EXPECT_NO_THROW(ParseCommandLine({"--config", conf, "--account", "a", "--dry-run", "--tls=starttls",
                                          "-u", "me", "--proxy", "socks5h://p.test", "--cert=/c.pem"}))
            << key;
    }
    // One section holds every key at once. std::map iterates in sorted key order, so the lines
    // appear alphabetically, which the checks below do not depend on.
    std::string every = "[account a]\n";
    for (const auto& [key, value] : values) every += key + " = " + value + "\n";
    // This overwrites the single-key file left by the loop.
    const std::string conf = dir.Write("accounts.conf", every);
    ::chmod(conf.c_str(), 0600);
    // "-u me" is given because the account's "auth = plain" needs a user, as the loop's own
    // comment says. There is no --dry-run, since the host comes from the account.
    const CommandLine cl = ParseCommandLine({"--config", conf, "--account", "a", "-u", "me"});
    // The bracketed IPv6 host "[::1]" is stored without its brackets.
    EXPECT_EQ(cl.fields.host, "::1");
    EXPECT_EQ(cl.fields.port, 2525);
    // The file's "tls = starttls" gives kStartTls, the same result as the command-line option.
    EXPECT_EQ(cl.fields.security, smtp::Security::kStartTls);
    EXPECT_EQ(cl.fields.ca_file, "/ca.pem");
    EXPECT_EQ(cl.fields.auth, smtp::AuthMechanism::kPlain);
    EXPECT_EQ(cl.fields.from, "me@x.test");
    EXPECT_EQ(cl.fields.from_name, "Me");
    EXPECT_EQ(cl.fields.helo_name, "here.test");
    // secret_timeout = 5 is read as seconds.
    EXPECT_EQ(cl.secret_timeout, std::chrono::seconds(5));
    EXPECT_EQ(cl.oauth_token_endpoint, "https://auth.x.test/token");
    EXPECT_EQ(cl.oauth_client_id, "cid");
    EXPECT_EQ(cl.oauth_client_secret_command, "echo s");
    EXPECT_EQ(cl.oauth_refresh_token_command, "echo r");
    // The "header" key adds one header field; only the count is checked here.
    ASSERT_EQ(cl.fields.header_fields.size(), 1u);
    EXPECT_EQ(cl.domain, "x.test");
    // "raw_complete = off" sets raw_as_is to true: the key is inverted, so off means no fields are
    // added.
    EXPECT_TRUE(cl.raw_as_is);
    EXPECT_EQ(cl.batch_size, 20);
    // relogin_delay = 0.5 seconds becomes 500 ms, with the same rounding as --relogin-delay.
    EXPECT_EQ(cl.relogin_delay, std::chrono::milliseconds(500));
    EXPECT_EQ(cl.retry.retries, 3);
    // retry_delay = 2.5 seconds becomes 2500 ms.
    EXPECT_EQ(cl.retry.delay, std::chrono::milliseconds(2500));
    // retry_max_time = 600 seconds equals std::chrono::minutes(10).
    EXPECT_EQ(cl.retry.max_time, std::chrono::minutes(10));
    EXPECT_TRUE(cl.rcpt_allowfails);
    EXPECT_EQ(cl.log_file, "/tmp/smtpclt.log");
    EXPECT_TRUE(cl.syslog);
    ASSERT_TRUE(cl.fields.proxy.has_value());
    EXPECT_EQ(cl.fields.proxy->scheme, net::ProxyScheme::kSocks5h);
    EXPECT_EQ(cl.fields.proxy->host, "proxy.test");
    EXPECT_EQ(cl.fields.proxy->port, 9050);
    ASSERT_TRUE(cl.fields.proxy->credentials.has_value());
    // proxy_user "px:secret" is split at the colon; its password part is checked here.
    EXPECT_EQ(cl.fields.proxy->credentials->password, "secret");
    // ip_family = 6 selects IPv6 only.
    EXPECT_EQ(cl.fields.ip_family, net::AddressFamily::kIpv6);
    EXPECT_EQ(cl.fields.source_address, "::1");
    EXPECT_EQ(cl.fields.cert_file, "/me.pem");
    EXPECT_EQ(cl.fields.key_file, "/me.key");
    EXPECT_EQ(cl.key_password_command, "pass show me-key");
    // The two pins in tls_pin are separated by ';' and give two entries.
    EXPECT_EQ(cl.fields.pins.size(), 2u);

    // In this file, port 0 is on the third line: the section header is first and host second.
    const std::string bad = dir.Write("accounts.conf", "[account a]\nhost = h\nport = 0\n");
    try {
        ParseCommandLine({"--config", bad, "--account", "a"});
        ADD_FAILURE() << "port 0 was accepted";
    } catch (const AccountsError& e) {
        // An account fault is reported as the file's path, a colon, the line number, a colon, then
        // the command-line option's own message under its long name "--port".
        EXPECT_EQ(e.Message(), bad + ":3: --port: 0 is not between 1 and 65535");
    }
}

// The switches of an account are "on" or "off"; its other script settings
// are checked as their options, and the command line still wins. An
// account's header and display name stay out of a batch's way: they shape
// only the messages smtpclt-send writes itself.
TEST(CommandLine, ScriptSettingsOfAnAccount) {
    // Every case writes a fresh file under the same name, so each parse sees only its own
    // settings.
    TempDir dir;
    // args is taken by value so the lambda can put the config options in front without changing
    // the caller's list.
    const auto parse = [&](const std::string& settings, Args args) {
        const std::string conf = dir.Write("accounts.conf", "[account a]\nhost = h\n" + settings);
        ::chmod(conf.c_str(), 0600);
        // The --config and --account options come first, then the test's own arguments. That order
        // is what lets the command line win over the file.
        args.insert(args.begin(), {"--config", conf, "--account", "a"});
        return ParseCommandLine(args);
    };
    // "off" in the file is overridden by --syslog on the command line. An option given on the
    // command line replaces its key alone: --retry 1 wins over retry 3, while retry_delay 0.1
    // still holds as 100 ms. An account's header and from_name are accepted with --batch, unlike
    // -H and --from-name given on the command line.
    const struct {
        std::string settings;
        Args args;
        std::string members;
    } cases[] = {
        {"syslog = on\nrcpt_allowfails = on\n", {}, "allowfails syslog"},
        {"syslog = off\nrcpt_allowfails = off\n", {}, ""},
        {"syslog = off\n", {"--syslog"}, "syslog"},
        {"retry = 3\nretry_delay = 0.1\n", {"--retry", "1"}, "retry=1 delay=100ms"},
        {"batch_size = 10\nlogfile = /a.log\n", {"--batch-size=2", "--log", "/b.log"}, "size=2 log=/b.log"},
        {"header = X-Tag: t\nfrom_name = A\n", {"--batch", "m/"}, "batch [m/]"},
    };
    for (const auto& c : cases) {
        CommandLine cl;
        ASSERT_NO_THROW(cl = parse(c.settings, c.args)) << c.settings;
        EXPECT_EQ(ScriptMembers(cl), c.members) << c.settings;
    }
    // Path() names the same file the lambda writes, so the expected messages can start with it.
    const std::string conf = dir.Path("accounts.conf");
    // The single setting in these cases sits on the third line, after the section header and host.
    // Switches are refused under their key name with "on, off", while the other settings reuse the
    // option's check and its long name, such as "--relogin-delay" or "--retry".
    const struct {
        std::string settings;
        std::string message;
    } refused[] = {
        {"syslog = yes\n", conf + ":3: syslog: 'yes' is not one of on, off"},
        {"rcpt_allowfails = 1\n", conf + ":3: rcpt_allowfails: '1' is not one of on, off"},
        {"relogin_delay = -1\n",
         conf + ":3: --relogin-delay: '-1' is not a number of seconds, 0 or more (e.g. 2 or 0.5)"},
        {"retry = many\n", conf + ":3: --retry: 'many' is not a valid integer value"},
    };
    for (const auto& c : refused) {
        try {
            parse(c.settings, {});
            ADD_FAILURE() << c.settings << " was accepted";
        } catch (const AccountsError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Maps each kind of failure to the status the program exits with; a null exception_ptr means
// success and gives 0.
TEST(ExitStatus, OneTableFromFailureToStatus) {
    // A 4xx reply gives 75 whatever the command. A 535 gives 77 only when the third argument names
    // AUTH, and 76 under RCPT or with no command. A reply code of 0 gives 76. kConnectionRefused
    // gives 69 whether thrown as SocketError or ConnectError, while kConnectionReset gives 74. A
    // plain std::runtime_error falls through to the catch-all 74.
    struct Case {
        std::exception_ptr failure;
        int status;
    } cases[] = {
        {nullptr, 0},
        {std::make_exception_ptr(UsageError("x")), 64},
        {std::make_exception_ptr(ConversionError("'x' is not a valid integer value")), 64},
        {std::make_exception_ptr(AddressError("@ Outside address")), 64},
        {std::make_exception_ptr(FileOpenError("Cannot open file")), 66},
        // A missing image is a missing file, as an attachment's; the HTML's
        // other faults are the command line's.
        {std::make_exception_ptr(InlineImageError(InlineImageError::Kind::kMissingImage, "a.png")), 66},
        {std::make_exception_ptr(InlineImageError(InlineImageError::Kind::kUnknownCid, "a")), 64},
        {std::make_exception_ptr(InlineImageError(InlineImageError::Kind::kBadContentId, "a b")), 64},
        {std::make_exception_ptr(SocketError(SocketErrorCode::kHostNotFound)), 68},
        {std::make_exception_ptr(SocketError(SocketErrorCode::kNoData)), 68},
        {std::make_exception_ptr(ConnectError(SocketErrorCode::kConnectionRefused)), 69},
        {std::make_exception_ptr(ConnectTimeoutError()), 69},
        {std::make_exception_ptr(SocketError(SocketErrorCode::kConnectionRefused)), 69},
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
        {std::make_exception_ptr(SocketError(SocketErrorCode::kConnectionReset)), 74},
        {std::make_exception_ptr(FileReadError("Cannot read file")), 74},
        {std::make_exception_ptr(std::runtime_error("other")), 74},
    };
    // exit_status::For takes the failure as an exception_ptr, so the table can hold exceptions of
    // unrelated types side by side.
    for (const auto& c : cases) EXPECT_EQ(exit_status::For(c.failure), c.status);
}

// The error line is what() as it stands: every error keeps its line breaks
// out of its text, a reply's lines and a socket error's number and text
// joined by "; ".
TEST(ExitStatus, ErrorsAreOneLine) {
    // The reply's trailing CR LF is dropped from the text.
    EXPECT_STREQ(ReplyError(550, "No such user here\r\n").what(), "No such user here");
    // A line break inside a multi-line reply becomes "; ".
    EXPECT_STREQ(ReplyError(550, "go away\r\nreally\r\n").what(), "go away; really");
    // The socket error's number and its system text are joined by "; ", in the same way as reply
    // lines.
    EXPECT_STREQ(SocketError(SocketErrorCode::kConnectionRefused).what(),
                 "Socket Error # 10061; Connection refused.");
    // kNoData has no text part, so only the number is shown.
    EXPECT_STREQ(SocketError(SocketErrorCode::kNoData).what(), "Socket Error # 11004");
    // A lone LF and a lone CR each count as a line break: "a\nb\rc" becomes "a; b; c".
    EXPECT_STREQ(UsageError("a\nb\rc").what(), "a; b; c");
    // CR LF counts as one break, and a trailing one is dropped, so a message of nothing but CR LF
    // becomes empty rather than "; ".
    EXPECT_STREQ(UsageError("\r\n").what(), "");
}

TEST(HintLine, EachRemedyInTheCommandLinesWords) {
    using smtp::Remedy;
    // kNone gives an empty string, so the caller has no hint line to print. Each other remedy
    // names the exact option the user should add.
    struct Case {
        Remedy remedy;
        std::string hint;
    } cases[] = {
        {Remedy::kNone, ""},
        {Remedy::kUseStartTls, "hint: the server wants an encrypted connection first: use --tls starttls."},
        {Remedy::kUseImplicitTls, "hint: port 465 expects TLS from the first byte: use --tls implicit."},
        {Remedy::kTryPort587, "hint: many networks block port 25: try -p 587 with --tls starttls."},
        {Remedy::kCheckLogin,
         "hint: check the user name and password; some providers require an app password or OAuth (--auth "
         "xoauth2)."},
        {Remedy::kAddAuthority,
         "hint: the server's certificate is not signed by a trusted authority: add its authority with "
         "--cafile "
         "FILE."},
        {Remedy::kGiveClientCertificate,
         "hint: the server accepts only clients with a certificate it trusts: give one with --cert FILE (and "
         "--key FILE)."},
        {Remedy::kSendLess,
         "hint: the message is larger than the server's size limit: send fewer or smaller attachments."},
        {Remedy::kMailboxFull,
         "hint: the recipient's mailbox is full: try again later, or write to another address of theirs."},
    };
    // Every remedy's sentence is compared in full, including its leading "hint: " and its final
    // full stop.
    for (const Case& c : cases) EXPECT_EQ(HintLine(c.remedy), c.hint);
}

TEST(ProgressBar, Render) {
    // Render takes the bytes sent, the total bytes and the seconds elapsed. The bar has 30 cells.
    // When zero seconds have passed, the speed shows 0.0 instead of being divided by zero.
    EXPECT_EQ(ProgressBar::Render(0, 100, 0), "[------------------------------]   0%  0.0 MiB  0.0 MiB/s");
    // 5 MiB of 10 MiB is 50%, which is 15 of the 30 cells. The speed is 5 MiB / 2.0 s = 2.5 MiB/s.
    EXPECT_EQ(ProgressBar::Render(5 * 1048576, 10 * 1048576, 2.0),
              "[###############---------------]  50%  5.0 MiB  2.5 MiB/s");
    // More bytes than the total clamp the bar and the percentage to 100%, while the size shows the
    // real 12.0 MiB and the speed 12.0 / 1.0 = 12.0 MiB/s.
    EXPECT_EQ(ProgressBar::Render(12 * 1048576, 10 * 1048576, 1.0),
              "[##############################] 100%  12.0 MiB  12.0 MiB/s");
}

}  // namespace smtpclt::cli
