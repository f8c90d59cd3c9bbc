#include "app/InlineImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "mime/HtmlReferences.h"
#include "platform/TextUtils.h"

namespace smtpclt::app {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

std::string TextOf(InlineImageError::Kind kind, const std::string& name) {
    const std::string shown = platform::PrintableText(name);
    switch (kind) {
        case InlineImageError::Kind::kUnknownCid:
            return "The HTML shows cid:" + shown + ", but no inline image has that Content-ID";
        case InlineImageError::Kind::kBadContentId:
            return "Not a Content-ID: " + shown + " (1 to " + std::to_string(mime::kLongestContentId) +
                   " printable ASCII characters, no space and none of ()<>[]:;\\,\")";
        case InlineImageError::Kind::kMissingImage:
            return "Cannot read the image " + shown + ": no readable file of that name";
    }
    return shown;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A file is known by its device and inode, so "a.png" and "./a.png" are one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of path when it opens for reading as a regular file. The open
// does not wait for a writer of a FIFO.
std::optional<FileIdentity> ReadableFile(const std::string& path) {
    // A NUL would end the name early: "a.png%00.gif" is not a.png.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == kNpos ? path : path.substr(slash + 1);
}

// A file name as a Content-ID: each byte that cannot stand in one becomes
// '_', and a name too long loses its end.
std::string ContentIdOfName(std::string_view name) {
    std::string id;
    for (const char c : name.substr(0, mime::kLongestContentId)) {
        id += mime::IsContentId(std::string_view(&c, 1)) ? c : '_';
    }
    return id.empty() ? "image" : id;
}

// id with "-N" before its domain ("logo-2@example.org") or else before its
// extension ("logo-2.png"), kept within the longest Content-ID.
std::string Numbered(std::string_view id, int n) {
    const std::string suffix = "-" + std::to_string(n);
    std::size_t at = id.find('@');
    if (at == kNpos) {
        at = id.rfind('.');
        if (at == kNpos || at == 0) at = id.size();
    }
    std::string stem(id.substr(0, at));
    std::string rest(id.substr(at));
    if (stem.size() + suffix.size() + rest.size() > mime::kLongestContentId) {
        const std::size_t room = mime::kLongestContentId - suffix.size();
        rest.resize(std::min(rest.size(), room));
        stem.resize(std::min(stem.size(), room - rest.size()));
    }
    return stem + suffix + rest;
}

// A URL scheme (RFC 3986 section 3.1) and its ':' at the start of src.
std::optional<std::string> SchemeOf(std::string_view src) {
    if (src.empty() || !IsAsciiAlpha(src.front())) return std::nullopt;
    std::size_t i = 1;
    while (i < src.size() &&
           (IsAsciiAlpha(src[i]) || IsAsciiDigit(src[i]) || src[i] == '+' || src[i] == '-' || src[i] == '.'))
        ++i;
    if (i >= src.size() || src[i] != ':') return std::nullopt;
    std::string scheme(src.substr(0, i));
    for (char& c : scheme) c = LowerAscii(c);
    return scheme;
}

// The path part of a URL, without its query or fragment, %-decoded.
std::string DecodedPath(std::string_view url_path) {
    return mime::PercentDecoded(url_path.substr(0, std::min(url_path.find('?'), url_path.find('#'))));
}

// The files an <img src> may name on this machine, the likeliest first; none
// when it is a URL of another scheme or host. A path is read as written and
// then as the URL it also is (%-decoded, without query or fragment), since
// browsers read it as such. "file:" URLs of this host ("file:///a.png",
// "file://localhost/a.png") are local too: in the reader they would show
// nothing.
std::vector<std::string> LocalCandidates(std::string_view src, const std::string& base_dir) {
    if (src.empty() || src.starts_with("//")) return {};
    if (const std::optional<std::string> scheme = SchemeOf(src)) {
        if (*scheme != "file") return {};
        std::string_view rest = src.substr(scheme->size() + 1);
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            const std::size_t slash = rest.find('/');
            if (slash == kNpos) return {};
            const std::string_view host = rest.substr(0, slash);
            if (!host.empty() && host != "localhost") return {};
            rest.remove_prefix(slash);
        }
        if (!rest.starts_with("/")) return {};
        return {DecodedPath(rest)};
    }
    std::vector<std::string> candidates;
    for (const std::string& path : {std::string(src), DecodedPath(src)}) {
        if (path.empty()) continue;
        std::string full = path;
        if (path.front() != '/' && !base_dir.empty())
            full = base_dir + (base_dir.back() == '/' ? "" : "/") + path;
        if (candidates.empty() || candidates.front() != full) candidates.push_back(std::move(full));
    }
    return candidates;
}

// The images of one message while they are gathered.
class ImageSet {
public:
    // Adds the image of path, shown to the user as shown, under the
    // Content-ID given or else one from the file's base name; a Content-ID
    // taken already gets a number. Images are handed out by rank. Returns
    // the image's Content-ID.
    std::string Add(const std::string& path, const std::string& shown, FileIdentity file,
                    const std::optional<std::string>& given_id, std::size_t rank) {
        std::string id;
        if (given_id) {
            id = *given_id;
        } else {
            const std::string_view name = BaseName(path);
            id = ContentIdOfName(name);
            if (id != name)
                warnings_.push_back("the name of the image " + Printable(shown) +
                                    " is not a Content-ID; it is shown as " + mime::CidUrl(id));
        }
        if (const auto taken = owners_.find(id); taken != owners_.end()) {
            const Entry& owner = images_[taken->second];
            std::string unique;
            for (int n = 2; owners_.contains(unique = Numbered(id, n)); ++n) {
            }
            std::string why;
            if (given_id) {
                why = "the Content-ID " + Printable(id) + " is given to both " + Printable(owner.shown) +
                      " and " + Printable(shown);
            } else if (owner.given_id) {
                why = "the image " + Printable(shown) + " is named " + Printable(id) +
                      ", the Content-ID given to " + Printable(owner.shown);
            } else {
                why = "the images " + Printable(owner.shown) + " and " + Printable(shown) +
                      " are both named " + Printable(id);
            }
            warnings_.push_back(why + "; " + Printable(shown) + " is shown as " + mime::CidUrl(unique));
            id = std::move(unique);
        }
        owners_.emplace(id, images_.size());
        images_.push_back(Entry{InlineImage{path, id}, shown, file, given_id, rank});
        return id;
    }

    // The Content-ID of the image of file asked for with given_id, if any.
    std::optional<std::string> FindAsked(FileIdentity file,
                                         const std::optional<std::string>& given_id) const {
        for (const Entry& entry : images_) {
            if (entry.file == file && entry.given_id == given_id) return entry.image.content_id;
        }
        return std::nullopt;
    }

    // The Content-ID of the first image of file, if any.
    std::optional<std::string> Find(FileIdentity file) const {
        for (const Entry& entry : images_) {
            if (entry.file == file) return entry.image.content_id;
        }
        return std::nullopt;
    }

    bool Has(const std::string& id) const { return owners_.contains(id); }

    // Hands the images out: those no "cid:" shows as attachments.
    void MoveInto(HtmlWithImages& result, const std::vector<std::string>& shown_ids) {
        const std::set<std::string> shown(shown_ids.begin(), shown_ids.end());
        std::stable_sort(images_.begin(), images_.end(),
                         [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
        for (Entry& entry : images_) {
            if (shown.contains(entry.image.content_id)) {
                result.images.push_back(std::move(entry.image));
                continue;
            }
            warnings_.push_back("the image " + Printable(entry.shown) + " is not shown by the HTML (no " +
                                mime::CidUrl(entry.image.content_id) + "); it is sent as an attachment");
            result.attachments.push_back(std::move(entry.image.path));
        }
        images_.clear();
        owners_.clear();
        result.warnings = std::move(warnings_);
    }

private:
    struct Entry {
        InlineImage image;
        std::string shown;
        FileIdentity file;
        std::optional<std::string> given_id;
        std::size_t rank = 0;
    };

    // One line each: a file name's line breaks and other controls are escaped.
    static std::string Printable(std::string_view text) { return platform::PrintableText(text); }

    std::vector<Entry> images_;
    std::map<std::string, std::size_t> owners_;  // Content-ID -> index in images_
    std::vector<std::string> warnings_;
};

}  // namespace

InlineImageError::InlineImageError(Kind kind, std::string name)
    : Error(TextOf(kind, name)), kind_(kind), name_(std::move(name)) {}

HtmlWithImages ResolveInlineImages(std::string html, const std::string& base_dir,
                                   const std::vector<InlineRequest>& requests, bool embed_local) {
    std::vector<FileIdentity> files;
    for (const InlineRequest& request : requests) {
        if (request.content_id && !mime::IsContentId(*request.content_id))
            throw InlineImageError(InlineImageError::Kind::kBadContentId, *request.content_id);
        const std::optional<FileIdentity> file = ReadableFile(request.path);
        if (!file) throw InlineImageError(InlineImageError::Kind::kMissingImage, request.path);
        files.push_back(*file);
    }
    // The Content-IDs given are what the HTML was written against: they are
    // taken first, and a base name that is one of them gives way.
    ImageSet images;
    for (const bool given : {true, false}) {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const InlineRequest& request = requests[i];
            if (request.content_id.has_value() != given) continue;
            // The same file asked for twice the same way is one image.
            if (images.FindAsked(files[i], request.content_id)) continue;
            images.Add(request.path, request.path, files[i], request.content_id, i);
        }
    }

    HtmlWithImages result;
    if (embed_local) {
        std::size_t rank = requests.size();
        html = mime::ReplaceImageSources(html, [&](std::string_view src) -> std::optional<std::string> {
            const std::vector<std::string> candidates = LocalCandidates(src, base_dir);
            if (candidates.empty()) return std::nullopt;
            for (const std::string& path : candidates) {
                const std::optional<FileIdentity> file = ReadableFile(path);
                if (!file) continue;
                if (std::optional<std::string> id = images.Find(*file)) return mime::CidUrl(*id);
                return mime::CidUrl(images.Add(path, std::string(src), *file, std::nullopt, rank++));
            }
            throw InlineImageError(InlineImageError::Kind::kMissingImage, std::string(src));
        });
    }

    const std::vector<std::string> shown = mime::CidReferences(html);
    for (const std::string& id : shown) {
        if (!images.Has(id)) throw InlineImageError(InlineImageError::Kind::kUnknownCid, id);
    }
    images.MoveInto(result, shown);
    result.html = std::move(html);
    return result;
}

}  // namespace smtpclt::app
