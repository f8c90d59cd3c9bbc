#pragma once
#include <string>
#include <string_view>

namespace smtpclt::mime {

// The plain-text alternative of an HTML body, UTF-8 in and out, lines ended
// by LF and no line break after the last line. Tags are dropped; block
// elements become line breaks, with a blank line around paragraphs, headings,
// <pre> and top-level lists, never two blank lines in a row and none at the
// start or end. List items start with "- ", indented two spaces per nested
// list. Character references are decoded (an unknown one stays as written),
// whitespace collapses as a browser collapses it except inside <pre>, and
// script, style, head and title contents and comments are dropped. A link
// reads "text [1]" with "[1] URL" listed after the text, one number per
// distinct URL in order of first use; a link whose text is its URL, or to a
// mailto:, cid:, javascript: or # target, keeps only its text. An image is
// its alt text. Any input is accepted: the scan is linear and never fails.
std::string HtmlToText(std::string_view html);

// The text of an attribute value or between tags with its character
// references decoded as HtmlToText decodes them; an unknown one stays.
std::string DecodeCharacterReferences(std::string_view text);

}  // namespace smtpclt::mime
