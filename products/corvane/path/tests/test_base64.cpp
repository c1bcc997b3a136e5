#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvane/Base64.h"

namespace {

// Decodes the whole text into a roomy buffer.
std::string Decode(const std::u16string& text) {
    char out[64];
    const unsigned n = Base64Decode(text.c_str(), static_cast<unsigned>(text.size()), out, sizeof out);
    return std::string(out, n);
}

}  // namespace

TEST(Base64Decode, Groups) {
    const struct {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"QUJD", "ABC"},
        {u"QUI=", "AB"},
        {u"QQ==", "A"},
        {u"QUJDQUJD", "ABCABC"},
        {u"QQ==QUJD", "AABC"},  // decoding goes on after a padded group
        {u"AP8=", std::string("\x00\xff", 2)},
        {u"/+/+", "\xff\xef\xfe"},
        // Spaces, line breaks and other units are skipped, also units whose low
        // byte is a base64 letter.
        {u"QU JD", "ABC"},
        {u"QU\r\nJD\t", "ABC"},
        {u"Q*U#J-D", "ABC"},
        {u"Q\u0151UJ\u0144D", "ABC"},
        // An incomplete last group gives its whole bytes.
        {u"QUJDQQ", "ABCA"},
        {u"QUI", "AB"},
        {u"QQ=", "A"},
        {u"Q", ""},
        {u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.text), c.bytes) << c.text.size();
    }
}

TEST(Base64Decode, NeverWritesPastTheCapacity) {
    const std::u16string text = u"QUJDQUJD=";
    const struct {
        unsigned capacity;
        const char* bytes;
    } cases[] = {{6, "ABCABC"}, {5, "ABCAB"}, {4, "ABCA"}, {1, "A"}, {0, ""}};
    for (const auto& c : cases) {
        char out[8];
        std::memset(out, '#', sizeof out);
        const unsigned n = Base64Decode(text.c_str(), static_cast<unsigned>(text.size()), out, c.capacity);
        EXPECT_EQ(std::string(out, n), c.bytes) << c.capacity;
        EXPECT_EQ(out[c.capacity], '#') << c.capacity;
    }
}

TEST(Base64Decode, ReadsOnlyCountUnits) {
    // Exactly four units and no terminator: a read past count would be caught.
    const char16_t text[] = {u'Q', u'U', u'J', u'D'};
    char out[8];
    EXPECT_EQ(Base64Decode(text, 4, out, sizeof out), 3u);
    EXPECT_EQ(Base64Decode(text, 3, out, sizeof out), 2u);
    EXPECT_EQ(std::string(out, 3), "ABC");
    EXPECT_EQ(Base64Decode(text, 0, out, sizeof out), 0u);
    EXPECT_EQ(Base64Decode(nullptr, 4, out, sizeof out), 0u);
    EXPECT_EQ(Base64Decode(text, 4, nullptr, 8), 0u);
}
