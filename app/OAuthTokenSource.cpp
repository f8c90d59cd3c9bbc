#include "app/OAuthTokenSource.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "app/SecretCommand.h"
#include "platform/Environment.h"
#include "platform/SmallFile.h"
#include "platform/TextUtils.h"

namespace smtpclt::app {

namespace {

using Clock = std::chrono::system_clock;

// A cached token is used while it lasts at least this long: a login started
// with it must not meet its end.
constexpr std::chrono::seconds kExpiryMargin{60};
// Without expires_in (RFC 6749 section 5.1 makes it optional): an hour, the
// usual lifetime.
constexpr std::chrono::seconds kDefaultLifetime{3600};
// A token reply is small; more is no token endpoint.
constexpr std::size_t kReplyLimit = 64 * 1024;
const char* const kCacheFolder = "/smtpclt";
const char* const kCacheSuffix = ".token";
// RFC 6749 section 6 and section 4.1.3's form encoding (appendix B).
const char* const kGrantRefreshToken = "grant_type=refresh_token";
const char* const kFormContentType = "Content-Type: application/x-www-form-urlencoded";
const char* const kAcceptJson = "Accept: application/json";
const char* const kHttpsScheme = "https://";
// The lines of a cache file.
const char* const kEndpointLine = "endpoint=";
const char* const kClientLine = "client_id=";
const char* const kTokenLine = "access_token=";
const char* const kExpiresLine = "expires_at=";

// libcurl's global set-up, once per process, before the first handle.
void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The values of a flat JSON object (RFC 8259) as text: strings unescaped,
// numbers as written; nested objects and arrays are skipped. nullopt when
// the text is no object.
class FlatJson {
public:
    static std::optional<std::map<std::string, std::string>> Parse(const std::string& text) {
        FlatJson p(text);
        std::map<std::string, std::string> values;
        p.Blank();
        if (!p.Take('{')) return std::nullopt;
        p.Blank();
        if (p.Take('}')) return values;
        for (;;) {
            p.Blank();
            std::optional<std::string> key = p.String();
            p.Blank();
            if (!key || !p.Take(':')) return std::nullopt;
            p.Blank();
            std::optional<std::string> value = p.Value();
            if (!value) return std::nullopt;
            values[*key] = *value;
            p.Blank();
            if (p.Take('}')) return values;
            if (!p.Take(',')) return std::nullopt;
        }
    }

private:
    explicit FlatJson(const std::string& text) : text_(text) {}

    void Blank() {
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr) ++pos_;
    }
    bool Take(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    std::optional<std::string> String() {
        if (!Take('"')) return std::nullopt;
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            const char e = text_[pos_++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    // Only what error texts need: a code point below U+0800, as UTF-8.
                    if (pos_ + 4 > text_.size()) return std::nullopt;
                    const unsigned long cp = std::strtoul(text_.substr(pos_, 4).c_str(), nullptr, 16);
                    pos_ += 4;
                    if (cp < 0x80) {
                        out += static_cast<char>(cp);
                    } else if (cp < 0x800) {
                        out += static_cast<char>(0xC0 | (cp >> 6));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        out += '?';
                    }
                    break;
                }
                default:
                    out += e;  // " \ /
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> Value() {
        if (pos_ >= text_.size()) return std::nullopt;
        if (text_[pos_] == '"') return String();
        if (text_[pos_] == '{' || text_[pos_] == '[') return Nested();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && std::strchr(",} \t\r\n", text_[pos_]) == nullptr) ++pos_;
        if (pos_ == start) return std::nullopt;
        return text_.substr(start, pos_ - start);
    }
    // A nested object or array, skipped to its end; its value is empty.
    std::optional<std::string> Nested() {
        int depth = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                if (!String()) return std::nullopt;
                continue;
            }
            ++pos_;
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return std::string();
        }
        return std::nullopt;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// application/x-www-form-urlencoded of one value.
std::string FormValue(CURL* curl, const std::string& value) {
    char* escaped = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
    if (escaped == nullptr) throw OAuthEndpointError("Cannot encode the token request.");
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// The file name of a cache: letters, digits, ".", "_" and "-" as they are,
// every other byte (and a leading ".") as %XX, so no name leaves the folder.
std::string CacheFileName(const std::string& name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c) || c == '_' || c == '-' || (c == '.' && i > 0)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out + kCacheSuffix;
}

// Overwritten before it is freed: the text held a secret.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

struct CachedToken {
    std::string token;
    Clock::time_point expires_at;
};

// Adds the account's authorities to the system's (libcurl's default bundle
// stays in the store).
CURLcode AddAuthorities(CURL*, void* ssl_ctx, void* ca_file) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    const auto* file = static_cast<const std::string*>(ca_file);
    return X509_STORE_load_locations(store, file->c_str(), nullptr) == 1 ? CURLE_OK
                                                                         : CURLE_SSL_CACERT_BADFILE;
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* reply) {
    auto* text = static_cast<std::string*>(reply);
    if (text->size() + size * count > kReplyLimit) return 0;  // ends the transfer
    text->append(data, size * count);
    return size * count;
}

}  // namespace

std::string CacheDirectory() {
    std::string cache = platform::Env("XDG_CACHE_HOME");
    if (cache.empty() || cache[0] != '/') {  // a relative value is to be ignored
        std::string home = platform::Env("HOME");
        if (home.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
        }
        cache = home + "/.cache";
    }
    return cache + kCacheFolder;
}

OAuthTokenSource::OAuthTokenSource(OAuthRefreshSettings settings) : settings_(std::move(settings)) {
    if (settings_.cache_directory.empty()) settings_.cache_directory = CacheDirectory();
}

std::string OAuthTokenSource::CachePath() const {
    return settings_.cache_directory + "/" + CacheFileName(settings_.cache_name);
}

namespace {

// The cached token of path, when the file is ours alone and was written for
// this endpoint and client; any other file is passed over (and replaced by
// the next refresh).
std::optional<CachedToken> ReadCache(const std::string& path, const OAuthRefreshSettings& settings) {
    platform::SmallFile file;
    try {
        file = platform::ReadSmallFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (file.owner != ::geteuid() || (file.mode & 077) != 0) return std::nullopt;
    std::map<std::string, std::string> lines;
    std::size_t pos = 0;
    while (pos < file.text.size()) {
        std::size_t end = file.text.find('\n', pos);
        if (end == std::string::npos) end = file.text.size();
        const std::string line = file.text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) lines[line.substr(0, eq + 1)] = line.substr(eq + 1);
    }
    Wipe(file.text);
    if (lines[kEndpointLine] != settings.token_endpoint || lines[kClientLine] != settings.client_id ||
        lines[kTokenLine].empty())
        return std::nullopt;
    char* end = nullptr;
    const std::string& expires = lines[kExpiresLine];
    const long long seconds = std::strtoll(expires.c_str(), &end, 10);
    if (expires.empty() || *end != '\0') return std::nullopt;
    return CachedToken{lines[kTokenLine], Clock::time_point(std::chrono::seconds(seconds))};
}

// Writes the cache crash-safe: a new file of mode 600 beside it, synced and
// renamed over it, then the folder synced. A cache that cannot be written
// costs only a refresh next time, so failures are passed over.
void WriteCache(const std::string& folder, const std::string& path, const std::string& text) {
    // The folder too is ours alone (XDG Base Directory).
    std::string made;
    std::size_t from = 1;
    while (from <= folder.size()) {
        std::size_t slash = folder.find('/', from);
        if (slash == std::string::npos) slash = folder.size();
        made = folder.substr(0, slash);
        ::mkdir(made.c_str(), 0700);
        from = slash + 1;
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 600
    if (fd < 0) return;
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

std::string OAuthTokenSource::Token() {
    if (std::optional<CachedToken> cached = ReadCache(CachePath(), settings_)) {
        if (cached->expires_at - Clock::now() > kExpiryMargin) {
            from_cache_ = true;
            return cached->token;
        }
        Wipe(cached->token);
    }
    return Refresh();
}

std::string OAuthTokenSource::Refresh() {
    from_cache_ = false;
    const std::string& url = settings_.token_endpoint;
    const std::string where = "Cannot get an OAuth token from " + url + ": ";
    // Checked here as well as where the setting is read: a secret goes only
    // over TLS.
    if (url.compare(0, std::strlen(kHttpsScheme), kHttpsScheme) != 0)
        throw OAuthEndpointError(where + "not an https URL");
    std::string refresh_token = RunSecretCommand(settings_.refresh_token_command,
                                                 settings_.refresh_token_label, settings_.secret_timeout);
    std::string client_secret;
    if (settings_.client_secret_command)
        client_secret = RunSecretCommand(*settings_.client_secret_command, settings_.client_secret_label,
                                         settings_.secret_timeout);

    InitCurl();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw OAuthEndpointError(where + "libcurl cannot start");
    CURL* h = curl.get();
    // RFC 6749 section 6, the client's credentials in the body (section 2.3.1).
    std::string body = std::string(kGrantRefreshToken) + "&refresh_token=" + FormValue(h, refresh_token) +
                       "&client_id=" + FormValue(h, settings_.client_id);
    if (settings_.client_secret_command) body += "&client_secret=" + FormValue(h, client_secret);
    Wipe(refresh_token);
    Wipe(client_secret);

    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(curl_slist_append(nullptr, kFormContentType), kAcceptJson), curl_slist_free_all);
    std::string reply;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // HTTPS alone, no redirect: the secrets go to this URL and nowhere else.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AddAuthorities);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &settings_.ca_file);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const CURLcode result = curl_easy_perform(h);
    Wipe(body);
    if (result != CURLE_OK)
        throw OAuthEndpointError(where + (error[0] != '\0' ? error : curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    std::optional<std::map<std::string, std::string>> json = FlatJson::Parse(reply);
    Wipe(reply);
    // RFC 6749 section 5.2: an error reply is a 400 (401 for a client that
    // failed to authenticate) with "error".
    if (status >= 400 && status < 500 && json && json->count("error")) {
        std::string text = "The token endpoint " + url + " refused the refresh token: " + (*json)["error"];
        if (const std::string& description = (*json)["error_description"]; !description.empty())
            text += " (" + description + ")";
        throw OAuthGrantError(platform::PrintableText(text));
    }
    if (status != 200) throw OAuthEndpointError(where + "HTTP status " + std::to_string(status));
    if (!json || (*json)["access_token"].empty())
        throw OAuthEndpointError(where + "the reply holds no access_token");
    std::string token = (*json)["access_token"];
    // It goes into the AUTH line and the cache's lines.
    if (platform::HasLineBreakOrNul(token))
        throw OAuthEndpointError(where + "the access_token holds a line break");
    std::chrono::seconds lifetime = kDefaultLifetime;
    if (const std::string& expires_in = (*json)["expires_in"]; !expires_in.empty()) {
        char* end = nullptr;
        const long long seconds = std::strtoll(expires_in.c_str(), &end, 10);
        if (*end == '\0' && seconds > 0) lifetime = std::chrono::seconds(seconds);
    }
    Wipe((*json)["access_token"]);
    const long long expires_at =
        std::chrono::duration_cast<std::chrono::seconds>((Clock::now() + lifetime).time_since_epoch())
            .count();
    std::string cache = std::string(kEndpointLine) + url + "\n" + kClientLine + settings_.client_id + "\n" +
                        kTokenLine + token + "\n" + kExpiresLine + std::to_string(expires_at) + "\n";
    WriteCache(settings_.cache_directory, CachePath(), cache);
    Wipe(cache);
    return token;
}

}  // namespace smtpclt::app
