#include <gtest/gtest.h>

#include "veltra/today/Languages.h"

namespace {

using Veltra::Today::SelectLanguageRow;

TEST(Languages, AUILanguageTakesItsRowThenItsPrimaryLanguageThenEnglish) {
    struct Case {
        LANGID language;
        int row;
    };
    const Case cases[] = {
        {0x0409, 0},   // English (United States)
        {0x0809, 24},  // English (British) has a row of its own
        {0x0C0A, 26},  // Spanish (Modern)
        {0x040A, 7},   // Spanish (Traditional)
        {0x0C0C, 0},   // French (Canada): neither it nor 0x000C has a row
        {0x0416, 17},  // Portuguese (Brazil)
        {0x0816, 25},  // Portuguese (Portugal)
        {0x0004, 0},   // no row at all
    };
    for (const Case& c : cases) EXPECT_EQ(SelectLanguageRow(c.language), c.row) << std::hex << c.language;
}

}  // namespace
