/*
 * Turns failures and remedies into text for the window's status line. WindowText flattens the
 * parts of an smtpclt Error into one line; any other exception gives its what() text. WindowHint
 * maps each Remedy to a fixed sentence behind "hint: ", or to an empty string when there is
 * nothing to suggest.
 */
#include "app/FailureText.h"

#include "platform/Error.h"

namespace smtpclt::app {

namespace {

const char* const kHintPrefix = "hint: ";

}  // namespace

std::string WindowText(const std::exception& failure) {
    // Only an Error has parts; a plain std::exception is shown unchanged.
    const auto* error = dynamic_cast<const Error*>(&failure);
    if (!error) return failure.what();
    std::string out;
    const auto& parts = error->Parts();
    // Example: parts {"Connect failed", "", "timed out"} give "Connect failed timed out"; the
    // empty part adds nothing.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        // The text before it (the time) counts too: a break there is a blank.
        if (i > 0) out += ' ';
        out += parts[i];
    }
    return out;
}

std::string WindowHint(smtp::Remedy remedy) {
    // Stays null for kNone and for any value the switch does not list, which yields an empty hint.
    const char* sentence = nullptr;
    switch (remedy) {
        case smtp::Remedy::kUseStartTls:
            sentence = "the server wants an encrypted connection first: choose STARTTLS under Security.";
            break;
        case smtp::Remedy::kUseImplicitTls:
            sentence = "port 465 expects TLS from the first byte: choose SSL/TLS under Security.";
            break;
        case smtp::Remedy::kTryPort587:
            sentence = "many networks block port 25: try port 587 with STARTTLS under Security.";
            break;
        case smtp::Remedy::kCheckLogin:
            sentence = "check the user name and password; some providers require an app password or OAuth.";
            break;
        case smtp::Remedy::kAddAuthority:
            sentence =
                "the server's certificate is not signed by a trusted authority: install its authority in "
                "/usr/local/share/ca-certificates and run update-ca-certificates.";
            break;
        case smtp::Remedy::kGiveClientCertificate:
            sentence =
                "the server accepts only clients with a certificate it trusts: ask its administrator for "
                "one.";
            break;
        case smtp::Remedy::kMailboxFull:
            sentence =
                "the recipient's mailbox is full: try again later, or write to another address of theirs.";
            break;
        case smtp::Remedy::kSendLess:
            sentence = "the message is larger than the server's size limit: send a smaller file.";
            break;
        case smtp::Remedy::kCheckProxy:
            sentence = "check the proxy's address, kind and login in the accounts file.";
            break;
        case smtp::Remedy::kNone:
            break;
    }
    // The prefix is added only when there is a sentence, so callers can test the result for
    // emptiness.
    return sentence ? std::string(kHintPrefix) + sentence : std::string();
}

}  // namespace smtpclt::app
