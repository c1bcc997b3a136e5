/*
 * Checks the text and fields that Exception sets when it is constructed, and the field and
 * direction that ISortBy hands back. The HRESULT and message constructors differ only in how they
 * fill m_Description; both then join function, line and description into the string what()
 * returns. Each test builds its own objects, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include "veltra/services/database/Exception.h"
#include "veltra/services/database/Query.h"

namespace {

using Bstrlib::BString;

TEST(Exception, DescribesAnHresultInLowerCaseHexadecimal) {
    // 0x80004005 does not fit int32_t, so the braces need the cast; HexDescription casts back to
    // unsigned, and "%x" adds no leading zeros, so 1 gives "0x1".
    const struct {
        int32_t hr;
        const char16_t* description;
    } cases[] = {
        {static_cast<int32_t>(0x80004005), u"0x80004005"},
        {1, u"0x1"},
        {0, u"0x0"},
        {static_cast<int32_t>(0x8000FFFF), u"0x8000ffff"},
    };
    for (const auto& c : cases) {
        const Veltra::Services::Database::Exception e(c.hr, "Veltra::database::Test", 1);
        // A failure prints the code as signed decimal: 0x80004005 shows as -2147467259.
        EXPECT_EQ(e.m_Description.View(), std::u16string_view(c.description)) << c.hr;
    }
}

TEST(Exception, TheCaughtCopyKeepsTextMethodAndLine) {
    try {
        throw Veltra::Services::Database::Exception(BString(u"Item collection not initialized."),
                                                    "Veltra::services::contacts::PoomQueryResult::GetItem",
                                                    62);
    } catch (const Veltra::Services::Database::Exception& e) {
        EXPECT_EQ(e.m_Description.View(), u"Item collection not initialized.");
        EXPECT_EQ(e.m_Function.View(), u"Veltra::services::contacts::PoomQueryResult::GetItem");
        EXPECT_EQ(e.m_Line, 62);
    }
    // Catching by value copies the exception, so the strings must survive in the copy.
    try {
        throw Veltra::Services::Database::Exception(static_cast<int32_t>(0x80070057),
                                                    "Veltra::services::contacts::PoomDatabase::Select", 64);
    } catch (Veltra::Services::Database::Exception e) {
        EXPECT_EQ(e.m_Description.View(), u"0x80070057");
        EXPECT_EQ(e.m_Function.View(), u"Veltra::services::contacts::PoomDatabase::Select");
        EXPECT_EQ(e.m_Line, 64);
    }
}

// What a script sees when the failure leaves through a script call.
TEST(Exception, WhatNamesTheMethodTheLineAndTheDescription) {
    // Binding the temporary to a const reference keeps it, and the buffer what() points into,
    // alive until the test ends.
    const std::exception& text =
        Veltra::Services::Database::Exception(BString(u"Join Condition Not Supported in CallLog Queries"),
                                              "Veltra::database::CallLogWhereCondition::Join", 42);
    EXPECT_STREQ(
        text.what(),
        "Veltra::database::CallLogWhereCondition::Join(42): Join Condition Not Supported in CallLog Queries");
    // This temporary lasts only for the comparison itself.
    EXPECT_STREQ(Veltra::Services::Database::Exception(static_cast<int32_t>(0x80004005), "A::B", 7).what(),
                 "A::B(7): 0x80004005");
}

TEST(SortBy, NativeCodeReadsWhatScriptsSet) {
    Veltra::Services::Database::ISortBy sortBy;
    // Before any SORTBY call the direction comes from the member's initializer.
    EXPECT_EQ(sortBy.GetDirection(), Veltra::Services::Database::SortDirection::Ascending);
    sortBy.SORTBY(BString(u"FileAs"), Veltra::Services::Database::SortDirection::Descending);
    EXPECT_EQ(sortBy.GetField().View(), u"FileAs");
    EXPECT_EQ(sortBy.GetDirection(), Veltra::Services::Database::SortDirection::Descending);
}

}  // namespace
