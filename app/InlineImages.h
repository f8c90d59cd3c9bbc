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

// Resolves the images of an HTML part: gives each a Content-ID (the base
// name unless one is given; a second image of the same name gets a numbered
// suffix and a warning), with embed_local embeds every <img src> that names a
// local file (relative to base_dir) as a new image, and checks that every
// "cid:" of the HTML is answered. Raises InlineImageError.
HtmlWithImages ResolveInlineImages(std::string html, const std::string& base_dir,
                                   const std::vector<InlineRequest>& requests, bool embed_local);

}  // namespace smtpclt::app
