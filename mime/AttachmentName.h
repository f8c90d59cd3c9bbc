#pragma once
#include <string>
#include <vector>

namespace smtpclt::mime {

// The name of an attached file as it goes into its part header and UU
// "begin" line: the text after the last "/" of the attached name, with every
// CR and LF made "_" so that a name never breaks a header line.
std::string AttachmentFileName(const std::string& attached_name);

// The physical lines of a name parameter ("name", "filename") of a part
// header, each opening with eight spaces; the caller ends the line before
// with ";". A name of printable ASCII is quoted, with quote and backslash
// escaped: `name="N"`. Any other name becomes an RFC 2231 parameter,
// `name*=utf-8''...` (or `name*0*=`, `name*1*=`... when long), labelled
// utf-8 when its bytes are valid UTF-8, else with fallback_charset (iso-8859-1
// when that is empty).
std::vector<std::string> FormatNameParameter(const std::string& parameter, const std::string& name,
                                             const std::string& fallback_charset);

bool IsValidUtf8(const std::string& bytes);

}  // namespace smtpclt::mime
