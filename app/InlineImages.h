#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace smtpclt::app {

// An image the HTML part shows by "cid:" (RFC 2392), sent beside it.
struct InlineImage {
    std::string path;        // read when the message is written
    std::string content_id;  // without the angle brackets
};

// One image asked for as FILE[=CONTENT-ID].
struct InlineRequest {
    std::string path;
    std::optional<std::string> content_id;  // none: from the file's base name
};

// The HTML part and the images it shows, ready to send.
struct HtmlWithImages {
    std::string html;                      // local <img> sources replaced by "cid:" when embedding
    std::vector<InlineImage> images;       // each with a Content-ID unique in the message
    std::vector<std::string> attachments;  // images no "cid:" shows: sent as attachments
    std::vector<std::string> warnings;     // one line each, for the user
};

// Why an HTML part and its images cannot go out as asked.
class InlineImageError : public Error {
public:
    enum class Kind {
        kUnknownCid,    // a "cid:" of the HTML that no image answers
        kBadContentId,  // a Content-ID given that is not one (RFC 2392)
        kMissingImage,  // a local image to embed that is not a readable file
    };
    InlineImageError(Kind kind, std::string name);
    Kind kind() const { return kind_; }
    // The Content-ID or the path.
    const std::string& name() const { return name_; }

private:
    Kind kind_;
    std::string name_;
};

// Resolves the images of an HTML part. Each requested image must be a
// readable regular file (kMissingImage) and gets its Content-ID as given
// (kBadContentId unless mime::IsContentId) or else its base name, each byte
// that cannot stand in a Content-ID made '_' with a warning. The Content-IDs
// given are taken first; one taken already gets "-2", "-3"... before its "@"
// or else its extension ("logo-2.png"), with a warning naming both files.
// The same file asked for twice the same way is one image; images keep the
// order of the requests, embedded ones after them.
//
// With embed_local every <img src> that is no URL of a scheme ("http:",
// "data:", "cid:"...) or host ("//host/") names a local file: a path relative
// to base_dir or absolute, read as written or else %-decoded without query or
// fragment; "file:" URLs of this host count as their path. The file must be a
// readable regular file (kMissingImage naming the src as written); it becomes
// an image named by its base name, one image however often it is shown (and
// the requested one when it is also requested), and the src its "cid:" URL.
//
// Every "cid:" of the HTML must then name an image (kUnknownCid naming the
// first that does not); an image no "cid:" shows goes to attachments with a
// warning. Warnings show file names with their control characters escaped.
HtmlWithImages ResolveInlineImages(std::string html, const std::string& base_dir,
                                   const std::vector<InlineRequest>& requests, bool embed_local);

}  // namespace smtpclt::app
