/*
 * Reads an address-list header value strictly into EmailAddress items and throws AddressError on
 * anything it cannot parse. Parser first turns the whole text into tokens: atoms, the unescaped
 * content of quoted strings, bracketed domain literals and the specials <>@,;:. Blanks and
 * comments are dropped at this stage. It then walks the tokens with the cursor pos_. Run splits
 * entries at commas, Address tells a group from a mailbox, Mailbox tells an angle address from a
 * bare one, and AddrSpec and Domain build the address text. Several steps read a phrase and rewind
 * pos_ when it turns out to start an address.
 */
#include "mime/HeaderAddressList.h"

#include <cstddef>
#include <optional>

#include "mime/QuotedString.h"

namespace smtpclt::mime {

namespace {

// atext of RFC 5322 section 3.2.3; bytes above 127 are UTF-8 (RFC 6532
// section 3.2).
bool IsAtomChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u > 127) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A kSpecial token's text is always one character, which IsSpecial relies on when it checks only
// text[0].
struct Token {
    enum class Kind { kAtom, kQuoted, kLiteral, kSpecial };
    Kind kind;
    std::string text;  // the atom, the quoted string's content, the literal with brackets, or the special
};

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::vector<EmailAddress> Run() {
        Tokenize();
        std::vector<EmailAddress> out;
        while (pos_ < tokens_.size()) {
            // Empty entries (", ,") are allowed on reading (section 4.4).
            if (IsSpecial(',')) {
                ++pos_;
                continue;
            }
            Address(out);
            // After an address only a comma or the end may follow, so "a@x b@y" fails here with
            // pos_ on the atom b.
            if (pos_ < tokens_.size()) Expect(',', "a comma between two addresses");
        }
        return out;
    }

private:
    [[noreturn]] void Fail(const std::string& reason) const {
        std::string shown;
        // Control characters become blanks so the message stays on one line.
        for (char c : text_) shown += static_cast<unsigned char>(c) < 32 ? ' ' : c;
        throw AddressError("Cannot read the address list '" + shown + "': " + reason + ".");
    }

    void Tokenize() {
        std::size_t i = 0;
        while (i < text_.size()) {
            const char c = text_[i];
            if (IsBlank(c)) {
                ++i;
            } else if (c == '(') {
                i = SkipComment(i);
            } else if (c == '"') {
                std::string content;
                ++i;
                for (;; ++i) {
                    if (i >= text_.size()) Fail("a quoted string is not closed");
                    if (text_[i] == '"') break;
                    // A backslash takes the next character literally, so an escaped quote does not
                    // close the string. A backslash as the last character leaves the string open.
                    if (text_[i] == '\\' && ++i >= text_.size()) Fail("a quoted string is not closed");
                    // CR and LF inside a quoted string are folding and are left out of the
                    // content, even after a backslash.
                    if (text_[i] == '\r' || text_[i] == '\n') continue;
                    content += text_[i];
                }
                ++i;
                tokens_.push_back({Token::Kind::kQuoted, content});
            } else if (c == '[') {
                // The literal ends at the first ']' and backslashes inside it are not escapes.
                const std::size_t close = text_.find(']', i);
                if (close == std::string_view::npos) Fail("a domain literal is not closed");
                tokens_.push_back({Token::Kind::kLiteral, std::string(text_.substr(i, close + 1 - i))});
                i = close + 1;
            } else if (std::string_view("<>@,;:.").find(c) != std::string_view::npos) {
                tokens_.push_back({Token::Kind::kSpecial, std::string(1, c)});
                ++i;
            } else if (IsAtomChar(c)) {
                const std::size_t begin = i;
                while (i < text_.size() && IsAtomChar(text_[i])) ++i;
                tokens_.push_back({Token::Kind::kAtom, std::string(text_.substr(begin, i - begin))});
            } else {
                Fail(std::string("the character '") + (static_cast<unsigned char>(c) < 32 ? '?' : c) +
                     "' cannot stand there");
            }
        }
    }

    // Comments nest and may hold quoted pairs (section 3.2.2).
    std::size_t SkipComment(std::size_t i) const {
        // This is called at '(' so the first character raises depth to 1, and "(a (b) c)" ends
        // after its last ')'. A backslash skips the next character, so "\)" closes nothing.
        int depth = 0;
        for (; i < text_.size(); ++i) {
            if (text_[i] == '\\') {
                ++i;
            } else if (text_[i] == '(') {
                ++depth;
            } else if (text_[i] == ')' && --depth == 0) {
                return i + 1;
            }
        }
        // Fail never returns, so no return statement is needed after the loop.
        Fail("a comment is not closed");
    }

    bool IsSpecial(char c) const {
        return pos_ < tokens_.size() && tokens_[pos_].kind == Token::Kind::kSpecial &&
               tokens_[pos_].text[0] == c;
    }
    bool IsWord() const {
        return pos_ < tokens_.size() &&
               (tokens_[pos_].kind == Token::Kind::kAtom || tokens_[pos_].kind == Token::Kind::kQuoted);
    }
    void Expect(char c, const std::string& what) {
        if (!IsSpecial(c)) Fail("expected " + what);
        ++pos_;
    }

    // A display name: words, and the dots of obsolete phrases (section 4.1).
    std::string Phrase() {
        std::string name;
        while (IsWord() || IsSpecial('.')) {
            const Token& t = tokens_[pos_++];
            const bool dot = t.kind == Token::Kind::kSpecial;
            // Words are joined by one blank and dots are appended bare, so the tokens John, Q, .,
            // Public give "John Q. Public".
            if (!name.empty() && !dot) name += ' ';
            name += t.text;
        }
        return name;
    }

    void Address(std::vector<EmailAddress>& out) {
        const std::size_t start = pos_;
        const std::string name = Phrase();
        // Only a non-empty phrase followed by ':' opens a group. A lone ':' falls through to
        // Mailbox and fails there.
        if (IsSpecial(':') && pos_ > start) {
            ++pos_;
            // A group: its members, up to the ";" (section 3.4).
            while (!IsSpecial(';')) {
                if (pos_ >= tokens_.size()) Fail("a group is not closed with ';'");
                if (IsSpecial(',')) {
                    ++pos_;
                    continue;
                }
                out.push_back(Mailbox());
                if (!IsSpecial(';')) Expect(',', "a comma between two addresses");
            }
            ++pos_;
            return;
        }
        // A bare local part looks like a phrase, so the same tokens are read again as a mailbox.
        pos_ = start;
        out.push_back(Mailbox());
    }

    EmailAddress Mailbox() {
        const std::size_t start = pos_;
        EmailAddress mailbox;
        mailbox.name = Phrase();
        if (IsSpecial('<')) {
            ++pos_;
            if (IsSpecial('>')) Fail("an empty address <> cannot be used here");
            if (IsSpecial('@')) SkipRoute();
            mailbox.address = AddrSpec();
            Expect('>', "'>' after the address");
            return mailbox;
        }
        // Without '<' the phrase was really the local part, so pos_ is rewound and the name is
        // dropped.
        pos_ = start;
        mailbox.name.clear();
        mailbox.address = AddrSpec();
        return mailbox;
    }

    // "@relay1,@relay2:" (obs-route, RFC 5322 section 4.4): a route is
    // ignored as RFC 5321 section 4.1.1.3 asks.
    void SkipRoute() {
        // Each '@' is followed by a relay domain, which is read only to get past it. Commas
        // between relays are skipped.
        while (IsSpecial('@') || IsSpecial(',')) {
            if (IsSpecial('@')) {
                ++pos_;
                Domain();
            } else {
                ++pos_;
            }
        }
        Expect(':', "':' after the source route");
    }

    // local-part ["@" domain]; a name without a domain is returned alone, for
    // the caller to qualify or the server to refuse.
    std::string AddrSpec() {
        if (!IsWord()) Fail("expected an address");
        std::string local;
        bool quoted = false;
        for (;;) {
            if (!IsWord()) Fail("a dot must be followed by a word in the local part");
            // One quoted word anywhere makes the whole local part quoted.
            quoted = quoted || tokens_[pos_].kind == Token::Kind::kQuoted;
            local += tokens_[pos_++].text;
            if (!IsSpecial('.')) break;
            local += '.';
            ++pos_;
        }
        // "john doe"@x comes back with its local part requoted by QuotedString, while john.doe@x
        // stays a plain dot-atom.
        if (quoted || !IsDotAtom(local)) local = QuotedString(local);
        if (!IsSpecial('@')) return local;
        ++pos_;
        return local + "@" + Domain();
    }

    std::string Domain() {
        // A domain literal is one token, brackets included. Otherwise the domain is atoms joined
        // by dots, and a trailing dot as in "x." fails.
        if (pos_ < tokens_.size() && tokens_[pos_].kind == Token::Kind::kLiteral) return tokens_[pos_++].text;
        std::string domain;
        for (;;) {
            if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::Kind::kAtom) Fail("expected a domain");
            domain += tokens_[pos_++].text;
            if (!IsSpecial('.')) return domain;
            domain += '.';
            ++pos_;
        }
    }

    static bool IsDotAtom(const std::string& text) {
        if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string::npos)
            return false;
        for (char c : text)
            if (c != '.' && !IsAtomChar(c)) return false;
        return true;
    }

    // text_ views the caller's text for the parser's lifetime. tokens_ is filled once by Tokenize,
    // and pos_ indexes the next unread token.
    std::string_view text_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<EmailAddress> ParseHeaderAddressList(std::string_view text) { return Parser(text).Run(); }

}  // namespace smtpclt::mime
