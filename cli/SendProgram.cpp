#include "cli/SendProgram.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "app/Sender.h"
#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/FdSink.h"
#include "cli/PasswordSource.h"
#include "cli/ProgressBar.h"
#include "cli/ReadAll.h"
#include "cli/SecretCommand.h"
#include "cli/ServerCheck.h"
#include "cli/UsageError.h"
#include "mime/HeaderNames.h"
#include "mime/Message.h"
#include "mime/MessageWriter.h"
#include "mime/PreparedMessage.h"
#include "platform/FileStream.h"
#include "smtp/DataSink.h"

namespace smtpclt::cli {

using app::Sender;
using app::SendRequest;
using app::SendResult;
using mime::Message;
using mime::MessageWriter;
using mime::PreparedMessage;
using platform::FileReadError;
using platform::FileStream;

namespace {

const char* const kProgramPrefix = "smtpclt-send: ";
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

void LoadBody(CommandLine& cl) {
    if (cl.body_given) return;
    if (cl.body_file && *cl.body_file != "-") {
        cl.fields.body = WithoutFinalLineBreak(ReadFile(*cl.body_file));
    } else if (cl.body_file || !isatty(STDIN_FILENO)) {
        cl.fields.body = WithoutFinalLineBreak(ReadAll(STDIN_FILENO, "Cannot read standard input."));
    }
}

// Every attachment is opened once before anything is sent, so a missing file
// fails before the server is contacted rather than in the middle of the data.
// --check sends no message: only the CA file counts.
void CheckAttachments(const SendRequest& fields, bool with_attachments) {
    if (with_attachments)
        for (const std::string& path : fields.attachments) FileStream stream(path);
    if (!fields.ca_file.empty()) FileStream stream(fields.ca_file);
}

// The bytes that would follow DATA, on standard output.
void DryRun(const Sender& core, const SendRequest& fields) {
    Message message;
    core.FillMessage(fields, message);
    // The same DATA rules as a send, so the bytes are what a server receives.
    FdSink out(STDOUT_FILENO);
    smtp::DataSink data(out);
    MessageWriter().Write(message, data);
    data.Finish();
}

// A prepared message's text after DATA, on standard output.
void WriteData(const std::string& text) {
    FdSink out(STDOUT_FILENO);
    smtp::DataSink data(out);
    data.Write(text);
    data.Finish();
}

// The message of --raw; with --envelope-from-headers its From (or Sender),
// To, Cc and Bcc fields join the envelope, and Bcc leaves the message.
PreparedMessage LoadPrepared(CommandLine& cl) {
    PreparedMessage message(*cl.raw == "-" ? ReadAll(STDIN_FILENO, "Cannot read standard input.")
                                           : ReadFile(*cl.raw));
    SendRequest& f = cl.fields;
    if (cl.envelope_from_headers) {
        if (f.from.empty()) {
            std::vector<std::string> from = message.FieldValues(mime::header_names::kSender);
            if (from.empty()) from = message.FieldValues(mime::header_names::kFrom);
            if (!from.empty()) f.from = from.front();
        }
        const std::pair<const char*, std::string*> lists[] = {{mime::header_names::kTo, &f.to},
                                                              {mime::header_names::kCc, &f.cc},
                                                              {mime::header_names::kBcc, &f.bcc}};
        for (const auto& [name, list] : lists)
            for (const std::string& value : message.FieldValues(name))
                if (!value.empty()) *list += (list->empty() ? "" : ", ") + value;
        message.RemoveField(mime::header_names::kBcc);
    }
    if (f.from.empty()) throw UsageError("--raw: no sender; give -f (or --envelope-from-headers)");
    if (f.to.empty() && f.cc.empty() && f.bcc.empty())
        throw UsageError("--raw: no recipient; give -t or addresses after the options");
    return message;
}

// The password or the token of the login: the command line's sources first,
// then the account's commands, then the environment and the prompt.
void ReadLoginSecrets(CommandLine& cl) {
    SendRequest& f = cl.fields;
    if (f.username.empty()) return;
    const bool command_line_source = cl.password_file || cl.password_command || cl.oauth_token_file;
    // A token (XOAUTH2) stands instead of the password.
    if (f.auth == smtp::AuthMechanism::kAuto || f.auth == smtp::AuthMechanism::kXOAuth2) {
        if (cl.oauth_token_command)
            f.oauth_token = RunSecretCommand(*cl.oauth_token_command, "--oauth-token-command");
        else if (cl.account_oauth_token_command && !command_line_source)
            f.oauth_token = RunSecretCommand(cl.account_oauth_token_command->command,
                                             cl.account_oauth_token_command->label);
        else
            f.oauth_token =
                password_source::ReadOAuthToken(cl.oauth_token_file, f.auth == smtp::AuthMechanism::kXOAuth2);
    }
    if (!f.oauth_token.empty()) return;
    if (cl.password_command)
        f.password = RunSecretCommand(*cl.password_command, "--password-command");
    else if (cl.account_password_command && !cl.password_file)
        f.password =
            RunSecretCommand(cl.account_password_command->command, cl.account_password_command->label);
    else
        f.password = password_source::Read(cl.password_file, f.username);
}

// The error line, then the hint's line when there is one.
int Fail(const std::exception& e, const std::string& hint = "") {
    std::fprintf(stderr, "%s%s\n", kProgramPrefix, exit_status::OneLine(e.what()).c_str());
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
    return exit_status::For(e);
}

}  // namespace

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
        Sender core;
        core.hint_audience = smtp::HintAudience::kCommandLine;
        CheckAttachments(cl.fields, !cl.check);
        std::optional<PreparedMessage> prepared;
        if (cl.raw) {
            prepared = LoadPrepared(cl);
        } else if (!cl.check) {
            LoadBody(cl);
        }
        if (!cl.check) CheckMailAddresses(cl.fields);
        if (cl.dry_run) {
            if (prepared) {
                Sender::EnvelopeOf(cl.fields);  // the same address checks as a send
                WriteData(prepared->text());
            } else {
                DryRun(core, cl.fields);
            }
            return exit_status::kSent;
        }
        ReadLoginSecrets(cl);

        if (cl.insecure) std::fprintf(stderr, "%s%s\n", kProgramPrefix, kInsecureWarning);
        if (cl.trace)
            core.on_trace = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        if (cl.check) {
            ServerCheck check;
            check.on_trace = core.on_trace;
            check.on_line = [](const std::string& line) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            };
            const CheckResult checked = check.Run(cl.fields);
            if (checked.failure) {
                try {
                    std::rethrow_exception(checked.failure);
                } catch (const std::exception& e) {
                    return Fail(e, checked.hint);
                }
            }
            return exit_status::kSent;
        }
        // A bar only for a message big enough to take a while.
        std::unique_ptr<ProgressBar> bar;
        if (isatty(STDERR_FILENO))
            core.on_progress = [&bar](std::int64_t written, std::int64_t expected) {
                if (expected <= kProgressThreshold) return;
                if (!bar) bar = std::make_unique<ProgressBar>(stderr);
                bar->Update(written, expected);
            };
        SendResult outcome = prepared ? core.SendPrepared(cl.fields, *prepared) : core.Send(cl.fields);
        if (bar) bar->Finish(outcome.sent);
        if (outcome.failure) {
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const std::exception& e) {
                return Fail(e, outcome.hint);
            }
        }
        return exit_status::kSent;
    } catch (const std::exception& e) {
        return Fail(e);
    }
}

}  // namespace smtpclt::cli
