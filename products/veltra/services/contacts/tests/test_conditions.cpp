/*
 * Checks the restriction text that a PoomWhereCondition writes for a query on the store. The first
 * test runs a table of single comparisons, one per operator or value type, and the second combines
 * conditions with Join. Both compare whole strings, so spacing, quoting and brackets are all part
 * of what is held fixed.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>

#include "veltra/services/contacts/PoomQuery.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::Contacts::PoomWhereCondition;
using Veltra::Services::Database::BooleanOperator;
using Veltra::Services::Database::Operator;

// One row: set fills a fresh condition, text is the exact result, and name identifies the row when
// it fails.
struct ConditionCase {
    const char* name;
    std::function<void(PoomWhereCondition&)> set;
    const char16_t* text;
};

TEST(PoomWhereCondition, EachOperatorAndValueTypeWritesItsComparison) {
    // Strings are quoted and a quote inside is doubled, so a value ending in a quote ends in
    // three: two for the quote, one closing. Dates are month/day/year without padding, 5 January
    // 1999 giving 1/5/1999. An operator outside the enumeration is written as an equals sign.
    const ConditionCase cases[] = {
        {"string", [](auto& c) { c.SetCondition(u"FileAs", Operator::Equals, BString(u"Smith")); },
         u"[FileAs] = \"Smith\""},
        {"like reads as equals", [](auto& c) { c.SetCondition(u"FileAs", Operator::Like, BString(u"Sm")); },
         u"[FileAs] = \"Sm\""},
        {"int", [](auto& c) { c.SetCondition(u"Sms", Operator::DoesNotEqual, 0); }, u"[Sms] <> 0"},
        {"negative int", [](auto& c) { c.SetCondition(u"Oid", Operator::LT, -12); }, u"[Oid] < -12"},
        {"date",
         [](auto& c) { c.SetCondition(u"Birthday", Operator::GTE, boost::gregorian::date(2008, 12, 31)); },
         u"[Birthday] >= 12/31/2008"},
        {"date without zeros",
         [](auto& c) { c.SetCondition(u"Birthday", Operator::LTE, boost::gregorian::date(1999, 1, 5)); },
         u"[Birthday] <= 1/5/1999"},
        {"bool true", [](auto& c) { c.SetCondition(u"NTQFavorite", Operator::Equals, true); },
         u"[NTQFavorite] = TRUE"},
        {"bool false", [](auto& c) { c.SetCondition(u"NTQFavorite", Operator::GT, false); },
         u"[NTQFavorite] > FALSE"},
        {"operator outside the enumeration",
         [](auto& c) { c.SetCondition(u"Sms", static_cast<Operator>(9), 1); }, u"[Sms] = 1"},
        // A search text cannot close the value and widen the restriction.
        {"quote inside a value",
         [](auto& c) { c.SetCondition(u"FileAs", Operator::Equals, BString(u"x\" OR [FileAs] <> \"")); },
         u"[FileAs] = \"x\"\" OR [FileAs] <> \"\"\""},
        {"second call replaces the first",
         [](auto& c) {
             // Setting does not accumulate; only Join combines comparisons.
             c.SetCondition(u"FileAs", Operator::Equals, BString(u"A"));
             c.SetCondition(u"Sms", Operator::Equals, 2);
         },
         u"[Sms] = 2"},
    };
    for (const ConditionCase& c : cases) {
        PoomWhereCondition condition;
        c.set(condition);
        EXPECT_EQ(condition.GetText(), c.text) << c.name;
    }
}

TEST(PoomWhereCondition, JoinsNestAndANullJoinChangesNothing) {
    auto a = boost::make_shared<PoomWhereCondition>();
    auto b = boost::make_shared<PoomWhereCondition>();
    auto c = boost::make_shared<PoomWhereCondition>();
    a->SetCondition(u"FileAs", Operator::GTE, BString(u"A"));
    b->SetCondition(u"FileAs", Operator::LT, BString(u"B"));
    c->SetCondition(u"NTQFavorite", Operator::Equals, true);

    // Join changes a itself and brackets the whole result, so the OR stays grouped when an AND is
    // joined next.
    a->Join(BooleanOperator::Or, b);
    EXPECT_EQ(a->GetText(), u"([FileAs] >= \"A\" OR [FileAs] < \"B\")");
    a->Join(BooleanOperator::And, c);
    EXPECT_EQ(a->GetText(), u"(([FileAs] >= \"A\" OR [FileAs] < \"B\") AND [NTQFavorite] = TRUE)");
    // An operator outside the enumeration joins as AND.
    a->Join(static_cast<BooleanOperator>(7), c);
    EXPECT_EQ(
        a->GetText(),
        u"((([FileAs] >= \"A\" OR [FileAs] < \"B\") AND [NTQFavorite] = TRUE) AND [NTQFavorite] = TRUE)");

    // Taken before the call, because Join would alter b in place.
    const BString before = b->GetText();
    b->Join(BooleanOperator::Or, nullptr);
    EXPECT_EQ(b->GetText(), before);
}

}  // namespace
