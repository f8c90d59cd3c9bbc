// The registry file parser (platform::RegFile, REGEDIT4): any text either
// is refused with RegistryError or parses to a tree that writes back to a
// text which parses to the same tree and writes the same text again.
//
// Input: the file's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/FuzzSupport.h"
#include "platform/RegFile.h"
#include "platform/RegistryError.h"

namespace {

using smtpclt::platform::RegFile;
using smtpclt::platform::RegNode;
using smtpclt::platform::RegRoot;

// Same names, values (in order) and sub-keys, walked with a stack of its
// own as the depth comes from the file.
bool SameTree(const RegNode& a, const RegNode& b) {
    std::vector<std::pair<const RegNode*, const RegNode*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->name != y->name || x->Values() != y->Values()) return false;
        if (x->SubKeys().size() != y->SubKeys().size()) return false;
        auto i = x->SubKeys().begin();
        auto j = y->SubKeys().begin();
        for (; i != x->SubKeys().end(); ++i, ++j) pending.emplace_back(i->second.get(), j->second.get());
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RegFile file;
    try {
        file = RegFile::Parse(text, "fuzz.reg");
    } catch (const smtpclt::platform::RegistryError&) {
        return 0;
    }
    const std::string written = file.Serialize();
    RegFile again;
    try {
        again = RegFile::Parse(written, "fuzz.reg");
    } catch (const smtpclt::platform::RegistryError&) {
        smtpclt::fuzz::Fail(__FILE__, __LINE__, "a file the store wrote does not parse");
    }
    constexpr RegRoot kRoots[] = {RegRoot::kClassesRoot, RegRoot::kCurrentUser,   RegRoot::kLocalMachine,
                                  RegRoot::kUsers,       RegRoot::kCurrentConfig, RegRoot::kDynData};
    for (RegRoot root : kRoots) FUZZ_CHECK(SameTree(*file.Root(root), *again.Root(root)));
    FUZZ_CHECK(again.Serialize() == written);
    return 0;
}
