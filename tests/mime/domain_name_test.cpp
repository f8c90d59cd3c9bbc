// Internationalised domains: their ASCII form (A-labels), and the form of
// addresses in header fields with and without UTF-8 transport (SMTPUTF8).
#include <gtest/gtest.h>

#include <string>

#include "mime/DomainName.h"
#include "mime/EmailAddress.h"
#include "mime/HeaderWords.h"
#include "mime/Message.h"

namespace smtpclt::mime {

namespace {

const std::string kBuecher =
    "b\xC3\xBC"
    "cher.example";  // bücher.example
const std::string kBuerger =
    "b\xC3\xBC"
    "rger";  // bürger

}  // namespace

TEST(DomainName, AsciiFormOfDomains) {
    struct Case {
        std::string domain;
        std::string ascii;
    } cases[] = {
        {kBuecher, "xn--bcher-kva.example"},
        // Upper case is mapped to lower case before the conversion (UTS #46).
        {"B\xC3\x9C"
         "CHER.Example",
         "xn--bcher-kva.example"},
        // Already ASCII: byte for byte, case and all.
        {"Example.COM", "Example.COM"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"[127.0.0.1]", "[127.0.0.1]"},
        {"", ""},
        // Non-transitional: ß keeps its own label.
        {"stra\xC3\x9F"
         "e.example",
         "xn--strae-oqa.example"},
        {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",  // 例え.テスト
         "xn--r8jz45g.xn--zckzah"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToAsciiDomain(c.domain), c.ascii) << c.domain;
}

TEST(DomainName, DomainsWithoutAsciiFormAreAddressErrors) {
    const std::string bad[] = {
        "-b\xC3\xBC.example",                             // a label opening with a hyphen
        "ab--b\xC3\xBC.example",                          // "--" in the third and fourth place
        "\xC3\x28.example",                               // not UTF-8
        "b\xC3\xBC" + std::string(70, 'x') + ".example",  // a label over 63 bytes
        "b\xC3\xBC\ncher.example",                        // a line break
    };
    for (const auto& domain : bad) EXPECT_THROW(ToAsciiDomain(domain), AddressError) << domain;
    try {
        ToAsciiDomain("-b\xC3\xBC.example");
        ADD_FAILURE() << "no exception";
    } catch (const AddressError& e) {
        EXPECT_EQ(e.Message().rfind("Invalid domain name: -b\xC3\xBC.example (", 0), 0u) << e.Message();
    }
}

TEST(DomainName, OnlyTheDomainOfAnAddressChanges) {
    EXPECT_EQ(WithAsciiDomain(kBuerger + "@" + kBuecher), kBuerger + "@xn--bcher-kva.example");
    EXPECT_EQ(WithAsciiDomain("\"a@b\"@" + kBuecher), "\"a@b\"@xn--bcher-kva.example");
    EXPECT_EQ(WithAsciiDomain("postmaster"), "postmaster");
    EXPECT_EQ(WithAsciiDomain("Alice@Example.COM"), "Alice@Example.COM");
}

TEST(DomainName, AddressHeadersWithAndWithoutUtf8Transport) {
    struct Case {
        std::string address;
        std::string name;
        bool utf8;
        std::string header;
    } cases[] = {
        {"alice@example.com", "", false, "alice@example.com"},
        {"alice@" + kBuecher, "", false, "alice@xn--bcher-kva.example"},
        {"alice@" + kBuecher, "", true, "alice@" + kBuecher},
        // The display name stays RFC 2047-encoded either way.
        {"alice@" + kBuecher, "J\xC3\xBCrgen", false,
         "=?UTF-8?Q?J=C3=BCrgen?= <alice@xn--bcher-kva.example>"},
        {kBuerger + "@" + kBuecher, "Alice", true, "\"Alice\" <" + kBuerger + "@" + kBuecher + ">"},
    };
    for (const auto& c : cases) {
        EmailAddress item;
        item.address = c.address;
        item.name = c.name;
        EXPECT_EQ(FormatAddressHeader(item, 'Q', HeaderTransfer::kBit7, "UTF-8", kMaxEncodedWord, c.utf8),
                  c.header)
            << c.address;
    }
}

}  // namespace smtpclt::mime
