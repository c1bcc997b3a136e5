/*
 * Checks the language table against a second copy of its rows, then the lookups by LCID and by
 * index, including their fall-backs. Rows are compared by address where it matters which of two
 * equal rows was returned.
 */
#include <gtest/gtest.h>

#include <string>

#include "nuvex/localeid.h"

using nuvex::LocaleID;

namespace {

// The LCIDs are written in hexadecimal here and in decimal in the table under test; 0x409 is 1033.
// A change to a row there has to be made here too.
const struct {
    const char16_t* code;
    int lcid;
} kTable[] = {
    {u"en-us", 0x409}, {u"zh-tw", 0x404}, {u"ca-es", 0x403},        {u"cs-cz", 0x405}, {u"da-dk", 0x406},
    {u"de-de", 0x407}, {u"el-gr", 0x408}, {u"es-es_tradnl", 0x40A}, {u"fi-fl", 0x40B}, {u"fr-fr", 0x40C},
    {u"hu-hu", 0x40E}, {u"it-it", 0x410}, {u"ja-jp", 0x411},        {u"ko-kr", 0x412}, {u"nl-nl", 0x413},
    {u"nb-no", 0x414}, {u"pl-pl", 0x415}, {u"pt-br", 0x416},        {u"ro-ro", 0x418}, {u"ru-ru", 0x419},
    {u"sk-sk", 0x41B}, {u"sv-se", 0x41D}, {u"tr-tr", 0x41F},        {u"zh-cn", 0x804}, {u"en-gb", 0x809},
    {u"pt-pt", 0x816}, {u"es-es", 0xC0A}, {u"ar-sa", 0x401},        {u"ar-sa", 0x401}, {u"he-he", 0x40D},
};

// Makes a string so that EXPECT_EQ compares the characters, not the pointers.
std::u16string Code(const LocaleID& row) {
    return row.GetCode();
}

}  // namespace

TEST(LocaleID, TableHoldsTheThirtyRowsInOrder) {
    // An ASSERT, because the loop indexes kTable by this count and must not run past its 30 rows.
    ASSERT_EQ(LocaleID::GetLocaleIDCount(), 30);
    for (int i = 0; i < LocaleID::GetLocaleIDCount(); ++i) {
        SCOPED_TRACE(i);
        const LocaleID& row = LocaleID::GetLocaleIDByIndex(i);
        EXPECT_EQ(Code(row), kTable[i].code);
        EXPECT_EQ(row.GetLCID(), kTable[i].lcid);
    }
}

TEST(LocaleID, EveryLcidFindsTheFirstRowWithItsCode) {
    for (int i = 0; i < LocaleID::GetLocaleIDCount(); ++i) {
        SCOPED_TRACE(i);
        const LocaleID& row = LocaleID::GetLocaleIDByLCID(kTable[i].lcid);
        EXPECT_EQ(Code(row), kTable[i].code);
        // The second "ar-sa" row is never the answer.
        EXPECT_EQ(&row, &LocaleID::GetLocaleIDByIndex(i == 28 ? 27 : i));
    }
}

TEST(LocaleID, UnknownLanguagesFallBackToUnitedStatesEnglish) {
    const struct {
        int lcid;
        int row;
    } cases[] = {
        {0x0C0C, 0},  // French (Canada): no row holds a bare primary language
        {0x0804, 23}, {1025, 27},      {0, 0},
        {-1, 0},      {0x7FFFFFFF, 0}, {0x0407 | 0x10000, 0},  // a sort order on top of de-de is another LCID
    };
    // None of the fall-back cases matches after masking either: 0x10407 gives 7, and both -1 and
    // 0x7FFFFFFF give 0x3FF, one less than the smallest value a row could share with a sublanguage
    // of 1.
    for (const auto& c : cases) {
        EXPECT_EQ(&LocaleID::GetLocaleIDByLCID(c.lcid), &LocaleID::GetLocaleIDByIndex(c.row)) << c.lcid;
    }
}

TEST(LocaleID, IndexOutsideTheTableGivesTheFirstRow) {
    // 30 is the first index past the last row, and -1 the nearest one below the table.
    EXPECT_EQ(Code(LocaleID::GetLocaleIDByIndex(30)), u"en-us");
    EXPECT_EQ(Code(LocaleID::GetLocaleIDByIndex(-1)), u"en-us");
}
