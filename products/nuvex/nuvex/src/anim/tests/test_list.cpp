/*
 * Checks the growth, indexing and sorting of List, including what it reports for an index out of
 * range. The fixture installs Record as the assert handler before each test and puts the previous
 * one back afterwards, so a failed check inside List becomes an entry in g_reports that the test
 * can examine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/AssertHandler.h"
#include "nuvex/List.h"

namespace {

using nuvex::List;

struct Report {
    std::u16string condition;
    std::u16string file;
    int line;
};

// The handler is a plain function with no context argument, so its reports have to go through a
// global; SetUp empties it to keep tests independent.
std::vector<Report> g_reports;

void Record(const char16_t* condition, const char16_t* file, int line) {
    g_reports.push_back({condition, file, line});
}

class ListTest : public testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        m_previous = corvane::SetAssertHandler(&Record);
    }
    void TearDown() override { corvane::SetAssertHandler(m_previous); }

    corvane::AssertHandler m_previous = nullptr;
};

TEST_F(ListTest, GrowsByItsStepOrAsFarAsNeeded) {
    List<int*> list;
    int values[20] = {};
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(list.Add(&values[i]));
    EXPECT_EQ(list.GetSize(), 9);
    EXPECT_EQ(list.GetCapacity(), 16);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(list[i], &values[i]);

    List<int*> unstepped(0);
    ASSERT_TRUE(unstepped.Add(&values[0]));
    ASSERT_TRUE(unstepped.Add(&values[1]));
    // With a step of 0 the list grows only as far as needed, so two items give a capacity of 2.
    EXPECT_EQ(unstepped.GetCapacity(), 2);
    EXPECT_EQ(unstepped[1], &values[1]);
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(ListTest, IndexOutsideTheListIsReportedAndReadsAsNull) {
    List<int*> list;
    int value = 7;
    list.Add(&value);
    for (int index : {-1, 1, 1000}) {
        SCOPED_TRACE(index);
        g_reports.clear();
        EXPECT_EQ(list[index], nullptr);
        ASSERT_EQ(g_reports.size(), 1u);
        // Condition, file and line are compared literally, so changing what List reports means
        // changing these too.
        EXPECT_EQ(g_reports[0].condition, u"value >= 0 && value < m_nSize");
        EXPECT_EQ(g_reports[0].file, u"include\\List");
        EXPECT_EQ(g_reports[0].line, 103);
    }
    // A write outside goes nowhere: the next stray read is null again and
    // the list itself is untouched.
    list[5] = &value;
    EXPECT_EQ(list[5], nullptr);
    EXPECT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list[0], &value);
}

TEST_F(ListTest, EmptyListReportsEveryIndex) {
    const List<int> list;
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(list.IsEmpty());
}

TEST_F(ListTest, SortOrdersByTheComparison) {
    List<int> list;
    for (int value : {5, -3, 2147483647, -2147483647 - 1, 0}) list.Add(value);
    // Comparing avoids the overflow that a - b would have with the smallest int, as in 5 -
    // (-2147483648).
    list.Sort([](const int& a, const int& b) { return (a > b) - (a < b); });
    const std::vector<int> sorted(list.begin(), list.end());
    EXPECT_EQ(sorted, (std::vector<int>{-2147483647 - 1, -3, 0, 5, 2147483647}));
}

}  // namespace
