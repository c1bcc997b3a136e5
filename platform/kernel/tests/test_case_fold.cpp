#include <gtest/gtest.h>

#include "platform/case_fold.h"

namespace {

TEST(FoldCase, CoversTheWholeBasicMultilingualPlane) {
    EXPECT_EQ(platform::FoldCase(u"ABC xyz"), u"abc xyz");
    EXPECT_EQ(platform::FoldCase(u"ÄÖÜ ÀÉ"), platform::FoldCase(u"äöü àé"));
    EXPECT_EQ(platform::FoldCase(u"ΑΒΓ ДЖЯ"), u"αβγ джя");
    EXPECT_EQ(platform::FoldCase(u"ＡＢＣ"), u"ａｂｃ");
    // Surrogates pass through unchanged.
    const std::u16string astral = u"\U0001F600";
    EXPECT_EQ(platform::FoldCase(astral), astral);
}

TEST(FoldCase, LettersWhoseCapitalLiesOutsideLatin1FoldTogether) {
    // Pairs that a fold over the Latin-1 range or through one case alone keeps
    // apart: ÿ's capital is U+0178; ſ, ς and the Kelvin sign go through their
    // capital to s, σ and k.
    const struct {
        std::u16string_view a;
        std::u16string_view b;
    } same[] = {
        {u"Ÿx", u"ÿX"}, {u"ſ", u"S"}, {u"ς", u"Σ"}, {u"\u212A", u"k"}, {u"Ǆ", u"ǆ"}, {u"Ω", u"ω"},
    };
    for (const auto& c : same) {
        EXPECT_TRUE(platform::FoldedEqual(c.a, c.b)) << static_cast<int>(c.a[0]);
        EXPECT_EQ(platform::FoldedCompare(c.a, c.b), 0) << static_cast<int>(c.a[0]);
        EXPECT_EQ(platform::FoldCase(c.a), platform::FoldCase(c.b)) << static_cast<int>(c.a[0]);
    }
    EXPECT_FALSE(platform::FoldedEqual(u"ß", u"SS"));  // no one-unit capital
    EXPECT_FALSE(platform::FoldedEqual(u"ab", u"abc"));
    EXPECT_FALSE(platform::FoldedEqual(u"\u00e0", u"a"));
    // Ordered as the folded texts are, a text before the longer ones it
    // begins, a NUL a unit like any other.
    EXPECT_LT(platform::FoldedCompare(u"ab", u"ABc"), 0);
    EXPECT_GT(platform::FoldedCompare(u"b", u"Ab"), 0);
    EXPECT_LT(platform::FoldedCompare(std::u16string_view(u"a\0b", 3), std::u16string_view(u"A\0c", 3)), 0);
}

}  // namespace
