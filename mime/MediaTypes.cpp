#include "mime/MediaTypes.h"

#include <utility>

#include "platform/TextUtils.h"

namespace smtpclt::mime {

namespace {

// The image types mail readers show inline, by file extension.
constexpr std::pair<std::string_view, const char*> kImageTypes[] = {
    {"png", "image/png"},                 // RFC 2083
    {"jpg", "image/jpeg"},                // RFC 2046 section 4.2
    {"jpeg", "image/jpeg"},               //
    {"jpe", "image/jpeg"},                //
    {"gif", "image/gif"},                 // RFC 2046 section 4.2
    {"webp", "image/webp"},               // RFC 9649
    {"svg", "image/svg+xml"},             // W3C SVG, IANA registration
    {"bmp", "image/bmp"},                 // RFC 7903
    {"ico", "image/vnd.microsoft.icon"},  // IANA registration
    {"tif", "image/tiff"},                // RFC 3302
    {"tiff", "image/tiff"},               //
    {"avif", "image/avif"},               // IANA registration
};

}  // namespace

std::string ImageMediaType(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension = platform::LowerCase(std::string(file_name.substr(dot + 1)));
        for (const auto& [known, type] : kImageTypes)
            if (extension == known) return type;
    }
    return media_types::kOctetStream;
}

}  // namespace smtpclt::mime
