/*
 * Keeps the registry store in memory as a tree of keys and converts it to and from the REGEDIT4
 * text form. RegNode holds one key's values in the order they were written, and its sub-keys in a
 * map ordered by RegNameLess, so key lookups ignore a..z case; value names are matched the same
 * way by SameName. Parser splits the text into lines, opens or creates a key for each bracketed
 * section and stores each value line in the current key, throwing RegistryError at the first bad
 * line. Serialize walks the roots in kRoots order and writes each key with its values in quoted,
 * dword or hex forms that the parser reads.
 */
#include "platform/RegFile.h"

#include <cstdio>

#include "platform/RegistryError.h"
#include "platform/TextUtils.h"

namespace smtpclt::platform {

// The stored bytes carry a terminating zero, so "ab" becomes the three bytes a, b, 0; FitsInQuotes
// relies on that last zero.
RegValue RegValue::String(const std::string& s) { return {RegValueKind::kString, s + '\0'}; }

// Stores v low byte first: 0x12345678 becomes the bytes 78 56 34 12, which WriteValue turns back
// into dword:12345678.
RegValue RegValue::DWord(std::uint32_t v) {
    std::string d(4, '\0');
    for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return {RegValueKind::kDWord, d};
}

namespace {

// Upper-cases only ASCII a..z; bytes 0x80 and above are compared as they are.
unsigned char UpperByte(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Case-blind equality: "Path" and "PATH" match, while names of different lengths never do.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperByte(a[i]) != UpperByte(b[i])) return false;
    }
    return true;
}

}  // namespace

// Compares byte by byte after upper-casing, and a name that is a prefix of the other sorts first.
// Because of the upper-casing, "ax" sorts before "_x" ('A' is 0x41, '_' is 0x5F), and names that
// differ only in a..z case are one map entry.
bool RegNameLess::operator()(const std::string& a, const std::string& b) const {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = UpperByte(a[i]), y = UpperByte(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// A linear search, because values keep their written order instead of being indexed.
const RegValue* RegNode::FindValue(const std::string& name) const {
    for (const auto& [n, v] : values_) {
        if (SameName(n, name)) return &v;
    }
    return nullptr;
}

// A name that matches case-blind replaces that entry's kind and data, so setting "PATH" while
// "Path" exists still leaves one entry.
void RegNode::SetValue(const std::string& name, const RegValue& value) {
    for (auto& [n, v] : values_) {
        if (SameName(n, name)) {
            v = value;  // an existing value keeps the case of its name
            return;
        }
    }
    values_.emplace_back(name, value);
}

// The map's comparator makes this lookup ignore a..z case.
std::shared_ptr<RegNode> RegNode::Find(const std::string& name) const {
    auto it = sub_keys_.find(name);
    return it == sub_keys_.end() ? nullptr : it->second;
}

// An existing key whose name matches case-blind is returned, so the spelling of its first creation
// stays; otherwise a key spelled as given is added.
std::shared_ptr<RegNode> RegNode::Ensure(const std::string& name) {
    auto it = sub_keys_.find(name);
    if (it != sub_keys_.end()) return it->second;
    auto node = std::make_shared<RegNode>(name);
    sub_keys_.emplace(name, node);
    return node;
}

RegNode::~RegNode() {
    // A key nested thousands deep would overflow the stack if each level freed the next.
    std::vector<std::shared_ptr<RegNode>> pending;
    for (auto& entry : sub_keys_) pending.push_back(std::move(entry.second));
    while (!pending.empty()) {
        // node is freed at the end of each pass. The entries moved out of its map are left null,
        // and a null pointer's use count is 0, so its own destructor skips them.
        std::shared_ptr<RegNode> node = std::move(pending.back());
        pending.pop_back();
        // A key still held elsewhere keeps its sub-keys.
        if (node.use_count() == 1) {
            for (auto& entry : node->sub_keys_) pending.push_back(std::move(entry.second));
        }
    }
}

// Only the map's reference is dropped; the sub-tree is freed once no other shared_ptr holds it.
bool RegNode::Remove(const std::string& name) { return sub_keys_.erase(name) > 0; }

// Names come in the map's case-blind order, for example "b", "C", "d", each spelled as stored.
std::vector<std::string> RegNode::SubKeyNames() const {
    std::vector<std::string> names;
    for (const auto& [n, node] : sub_keys_) names.push_back(node->name);
    return names;
}

// ---------------------------------------------------------------------------

namespace {

const char* const kHeader = "REGEDIT4";
// Written lines end in CR LF; the parser splits at LF and strips the CR as a blank.
const char* const kEol = "\r\n";

// Export order of the roots, with the names the file uses.
struct RootEntry {
    RegRoot root;
    const char* name;
};
// Serialize writes the roots in this order, and Section and RootName look names up here.
const RootEntry kRoots[] = {
    {RegRoot::kClassesRoot, "HKEY_CLASSES_ROOT"},     {RegRoot::kCurrentUser, "HKEY_CURRENT_USER"},
    {RegRoot::kLocalMachine, "HKEY_LOCAL_MACHINE"},   {RegRoot::kUsers, "HKEY_USERS"},
    {RegRoot::kCurrentConfig, "HKEY_CURRENT_CONFIG"}, {RegRoot::kDynData, "HKEY_DYN_DATA"},
};

// CR counts as blank so that files with CR LF endings parse like those with LF alone.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string StripRight(const std::string& s) {
    std::size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

std::string StripLeft(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

// Gives the value of a hex digit of either case, or -1 for any other byte, which the callers treat
// as a failure.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the file line by line and reports where it fails.
class Parser {
public:
    Parser(const std::string& text, const std::string& file_name) : file_name_(file_name) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string::npos) nl = text.size();
            lines_.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
    }

    // line_ is a member and 1-based, so Hex can consume continuation lines and Fail can report the
    // line in progress; the loop's increment then moves past the lines already consumed. Values go
    // into the key of the latest section, and a section naming a key already seen reopens that
    // key.
    RegFile Run() {
        RegFile file;
        if (lines_.empty() || StripRight(lines_[0]) != kHeader) {
            line_ = 1;
            Fail("missing the REGEDIT4 header");
        }
        std::shared_ptr<RegNode> key;
        for (line_ = 2; line_ <= lines_.size(); ++line_) {
            std::string t = StripLeft(StripRight(lines_[line_ - 1]));
            // A line that starts with ';' after leading blanks is a comment.
            if (t.empty() || t[0] == ';') continue;
            if (t[0] == '[') {
                key = Section(file, t);
            } else if (t[0] == '"' || t[0] == '@') {
                if (!key) Fail("value outside a key");
                Value(*key, t);
            } else {
                Fail("unexpected text");
            }
        }
        return file;
    }

private:
    // Throws instead of returning, so no part of a damaged file reaches the caller.
    [[noreturn]] void Fail(const std::string& why) const {
        throw RegistryError("Registry file '" + file_name_ + "' is damaged at line " + std::to_string(line_) +
                            " (" + why + "); it is left unchanged.");
    }

    // A section holding only a root name leaves parts empty, so Ensure returns the root node
    // itself and the values below it are stored in the root.
    std::shared_ptr<RegNode> Section(RegFile& file, const std::string& t) {
        if (t.size() < 2 || t.back() != ']') Fail("unterminated key name");
        std::string inner = t.substr(1, t.size() - 2);
        if (!inner.empty() && inner[0] == '-') Fail("key deletion is not supported");
        std::string rest = inner;
        std::string root_name = TakeUntil(rest, "\\");
        const RootEntry* root = nullptr;
        for (const auto& r : kRoots) {
            if (SameText(root_name, r.name)) root = &r;
        }
        if (!root) Fail("unknown root key");
        std::vector<std::string> parts;
        // SplitPath rejects an empty part, as in a doubled backslash, and a name holding a byte
        // below 0x20.
        if (inner.size() > root_name.size() && !RegFile::SplitPath(rest, parts)) Fail("bad key name");
        return file.Ensure(root->root, parts);
    }

    // A quoted string from t[pos] (the opening quote); pos ends after the closing one.
    std::string Quoted(const std::string& t, std::size_t& pos) {
        std::string out;
        // Only a doubled backslash and a backslash-quote are escapes: a\"b yields a"b, and any
        // other byte after a backslash fails, which matches what QuotedName writes.
        for (++pos; pos < t.size(); ++pos) {
            char c = t[pos];
            if (c == '"') {
                ++pos;
                return out;
            }
            if (c == '\\') {
                if (pos + 1 >= t.size() || (t[pos + 1] != '\\' && t[pos + 1] != '"'))
                    Fail("bad escape in a string");
                c = t[++pos];
            }
            out += c;
        }
        Fail("unterminated string");
    }

    void Value(RegNode& key, const std::string& t) {
        std::size_t pos = 0;
        std::string name;
        // @ names the default value, stored under the empty name; a quoted empty name "" ends up
        // in the same entry, and both are written back as @.
        if (t[0] == '@') {
            pos = 1;
        } else {
            name = Quoted(t, pos);
        }
        while (pos < t.size() && IsBlank(t[pos])) ++pos;
        if (pos >= t.size() || t[pos] != '=') Fail("missing '=' after the value name");
        ++pos;
        while (pos < t.size() && IsBlank(t[pos])) ++pos;
        std::string data = t.substr(pos);

        RegValue value;
        if (!data.empty() && data[0] == '"') {
            std::size_t p = 0;
            std::string s = Quoted(data, p);
            // The closing quote must end the line, because the blanks after it were already
            // stripped; any further text, even a comment, fails.
            if (p != data.size()) Fail("text after a string");
            value = RegValue::String(s);
        } else if (data.rfind("dword:", 0) == 0) {
            std::string digits = data.substr(6);
            // dword:0000001f gives 31; exactly eight digits are required, so the number always
            // fits in 32 bits.
            if (digits.size() != 8) Fail("a dword needs eight hex digits");
            std::uint32_t v = 0;
            for (char c : digits) {
                int d = HexDigit(c);
                if (d < 0) Fail("bad hex digit");
                v = (v << 4) | static_cast<std::uint32_t>(d);
            }
            value = RegValue::DWord(v);
        } else if (data.rfind("hex", 0) == 0) {
            value = Hex(data);
        } else if (data == "-") {
            Fail("value deletion is not supported");
        } else {
            Fail("unknown value type");
        }
        key.SetValue(name, value);
    }

    // "hex:" keeps the default kind kBinary; "hex(2):" sets kind 2, and any type number of one to
    // eight hex digits is kept, even one that RegValueKind does not name.
    RegValue Hex(std::string data) {
        RegValue value;
        std::size_t pos = 3;
        if (pos < data.size() && data[pos] == '(') {
            std::size_t close = data.find(')', pos);
            if (close == std::string::npos || close == pos + 1 || close - pos - 1 > 8)
                Fail("bad value type number");
            std::uint32_t kind = 0;
            for (std::size_t i = pos + 1; i < close; ++i) {
                int d = HexDigit(data[i]);
                if (d < 0) Fail("bad value type number");
                kind = (kind << 4) | static_cast<std::uint32_t>(d);
            }
            value.kind = static_cast<RegValueKind>(kind);
            pos = close + 1;
        }
        if (pos >= data.size() || data[pos] != ':') Fail("missing ':' after hex");
        std::string list = data.substr(pos + 1);
        // Long values go on over lines that end in a backslash.
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            // Each continuation advances line_, so a later failure names the continuation line and
            // Run does not read it again as a line of its own.
            if (line_ >= lines_.size()) Fail("value cut off at the end of the file");
            ++line_;
            list += StripLeft(StripRight(lines_[line_ - 1]));
        }
        // "hex:" with nothing after it stores empty data, which WriteHex writes back in the same
        // form.
        if (StripLeft(list).empty()) return value;
        std::size_t start = 0;
        while (true) {
            std::size_t comma = list.find(',', start);
            std::string byte = StripLeft(StripRight(
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            // Each comma-separated item must be exactly two hex digits after trimming, so "41, 42"
            // gives "AB", while "41," or "4" fails.
            if (byte.size() != 2 || HexDigit(byte[0]) < 0 || HexDigit(byte[1]) < 0) Fail("bad hex byte");
            value.data += static_cast<char>(HexDigit(byte[0]) * 16 + HexDigit(byte[1]));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return value;
    }

    std::string file_name_;
    std::vector<std::string> lines_;
    std::size_t line_ = 0;
};

// The inverse of Quoted: a"b is written as "a\"b", and a backslash is doubled.
std::string QuotedName(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// A string goes in quotes unless a line break, another control byte or an
// inner zero would not survive the line-based form.
bool FitsInQuotes(const RegValue& v) {
    // A string without its terminating zero goes to hex form. Bytes 0x80 and above stay in quotes,
    // while "a\nb" with its zero is written as hex(1):61,0a,62,00.
    if (v.data.empty() || v.data.back() != '\0') return false;
    for (std::size_t i = 0; i + 1 < v.data.size(); ++i) {
        if (static_cast<unsigned char>(v.data[i]) < 0x20) return false;
    }
    return true;
}

// Each byte but the last is followed by a comma. Once the line passes 76 characters it ends in a
// backslash, and the next line starts with two spaces, which the parser strips as blanks. No break
// follows the last byte, so the value ends on a line of its own. Empty data writes the head alone.
void WriteHex(std::string& out, std::string line, const std::string& data) {
    char buf[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        line += buf;
        if (i + 1 < data.size()) {
            line += ',';
            if (line.size() > 76) {
                out += line + "\\" + kEol;
                line = "  ";
            }
        }
    }
    out += line + kEol;
}

// A kind falls through to hex(n) when its own form cannot hold the data: a string that fails
// FitsInQuotes becomes hex(1) and a dword that is not four bytes long becomes hex(4).
// kExpandString and unnamed kinds always take hex(n); "%A%" with its zero becomes
// hex(2):25,41,25,00.
void WriteValue(std::string& out, const std::string& name, const RegValue& v) {
    std::string head = (name.empty() ? std::string("@") : QuotedName(name)) + "=";
    switch (v.kind) {
        case RegValueKind::kString:
            if (FitsInQuotes(v)) {
                out += head + QuotedName(v.data.substr(0, v.data.size() - 1)) + kEol;
                return;
            }
            break;
        case RegValueKind::kBinary:
            WriteHex(out, head + "hex:", v.data);
            return;
        case RegValueKind::kDWord:
            if (v.data.size() == 4) {
                std::uint32_t n = 0;
                // Rebuilds the number from the high byte down, undoing the low-byte-first order of
                // DWord.
                for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", n);
                out += head + buf + kEol;
                return;
            }
            break;
        default:
            break;
    }
    char kind[24];
    std::snprintf(kind, sizeof kind, "hex(%x):", static_cast<unsigned>(v.kind));
    WriteHex(out, head + kind, v.data);
}

// An empty key with sub-keys is implied by them; it is listed anyway down to
// this depth. Below it, listing each one with its whole path would make the
// text grow with the square of the depth.
constexpr std::size_t kListedDepth = 512;

// A blank line follows each key; the parser skips it.
void WriteKeyHead(std::string& out, const std::string& path, const RegNode& node) {
    out += "[" + path + "]" + kEol;
    for (const auto& [name, value] : node.Values()) WriteValue(out, name, value);
    out += kEol;
}

// Walks the tree with a stack of its own, as the depth comes from the file.
void WriteTree(std::string& out, const char* root_name, const RegNode& root) {
    // next is the sub-key to visit after the current one. path_size is the length of this node's
    // path, to which path is cut back before each sibling's name is appended.
    struct Level {
        const RegNode* node;
        std::map<std::string, std::shared_ptr<RegNode>, RegNameLess>::const_iterator next;
        std::size_t path_size;
    };
    std::string path = root_name;
    // A root is written only when it holds values; its keys always are.
    if (!root.Values().empty()) WriteKeyHead(out, path, root);
    std::vector<Level> levels{{&root, root.SubKeys().begin(), path.size()}};
    while (!levels.empty()) {
        // top points into levels and is not used after the push_back below, which may move the
        // elements.
        Level& top = levels.back();
        if (top.next == top.node->SubKeys().end()) {
            levels.pop_back();
            continue;
        }
        const RegNode& sub = *top.next->second;
        ++top.next;
        path.resize(top.path_size);
        path += '\\';
        path += sub.name;
        // levels.size() is the depth of sub, so the root's children are at depth 1. Below
        // kListedDepth a key is written only if it has values or no sub-keys, because Ensure in
        // Section creates again the empty keys on a written key's path.
        if (levels.size() <= kListedDepth || !sub.Values().empty() || sub.SubKeys().empty())
            WriteKeyHead(out, path, sub);
        levels.push_back({&sub, sub.SubKeys().begin(), path.size()});
    }
}

}  // namespace

// Every root starts as an empty node, so Root returns a key for each RegRoot value.
RegFile::RegFile() {
    for (auto& r : roots_) r = std::make_shared<RegNode>("");
}

RegFile RegFile::Parse(const std::string& text, const std::string& file_name) {
    return Parser(text, file_name).Run();
}

// The header is followed by a blank line. A root with no values and no keys adds nothing.
std::string RegFile::Serialize() const {
    std::string out = std::string(kHeader) + kEol + kEol;
    for (const auto& r : kRoots) WriteTree(out, r.name, *Root(r.root));
    return out;
}

const char* RegFile::RootName(RegRoot root) {
    for (const auto& r : kRoots) {
        if (r.root == root) return r.name;
    }
    return "";
}

// Indexes by the enum's number, so roots_ must keep RegRoot's order and count; at() throws
// std::out_of_range past the sixth.
std::shared_ptr<RegNode> RegFile::Root(RegRoot root) const {
    return roots_.at(static_cast<std::size_t>(root));
}

// An empty path returns the root itself, and the lookup at each level ignores a..z case.
std::shared_ptr<RegNode> RegFile::Find(RegRoot root, const std::vector<std::string>& path) const {
    auto node = Root(root);
    for (const auto& part : path) {
        node = node->Find(part);
        if (!node) return nullptr;
    }
    return node;
}

std::shared_ptr<RegNode> RegFile::Ensure(RegRoot root, const std::vector<std::string>& path) {
    auto node = Root(root);
    for (const auto& part : path) node = node->Ensure(part);
    return node;
}

// An empty path gives false, so a root cannot be deleted. A missing parent or a missing last key
// also gives false.
bool RegFile::Delete(RegRoot root, const std::vector<std::string>& path) {
    if (path.empty()) return false;
    auto parent = Find(root, std::vector<std::string>(path.begin(), path.end() - 1));
    return parent && parent->Remove(path.back());
}

// "\Soft\App" gives Soft and App. "" or a lone backslash gives no parts and true. "Soft\\App" or
// "Soft\" fails on its empty part, and parts then keeps the parts read before it.
bool RegFile::SplitPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    std::string rest = path;
    if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
    if (rest.empty()) return true;
    std::size_t start = 0;
    while (true) {
        std::size_t bs = rest.find('\\', start);
        std::string part = rest.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
        if (part.empty()) return false;
        for (char c : part) {
            if (static_cast<unsigned char>(c) < 0x20) return false;
        }
        parts.push_back(part);
        if (bs == std::string::npos) return true;
        start = bs + 1;
    }
}

}  // namespace smtpclt::platform
