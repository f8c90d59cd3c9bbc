// Client certificates and pins of the server's key: reading and checking the
// PEM files before any connection, the pin's written form, and the pin
// checked after a handshake with a scripted TLS server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/TestCertificates.h"
#include "common/TlsFakeServer.h"
#include "net/ClientCertificate.h"
#include "net/Connection.h"
#include "net/PublicKeyPin.h"
#include "net/TlsTransport.h"

namespace smtpclt::net {

using test::TestCertificates;
using test::TlsServer;

namespace {

// Every test here reads the one shared certificate set, so all cases use the same folder and
// pairs.
const TestCertificates& Certs() { return TestCertificates::Shared(); }

using Kind = ClientCertificateError::Kind;

// What Load raised: its kind, file and words; none when it loaded.
struct LoadOutcome {
    // Empty when Load returned normally. It is compared whole with each case's expected optional,
    // so an unexpected success and an unexpected failure both show up as a mismatch.
    std::optional<Kind> kind;
    std::string file;
    std::string message;
    int asked = 0;  // how often the passphrase was asked for
};

// Runs ClientCertificate::Load with a passphrase callback that counts its calls and hands back the
// given passphrase, or nullopt for none. Only ClientCertificateError is caught and recorded.
// Anything else, from Load or from the callback, reaches the test.
LoadOutcome Load(const std::string& cert, const std::string& key, std::optional<std::string> passphrase) {
    LoadOutcome outcome;
    try {
        ClientCertificate::Load(cert, key, [&](const std::string& key_file) {
            ++outcome.asked;
            // An empty key path means the key is read from the certificate's own file, so the
            // callback must be told the certificate file in that case.
            EXPECT_EQ(key_file, key.empty() ? cert : key);
            return passphrase;
        });
    } catch (const ClientCertificateError& e) {
        outcome.kind = e.kind();
        outcome.file = e.file();
        outcome.message = e.Message();
    }
    return outcome;
}

}  // namespace

// Each case gives the files, what the callback answers, and the expected kind, named file and
// number of prompts. For example, "encrypted key, a wrong passphrase" prompts once, gets
// "open-sesame!", and must fail with kWrongPassphrase naming the encrypted key file.
TEST(ClientCertificateTest, LoadsAPairAndRefusesWhatCannotBeUsedNamingTheFile) {
    // These two paths in the certificate folder are both expected to be unreadable: the first does
    // not exist, the second holds no PEM certificate.
    const std::string missing = Certs().Folder() + "/none.pem";
    const std::string not_pem = Certs().Folder() + "/client.ext";
    const std::string passphrase = TestCertificates::ClientKeyPassphrase();
    struct Case {
        const char* what;
        std::string cert;
        std::string key;
        std::optional<std::string> passphrase;
        std::optional<Kind> kind;
        std::string file;  // the file the error names
        // A count of 0 for the unencrypted and mismatched keys means those cases must finish
        // without ever asking for a passphrase.
        int asked;
    } cases[] = {
        {"certificate and key", Certs().Client().cert, Certs().Client().key, std::nullopt, std::nullopt, "",
         0},
        {"the key in the certificate's file", Certs().ClientCombined(), "", std::nullopt, std::nullopt, "",
         0},
        {"encrypted key, its passphrase", Certs().Client().cert, Certs().ClientEncryptedKey(), passphrase,
         std::nullopt, "", 1},
        {"encrypted key, a wrong passphrase", Certs().Client().cert, Certs().ClientEncryptedKey(),
         "open-sesame!", Kind::kWrongPassphrase, Certs().ClientEncryptedKey(), 1},
        {"encrypted key, no passphrase", Certs().Client().cert, Certs().ClientEncryptedKey(), std::nullopt,
         Kind::kNeedsPassphrase, Certs().ClientEncryptedKey(), 1},
        {"another certificate's key", Certs().Client().cert, Certs().Localhost().key, std::nullopt,
         Kind::kKeyMismatch, Certs().Localhost().key, 0},
        {"no certificate file", missing, Certs().Client().key, std::nullopt, Kind::kUnreadable, missing, 0},
        {"no key file", Certs().Client().cert, missing, std::nullopt, Kind::kUnreadable, missing, 0},
        {"no PEM certificate", not_pem, Certs().Client().key, std::nullopt, Kind::kUnreadable, not_pem, 0},
        {"no key beside the certificate", Certs().Client().cert, "", std::nullopt, Kind::kUnreadable,
         Certs().Client().cert, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const LoadOutcome outcome = Load(k.cert, k.key, k.passphrase);
        // Streaming the message shows Load's own words whenever the kind differs from the one
        // expected.
        EXPECT_EQ(outcome.kind, k.kind) << outcome.message;
        EXPECT_EQ(outcome.asked, k.asked);
        // A successful load has no file or message to check.
        if (!k.kind) continue;
        EXPECT_EQ(outcome.file, k.file);
        // The message must name the failing file inside double quotes, for example
        // "<folder>/none.pem" with its quotes.
        EXPECT_NE(outcome.message.find("\"" + k.file + "\""), std::string::npos) << outcome.message;
        // The wrong passphrase given in one case must not be echoed in any case's message.
        EXPECT_EQ(outcome.message.find("open-sesame"), std::string::npos) << outcome.message;
    }
}

// An exception thrown by the passphrase source is not turned into a ClientCertificateError: its
// own type reaches the caller of Load.
TEST(ClientCertificateTest, AFailingPassphraseSourceEndsTheLoadWithItsOwnError) {
    // A type known only to this test, so catching it proves the exception came from the callback.
    struct SourceFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(ClientCertificate::Load(Certs().Client().cert, Certs().ClientEncryptedKey(),
                                         [](const std::string&) -> std::optional<std::string> {
                                             throw SourceFailed("no terminal");
                                         }),
                 SourceFailed);
}

// TLS 1.2 tells a refused certificate during the handshake (TLS 1.3 after
// it: the command line's tests show that).
TEST(ClientCertificateTest, ARefusalDuringTheHandshakeIsItsOwnKind) {
    TlsServer server(Certs().Localhost());
    // The server presents the localhost pair and demands a client certificate from the test
    // authority. It is held to TLS 1.2, so the refusal arrives within StartTls.
    server.RequireClientCertificate(Certs().AuthorityFile()).AtMostTls12();
    server.RefuseClientCertificate();
    server.Start();
    Connection client;
    auto owned = std::make_unique<TlsTransport>();
    // The raw pointer keeps access to the TlsTransport after the Connection takes ownership of it.
    // It stays valid as long as client lives.
    TlsTransport* tls = owned.get();
    client.set_transport(std::move(owned));
    client.options().host = "127.0.0.1";
    client.options().port = server.Port();
    client.options().read_timeout = std::chrono::milliseconds(5000);
    TlsOptions options;
    options.ca_file = Certs().AuthorityFile();
    // This certificate is signed by another authority, which is why the expected alert reads
    // "unknown ca".
    options.cert_file = Certs().ClientOfOtherAuthority().cert;
    options.key_file = Certs().ClientOfOtherAuthority().key;
    // The TCP connection comes first; StartTls then runs the handshake over it.
    client.Connect();
    try {
        tls->StartTls(options);
        ADD_FAILURE() << "the handshake went through";
    } catch (const TlsError& e) {
        EXPECT_EQ(e.kind(), TlsError::Kind::kClientCertificateRefused);
        EXPECT_EQ(e.Message(), "The server refused the TLS client certificate (tlsv1 alert unknown ca).");
    }
    // A refused handshake leaves the connection closed.
    EXPECT_FALSE(client.IsConnected());
    server.Wait();
    // An empty error list means the scripted server saw exactly what its script expected.
    EXPECT_TRUE(server.Errors().empty());
}

TEST(PublicKeyPinTest, ReadsCurlsFormOnlyAndWritesItBack) {
    const std::string pin = TestCertificates::PinOf(Certs().Localhost().cert);
    // Parse followed by Text must give back the exact input text.
    EXPECT_EQ(PublicKeyPin::Parse(pin).Text(), pin);
    // Drops the 8-character "sha256//" prefix. The cases below reject both the 43-character text
    // alone and an extra "=", so this base64 is 43 characters followed by one "=".
    const std::string base64 = pin.substr(8);
    // The last of 43 characters ends in 2 bits of padding, which must be 0.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string uncanonical = base64;
    // XOR 1 on the alphabet index flips the lowest padding bit, for example 'A' (0) becomes 'B'
    // (1). The digest's 32 bytes are unchanged, but the text is no longer canonical.
    uncanonical[42] = alphabet[alphabet.find(uncanonical[42]) ^ 1];
    // From left to right: empty text, an empty digest, another algorithm, the name in capitals,
    // one slash, and a colon for the separator.
    const char* malformed[] = {"", "sha256//", "sha1//AAAA", "SHA256//x", "sha256/", "sha256:x"};
    for (const char* text : malformed) EXPECT_THROW(PublicKeyPin::Parse(text), PinFormatError) << text;
    // Each text differs from a valid pin in one way: the "=" is missing, an extra "=" is added, a
    // character lies outside the alphabet, a space trails or leads, the last character is not
    // canonical, or a character is inserted after the prefix.
    for (const std::string& text : {"sha256//" + base64.substr(0, 43), "sha256//" + base64 + "=",
                                    "sha256//" + base64.substr(0, 42) + "*=", "sha256//" + base64 + " ",
                                    "sha256//" + uncanonical, " " + pin, pin.substr(0, 8) + "A" + base64})
        EXPECT_THROW(PublicKeyPin::Parse(text), PinFormatError) << text;
    try {
        PublicKeyPin::Parse("sha1//abc\n");
        ADD_FAILURE() << "accepted";
    } catch (const PinFormatError& e) {
        // The error quotes the input with control characters written as \x and two hex digits, so
        // the newline appears as \x0A.
        EXPECT_EQ(e.Message(), "'sha1//abc\\x0A' is not a pin: it must start with sha256//");
    }

    const std::string other = TestCertificates::PinOf(Certs().SelfSigned().cert);
    // ParseList splits on ';' and trims the spaces around each item, although Parse alone rejects
    // a leading space. Duplicates are kept in order, so three pins come back.
    const std::vector<PublicKeyPin> list = PublicKeyPin::ParseList(pin + "; " + other + " ;" + pin);
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].Text(), pin);
    EXPECT_EQ(list[1].Text(), other);
    EXPECT_EQ(list[0], list[2]);
    // An empty item, whether trailing or between two separators, is an error rather than being
    // skipped.
    EXPECT_THROW(PublicKeyPin::ParseList(pin + ";"), PinFormatError);
    EXPECT_THROW(PublicKeyPin::ParseList(pin + ";;" + other), PinFormatError);
}

namespace {

// An implicit TLS handshake with a scripted server and the pins given; the
// TlsError's words, or "" when the server's first line came.
std::string PinnedHandshake(const TestCertificates::Pair& server_pair, const std::vector<std::string>& pins,
                            bool verify) {
    TlsServer server(server_pair);
    std::string outcome;
    Connection client;
    auto owned = std::make_unique<TlsTransport>();
    TlsTransport* tls = owned.get();
    client.set_transport(std::move(owned));
    client.options().host = "127.0.0.1";
    client.options().connect_timeout = std::chrono::milliseconds(5000);
    client.options().read_timeout = std::chrono::milliseconds(5000);
    TlsOptions options;
    options.ca_file = Certs().AuthorityFile();
    options.verify_peer = verify;
    for (const std::string& pin : pins) options.pins.push_back(PublicKeyPin::Parse(pin));
    // True when any given pin equals the server certificate's pin. This chooses the server's
    // script: either a completed handshake followed by a greeting, or a refused handshake.
    const bool matches = [&] {
        for (const std::string& pin : pins)
            if (pin == TestCertificates::PinOf(server_pair.cert)) return true;
        return false;
    }();
    if (matches)
        server.StartTLS().Send("220 pinned");
    else
        server.ExpectTlsRefused();
    server.Start();
    client.options().port = server.Port();
    try {
        client.Connect();
        tls->StartTls(options);
        // After a successful handshake the transport reports the server's pin in the same text
        // form that Parse reads.
        EXPECT_EQ(tls->PeerPublicKeyPin(), TestCertificates::PinOf(server_pair.cert));
        EXPECT_EQ(client.ReadLine(), "220 pinned");
        client.Close();
    } catch (const TlsError& e) {
        // The only failure this helper accepts is a pin mismatch; any other TlsError kind fails
        // the test.
        EXPECT_EQ(e.kind(), TlsError::Kind::kPinMismatch);
        EXPECT_FALSE(client.IsConnected());
        outcome = e.Message();
    }
    server.Wait();
    EXPECT_TRUE(server.Errors().empty());
    return outcome;
}

}  // namespace

TEST(PublicKeyPinTest, TheServersKeyMustMatchOneOfThePins) {
    const std::string localhost = TestCertificates::PinOf(Certs().Localhost().cert);
    const std::string self = TestCertificates::PinOf(Certs().SelfSigned().cert);
    const std::string client = TestCertificates::PinOf(Certs().Client().cert);
    EXPECT_EQ(PinnedHandshake(Certs().Localhost(), {localhost}, true), "");
    // One matching pin is enough, wherever it stands in the list.
    EXPECT_EQ(PinnedHandshake(Certs().Localhost(), {client, localhost}, true), "");
    // A renewed certificate keeps its key, and so its pin.
    EXPECT_EQ(PinnedHandshake(Certs().Renewed(), {localhost}, true), "");
    // Unchecked otherwise, a self-signed certificate passes by its key alone.
    EXPECT_EQ(PinnedHandshake(Certs().SelfSigned(), {self}, false), "");
    // The message gives the server's pin, then every configured pin in the order given, joined by
    // ", ".
    EXPECT_EQ(PinnedHandshake(Certs().Localhost(), {client, self}, true),
              "TLS handshake failed: the server's public key " + localhost + " matches none of the pins " +
                  client + ", " + self);
    // Turning verification off does not turn off the pin check: a mismatched self-signed server is
    // still refused.
    EXPECT_EQ(
        PinnedHandshake(Certs().SelfSigned(), {localhost}, false),
        "TLS handshake failed: the server's public key " + self + " matches none of the pins " + localhost);
}

}  // namespace smtpclt::net
