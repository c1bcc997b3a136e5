/*
 * Tests the call-log database through its C++ interface. Calls are recorded with known times,
 * selected into a result and reduced to start seconds or short descriptions, so that whole lists
 * can be compared at once. The phone's own reader and a second process check or change the log
 * where the database should not be its own witness. Calls taken from a result are counted
 * references, and several tests go on using them after their record or their result has gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/cedb.h"
#include "support/CallLogTest.h"
#include "veltra/services/call_log/CallLogDatabase.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/database/Exception.h"

namespace call_log_test {
namespace {

using Bstrlib::BString;
using contacts_test::AddContact;
using contacts_test::ContactPropertyID;
using Veltra::Services::CallLog::CallLogContact;
using Veltra::Services::CallLog::CallLogDatabase;
using Veltra::Services::CallLog::CallLogWhereCondition;
using Veltra::Services::Database::DatabaseOperationResult;
using Veltra::Services::Database::Operator;

// The second of At that a file time is, -1 for none.
int SecondOf(const FILETIME& time) {
    // Goes through the seconds 0 to 99, so a time outside that span gives -1 just as an empty one
    // does; tests must keep their calls within it.
    for (int s = 0; s < 100; ++s) {
        const FILETIME at = At(s);
        if (at.dwLowDateTime == time.dwLowDateTime && at.dwHighDateTime == time.dwHighDateTime) return s;
    }
    return -1;
}

// The start seconds of a result's calls, in its order.
std::vector<int> Seconds(Veltra::Services::Database::IQueryResult<CallLogContact>& result) {
    std::vector<int> seconds;
    for (int i = 0; i < result.GetCount(); ++i) {
        const int second = SecondOf(result.GetItem(i)->GetEntry().ftStartTime);
        // A call whose start is not one of At's seconds is left out, so the list can be shorter
        // than the result.
        if (second >= 0) seconds.push_back(second);
    }
    return seconds;
}

// Takes a plain number, so a test can also set a value that stands for no kind, such as 7.
CallLogWhereCondition Filter(int value) {
    CallLogWhereCondition condition;
    condition.SetCondition(BString(u"Filter"), Operator::Equals, value);
    return condition;
}

// The log newest first: seconds 9 down to 0, kinds cycling missed, incoming,
// outgoing from second 0.
class CallLogDatabaseTest : public CallLogTest {
protected:
    void RecordTen() {
        // Second 7, for example, gives kind 7 % 3 = 1, incoming, with the number "555 017". The
        // single digit limits this to ten calls.
        for (int s = 0; s < 10; ++s)
            Record(static_cast<IOM>(s % 3), At(s), At(s + 1), u"555 01" + std::u16string(1, u'0' + s));
    }
};

TEST_F(CallLogDatabaseTest, TheLimitCountsRecordsReadAndTheFilterKeepsItsKind) {
    struct Case {
        int records;
        uint32_t limit;
        int filter;  // -1: no condition
        std::vector<int> seconds;
    };
    // A limit of 0 means no limit, and one above the number of records changes nothing. The limit
    // applies before the filter: with 4, the seconds 9, 8, 7 and 6 are read, whose kinds are
    // missed, outgoing, incoming and missed, so the missed filter leaves 9 and 6. A filter value
    // without a kind gives an empty result, not an error.
    const Case cases[] = {
        {3, 0, -1, {2, 1, 0}},
        {3, 5, -1, {2, 1, 0}},
        {10, 2, -1, {9, 8}},
        {10, 0, CallLogWhereCondition::All, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {10, 0, CallLogWhereCondition::Missed, {9, 6, 3, 0}},
        {10, 0, CallLogWhereCondition::Incoming, {7, 4, 1}},
        {10, 0, CallLogWhereCondition::Outgoing, {8, 5, 2}},
        {10, 0, 7, {}},
        // Four records read, of which two are missed calls.
        {10, 4, CallLogWhereCondition::Missed, {9, 6}},
    };
    for (const Case& c : cases) {
        // SetUp empties the log once for the whole test, so each case has to clear what the one
        // before it recorded.
        CallLogDatabase().DeleteAll();
        for (int s = 0; s < c.records; ++s) Record(static_cast<IOM>(s % 3), At(s), At(s + 1));
        CallLogDatabase database;
        database.LastNumberOfCalls = c.limit;
        // Built even for a case without a condition, where its value is of no account because
        // Select gets a null pointer instead.
        CallLogWhereCondition condition = Filter(c.filter < 0 ? 0 : c.filter);
        auto result = database.Select(c.filter < 0 ? nullptr : &condition, nullptr);
        ASSERT_TRUE(result);
        EXPECT_EQ(Seconds(*result), c.seconds)
            << c.records << " records, limit " << c.limit << ", filter " << c.filter;
    }
}

TEST_F(CallLogDatabaseTest, ConditionsRefuseWhatTheLogCannotFilterAndKeepTheirFilter) {
    struct Case {
        const char* name;
        std::function<void(CallLogWhereCondition&)> set;
        const char16_t* message;
        const char16_t* function;
        int line;
    };
    // This is the text the exception carries, not the C++ scope of the class, which is
    // Veltra::Services::CallLog. The line numbers in the cases are likewise compared as literal
    // values, so they are part of what the database has to keep.
    const char16_t* setter = u"Veltra::database::CallLogWhereCondition::SetCondition";
    const Case cases[] = {
        {"Like", [](auto& c) { c.SetCondition(BString(u"Filter"), Operator::Like, 1); },
         u"Unexpected Operator", setter, 22},
        {"other field", [](auto& c) { c.SetCondition(BString(u"Kind"), Operator::Equals, 1); },
         u"Unexpected FieldName for CallLog Queries", setter, 31},
        {"text", [](auto& c) { c.SetCondition(BString(u"Filter"), Operator::Equals, BString(u"1")); },
         u"There are no string properties on CallLog Queries", setter, 10},
        {"date",
         [](auto& c) {
             c.SetCondition(BString(u"Filter"), Operator::Equals, boost::gregorian::date(2020, 1, 1));
         },
         u"There are no date properties on CallLog Queries", setter, 15},
        {"bool", [](auto& c) { c.SetCondition(BString(u"Filter"), Operator::Equals, true); },
         u"There are no bool properties on CallLog Queries", setter, 37},
        {"Join",
         [](auto& c) {
             c.Join(
                 Veltra::Services::Database::BooleanOperator::And,
                 boost::shared_ptr<Veltra::Services::Database::IWhereCondition>(new CallLogWhereCondition));
         },
         u"Join Condition Not Supported in CallLog Queries", u"Veltra::database::CallLogWhereCondition::Join",
         42},
    };
    for (const Case& c : cases) {
        CallLogWhereCondition condition;
        // The odd spelling shows that the field name is matched without regard to case. Outgoing
        // is set first because the refused numeric settings below pass 1, which is Missed: a
        // setter that stored its value before throwing would be caught by the last check.
        condition.SetCondition(BString(u"fILTER"), Operator::Equals, CallLogWhereCondition::Outgoing);
        try {
            c.set(condition);
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const Veltra::Services::Database::Exception& e) {
            EXPECT_EQ(e.m_Description.View(), std::u16string_view(c.message)) << c.name;
            EXPECT_EQ(e.m_Function.View(), std::u16string_view(c.function)) << c.name;
            EXPECT_EQ(e.m_Line, c.line) << c.name;
        }
        EXPECT_EQ(condition.GetFilter(), CallLogWhereCondition::Outgoing) << c.name;
    }
}

TEST_F(CallLogDatabaseTest, ASelectionWithAnotherServicesConditionThrows) {
    RecordTen();
    // Select takes a pointer to the general condition type, so the compiler accepts a contacts
    // condition and the refusal has to come at run time.
    Veltra::Services::Contacts::PoomWhereCondition foreign;
    CallLogDatabase database;
    EXPECT_THROW(database.Select(&foreign, nullptr), Veltra::Services::Database::Exception);
}

// A call in a few words: kind, start second, number, name, connected.
std::string Describe(const CallLogContact& call) {
    // Indexed by the record's kind: 0 missed, 1 incoming, 2 outgoing. These are not the filter's
    // values, where Missed is 1 and Outgoing is 3.
    const char* const kinds[] = {"missed", "in", "out"};
    std::string text =
        std::string(kinds[call.GetEntry().iom]) + "@" + std::to_string(SecondOf(call.GetEntry().ftStartTime));
    if (call.GetNumber().has_value()) text += " " + call.GetNumber().value().ToUtf8();
    // Only the presence of a name is told, not its text, so a name of 300 characters stays
    // readable in a failure; calls that differ in the name's text alone would read the same.
    if (call.GetName().has_value()) text += " named";
    if (call.GetConnected()) text += " connected";
    return text;
}

// The calls of the log, described and sorted.
std::vector<std::string> LogCalls() {
    std::vector<std::string> calls;
    auto result = CallLogDatabase().Select(nullptr, nullptr);
    for (int i = 0; i < result->GetCount(); ++i) calls.push_back(Describe(*result->GetItem(i)));
    // Calls with equal start times have no order a test could count on, so the lists are compared
    // sorted.
    std::sort(calls.begin(), calls.end());
    return calls;
}

TEST_F(CallLogDatabaseTest, WritesAreRefusedAndADeleteRemovesTheCallsOwnRecord) {
    // Two records alike in every field, so that a delete can be seen to take one of them and not
    // both.
    Record(IOM_MISSED, At(1), At(2));
    Record(IOM_MISSED, At(1), At(2));
    Record(IOM_INCOMING, At(5), At(6));
    Record(IOM_OUTGOING, At(5), At(6));
    Record(IOM_INCOMING, At(7), At(8), u"555 0100");
    // Texts longer than the first read's buffer.
    Record(IOM_INCOMING, At(7), At(8), u"555 0199", std::u16string(300, u'n'));
    // Differs from the call before it in the name and the flags; 0b0010 is the connected bit
    // alone.
    Record(IOM_INCOMING, At(7), At(8), u"555 0199", u"", 0b0010);
    // No start time: found by walking the log.
    Record(IOM_MISSED, FILETIME{}, At(3));
    CallLogDatabase database;
    auto result = database.Select(nullptr, nullptr);
    ASSERT_EQ(result->GetCount(), 8);
    // The selection is newest first, so the call without a start time is the last of the eight, at
    // index 7.
    EXPECT_EQ(database.Delete(*result->GetItem(7)), DatabaseOperationResult::Success);
    // Looks in the selection made before the deletes, so it still finds calls whose record has
    // gone. The reference points into the result, which must therefore stay alive. Without a match
    // it reports a failure and returns the first call, only to have something to return.
    const auto call = [&](const std::string& description) -> CallLogContact& {
        for (int i = 0; i < result->GetCount(); ++i)
            if (Describe(*result->GetItem(i)) == description) return *result->GetItem(i);
        ADD_FAILURE() << "no call " << description;
        return *result->GetItem(0);
    };
    EXPECT_EQ(database.Insert(call("out@5")), DatabaseOperationResult::InvalidOperation);
    EXPECT_EQ(database.Update(call("out@5")), DatabaseOperationResult::InvalidOperation);
    // Eight records less the one deleted; counted through the phone's reader, this also shows that
    // the refused insert and update wrote nothing.
    EXPECT_EQ(LogStarts().size(), 7u);

    // Calls with the same times differ in their kind, number, texts or flags:
    // each delete takes the call's own record, whatever the log's order.
    const struct Case {
        const char* call;
        std::vector<std::string> left;
    } cases[] = {
        {"out@5",
         {"in@5", "in@7 555 0100", "in@7 555 0199 connected", "in@7 555 0199 named", "missed@1", "missed@1"}},
        {"in@7 555 0199 named", {"in@5", "in@7 555 0100", "in@7 555 0199 connected", "missed@1", "missed@1"}},
        {"in@7 555 0199 connected", {"in@5", "in@7 555 0100", "missed@1", "missed@1"}},
        // Two records alike in everything: one goes.
        {"missed@1", {"in@5", "in@7 555 0100", "missed@1"}},
    };
    // The cases build on each other: each starts from the records the one before it left, so their
    // order matters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(database.Delete(call(c.call)), DatabaseOperationResult::Success);
        EXPECT_EQ(LogCalls(), c.left);
    }

    // The same object the loop's last case deleted, since the search stops at the first match. A
    // call is found by its contents, so a second delete succeeds while the identical twin is
    // there, and the third finds nothing.
    CallLogContact& missed = call("missed@1");
    EXPECT_EQ(database.Delete(missed), DatabaseOperationResult::Success);
    EXPECT_EQ(database.Delete(missed), DatabaseOperationResult::Unknown);

    database.DeleteAll();
    EXPECT_TRUE(LogStarts().empty());
    EXPECT_EQ(database.Select(nullptr, nullptr)->GetCount(), 0);
    EXPECT_EQ(database.Delete(missed), DatabaseOperationResult::Unknown);
}

TEST_F(CallLogDatabaseTest, ACallRemovedByAnotherProcessAfterTheSelectionIsNotFound) {
    Record(IOM_INCOMING, At(1), At(2));
    CallLogDatabase database;
    auto result = database.Select(nullptr, nullptr);
    ASSERT_EQ(result->GetCount(), 1);
    // Waits for the peer to exit, so the log is already empty when the delete below runs.
    RunPhonePeer({"clear"});
    EXPECT_EQ(database.Delete(*result->GetItem(0)), DatabaseOperationResult::Unknown);
    // The same call recorded again by the peer is the one deleted.
    const FILETIME start = At(1), end = At(2);
    // Joins the two halves into the single 64-bit number the peer takes, the reverse of the split
    // in At.
    const auto fileTime = [](FILETIME t) {
        return std::to_string((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    RunPhonePeer({"record", std::to_string(IOM_INCOMING), fileTime(start), fileTime(end)});
    // The object still comes from the selection made before the log was cleared; kind and times
    // equal those of the new record, and neither has a number, which is enough to match.
    EXPECT_EQ(database.Delete(*result->GetItem(0)), DatabaseOperationResult::Success);
    EXPECT_TRUE(LogStarts().empty());
}

// Each delete mounts the volume for itself and unmounts it again; the mount a
// database keeps goes with it.
TEST_F(CallLogDatabaseTest, DeletesLeaveTheVolumeUnmounted) {
    Record(IOM_INCOMING, At(1), At(2));
    {
        // The scope ends the database, and with it the mount it keeps, before the volume is
        // examined.
        CallLogDatabase database;
        auto result = database.Select(nullptr, nullptr);
        database.Delete(*result->GetItem(0));
        database.DeleteAll();
    }
    CEGUID volume{};
    // Mounted here only to learn the volume's identifier, and unmounted at once. If a delete had
    // left a mount behind, the volume would still be there and the session below would open.
    ASSERT_TRUE(CeMountDBVolEx(&volume, u"\\pim.vol", nullptr, OPEN_EXISTING));
    ASSERT_TRUE(CeUnmountDBVol(&volume));
    EXPECT_EQ(CeCreateSession(&volume), INVALID_HANDLE_VALUE);
}

TEST_F(CallLogDatabaseTest, CallsCarryTheirTextsTimesAndOwningContact) {
    AddContact(
        {{ContactPropertyID::FirstName, u"Ann"}, {ContactPropertyID::MobileTelephoneNumber, u"555 0100"}});
    // Recorded with the newest first, yet this call is still item 0 below: the result goes by
    // start time, not by the order of recording. The flags 0b0011 set outgoing and connected, and
    // the empty end time must come back as not valid.
    Record(IOM_OUTGOING, At(3), FILETIME{}, u"555 0100", u"Ann", 0b0011);
    Record(IOM_INCOMING, At(2), At(4), u"555 0999");
    Record(IOM_MISSED, At(1), At(2));
    auto result = CallLogDatabase().Select(nullptr, nullptr);
    ASSERT_EQ(result->GetCount(), 3);

    CallLogContact& known = *result->GetItem(0);
    ASSERT_TRUE(known.GetPoomContact().has_value());
    EXPECT_EQ(known.GetPoomContact().value()->GetFirstName().value(), u"Ann");
    EXPECT_EQ(known.GetName().value(), u"Ann");
    EXPECT_FALSE(known.GetNote().has_value());
    EXPECT_TRUE(known.GetOutgoing() && known.GetConnected());
    EXPECT_FALSE(known.GetEnded() || known.GetRoaming());
    EXPECT_TRUE(known.GetStartTime().IsValid());
    EXPECT_FALSE(known.GetEndTime().IsValid());

    CallLogContact& stranger = *result->GetItem(1);
    EXPECT_EQ(stranger.GetNumber().value(), u"555 0999");
    EXPECT_FALSE(stranger.GetPoomContact().has_value());

    CallLogContact& withheld = *result->GetItem(2);
    EXPECT_FALSE(withheld.GetNumber().has_value());
    EXPECT_FALSE(withheld.GetPoomContact().has_value());

    // Calls stay valid for whoever holds them after the result has gone.
    boost::intrusive_ptr<CallLogContact> kept(&known);
    // From here "known" is alive only through "kept", and the call in turn has to keep its
    // contact.
    result.reset();
    EXPECT_EQ(kept->GetNumber().value(), u"555 0100");
    EXPECT_EQ(kept->GetPoomContact().value()->GetFirstName().value(), u"Ann");
}

// Each call's contact is the one a look-up of its number finds, however the
// number is written, however often it recurs and whoever else shares it.
TEST_F(CallLogDatabaseTest, EachCallsContactIsTheOneItsNumberIsFoundAs) {
    // Ann's mobile number has the same digits as Bob's business number below, which makes two
    // contacts share one number.
    AddContact({{ContactPropertyID::FirstName, u"Ann"},
                {ContactPropertyID::MobileTelephoneNumber, u"+31 6 1234 5678"},
                {ContactPropertyID::HomeTelephoneNumber, u"020-555-0199"}});
    AddContact({{ContactPropertyID::FirstName, u"Bob"},
                {ContactPropertyID::MobileTelephoneNumber, u"(425) 555-0100"},
                {ContactPropertyID::BusinessTelephoneNumber, u"+31612345678"}});
    // On a telephone keypad FLOWERS is 356-9377, so the two numbers below written in digits are
    // this one.
    AddContact({{ContactPropertyID::FirstName, u"Cy"},
                {ContactPropertyID::MobileTelephoneNumber, u"1-800-FLOWERS"},
                {ContactPropertyID::HomeTelephoneNumber, u"112"}});
    AddContact(
        {{ContactPropertyID::FirstName, u"Di"}, {ContactPropertyID::MobileTelephoneNumber, u"+44 112"}});
    // Local, international and punctuated forms of the stored numbers, then near misses and texts
    // that are hardly numbers. The last three repeat earlier entries, so a number met before must
    // give the same contact again.
    const char16_t* const numbers[] = {u"+31612345678",
                                       u"0612345678",
                                       u"06-1234 5678",
                                       u"0031 6 1234 5678",
                                       u"31612345678",
                                       u"+31 20 555 0199",
                                       u"0205550199",
                                       u"+1 425 555 0100",
                                       u"4255550100",
                                       u"555-0100",
                                       u"1-800-356-9377",
                                       u"18003569377",
                                       u"112",
                                       u"+44 112",
                                       u"+31 112",
                                       u"0612345679",
                                       u"abc",
                                       u"+",
                                       u"5",
                                       u"+31612345678",
                                       u"0612345678",
                                       u"112"};
    int second = 0;
    for (const char16_t* number : numbers) {
        Record(IOM_INCOMING, At(second), At(second + 1), number);
        ++second;
    }
    // One call without a number, hence the "second + 1" calls expected below.
    Record(IOM_MISSED, At(second), At(second + 1));
    auto result = CallLogDatabase().Select(nullptr, nullptr);
    ASSERT_EQ(result->GetCount(), second + 1);
    // The contacts database serves as the measure: the test does not say which contact wins a
    // shared number, only that the selection and a single look-up agree.
    auto& contacts = *Veltra::Services::Contacts::PoomDatabase::Instance();
    int owned = 0;
    for (int i = 0; i < result->GetCount(); ++i) {
        CallLogContact& call = *result->GetItem(i);
        const auto number = call.GetNumber();
        const auto expected = number ? contacts.GetContactByNumber(number.value()) : nullptr;
        const auto found = call.GetPoomContact();
        SCOPED_TRACE(number ? number.value().ToUtf8() : "no number");
        // An assertion, since reading the value below needs both sides to have a contact.
        ASSERT_EQ(found.has_value(), expected != nullptr);
        if (!expected) continue;
        // Compared by identifier, because the two look-ups need not return the same object.
        EXPECT_EQ(found.value()->GetOid(), expected->GetOid());
        ++owned;
    }
    // Guards against an empty success: if no look-up found anything, every comparison above would
    // still agree. More than 12 of the 23 calls must have a contact.
    EXPECT_GT(owned, 12);
}

TEST_F(CallLogDatabaseTest, TheResultTestsItsIndexAndItsVectorCountsItsCalls) {
    RecordTen();
    auto result = CallLogDatabase().Select(nullptr, nullptr);
    // The vector's methods are not part of the query result's interface, so the concrete type is
    // needed; the cast throws if Select returns another.
    auto& snapshot = dynamic_cast<Veltra::Services::CallLog::SimplePtrQueryResult<CallLogContact>&>(*result);
    // Ten calls have the indexes 0 to 9, so -1 and 10 are the nearest ones outside, and both give
    // null.
    EXPECT_EQ(result->GetItem(-1), nullptr);
    EXPECT_EQ(result->GetItem(10), nullptr);
    // Holds the oldest call, of second 0, before pop_back drops the vector's reference to it.
    boost::intrusive_ptr<CallLogContact> last(snapshot.back());
    snapshot.pop_back();
    // Puts the held call in place of the newest one, so the vector shares it again until clear;
    // the reference in "last" must survive that release.
    snapshot.set(0, last.get());
    snapshot.clear();
    EXPECT_EQ(result->GetCount(), 0);
    // The prefix "555 01" followed by the digit of second 0.
    EXPECT_EQ(last->GetNumber().value(), u"555 010");
}

}  // namespace
}  // namespace call_log_test
