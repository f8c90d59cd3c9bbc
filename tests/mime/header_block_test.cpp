// A header value on its way to the wire: encoded by the header word encoder,
// then set and folded by the header list. What matters is what a reader sees:
// one field per value, no blank physical line, no line over 998 bytes, and
// encoded words that come back whole.
#include <gtest/gtest.h>

#include "mime/HeaderList.h"
#include "mime/HeaderWords.h"
#include "platform/TextUtils.h"

namespace smtpclt::mime {

using platform::Trim;

using namespace std::string_literals;

namespace {

struct Settings {
    char letter;
    std::string charset;
};

HeaderList SubjectBlock(const std::string& subject, const Settings& s) {
    HeaderList headers;
    headers.SetHeaderValue("Subject",
                           EncodeHeaderText(subject, "", s.letter, HeaderTransfer::kBit8, s.charset));
    headers.SetHeaderValue("To", "a@example.com");
    return headers;
}

// Field names of a header block: every physical line that does not begin with
// a blank starts a field.
std::vector<std::string> FieldNames(const HeaderList& h) {
    std::vector<std::string> names;
    for (const auto& line : h) {
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        names.push_back(line.substr(0, line.find(':')));
    }
    return names;
}

// Every encoded word must sit whole on one physical line.
void ExpectWholeEncodedWords(const HeaderList& h) {
    for (const auto& line : h) {
        std::size_t pos = 0;
        while ((pos = line.find("=?", pos)) != std::string::npos) {
            std::size_t q1 = line.find('?', pos + 2);
            std::size_t q2 = q1 == std::string::npos ? q1 : line.find('?', q1 + 1);
            std::size_t end = q2 == std::string::npos ? q2 : line.find("?=", q2 + 1);
            ASSERT_NE(end, std::string::npos) << "encoded word cut in line: " << line;
            pos = end + 2;
        }
    }
}

void ExpectSoundBlock(const HeaderList& h) {
    for (const auto& line : h) {
        EXPECT_FALSE(Trim(line).empty()) << "blank physical line ends the header block early";
        EXPECT_LE(line.size(), 998u);
        EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    }
    EXPECT_EQ(FieldNames(h), (std::vector<std::string>{"Subject", "To"}));
    ExpectWholeEncodedWords(h);
}

const Settings kSettings[] = {{'Q', "ISO-8859-1"}, {'B', "ISO-8859-1"}, {'B', "UTF-8"}};

}  // namespace

TEST(HeaderBlock, InjectedLineBreakStaysInsideTheSubject) {
    for (const auto& s : kSettings) {
        auto h = SubjectBlock("Hi\r\nBcc: x@example.com\nX: y\rZ: \0w"s, s);
        ExpectSoundBlock(h);
        EXPECT_EQ(h.IndexOfHeader("Bcc"), HeaderList::kNone);
        EXPECT_EQ(h.HeaderValue("Subject").find("Hi"), 0u);
    }
}

TEST(HeaderBlock, LongEncodedRunsFoldWithoutBlankLines) {
    const std::string cases[] = {
        std::string(40, '\xFC'),
        std::string(60, '\xFC'),
        "Gr\xFC\xDF"
        "e, aus K\xF6ln, und noch viele Gr\xFC\xDF"
        "e, aus K\xF6ln, bis bald, "
        "Gr\xFC\xDF"
        "e, aus K\xF6ln, ein langer Betreff mit Kommas, \xE4\xF6\xFC, \xE4\xF6\xFC",
    };
    for (const auto& s : kSettings) {
        for (const auto& subject : cases) {
            ExpectSoundBlock(SubjectBlock(subject, s));
        }
    }
}

TEST(HeaderBlock, OverlongWordsStayWithinTheLineLimit) {
    for (const auto& s : kSettings) {
        for (const auto& subject : {std::string(2000, 'x'), "see " + std::string(5000, 'y') + " ok",
                                    std::string(1500, 'a') + "," + std::string(1500, 'b')}) {
            ExpectSoundBlock(SubjectBlock(subject, s));
        }
    }
}

TEST(HeaderBlock, PlainShortSubjectIsUntouched) {
    auto h = SubjectBlock("Meeting at 10, room 4", kSettings[0]);
    EXPECT_EQ(h[0], "Subject: Meeting at 10, room 4");
}

}  // namespace smtpclt::mime
