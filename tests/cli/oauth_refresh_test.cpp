// OAuth token refresh end to end: smtpclt-send as a child process, a loopback
// HTTPS token endpoint (tests/servers/token_endpoint.py with the test
// authority) and a scripted SMTP server. The cache, its reuse and its expiry,
// a cached token the server refuses, a refused refresh token, and no secret
// on stderr.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/UsageError.h"
#include "cli/support/ProgramRunner.h"
#include "cli/support/SendArgs.h"
#include "cli/support/TempDir.h"
#include "common/FakeServer.h"
#include "common/TestCertificates.h"
#include "common/TokenEndpoint.h"
#include "mime/Base64Encoder.h"

namespace smtpclt::cli {

using test::FakeServer;
using test::TestCertificates;
using test::TokenEndpoint;

namespace {

// These three values are what the account's echo commands print and what the endpoint must
// receive. ExpectNoSecret also searches the program's output for each of them, so they must not
// turn up by chance in ordinary trace text.
const std::string kRefreshToken = "refresh-R3fr3sh";
const std::string kClientSecret = "client-S3cr3t";
const std::string kClientId = "client-123.apps.example";

// Base64 of the text. It builds the expected AUTH lines and the encoded forms of secrets that must
// not appear in the output.
std::string B64(const std::string& text) { return mime::EncodeTextByClass<mime::Base64Encoder>(text); }

// Builds the whole XOAUTH2 command expected for user joe: "user=joe", ^A, "auth=Bearer <token>",
// then two ^A, with everything after the mechanism name base64-encoded. The literal is split after
// \x01 because "\x01auth" would be read as one longer hex escape.
std::string XOAuth2(const std::string& token) {
    return "AUTH XOAUTH2 " + B64("user=joe\x01"
                                 "auth=Bearer " +
                                 token + "\x01\x01");
}

// Body of a successful token reply. For example, TokenReply("at-new", 3600) gives
// {"access_token":"at-new","token_type":"Bearer","expires_in":3600}.
std::string TokenReply(const std::string& token, int expires_in) {
    return R"({"access_token":")" + token + R"(","token_type":"Bearer","expires_in":)" +
           std::to_string(expires_in) + "}";
}

// An account "work" that refreshes its tokens at the endpoint, in a folder
// that is also the cache's home.
class OAuthAccount {
public:
    // The client secret and refresh token are produced by "echo" commands, so the program must run
    // a command to get them. The cafile is the test authority, so the loopback endpoint's
    // Localhost certificate verifies.
    OAuthAccount(const std::string& name, const std::string& endpoint_url)
        : dir_("smtpclt_oauth_" + name + "_") {
        config_ =
            dir_.Write("accounts.conf",
                       "[account work]\nuser = joe\nhelo = me.test\n"
                       "oauth_token_endpoint = " +
                           endpoint_url +
                           "\n"
                           "oauth_client_id = " +
                           kClientId +
                           "\n"
                           "oauth_client_secret_command = echo " +
                           kClientSecret +
                           "\n"
                           "oauth_refresh_token_command = echo " +
                           kRefreshToken + "\ncafile = " + TestCertificates::Shared().AuthorityFile() + "\n");
        // Owner-only mode, set before any run reads the file.
        chmod(config_.c_str(), 0600);
        // Kept so that Cache can write the same endpoint URL into a cache entry it fakes.
        endpoint_ = endpoint_url;
    }

    // XDG_CACHE_HOME points into the temporary folder, so the cache lands under dir_/cache and
    // every run of this account shares it. --trace puts the SMTP dialogue on stderr, which the
    // tests search for masked and unmasked secrets.
    ProgramResult Send(int smtp_port) const {
        return RunSend(SendArgs(smtp_port, {"--config", config_, "--account", "work", "--trace"}), "",
                       {"XDG_CACHE_HOME=" + dir_.Path("cache")});
    }
    // The tests assume the program stores the token at $XDG_CACHE_HOME/smtpclt/<account>.token.
    std::string CacheFile() const { return dir_.Path("cache") + "/smtpclt/work.token"; }
    // A cache as an earlier run left it.
    void Cache(const std::string& token, std::chrono::seconds lasts, mode_t mode = 0600) const {
        // No run has made the folder yet when a case seeds the cache.
        std::filesystem::create_directories(dir_.Path("cache") + "/smtpclt");
        // expires_at is absolute Unix seconds, now plus lasts. A lasts of -10 s writes a token
        // that expired ten seconds ago.
        const long long at = std::chrono::duration_cast<std::chrono::seconds>(
                                 (std::chrono::system_clock::now() + lasts).time_since_epoch())
                                 .count();
        // The endpoint and client id match the account's settings, so the program treats this
        // entry as belonging to it.
        std::ofstream(CacheFile()) << "endpoint=" << endpoint_ << "\nclient_id=" << kClientId
                                   << "\naccess_token=" << token << "\nexpires_at=" << at << "\n";
        // A mode of 0644 lets a case check that a cache others can read is not trusted.
        chmod(CacheFile().c_str(), mode);
    }
    // Reads the whole cache file. If the file is missing, the stream yields nothing and the result
    // is empty.
    std::string CacheText() const {
        std::ifstream in(CacheFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // Holds both accounts.conf and the cache folder of this account.
    TempDir dir_;
    std::string config_;
    std::string endpoint_;
};

// Greeting and EHLO offering the AUTH line, then RSET.
FakeServer& Offer(FakeServer& s, const std::string& auth_line) {
    // The steps are scripted in the order the program must follow, with RSET coming between EHLO
    // and authentication. The caller appends the AUTH exchange after the final "250 ok".
    return s.Send("220 fake")
        .Expect("EHLO me.test")
        .Send("250-fake")
        .Send("250 " + auth_line)
        .Expect("RSET")
        .Send("250 ok");
}

// Accepts the envelope and message of a successful send. After the message's final 250, only QUIT
// may follow.
FakeServer& AcceptTransaction(FakeServer& s) {
    s.Expect("MAIL FROM:<alice@example.com>")
        .Send("250 ok")
        .Expect("RCPT TO:<bob@example.com>")
        .Send("250 ok");
    return s.Expect("DATA").Send("354 go").ReadData().Send("250 ok").Expect("QUIT");
}

// No secret of the flow, in clear or in base64, in what the program printed.
void ExpectNoSecret(const ProgramResult& r, const std::vector<std::string>& access_tokens) {
    // The refresh token and client secret, both in clear and in base64.
    std::vector<std::string> secrets = {kRefreshToken, kClientSecret, B64(kRefreshToken), B64(kClientSecret)};
    for (const std::string& t : access_tokens) {
        secrets.push_back(t);
        // substr(13) removes "AUTH XOAUTH2 " (13 characters) and keeps the base64 payload, which
        // would appear if the trace did not mask the line.
        secrets.push_back(XOAuth2(t).substr(13));
    }
    for (const std::string& secret : secrets) {
        // Both stderr and stdout are searched for every secret.
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in: " << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    }
}

}  // namespace

// The first run refreshes (a form POST of RFC 6749 section 6) and caches the
// token in a file of mode 600; the second logs in with it without a POST.
// OAUTHBEARER is taken where both OAuth mechanisms are offered.
TEST(OAuthRefresh, TokenIsFetchedCachedPrivatelyAndReused) {
    const TestCertificates& certs = TestCertificates::Shared();
    // Only one reply is scripted, because a single POST is expected across both runs.
    TokenEndpoint endpoint(certs.Localhost().cert, certs.Localhost().key,
                           {{200, TokenReply("at-first1", 3600)}});
    OAuthAccount account("reuse", endpoint.Url());
    // Both runs share one account and therefore one cache. Run 1 must POST; run 2 must reuse the
    // cached token.
    for (int run = 1; run <= 2; ++run) {
        // Each run gets a new server and port. The OAUTHBEARER payload carries that port, so the
        // expected line is built inside the loop.
        FakeServer s;
        // GS2 header "n,a=joe," followed by the host, port and auth fields separated by ^A, ending
        // with two ^A. The split literal keeps \x01 from absorbing the following 'a'.
        const std::string bearer =
            "AUTH OAUTHBEARER " + B64("n,a=joe,\x01host=127.0.0.1\x01port=" + std::to_string(s.Port()) +
                                      "\x01"
                                      "auth=Bearer at-first1\x01\x01");
        // Both mechanisms are offered, but the script accepts only OAUTHBEARER.
        Offer(s, "AUTH XOAUTH2 OAUTHBEARER").Expect(bearer).Send("235 ok");
        AcceptTransaction(s);
        // The script must be complete before Start. Wait then collects the server side once the
        // program has exited.
        s.Start();
        const ProgramResult r = account.Send(s.Port());
        s.Wait();
        EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.err;
        EXPECT_TRUE(s.Errors().empty()) << "run " << run;
        // The AUTH line is traced with its payload replaced by ****.
        EXPECT_NE(r.err.find("> AUTH OAUTHBEARER ****\n< 235 ok\n"), std::string::npos) << r.err;
        ExpectNoSecret(r, {"at-first1"});
        // The count is still 1 after run 2, which shows the cached token was used without a POST.
        EXPECT_EQ(endpoint.Requests().size(), 1u) << "run " << run;
    }
    const std::vector<TokenEndpoint::Request> requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Requests() records both HTTP headers and form fields by name. at() throws if a field is
    // missing, which fails the test.
    EXPECT_EQ(requests[0].at("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].at("grant_type"), "refresh_token");
    EXPECT_EQ(requests[0].at("refresh_token"), kRefreshToken);
    EXPECT_EQ(requests[0].at("client_id"), kClientId);
    EXPECT_EQ(requests[0].at("client_secret"), kClientSecret);
    struct stat st {};
    ASSERT_EQ(stat(account.CacheFile().c_str(), &st), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits too, so the mode must be exactly
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(account.CacheText().find("access_token=at-first1\n"), std::string::npos);
    // No temporary file is left beside it.
    int files = 0;
    // Counts the entries in the cache folder. Exactly one means no other file was left there.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(account.CacheFile()).parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// A cached token that ends within a minute is not used: a new one is fetched
// (and cached); one that lasts longer is, unless others could read or change
// its file.
TEST(OAuthRefresh, TokenNearItsExpiryIsRefreshed) {
    const TestCertificates& certs = TestCertificates::Shared();
    // Each case gives how long the seeded token still lasts, the token the server must then
    // receive, the expected number of POSTs, and the mode of the cache file.
    const struct {
        std::chrono::seconds lasts;
        std::string used;
        std::size_t posts;
        mode_t mode = 0600;
    } cases[] = {{std::chrono::seconds(30), "at-new", 1},
                 {std::chrono::seconds(-10), "at-new", 1},
                 {std::chrono::seconds(600), "at-old", 0},
                 {std::chrono::seconds(600), "at-new", 1, 0644}};
    // 30 s is inside the one-minute margin and -10 s has already expired, so both refresh. 600 s
    // at 0600 is reused. 600 s at 0644 refreshes because of its mode.
    for (const auto& c : cases) {
        // Each case gets a new endpoint and account, so POST counts and caches do not carry over
        // between cases.
        TokenEndpoint endpoint(certs.Localhost().cert, certs.Localhost().key,
                               {{200, TokenReply("at-new", 3600)}});
        OAuthAccount account("expiry", endpoint.Url());
        account.Cache("at-old", c.lasts, c.mode);
        FakeServer s;
        Offer(s, "AUTH XOAUTH2").Expect(XOAuth2(c.used)).Send("235 ok");
        AcceptTransaction(s);
        s.Start();
        const ProgramResult r = account.Send(s.Port());
        s.Wait();
        EXPECT_EQ(r.status, 0) << c.lasts.count() << ": " << r.err;
        EXPECT_TRUE(s.Errors().empty()) << c.lasts.count();
        EXPECT_EQ(endpoint.Requests().size(), c.posts) << c.lasts.count();
        // Afterwards the cache holds the used token: either the reused at-old, or at-new written
        // over it.
        EXPECT_NE(account.CacheText().find("access_token=" + c.used + "\n"), std::string::npos);
    }
}

// The server refuses a cached token that has not expired (revoked early): the
// program refreshes once and logs in again once; a second refusal is final.
TEST(OAuthRefresh, CachedTokenRefusedByTheServerIsRefreshedOnce) {
    const TestCertificates& certs = TestCertificates::Shared();
    // Base64 of the JSON error the server sends as a 334 challenge after refusing a token. The
    // client must answer it with an empty line before receiving the 535.
    const std::string challenge = B64(R"({"status":"401","schemes":"Bearer"})");
    for (const bool accepted_again : {true, false}) {
        TokenEndpoint endpoint(certs.Localhost().cert, certs.Localhost().key,
                               {{200, TokenReply("at-fresh", 3600)}, {200, TokenReply("at-third", 3600)}});
        OAuthAccount account(accepted_again ? "retry" : "refused", endpoint.Url());
        // 3000 s is well outside the one-minute margin, so the cached token is tried first.
        account.Cache("at-revoked", std::chrono::seconds(3000));
        FakeServer s;
        Offer(s, "AUTH XOAUTH2").Expect(XOAuth2("at-revoked")).Send("334 " + challenge);
        // The empty line is the client's answer to the challenge. After the 535 the program closes
        // this connection with QUIT.
        s.Expect("").Send("535 5.7.8 Username and Password not accepted").Expect("QUIT");
        // The retry comes on a new connection, which starts again with the greeting and EHLO.
        s.NextConnection();
        Offer(s, "AUTH XOAUTH2").Expect(XOAuth2("at-fresh"));
        if (accepted_again) {
            s.Send("235 ok");
            AcceptTransaction(s);
        } else {
            s.Send("334 " + challenge).Expect("").Send("535 5.7.8 still not").Expect("QUIT");
        }
        s.Start();
        const ProgramResult r = account.Send(s.Port());
        s.Wait();
        EXPECT_TRUE(s.Errors().empty()) << accepted_again;
        // When at-fresh is refused as well, the run ends with 77 and no further POST, as the count
        // below shows.
        EXPECT_EQ(r.status, accepted_again ? 0 : 77) << r.err;
        EXPECT_EQ(endpoint.Requests().size(), 1u) << accepted_again;
        // at-fresh stays cached even in the pass where the server refuses it.
        EXPECT_NE(account.CacheText().find("access_token=at-fresh\n"), std::string::npos);
        ExpectNoSecret(r, {"at-revoked", "at-fresh"});
    }
}

// A refresh token the endpoint refuses ends with 77 and the hint to get a
// new one, before any server is contacted; an endpoint of no trusted
// authority ends with 69.
TEST(OAuthRefresh, RefusedRefreshTokenAndUntrustedEndpoint) {
    const TestCertificates& certs = TestCertificates::Shared();
    {
        // A 400 invalid_grant reply, whose error and description the program must quote.
        TokenEndpoint endpoint(
            certs.Localhost().cert, certs.Localhost().key,
            {{400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"}});
        OAuthAccount account("grant", endpoint.Url());
        // Never started. Only its port is used, and the program must stop before connecting to it.
        FakeServer s;  // never connected to
        const ProgramResult r = account.Send(s.Port());
        EXPECT_EQ(r.status, 77) << r.err;
        EXPECT_NE(r.err.find("refused the refresh token: invalid_grant (Token has been expired or revoked.)"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("\nhint: the refresh token was revoked or has expired"), std::string::npos)
            << r.err;
        EXPECT_EQ(endpoint.Requests().size(), 1u);
        // A refused refresh leaves no cache file behind.
        EXPECT_FALSE(std::filesystem::exists(account.CacheFile()));
        ExpectNoSecret(r, {});
    }
    {
        // The self-signed certificate does not chain to the authority named by cafile, so TLS
        // verification fails.
        TokenEndpoint endpoint(certs.SelfSigned().cert, certs.SelfSigned().key,
                               {{200, TokenReply("at-x", 3600)}});
        OAuthAccount account("untrusted", endpoint.Url());
        FakeServer s;
        const ProgramResult r = account.Send(s.Port());
        EXPECT_EQ(r.status, 69) << r.err;
        EXPECT_NE(r.err.find("Cannot get an OAuth token from " + endpoint.Url()), std::string::npos) << r.err;
        // No request reached the endpoint, because the TLS handshake failed before any POST.
        EXPECT_TRUE(endpoint.Requests().empty());
        ExpectNoSecret(r, {});
    }
}

TEST(OAuthRefresh, SettingsThatCannotWorkAreRefused) {
    // Each case adds an OAuth setting that is either wrong or incomplete: a plain http endpoint, a
    // missing client id, or only a client id.
    const std::vector<std::string> base = {"-s", "h", "-u", "joe"};
    const struct {
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {{"--oauth-token-endpoint", "http://auth.example/token", "--oauth-client-id", "c",
          "--oauth-refresh-token-command", "true"},
         "--oauth-token-endpoint: 'http://auth.example/token' is not an https URL"},
        {{"--oauth-token-endpoint", "https://auth.example/token", "--oauth-refresh-token-command", "true"},
         "OAuth token refresh needs --oauth-token-endpoint, --oauth-client-id and "
         "--oauth-refresh-token-command "
         "(or the account's oauth_ keys)"},
        {{"--oauth-client-id", "c"},
         "OAuth token refresh needs --oauth-token-endpoint, --oauth-client-id and "
         "--oauth-refresh-token-command "
         "(or the account's oauth_ keys)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        try {
            ParseCommandLine(args);
            // Reached only if ParseCommandLine accepted the case. Any other exception type
            // propagates and fails the test.
            ADD_FAILURE() << c.error << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
    // All three settings with an https endpoint parse without error.
    EXPECT_NO_THROW(ParseCommandLine({"-s", "h", "-u", "joe", "--oauth-token-endpoint", "https://a.example/t",
                                      "--oauth-client-id", "c", "--oauth-refresh-token-command", "true",
                                      "--cafile", "/etc/ssl/ca.pem"}));
}

}  // namespace smtpclt::cli
