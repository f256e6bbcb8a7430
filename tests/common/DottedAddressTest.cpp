// The one reader of typed addresses, as callers use it: the form an address
// is kept and shown in, and the order lists of addresses are sorted and
// de-duplicated by.
#include "common/DottedAddress.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(DottedAddress, ATypedAddressHasOneWrittenForm)
{
    struct Case {
        const char* typed;
        const char* written;  // "": no IPv4 address
    };
    const Case cases[] = {
        {"10.84.1.010", "10.84.1.10"},  // decimal ten, not octal eight
        {"10.84.1.08", "10.84.1.8"},    // no octal digit, still decimal
        {"10.84.1.09", "10.84.1.9"},
        {"010.000.001.007", "10.0.1.7"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {" 10.84.1.010", "10.84.1.10"},  // blanks around it are not part of it
        {"10.84.1.010 \t\r\n", "10.84.1.10"},
        {"10.84.1.256", ""},
        {"10.84.1", ""},
        {"10.84.1.1.1", ""},
        {"10.84. 1.1", ""},  // a blank inside is no address
        {"10.84.1 .1", ""},
        {"   ", ""},
        {"", ""},
        {"ap1.example", ""},  // names are never read as addresses
        {"10.84.1.1x", ""},
        {"0x0a.0.0.1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\"");
        EXPECT_EQ(kavo::canonicalAddress(c.typed), c.written);
        const kavo::TypedAddress r = kavo::readTypedAddress(c.typed);
        EXPECT_EQ(r.kind == kavo::TypedAddress::Ipv4, *c.written != '\0');
        if (r.kind == kavo::TypedAddress::Ipv4) {
            EXPECT_EQ(kavo::dottedText(r.ipv4), c.written);
        }
    }
}

TEST(DottedAddress, BlanksMakeNoNameOfDigitsAndDots)
{
    // A name goes to the resolver, which would read "011" as nine.
    EXPECT_EQ(kavo::readTypedAddress("10.83.0.011 ").kind, kavo::TypedAddress::Ipv4);
    EXPECT_EQ(kavo::readTypedAddress("10.83. 0.011").kind, kavo::TypedAddress::Invalid);
    EXPECT_EQ(kavo::readTypedAddress(" 1.2.3.256").kind, kavo::TypedAddress::Invalid);
    EXPECT_EQ(kavo::readTypedAddress(" ap1 ").kind, kavo::TypedAddress::Name);
}

TEST(DottedAddress, AddressesSortByNumberAndSameAddressesAreOne)
{
    std::vector<std::string> texts = {"ap2", "10.84.1.010", "9.255.255.255", "10.84.1.9", "ap1",
                                      "10.84.1.10", "10.84.1.08", "10.84.2.0", "1.2.3.256"};
    std::stable_sort(texts.begin(), texts.end(),
                     [](const std::string& a, const std::string& b) { return kavo::typedAddressLess(a, b); });
    texts.erase(std::unique(texts.begin(), texts.end(),
                            [](const std::string& a, const std::string& b) { return kavo::sameTypedAddress(a, b); }),
                texts.end());
    const std::vector<std::string> expected = {"9.255.255.255", "10.84.1.08", "10.84.1.9", "10.84.1.010",
                                               "10.84.2.0",     "1.2.3.256",  "ap1",       "ap2"};
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(kavo::sameTypedAddress("10.84.1.010", " 10.84.1.10"));
    EXPECT_FALSE(kavo::sameTypedAddress("10.84.1.010", "10.84.1.8"));
}

}  // namespace
