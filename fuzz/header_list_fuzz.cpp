// The header list and its folding: HeaderList::SetHeaderValue,
// HeaderValue, FoldHeaderLine (mime/FoldText) at several widths, with values
// as the message builds them (EncodeHeaderText) and as callers give them.
//
// Input: a settings byte, then texts separated by "\0\0": each is one
// operation (its first byte picks the field and the form, the rest is the value).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/FuzzSupport.h"
#include "mime/HeaderList.h"
#include "mime/HeaderWords.h"

namespace {

using smtpclt::fuzz::BlanksForBreaks;
using smtpclt::fuzz::FuzzInput;
using smtpclt::mime::HeaderList;

const char* const kNames[] = {"Subject", "To", "X-Mailer", "subject", "References", "Content-Type"};
const int kWidths[] = {78, 76, 40, 1, 998, 200};

// The bytes a fold may not change: all but blanks and control bytes, which
// folding adds or drops at a line's end.
std::string Visible(const std::string& text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) > 32) out += c;
    return out;
}

// The longest run a folder cannot break: bytes other than blanks and commas.
std::size_t LongestUnbreakable(const std::string& text) {
    std::size_t longest = 0, run = 0;
    for (char c : text) {
        run = (c == ' ' || c == '\t' || c == ',') ? 0 : run + 1;
        longest = run > longest ? run : longest;
    }
    return longest;
}

void CheckFolded(const HeaderList& list, const std::string& line) {
    const std::vector<std::string> lines = list.FoldHeaderLine(line);
    FUZZ_CHECK(!lines.empty());
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& piece = lines[i];
        // One physical line each; a later one continues the field (a blank
        // first) and is never empty, which would end the header block.
        FUZZ_CHECK(piece.find_first_of("\r\n") == std::string::npos);
        if (i > 0) FUZZ_CHECK(!piece.empty() && (piece[0] == ' ' || piece[0] == '\t'));
        // RFC 5322 section 2.1.1, wherever the text lets the folder break.
        if (LongestUnbreakable(line) <= 900 && line.find('"') == std::string::npos)
            FUZZ_CHECK(piece.size() <= 998);
        joined += piece;
    }
    FUZZ_CHECK(Visible(joined) == Visible(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    HeaderList list;
    list.fold_width = kWidths[in.Pick(sizeof kWidths / sizeof kWidths[0])];
    for (int op = 0; op < 8 && !in.Empty(); ++op) {
        const std::uint8_t how = in.Byte();
        const std::string name = kNames[how % (sizeof kNames / sizeof kNames[0])];
        // Values never hold a line break of their own: EncodeHeaderText folds
        // them, and so does every caller here.
        std::string value = BlanksForBreaks(in.Text());
        if ((how & 0x40) != 0)
            value = smtpclt::mime::EncodeHeaderText(value, "", (how & 0x80) != 0 ? 'B' : 'Q',
                                                    smtpclt::mime::HeaderTransfer::kBit8, "UTF-8",
                                                    smtpclt::mime::FirstWordRoom(name.size()));
        CheckFolded(list, name + ": " + value);

        list.SetHeaderValue(name, value);
        const std::size_t index = list.IndexOfHeader(name);
        if (value.empty()) {
            // An empty value removes the field.
            FUZZ_CHECK(index == HeaderList::kNone);
        } else {
            FUZZ_CHECK(index != HeaderList::kNone);
            // Reading unfolds what writing folded.
            FUZZ_CHECK(Visible(list.HeaderValue(name)) == Visible(value));
        }
        // Every physical line is a field or the continuation of one.
        for (std::size_t i = 0; i < list.Count(); ++i) {
            const std::string& line = list[i];
            FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
            if (i == 0 || line.empty() || (line[0] != ' ' && line[0] != '\t'))
                FUZZ_CHECK(!list.HeaderNameAt(i).empty());
        }
    }
    return 0;
}
