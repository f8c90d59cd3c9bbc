#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smtpclt::mime {

// What an HTML part refers to by "cid:" URLs (RFC 2392), and its image
// sources. The scans are linear and accept any input; comments and the
// contents of <script> and <style> are skipped, as a reader skips them.

// The Content-IDs the HTML shows by "cid:" URLs, each once, in order of first
// use: attribute values of src, href, background and poster that start with
// "cid:" (in any case), and url(cid:...) in style attributes. An ID ends at
// the end of the value, whitespace, '>' or ')', and is %-decoded (RFC 2392
// section 2). Character references in the value are decoded first; an empty
// "cid:" names nothing and is left out.
std::vector<std::string> CidReferences(std::string_view html);

// RFC 5322 section 3.6.4 leaves a msg-id's length open; this keeps a
// Content-ID field well within a 998-byte line.
inline constexpr std::size_t kLongestContentId = 250;

// Whether id can stand as a Content-ID inside "<...>": the msg-id of RFC 2392
// section 2 and RFC 5322 section 3.6.4 read loosely, as readers read it:
// 1 to 250 bytes of dot-atom-text characters (RFC 5322 section 3.2.3: printable
// ASCII without specials) plus "@" and ".", so "logo.png" passes as well as
// "logo@example.org".
bool IsContentId(std::string_view id);

// The "cid:" URL of a Content-ID: "cid:" and the id with each byte a URL may
// not hold as it is %-encoded (RFC 2392 section 2), so CidReferences reads
// the id back.
std::string CidUrl(std::string_view content_id);

// The bytes the %hh of a URL stand for (RFC 3986 section 2.1); a '%' that
// starts no such pair stays as it is.
std::string PercentDecoded(std::string_view url_text);

// The HTML with the src of each <img> (tag and attribute names in any case,
// the value in double quotes, single quotes or none) for which replace gives
// a value set to that value, written in double quotes with '&' and '"' as
// character references. replace sees the src as a browser reads it: its
// character references decoded and the spaces around it gone. All else stays
// byte for byte as it was.
std::string ReplaceImageSources(
    std::string_view html, const std::function<std::optional<std::string>(std::string_view src)>& replace);

}  // namespace smtpclt::mime
