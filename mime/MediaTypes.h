#pragma once
#include <string>
#include <string_view>

namespace smtpclt::mime {

// The media types the system names itself, each with the RFC that defines it.
namespace media_types {
// Also what a body without Content-Type is taken to be (RFC 2045 section 5.2).
inline constexpr char kTextPlain[] = "text/plain";  // RFC 2046 section 4.1
inline constexpr char kTextHtml[] = "text/html";    // RFC 2854
// Any file whose type is not known (RFC 2046 section 4.5.1).
inline constexpr char kOctetStream[] = "application/octet-stream";
}  // namespace media_types

// The image type of a file name by its extension, in any case ("logo.PNG":
// "image/png"); application/octet-stream for any other name.
std::string ImageMediaType(std::string_view file_name);

}  // namespace smtpclt::mime
