#include "smtp/SmtpCommand.h"

#include "smtp/EnvelopeAddress.h"

namespace smtpclt::smtp {

namespace {

// The verbs of RFC 5321 section 4.1.1 and its extensions.
const char* const kEhlo = "EHLO";             // RFC 5321 4.1.1.1
const char* const kHelo = "HELO";             // RFC 5321 4.1.1.1
const char* const kMailFrom = "MAIL FROM:";   // RFC 5321 4.1.1.2
const char* const kRcptTo = "RCPT TO:";       // RFC 5321 4.1.1.3
const char* const kData = "DATA";             // RFC 5321 4.1.1.4
const char* const kEndOfData = ".";           // RFC 5321 4.1.1.4
const char* const kRset = "RSET";             // RFC 5321 4.1.1.5
const char* const kVrfy = "VRFY";             // RFC 5321 4.1.1.6
const char* const kExpn = "EXPN";             // RFC 5321 4.1.1.7
const char* const kQuit = "QUIT";             // RFC 5321 4.1.1.10
const char* const kStartTls = "STARTTLS";     // RFC 3207 4
const char* const kAuthLogin = "AUTH LOGIN";  // RFC 4954 4
const char* const kHiddenLine = "****";

// The argument, when it cannot end the command line.
const std::string& Checked(const std::string& argument, const char* what) {
    if (argument.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw CommandArgumentError(what);
    return argument;
}

std::string Path(const std::string& address) {
    CheckEnvelopeAddress(address);
    return "<" + EnvelopeAddress(address) + ">";
}

}  // namespace

SmtpCommand SmtpCommand::Plain(std::string line) {
    std::string trace = line;
    return SmtpCommand(std::move(line), std::move(trace));
}

SmtpCommand SmtpCommand::Ehlo(const std::string& domain) {
    return Plain(std::string(kEhlo) + " " + Checked(domain, "HELO name"));
}

SmtpCommand SmtpCommand::Helo(const std::string& domain) {
    return Plain(std::string(kHelo) + " " + Checked(domain, "HELO name"));
}

SmtpCommand SmtpCommand::MailFrom(const std::string& address) { return Plain(kMailFrom + Path(address)); }

SmtpCommand SmtpCommand::RcptTo(const std::string& address) { return Plain(kRcptTo + Path(address)); }

SmtpCommand SmtpCommand::Data() { return Plain(kData); }

SmtpCommand SmtpCommand::EndOfData() { return Plain(kEndOfData); }

SmtpCommand SmtpCommand::Rset() { return Plain(kRset); }

SmtpCommand SmtpCommand::Vrfy(const std::string& name) {
    return Plain(std::string(kVrfy) + " " + Checked(name, "mailbox name"));
}

SmtpCommand SmtpCommand::Expn(const std::string& name) {
    return Plain(std::string(kExpn) + " " + Checked(name, "mailing list name"));
}

SmtpCommand SmtpCommand::Quit() { return Plain(kQuit); }

SmtpCommand SmtpCommand::StartTls() { return Plain(kStartTls); }

SmtpCommand SmtpCommand::AuthLogin() { return Plain(kAuthLogin); }

SmtpCommand SmtpCommand::Secret(const std::string& line) {
    return SmtpCommand(Checked(line, "login"), kHiddenLine);
}

}  // namespace smtpclt::smtp
