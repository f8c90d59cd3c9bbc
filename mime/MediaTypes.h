#pragma once

namespace smtpclt::mime {

// The media types the system names itself, each with the RFC that defines it.
namespace media_types {
// Also what a body without Content-Type is taken to be (RFC 2045 section 5.2).
inline constexpr char kTextPlain[] = "text/plain";  // RFC 2046 section 4.1
inline constexpr char kTextHtml[] = "text/html";    // RFC 2854
}  // namespace media_types

}  // namespace smtpclt::mime
