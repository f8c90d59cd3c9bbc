#include "cli/SendProgram.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/BatchSender.h"
#include "app/DeliveryRecord.h"
#include "app/FdSink.h"
#include "app/InlineImages.h"
#include "app/OAuthTokenSource.h"
#include "app/SecretCommand.h"
#include "app/Sender.h"
#include "cli/BatchInput.h"
#include "cli/ClearTextLogin.h"
#include "cli/CommandLine.h"
#include "cli/DeliveryOutput.h"
#include "cli/ExitStatus.h"
#include "cli/HintLine.h"
#include "cli/PasswordSource.h"
#include "cli/PreparedInput.h"
#include "cli/ProgressBar.h"
#include "cli/ReadAll.h"
#include "cli/ServerCheck.h"
#include "cli/UsageError.h"
#include "mime/HeaderNames.h"
#include "mime/Message.h"
#include "mime/MessageWriter.h"
#include "net/ClientCertificate.h"
#include "platform/FileStream.h"
#include "platform/TextUtils.h"
#include "smtp/DataSink.h"

namespace smtpclt::cli {

using app::RunSecretCommand;
using app::Sender;
using app::SendRequest;
using app::SendResult;
using mime::Message;
using mime::MessageWriter;
using platform::FileReadError;
using platform::FileStream;

namespace {

const char* const kProgramName = "smtpclt-send";
const char* const kInsecureWarning =
    "warning: --insecure: the server's certificate and name are not checked; anyone on the way can "
    "read and change this connection";
// Below this the bar would only flicker.
constexpr std::int64_t kProgressThreshold = 1024 * 1024;

// A file's or a pipe's text ends with a line break that is not a line of the body.
std::string WithoutFinalLineBreak(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// With an HTML part the text is read only when asked for: a script that
// runs this with a pipe or a file it never meant as the body on stdin would
// otherwise send that, or wait for a pipe that never ends.
void LoadBody(CommandLine& cl) {
    if (cl.body_given) return;
    const bool html_part = cl.html_file || cl.fields.html_body;
    if (cl.body_file && *cl.body_file != "-") {
        cl.fields.body = WithoutFinalLineBreak(ReadFile(*cl.body_file));
    } else if (cl.body_file || (!html_part && !isatty(STDIN_FILENO))) {
        cl.fields.body = WithoutFinalLineBreak(ReadAll(STDIN_FILENO, "Cannot read standard input."));
    }
}

// The folder the local images of the HTML are found from: that of the file
// the HTML comes from, else the current one.
std::string HtmlFolder(const CommandLine& cl) {
    std::optional<std::string> file = cl.html_file;
    if (!file && cl.fields.html) file = cl.body_file;
    if (!file || *file == "-") return ".";
    const std::string folder = std::filesystem::path(*file).parent_path().string();
    return folder.empty() ? "." : folder;
}

// The HTML part of --html-file, and the images of the HTML (its own with
// --html): each given a Content-ID and checked against the HTML's cid:
// links; those it does not show go as attachments. Every image is opened
// once, as the attachments are, before anything is sent.
void LoadHtml(CommandLine& cl, const std::string& program) {
    SendRequest& f = cl.fields;
    if (cl.html_file)
        f.html_body =
            WithoutFinalLineBreak(*cl.html_file == "-" ? ReadAll(STDIN_FILENO, "Cannot read standard input.")
                                                       : ReadFile(*cl.html_file));
    const bool html_with_images = f.html && (!cl.inline_images.empty() || cl.embed_images);
    if (!f.html_body && !html_with_images) return;
    std::string& html = f.html_body ? *f.html_body : f.body;
    app::HtmlWithImages resolved =
        app::ResolveInlineImages(std::move(html), HtmlFolder(cl), cl.inline_images, cl.embed_images);
    html = std::move(resolved.html);
    for (const std::string& warning : resolved.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", program.c_str(), platform::PrintableText(warning).c_str());
    // The resolver has opened every image already: a missing one failed there.
    f.inline_images = std::move(resolved.images);
    f.attachments.insert(f.attachments.end(), resolved.attachments.begin(), resolved.attachments.end());
}

// Every attachment is opened once before anything is sent, so a missing file
// fails before the server is contacted rather than in the middle of the data.
// --check sends no message: only the CA file counts.
void CheckAttachments(const SendRequest& fields, bool with_attachments) {
    if (with_attachments)
        for (const std::string& path : fields.attachments) FileStream stream(path);
    if (!fields.ca_file.empty()) FileStream stream(fields.ca_file);
}

// The commands of the envelope, on stderr, for --dry-run --trace.
void TraceEnvelope(const smtp::Envelope& envelope) {
    std::fprintf(stderr, "MAIL FROM:<%s>\n", envelope.from.c_str());
    for (const std::string& recipient : envelope.recipients)
        std::fprintf(stderr, "RCPT TO:<%s>\n", recipient.c_str());
}

// The bytes that would follow DATA, on standard output; with --trace the
// envelope on stderr. The addresses are checked as for a send.
void DryRun(const Sender& sender, const SendRequest& fields, bool trace) {
    Message message;
    sender.FillMessage(fields, message);
    const smtp::Envelope envelope = Sender::EnvelopeOf(message);
    if (trace) TraceEnvelope(envelope);
    // The same DATA rules as a send, so the bytes are what a server receives.
    app::FdSink out(STDOUT_FILENO);
    smtp::DataSink data(out);
    MessageWriter().Write(message, data);
    data.Finish();
}

// A prepared message's text after DATA, on standard output.
void WriteData(const std::string& text) {
    app::FdSink out(STDOUT_FILENO);
    smtp::DataSink data(out);
    data.Write(text);
    data.Finish();
}

// The message of --raw, from its file or standard input; with
// --envelope-from-headers its header gives the envelope, and unless
// --raw-as-is the fields it lacks are added.
Prepared LoadPrepared(CommandLine& cl, const Sender& sender, const SendFlow& flow) {
    PreparedRules rules;
    rules.envelope_from_headers = cl.envelope_from_headers;
    rules.raw_as_is = cl.raw_as_is;
    rules.always_remove_bcc = flow.always_remove_bcc;
    rules.local_domain = flow.local_domain;
    return PrepareMessage(
        *cl.raw == "-" ? ReadAll(STDIN_FILENO, "Cannot read standard input.") : ReadFile(*cl.raw), cl.fields,
        rules, sender);
}

// The password or the token of the login. A source the user names (the
// command line's, then the account's) always wins over the environment, so
// a token left in SMTPCLT_OAUTH_TOKEN never stands in for a password asked
// for; that token counts only when nothing names a credential.
//
// With OAuth token refresh set, the token comes from the source returned,
// which can give a new one when the server refuses it.
std::unique_ptr<app::OAuthTokenSource> ReadLoginSecrets(CommandLine& cl) {
    SendRequest& f = cl.fields;
    if (f.username.empty()) return nullptr;
    using smtp::AuthMechanism;
    const bool token_needed = smtp::TakesToken(f.auth);
    const bool token_allowed = f.auth == AuthMechanism::kAuto || token_needed;
    const bool password_allowed = !token_needed;
    const std::string auth_option = "--auth " + platform::LowerCase(smtp::AuthMechanismName(f.auth));
    const auto run = [&cl](const std::string& command, const std::string& label) {
        return RunSecretCommand(command, label, cl.secret_timeout);
    };
    // The command line's sources (its token options need auto or a token mechanism).
    if (cl.oauth_token_command) {
        f.oauth_token = run(*cl.oauth_token_command, "--oauth-token-command");
        return nullptr;
    }
    if (cl.oauth_token_file) {
        f.oauth_token = password_source::ReadTokenFile(*cl.oauth_token_file);
        return nullptr;
    }
    if (cl.password_command || cl.password_file) {
        if (!password_allowed)
            throw UsageError(std::string(cl.password_file ? "--password-file" : "--password-command") +
                             " cannot be used with " + auth_option +
                             "; give --oauth-token-file or --oauth-token-command");
        f.password = cl.password_command ? run(*cl.password_command, "--password-command")
                                         : password_source::ReadPasswordFile(*cl.password_file);
        return nullptr;
    }
    // Token refresh, from the command line or the account.
    if (cl.oauth_token_endpoint && token_allowed) {
        app::OAuthRefreshSettings refresh;
        refresh.token_endpoint = *cl.oauth_token_endpoint;
        refresh.client_id = cl.oauth_client_id.value_or("");
        refresh.client_secret_command = cl.oauth_client_secret_command;
        refresh.client_secret_label = "oauth_client_secret_command";
        refresh.refresh_token_command = cl.oauth_refresh_token_command.value_or("");
        refresh.refresh_token_label = "oauth_refresh_token_command";
        refresh.secret_timeout = cl.secret_timeout;
        refresh.ca_file = f.ca_file;
        if (f.connect_timeout) refresh.connect_timeout = *f.connect_timeout;
        refresh.cache_name = cl.account.value_or(f.username);
        auto source = std::make_unique<app::OAuthTokenSource>(std::move(refresh));
        f.oauth_token = source->Token();
        return source;
    }
    // The account's commands.
    if (cl.account_oauth_token_command && token_allowed) {
        f.oauth_token = run(cl.account_oauth_token_command->command, cl.account_oauth_token_command->label);
        return nullptr;
    }
    if (cl.account_password_command && password_allowed) {
        f.password = run(cl.account_password_command->command, cl.account_password_command->label);
        return nullptr;
    }
    // The environment: a token only when no password is there.
    const std::optional<std::string> token = password_source::EnvironmentToken();
    if (token_needed && !token)
        throw UsageError("no token for " + auth_option + ": set " +
                         password_source::kTokenEnvironmentVariable + " or use --oauth-token-file");
    if (token &&
        (token_needed || (f.auth == AuthMechanism::kAuto && !password_source::EnvironmentPassword()))) {
        f.oauth_token = *token;
        return nullptr;
    }
    f.password = password_source::Read(f.username);
    return nullptr;
}

// The server refused the login itself (a 5xx to AUTH), as it does a token
// that is no longer valid.
bool RefusedAtLogin(const std::exception_ptr& failure) {
    const smtp::Failure f = smtp::Classify(failure);
    return f.stage == smtp::FailureStage::kLogin && f.reply_code >= 500 && f.reply_code < 600;
}

// The client certificate is read and its key checked against it before any
// connection, so a wrong file or passphrase ends the program before a server
// sees it. The passphrase is asked for only for an encrypted key, once, and
// kept for the handshakes.
void CheckClientCertificate(CommandLine& cl) {
    SendRequest& f = cl.fields;
    if (f.cert_file.empty()) return;
    net::ClientCertificate::Load(f.cert_file, f.key_file, [&cl](const std::string& key_file) {
        cl.fields.key_passphrase =
            cl.key_password_command
                ? RunSecretCommand(*cl.key_password_command, "--key-password-command", cl.secret_timeout)
                : password_source::ReadKeyPassphrase(key_file);
        return cl.fields.key_passphrase;
    });
}

void WarnDsnNotOffered(const std::string& program) {
    std::fprintf(
        stderr,
        "%s: warning: the server does not offer DSN: the delivery status notifications asked for were "
        "not passed on\n",
        program.c_str());
}

// A batch entry from an item of the input: the message with its envelope
// from its header (-f overrides the sender), or the record of why not.
app::BatchEntry EntryOf(BatchItem item, const CommandLine& cl, const SendFlow& flow, const Sender& sender) {
    app::BatchEntry entry;
    entry.source = item.source;
    const auto unreadable = [&entry](const std::string& error, int status) {
        app::DeliveryRecord record;
        record.status = app::DeliveryStatus::kFailed;
        record.error = error;
        record.exit_code = status;
        entry.unreadable = std::move(record);
    };
    if (!item.text) {
        unreadable(item.error, exit_status::kNoInput);
        return entry;
    }
    try {
        PreparedRules rules;
        rules.envelope_from_headers = true;
        rules.raw_as_is = cl.raw_as_is;
        rules.always_remove_bcc = true;
        rules.local_domain = flow.local_domain;
        rules.label = item.source;
        SendRequest fields = cl.fields;
        Prepared prepared = PrepareMessage(std::move(*item.text), fields, rules, sender);
        CheckMailAddresses(fields);
        entry.envelope = Sender::EnvelopeOf(fields, prepared.header_recipients);
        const std::vector<std::string> ids = prepared.message.FieldValues(mime::header_names::kMessageId);
        if (!ids.empty()) entry.message_id = platform::Trim(ids.front());
        entry.message = std::move(prepared.message);
    } catch (const std::exception& e) {
        unreadable(e.what(), exit_status::For(e));
    }
    return entry;
}

// --batch: every message of the paths over one session; the exit status is
// the worst outcome.
int RunBatch(const CommandLine& cl, const SendFlow& flow, const Sender& sender,
             const std::function<void(const app::RetryNotice&)>& on_retry, DeliveryOutput& output) {
    app::BatchOptions options;
    options.batch_size = cl.batch_size;
    options.relogin_delay = cl.relogin_delay;
    options.retry = cl.retry;
    app::BatchSender batch(cl.fields, options);
    batch.observer.on_trace = sender.on_trace;
    batch.observer.on_login = sender.on_login;
    batch.on_retry = on_retry;
    BatchInput input(cl.batch_paths);
    bool dsn_warned = false;
    batch.Run(
        [&]() -> std::optional<app::BatchEntry> {
            std::optional<BatchItem> item = input.Next();
            if (!item) return std::nullopt;
            return EntryOf(std::move(*item), cl, flow, sender);
        },
        [&](const app::DeliveryRecord& record) {
            if (record.dsn_not_offered && !dsn_warned) {
                WarnDsnNotOffered(flow.program_name);
                dsn_warned = true;
            }
            output.Add(record);
        });
    output.Finish();
    return output.BatchStatus();
}

}  // namespace

// The error line, then the hint's line when there is one.
int FailProgram(const std::string& program_name, const std::exception& e, const std::string& hint) {
    // A server's reply text is part of many messages.
    std::fprintf(stderr, "%s: %s\n", program_name.c_str(), platform::PrintableText(e.what()).c_str());
    if (!hint.empty()) std::fprintf(stderr, "%s\n", platform::PrintableText(hint).c_str());
    return exit_status::For(e);
}

int RunSendProgram(const std::vector<std::string>& args) {
    try {
        CommandLine cl = ParseCommandLine(args);
        if (cl.help) {
            std::fputs(UsageText().c_str(), stdout);
            return exit_status::kSent;
        }
        if (cl.version) {
            std::fputs(VersionText().c_str(), stdout);
            return exit_status::kSent;
        }
        return RunCommandLine(cl, SendFlow());
    } catch (const std::exception& e) {
        return FailProgram(kProgramName, e);
    }
}

int RunCommandLine(CommandLine& cl, const SendFlow& flow) {
    const auto fail = [&flow](const std::exception& e, const std::string& hint = "") {
        return FailProgram(flow.program_name, e, hint);
    };
    try {
        Sender sender;
        cl.fields.rcpt_allowfails = cl.rcpt_allowfails;
        cl.fields.dsn = cl.dsn;
        CheckAttachments(cl.fields, !cl.check);
        std::optional<Prepared> prepared;
        if (cl.batch) {
            // Each message is read as its turn comes.
        } else if (cl.raw) {
            prepared = LoadPrepared(cl, sender, flow);
        } else if (!cl.check) {
            LoadBody(cl);
            LoadHtml(cl, flow.program_name);
        }
        if (!cl.check && !cl.batch) CheckMailAddresses(cl.fields);
        if (cl.dry_run) {
            if (prepared) {
                // The same checks as a send; --trace shows the envelope it would give.
                const smtp::Envelope envelope = Sender::EnvelopeOf(cl.fields, prepared->header_recipients);
                if (cl.trace) TraceEnvelope(envelope);
                WriteData(prepared->message.text());
            } else {
                DryRun(sender, cl.fields, cl.trace);
            }
            return exit_status::kSent;
        }
        CheckClientCertificate(cl);
        const std::unique_ptr<app::OAuthTokenSource> token_source = ReadLoginSecrets(cl);

        // With a pin the server's key is still checked: no warning then.
        if (cl.insecure && cl.fields.pins.empty())
            std::fprintf(stderr, "%s: %s\n", flow.program_name.c_str(), kInsecureWarning);
        // A login in clear text is warned of as it begins; the dialogue goes
        // to stderr with --trace, server text shown, never obeyed.
        auto clear_text = std::make_shared<ClearTextLogin>(cl.fields.host);
        sender.on_login = [clear_text, program = flow.program_name](const smtp::LoginStart& login) {
            if (const std::string warning = clear_text->Observe(login); !warning.empty())
                std::fprintf(stderr, "%s: %s\n", program.c_str(), warning.c_str());
        };
        if (cl.trace)
            sender.on_trace = [](const std::string& line) {
                std::fprintf(stderr, "%s\n", platform::PrintableText(line).c_str());
            };
        if (cl.check) {
            ServerCheck check;
            check.on_trace = sender.on_trace;
            check.on_login = sender.on_login;
            check.on_line = [](const std::string& line) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            };
            const SendResult checked = check.Run(cl.fields);
            if (checked.failure) {
                try {
                    std::rethrow_exception(checked.failure);
                } catch (const std::exception& e) {
                    return fail(e, HintLine(checked.remedy));
                }
            }
            return exit_status::kSent;
        }
        // Said once, before the first attempt that may follow.
        const auto on_retry = [program = flow.program_name](const app::RetryNotice& notice) {
            std::fprintf(stderr, "%s: %s; trying again in %.2f s (attempt %d)\n", program.c_str(),
                         platform::PrintableText(notice.failure.what()).c_str(),
                         static_cast<double>(notice.wait.count()) / 1000.0, notice.next_attempt);
        };
        DeliveryOutput output(cl, flow.program_name, cl.batch);
        if (cl.batch) return RunBatch(cl, flow, sender, on_retry, output);
        sender.retry = cl.retry;
        sender.on_retry = on_retry;
        // A bar only for a message big enough to take a while.
        std::unique_ptr<ProgressBar> bar;
        if (isatty(STDERR_FILENO))
            sender.on_progress = [&bar](std::int64_t written, std::int64_t expected) {
                if (expected <= kProgressThreshold) return;
                if (!bar) bar = std::make_unique<ProgressBar>(stderr);
                bar->Update(written, expected);
            };
        const auto send = [&] {
            return prepared ? sender.SendPrepared(cl.fields, prepared->message, prepared->header_recipients)
                            : sender.Send(cl.fields);
        };
        SendResult outcome = send();
        // A cached token the server refuses at AUTH may have been revoked
        // before its time: one new token, one more try. Nothing was sent yet.
        if (outcome.failure && token_source && token_source->from_cache() &&
            RefusedAtLogin(outcome.failure)) {
            cl.fields.oauth_token = token_source->Refresh();
            outcome = send();
        }
        if (bar) bar->Finish(outcome.sent);
        if (outcome.record.dsn_not_offered) WarnDsnNotOffered(flow.program_name);
        output.Add(outcome.record);
        output.Finish();
        if (outcome.failure) {
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const std::exception& e) {
                return fail(e, HintLine(outcome.remedy));
            }
        }
        return exit_status::kSent;
    } catch (const app::OAuthGrantError& e) {
        return fail(e, OAuthGrantHint());
    } catch (const std::exception& e) {
        return fail(e);
    }
}

}  // namespace smtpclt::cli
