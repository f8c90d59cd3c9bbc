/*
 * Turns the remedy the SMTP layer chose for a failure into one line of advice naming this
 * program's options, each line starting with "hint: ". Remedy::kNone gives an empty string, which
 * FailProgram treats as no hint. A fixed hint covers a refresh token the token endpoint refused.
 */
#include "cli/HintLine.h"

namespace smtpclt::cli {

namespace {

// Shared by both functions, so every hint line starts the same way.
const char* const kHintPrefix = "hint: ";

}  // namespace

std::string HintLine(smtp::Remedy remedy) {
    // Stays null for kNone and for any value the switch does not name, so those give an empty
    // string rather than a bare prefix.
    const char* sentence = nullptr;
    switch (remedy) {
        case smtp::Remedy::kUseStartTls:
            sentence = "the server wants an encrypted connection first: use --tls starttls.";
            break;
        case smtp::Remedy::kUseImplicitTls:
            sentence = "port 465 expects TLS from the first byte: use --tls implicit.";
            break;
        case smtp::Remedy::kTryPort587:
            sentence = "many networks block port 25: try -p 587 with --tls starttls.";
            break;
        case smtp::Remedy::kCheckLogin:
            sentence =
                "check the user name and password; some providers require an app password or OAuth (--auth "
                "xoauth2).";
            break;
        case smtp::Remedy::kAddAuthority:
            sentence =
                "the server's certificate is not signed by a trusted authority: add its authority with "
                "--cafile "
                "FILE.";
            break;
        case smtp::Remedy::kGiveClientCertificate:
            sentence =
                "the server accepts only clients with a certificate it trusts: give one with --cert FILE "
                "(and --key FILE).";
            break;
        case smtp::Remedy::kMailboxFull:
            sentence =
                "the recipient's mailbox is full: try again later, or write to another address of theirs.";
            break;
        case smtp::Remedy::kSendLess:
            sentence =
                "the message is larger than the server's size limit: send fewer or smaller attachments.";
            break;
        case smtp::Remedy::kCheckProxy:
            sentence = "check the proxy's address and kind (--proxy) and its login (--proxy-user).";
            break;
        case smtp::Remedy::kNone:
            break;
    }
    // Only a chosen sentence gets the prefix; without one the result is empty.
    return sentence ? std::string(kHintPrefix) + sentence : std::string();
}

// Used where the failure carries no smtp::Remedy: RunCommandLine calls it when it catches
// app::OAuthGrantError.
std::string OAuthGrantHint() {
    return std::string(kHintPrefix) +
           "the refresh token was revoked or has expired: sign in with the provider again to get a new one "
           "and store it where oauth_refresh_token_command reads it.";
}

}  // namespace smtpclt::cli
