// The command-line parser of smtpclt-send (cli::ParseCommandLine): any
// arguments either are refused with one of the project's errors (UsageError,
// an accounts file that cannot be used) or give options in range.
//
// Input: the arguments, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "common/FuzzSupport.h"
#include "platform/Error.h"

namespace {

using smtpclt::cli::CommandLine;

std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            if (start < text.size()) args.push_back(text.substr(start));
            break;
        }
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> args =
        SplitArguments(std::string(reinterpret_cast<const char*>(data), size));
    // The parser reads the accounts file of --config: never a device or
    // the kernel's files, which could block or never end.
    for (const std::string& arg : args)
        if (arg.find("/dev") != std::string::npos || arg.find("/proc") != std::string::npos ||
            arg.find("/sys") != std::string::npos)
            return 0;
    CommandLine cl;
    try {
        cl = smtpclt::cli::ParseCommandLine(args);
    } catch (const smtpclt::Error&) {
        // UsageError, or an accounts file that cannot be used: refused with a reason.
        return 0;
    }
    if (cl.help || cl.version) return 0;
    FUZZ_CHECK(cl.fields.port >= 1 && cl.fields.port <= 65535);
    // 0 is no limit; a limit is never 0 or less.
    for (const auto& timeout : {cl.fields.connect_timeout, cl.fields.read_timeout})
        FUZZ_CHECK(!timeout || timeout->count() > 0);
    const int priority = static_cast<int>(cl.fields.priority);
    FUZZ_CHECK(priority >= 0 && priority <= 4);
    FUZZ_CHECK(!(cl.check && cl.dry_run));
    FUZZ_CHECK(!(cl.body_given && cl.body_file));
    FUZZ_CHECK(cl.fields.verify_certificate == !cl.insecure);
    // Brackets of an IPv6 address are dropped.
    FUZZ_CHECK(cl.fields.host.empty() || cl.fields.host.front() != '[');
    FUZZ_CHECK(!cl.fields.username.empty() || !cl.oauth_token_file);
    // An HTML part has one source and never goes with --html; its text is
    // made from it only when none is given; images need HTML.
    const bool html_part = cl.html_file || cl.fields.html_body;
    FUZZ_CHECK(!(cl.html_file && cl.fields.html_body));
    FUZZ_CHECK(!(html_part && cl.fields.html));
    FUZZ_CHECK(!cl.fields.text_from_html || (html_part && !cl.body_given && !cl.body_file));
    FUZZ_CHECK((cl.inline_images.empty() && !cl.embed_images) || html_part || cl.fields.html);
    for (const auto& image : cl.inline_images)
        FUZZ_CHECK(!image.path.empty() && (!image.content_id || !image.content_id->empty()));
    return 0;
}
