/*
 * Checks how key frame tables store keys and work out the value at a frame, for each kind of
 * stepping: linear whole numbers, held values and fixed-point values. The tables are reached
 * through GetKeyframes of a fresh property and read into local variables with GetValueAt, so
 * neither the property's own value nor its change event takes part.
 */
#include <gtest/gtest.h>

#include <vector>

#include "corvane/BString.h"
#include "nuvex/Property.h"

namespace {

using Bstrlib::BString;
using corvane::fixed;
using nuvex::Color;
using nuvex::Rect;
using nuvex::Vector3;

fixed Whole(int n) {
    return corvane::FixedFromInt(n);
}

// Collects the frames in the table's own order without sorting, so comparing the result checks
// order and duplicates together.
template <class Table>
std::vector<int> Frames(const Table& table) {
    std::vector<int> frames;
    for (const auto* key : table) frames.push_back(key->frame);
    return frames;
}

TEST(KeyframeTest, IntegerKeysStepLinearlyAndHoldOutside) {
    nuvex::IntProperty property;
    auto& keys = property.GetKeyframes();
    ASSERT_TRUE(keys.SetKey(10, 0));
    ASSERT_TRUE(keys.SetKey(20, 100));
    struct Row {
        int frame;
        int expected;
    };
    // Frames 5 and 30 lie outside the keys and take the nearest key's value; frame 12 gives 0 +
    // 100 * 2 / 10 = 20.
    for (const Row row :
         {Row{5, 0}, Row{10, 0}, Row{12, 20}, Row{15, 50}, Row{19, 90}, Row{20, 100}, Row{30, 100}}) {
        SCOPED_TRACE(row.frame);
        int value = -1;
        ASSERT_TRUE(keys.GetValueAt(row.frame, value));
        EXPECT_EQ(value, row.expected);
    }
    // Truncation toward zero, also downwards.
    ASSERT_TRUE(keys.SetKey(23, 99));
    int value = 0;
    // Rounding down instead of truncating would give 99 here.
    keys.GetValueAt(22, value);
    EXPECT_EQ(value, 100);  // 100 + (-1 * 2) / 3, and -2 / 3 truncates to 0
}

TEST(KeyframeTest, BoolAndStringKeysHoldUntilTheNextKey) {
    nuvex::BoolProperty flag;
    flag.GetKeyframes().SetKey(10, true);
    flag.GetKeyframes().SetKey(20, false);
    nuvex::StringProperty text;
    text.GetKeyframes().SetKey(10, BString(u"ten"));
    text.GetKeyframes().SetKey(20, BString(u"twenty"));
    struct Row {
        int frame;
        bool flag;
        const char16_t* text;
    };
    for (const Row row : {Row{5, true, u"ten"}, Row{10, true, u"ten"}, Row{15, true, u"ten"},
                          Row{19, true, u"ten"}, Row{20, false, u"twenty"}, Row{25, false, u"twenty"}}) {
        SCOPED_TRACE(row.frame);
        // Starts as the opposite of the expected flag, so a call that wrote nothing would fail the
        // comparison.
        bool flagValue = !row.flag;
        BString textValue;
        ASSERT_TRUE(flag.GetKeyframes().GetValueAt(row.frame, flagValue));
        ASSERT_TRUE(text.GetKeyframes().GetValueAt(row.frame, textValue));
        EXPECT_EQ(flagValue, row.flag);
        EXPECT_TRUE(textValue == row.text);
    }
}

TEST(KeyframeTest, KeysStaySortedAndOnePerFrame) {
    nuvex::IntProperty property;
    auto& keys = property.GetKeyframes();
    for (int frame : {30, 10, 20, -5}) ASSERT_TRUE(keys.SetKey(frame, frame * 2));
    EXPECT_EQ(Frames(keys), (std::vector<int>{-5, 10, 20, 30}));

    // Setting a frame that already has a key replaces its value, 40 by 7, and adds no second key.
    ASSERT_TRUE(keys.SetKey(20, 7));
    EXPECT_EQ(Frames(keys), (std::vector<int>{-5, 10, 20, 30}));
    int value = 0;
    keys.GetValueAt(20, value);
    EXPECT_EQ(value, 7);
}

TEST(KeyframeTest, EmptyTableHasNoValue) {
    nuvex::FixedProperty property;
    fixed value = Whole(3);
    // AnimatedProperty::Update depends on both halves of this: it passes its own value as the
    // output and fires the change event only on true, so an empty table must leave the value
    // alone.
    EXPECT_FALSE(property.GetKeyframes().GetValueAt(1, value));
    EXPECT_EQ(value, Whole(3));
}

TEST(KeyframeTest, NumbersAndVectorsEaseLinearlyBetweenKeys) {
    nuvex::FixedProperty number;
    number.GetKeyframes().SetKey(0, fixed());
    number.GetKeyframes().SetKey(4, Whole(1));
    fixed value;
    number.GetKeyframes().GetValueAt(1, value);
    EXPECT_EQ(value.Raw(), 0x4000);

    nuvex::Vector3Property vector;
    vector.GetKeyframes().SetKey(1, Vector3(Whole(0), Whole(10), Whole(-8)));
    vector.GetKeyframes().SetKey(5, Vector3(Whole(4), Whole(30), Whole(8)));
    Vector3 position;
    // Frame 2 is a quarter of the way from 1 to 5: 0 + 4 / 4, 10 + 20 / 4 and -8 + 16 / 4.
    vector.GetKeyframes().GetValueAt(2, position);
    EXPECT_EQ(position, Vector3(Whole(1), Whole(15), Whole(-4)));
}

TEST(KeyframeTest, ColoursStepPerChannelAndRectanglesKeepWholeNumbers) {
    nuvex::ColorProperty colour;
    colour.GetKeyframes().SetKey(0, Color(0, 255, 10, 100));
    colour.GetKeyframes().SetKey(3, Color(255, 0, 20, 101));
    Color shade;
    colour.GetKeyframes().GetValueAt(1, shade);
    // A third of the way, with fractions dropped: 255 / 3 = 85, 255 - 85 = 170, 10 + 10 / 3 = 13,
    // and the step from 100 to 101 has not happened yet.
    EXPECT_EQ(shade, Color(85, 170, 13, 100));

    nuvex::RectProperty area;
    area.GetKeyframes().SetKey(0, Rect(0, 0, 10, 10));
    area.GetKeyframes().SetKey(4, Rect(10, -10, 20, 11));
    Rect box;
    // Unlike integer keys, which truncate toward zero, a rectangle's -2.5 goes down to -3.
    area.GetKeyframes().GetValueAt(1, box);
    // 2.5, -2.5, 12.5 and 10.25 keep their integer parts (rounded down).
    EXPECT_EQ(box, Rect(2, -3, 12, 10));
}

}  // namespace
