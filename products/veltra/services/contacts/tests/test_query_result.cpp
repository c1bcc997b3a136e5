/*
 * Checks what Database().Select returns: how conditions and sort orders reach the store, how many
 * records a result reports, and when it drops them. A result stays live: its counts follow the
 * store, and it keeps the records it handed out until rows are added, removed or moved, when it
 * fires CollectionReset and lets them go. Tests change the store directly or through a peer
 * process and pump messages before they check events. Either argument of Select may be null, for
 * every contact or no given order.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "support/ContactsTest.h"
#include "veltra/services/database/Exception.h"

namespace {

using namespace contacts_test;
using contacts::PoomContact;
using contacts::PoomQueryResult;
using contacts::PoomSortBy;
using contacts::PoomWhereCondition;
using Veltra::Services::Database::Operator;
using Veltra::Services::Database::SortDirection;

class QueryResultTest : public ContactsTest {
protected:
    // The condition lives only until this returns, while the result is used afterwards, so Select
    // has to take all it needs from it during the call.
    boost::intrusive_ptr<Veltra::Services::Database::IQueryResult<PoomContact>> SelectByFileAs(
        const char16_t* fileAs) {
        PoomWhereCondition condition;
        condition.SetCondition(u"FileAs", Operator::Equals, BString(fileAs));
        return Database().Select(&condition, nullptr);
    }
    // The full count belongs to the concrete class and not to the interface. Casting to a
    // reference throws on a wrong type instead of giving null.
    static PoomQueryResult& Live(
        const boost::intrusive_ptr<Veltra::Services::Database::IQueryResult<PoomContact>>& result) {
        return dynamic_cast<PoomQueryResult&>(*result);
    }
};

TEST_F(QueryResultTest, ResultsReportAtMostFifteenAndTheCollectionItsFullCount) {
    for (int i = 0; i < 40; ++i) AddContact({{ContactPropertyID::FileAs, u"Match"}});
    // Shows that the condition is applied: without it the collection would count 41.
    AddContact({{ContactPropertyID::FileAs, u"Other"}});
    auto result = SelectByFileAs(u"Match");
    EXPECT_EQ(result->GetCount(), 15);
    EXPECT_EQ(Live(result).GetCollectionCount(), 40u);
    // 14 is the last position within the limit; 15 gives null although the collection has a row
    // there.
    EXPECT_NE(result->GetItem(14), nullptr);
    EXPECT_EQ(result->GetItem(15), nullptr);
    EXPECT_EQ(result->GetItem(-1), nullptr);
    // The limit also holds for a selection without a condition.
    EXPECT_TRUE(Database().Select(nullptr, nullptr)->GetCount() == 15);
}

TEST_F(QueryResultTest, ARestrictionTheStoreRefusesSelectsEveryContactAndAValueNeverWidensOne) {
    AddContact({{ContactPropertyID::FileAs, u"Ann"}});
    AddContact({{ContactPropertyID::FileAs, u"Bob"}});
    PoomWhereCondition unknownField;
    // The store refuses the unknown field, and the result falls back to both contacts instead of
    // failing.
    unknownField.SetCondition(u"NoSuchField", Operator::Equals, 1);
    EXPECT_EQ(Live(Database().Select(&unknownField, nullptr)).GetCollectionCount(), 2u);
    // The doubled quote keeps a hostile search one value: it matches nothing.
    PoomWhereCondition widening;
    // If the quote weren't doubled, it would end the value after x, and the rest would be read as
    // an OR clause that both contacts meet.
    widening.SetCondition(u"FileAs", Operator::Equals, BString(u"x\" OR [FileAs] <> \""));
    EXPECT_EQ(Live(Database().Select(&widening, nullptr)).GetCollectionCount(), 0u);
    // The store reads a restriction up to a NUL: a value holding one selects
    // no contact, alone or joined, and never every contact.
    const BString withNul(std::u16string(u"a\0b", 3));
    auto nul = boost::make_shared<PoomWhereCondition>();
    nul->SetCondition(u"FileAs", Operator::Equals, withNul);
    EXPECT_EQ(Database().Select(nul.get(), nullptr)->GetCount(), 0);
    auto ann = boost::make_shared<PoomWhereCondition>();
    ann->SetCondition(u"FileAs", Operator::Equals, BString(u"Ann"));
    ann->Join(Veltra::Services::Database::BooleanOperator::Or, nul);
    // Ann meets the first half by herself, yet nothing is selected: one value with a NUL empties
    // the whole joined condition. Cut off at the NUL it could be refused, and a refused
    // restriction selects everyone.
    EXPECT_EQ(Database().Select(ann.get(), nullptr)->GetCount(), 0);
    // A later value without a NUL selects again.
    nul->SetCondition(u"FileAs", Operator::Equals, BString(u"Bob"));
    EXPECT_EQ(Database().Select(nul.get(), nullptr)->GetCount(), 1);
}

TEST_F(QueryResultTest, TheSortOrderAndAFileAsRangeComeFromTheStore) {
    // Added in neither rising nor falling order, so the order checked below can't come from the
    // order of the adds.
    for (const char16_t* name : {u"Cleo", u"Abe", u"Dora", u"Bea"})
        AddContact({{ContactPropertyID::FileAs, name}});
    PoomSortBy descending;
    descending.SORTBY(u"FileAs", SortDirection::Descending);
    auto all = Database().Select(nullptr, &descending);
    ASSERT_EQ(all->GetCount(), 4);
    EXPECT_EQ(all->GetItem(0)->GetFileAs().value(), u"Dora");
    EXPECT_EQ(all->GetItem(3)->GetFileAs().value(), u"Abe");

    // From "B" inclusive to "D" exclusive: Abe sorts before the range, and Dora falls out because
    // "Dora" sorts after "D".
    auto from = boost::make_shared<PoomWhereCondition>();
    auto below = boost::make_shared<PoomWhereCondition>();
    from->SetCondition(u"FileAs", Operator::GTE, BString(u"B"));
    below->SetCondition(u"FileAs", Operator::LT, BString(u"D"));
    from->Join(Veltra::Services::Database::BooleanOperator::And, below);
    PoomSortBy ascending;
    ascending.SORTBY(u"FileAs", SortDirection::Ascending);
    auto range = Database().Select(from.get(), &ascending);
    ASSERT_EQ(range->GetCount(), 2);
    EXPECT_EQ(range->GetItem(0)->GetFileAs().value(), u"Bea");
    EXPECT_EQ(range->GetItem(1)->GetFileAs().value(), u"Cleo");
}

// The count is the store's at each call, before any change message came:
// another process's writes between two calls are seen by the second.
TEST_F(QueryResultTest, TheCountFollowsAnotherProcesssWritesBetweenTwoCalls) {
    AddContact({{ContactPropertyID::FileAs, u"Bea"}});
    const CEOID cleo = AddContact({{ContactPropertyID::FileAs, u"Cleo"}});
    auto from = boost::make_shared<PoomWhereCondition>();
    auto below = boost::make_shared<PoomWhereCondition>();
    from->SetCondition(u"FileAs", Operator::GTE, BString(u"B"));
    below->SetCondition(u"FileAs", Operator::LT, BString(u"D"));
    from->Join(Veltra::Services::Database::BooleanOperator::And, below);
    PoomSortBy ascending;
    ascending.SORTBY(u"FileAs", SortDirection::Ascending);
    auto range = Database().Select(from.get(), &ascending);
    // FileAs by its number, in the form the peer process reads.
    const std::string fileAs = "0080001F=";
    // Each write changes who lies between B and D. Bob comes in for 3, Cleo leaves as Zed for 2,
    // returns for 3, and is deleted for 2.
    const struct Step {
        std::vector<std::string> write;
        int count;
    } steps[] = {
        {{"add", fileAs + "Bob"}, 3},
        {{"set", std::to_string(cleo), fileAs + "Zed"}, 2},
        {{"set", std::to_string(cleo), fileAs + "Cleo"}, 3},
        {{"delete", std::to_string(cleo)}, 2},
    };
    int count = 2;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.write.front());
        // Counting twice before the write gives a stored count the chance to settle; the count
        // after the write must not be answered from it.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(range->GetCount(), count);
            EXPECT_EQ(Live(range).GetCollectionCount(), static_cast<uint32_t>(count));
        }
        // No messages are pumped between this write and the counts below, so those can't depend on
        // a change event.
        RunPeer(step.write);
        count = step.count;
        EXPECT_EQ(range->GetCount(), count);
        EXPECT_EQ(Live(range).GetCollectionCount(), static_cast<uint32_t>(count));
    }
}

TEST_F(QueryResultTest, CountChangesResetTheResultOnceAndOtherChangesKeepItsRecords) {
    const CEOID ann = AddContact({{ContactPropertyID::FileAs, u"Ann"}});
    auto result = Database().Select(nullptr, nullptr);
    int resets = 0;
    std::function<void()> counter = [&resets] { ++resets; };
    // Connect takes a plain function, so the counter, which does capture, is reached through a
    // static pointer.
    static std::function<void()>* s_counter;
    s_counter = &counter;
    result->CollectionReset.Connect(+[] { (*s_counter)(); });

    PoomContact* first = result->GetItem(0);
    ASSERT_NE(first, nullptr);
    // Weak, so it doesn't hold the record and can show later that the result let it go.
    corvane::ScriptWeakPtr<PoomContact> kept(first);

    // An edited name: the count stays, nothing fires, the record stays.
    ASSERT_TRUE(platform::poom::SetContactProperties(
        ann, {platform::poom::Text(Id(ContactPropertyID::FileAs), u"Anna")}));
    int changes = 0;
    static int* s_changes;
    s_changes = &changes;
    // Connected after the write, which loses nothing: the message is handled only once Pump runs.
    Database().OnContactChanged.Connect(+[](PoomContact*) { ++*s_changes; });
    // Once this event came, the message has been handled, so finding no reset below means
    // something.
    ASSERT_TRUE(Pump([&] { return changes > 0; }));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(result->GetItem(0), first);

    // A new contact: one reset, and the old record is gone for a script too.
    const CEOID bob = AddContact({{ContactPropertyID::FileAs, u"Bob"}});
    ASSERT_TRUE(Pump([&] { return resets > 0; }));
    // Pumps on so that a second reset for the same add would still be counted.
    PumpFor(150);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(kept.Expired());
    EXPECT_EQ(result->GetCount(), 2);
    EXPECT_NE(result->GetItem(0), nullptr);

    ASSERT_TRUE(platform::poom::DeleteContact(bob));
    ASSERT_TRUE(Pump([&] { return resets > 1; }));
    PumpFor(150);
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(result->GetCount(), 1);

    // Messages about other folders fire nothing.
    PostMessage(contacts::PoomDatabase::GetNotificationWindow(), PIM_ITEM_CREATED_LOCAL, ann,
                olFolderContacts + 1);
    // The identifier is a real contact's in both messages, so only the folder in the last
    // parameter can make the database pass over them.
    PostMessage(contacts::PoomDatabase::GetNotificationWindow(), PIM_ITEM_DELETED_LOCAL, ann, 0);
    PumpFor(100);
    EXPECT_EQ(resets, 2);
}

// A kept record must hold the contact at its position: an edit that moves rows
// and a delete and an add that keep the count reset the result as well.
TEST_F(QueryResultTest, ChangesThatMoveOrReplaceRowsResetTheResult) {
    // Both cases end with two contacts, as they began, so comparing counts alone wouldn't notice
    // them.
    const struct Case {
        const char* name;
        std::function<void(CEOID ann, CEOID bob)> change;
        std::vector<const char16_t*> rows;
    } cases[] = {
        {"an edit moves a row",
         [](CEOID ann, CEOID) {
             // Sorted by name, Ann and Bob become Bob and Zed: Bob moves from position 1 to 0.
             platform::poom::SetContactProperties(
                 ann, {platform::poom::Text(Id(ContactPropertyID::FileAs), u"Zed")});
         },
         {u"Bob", u"Zed"}},
        {"a delete and an add",
         [](CEOID, CEOID bob) {
             // Position 1 goes from Bob to Cleo while Ann stays where she was.
             platform::poom::DeleteContact(bob);
             AddContact({{ContactPropertyID::FileAs, u"Cleo"}});
         },
         {u"Ann", u"Cleo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so contacts of the case before must go first.
        platform::poom::RemoveAllContacts();
        const CEOID ann = AddContact({{ContactPropertyID::FileAs, u"Ann"}});
        const CEOID bob = AddContact({{ContactPropertyID::FileAs, u"Bob"}});
        // Lets the messages about the setup drain before the result exists; otherwise they could
        // reset it and be taken for the change under test.
        PumpFor(50);
        PoomSortBy byName;
        byName.SORTBY(u"FileAs", SortDirection::Ascending);
        auto result = Database().Select(nullptr, &byName);
        int resets = 0;
        static int* s_resets;
        // Set on every pass, since the counter is a new local each time while the pointer is
        // static.
        s_resets = &resets;
        result->CollectionReset.Connect(+[] { ++*s_resets; });
        ASSERT_EQ(result->GetCount(), 2);
        // Position 1 is the row that both changes affect, so its record must not survive them.
        corvane::ScriptWeakPtr<PoomContact> kept(result->GetItem(1));
        EXPECT_EQ(kept.Get()->GetFileAs().value(), u"Bob");

        c.change(ann, bob);
        ASSERT_TRUE(Pump([&] { return resets > 0; }));
        EXPECT_TRUE(kept.Expired());
        ASSERT_EQ(result->GetCount(), static_cast<int>(c.rows.size()));
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(result->GetItem(static_cast<int>(i))->GetFileAs().value(), c.rows[i]);
    }
}

TEST_F(QueryResultTest, AResultWithoutACollectionThrowsOnItsFirstItem) {
    PoomQueryResult result(nullptr);
    // The object is on the stack. A reference that is never released keeps its count above zero,
    // so nothing can try to delete it.
    result.AddRef();
    // Counting works without a collection and gives 0; it is asking for an item that throws.
    EXPECT_EQ(result.GetCount(), 0);
    try {
        result.GetItem(0);
        // Reached only if GetItem returned; it ends the test as failed.
        FAIL() << "no exception";
    } catch (const Veltra::Services::Database::Exception& e) {
        EXPECT_EQ(e.m_Description, u"Item collection not initialized.");
        EXPECT_EQ(e.m_Function, u"Veltra::services::contacts::PoomQueryResult::GetItem");
        // Text, function name and line are compared exactly, so a change to any of them where the
        // exception is raised has to be repeated here.
        EXPECT_EQ(e.m_Line, 62);
    }
}

TEST_F(QueryResultTest, ResultsAndRecordsKeptPastTheDatabaseLetItGoSafely) {
    AddContact({{ContactPropertyID::FileAs, u"Ann"}});
    auto result = Database().Select(nullptr, nullptr);
    // A plain pointer to a record that the result holds, so it is good only as long as the result
    // is.
    PoomContact* record = result->GetItem(0);
    // Held on its own and not through the result, so both ways of keeping a record are tried.
    boost::intrusive_ptr<PoomContact> looked = Database().GetContactByID(record->GetIDForLua());
    ASSERT_TRUE(looked);
    // Destroyed on purpose while the result and both records are still held.
    contacts::PoomDatabase::Destroy();
    // Still readable from the store; releasing them touches no freed event.
    EXPECT_EQ(record->GetFileAs().value(), u"Ann");
    looked.reset();
    // The result goes last because record points into it and is not used after this.
    result.reset();
}

}  // namespace
