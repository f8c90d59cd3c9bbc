// The "cid:" references of an HTML part and its image sources: CidReferences
// names each Content-ID once and never an empty one; ReplaceImageSources
// that replaces nothing gives the HTML back byte for byte, and one that
// gives each image a "cid:" URL makes each of those Content-IDs a reference
// of the result and no other new one.
//
// Input: the HTML.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/FuzzSupport.h"
#include "mime/HtmlReferences.h"

namespace {

using smtpclt::mime::CidReferences;
using smtpclt::mime::CidUrl;
using smtpclt::mime::IsContentId;
using smtpclt::mime::ReplaceImageSources;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> ids = CidReferences(html);
    const std::set<std::string> distinct(ids.begin(), ids.end());
    FUZZ_CHECK(distinct.size() == ids.size());
    for (const std::string& id : ids) FUZZ_CHECK(!id.empty());

    std::size_t sources = 0;
    const std::string same = ReplaceImageSources(html, [&](std::string_view) -> std::optional<std::string> {
        ++sources;
        return std::nullopt;
    });
    FUZZ_CHECK(same == html);

    // Content-IDs no HTML can hold by chance, all different.
    std::vector<std::string> given;
    const std::string replaced =
        ReplaceImageSources(html, [&](std::string_view) -> std::optional<std::string> {
            given.push_back("fuzz%&" + std::to_string(given.size()) + "@x");
            FUZZ_CHECK(IsContentId(given.back()));
            return CidUrl(given.back());
        });
    FUZZ_CHECK(given.size() == sources);
    const std::vector<std::string> after = CidReferences(replaced);
    const std::set<std::string> shown(after.begin(), after.end());
    for (const std::string& id : given) FUZZ_CHECK(shown.contains(id));
    // Only the sources changed: no reference appears that was not there.
    const std::set<std::string> made(given.begin(), given.end());
    for (const std::string& id : after) FUZZ_CHECK(made.contains(id) || distinct.contains(id));
    return 0;
}
