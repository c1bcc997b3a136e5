// The call log driven from Lua as the call-history pages drive it, with the
// contacts module loaded as well.
#include <gtest/gtest.h>

#include <string>

#include "support/CallLogScripts.h"

namespace call_log_test {

// The header only declares this member, so each test program defines it once; true makes SetUp
// preload and require the contacts module as well.
const bool CallLogScripts::kWithContacts = true;

namespace {

// Three calls, newest first: outgoing to Ann (a contact), missed from an
// unknown number, incoming without a number.
class CallLogModule : public CallLogScripts {
protected:
    void SetUp() override {
        CallLogScripts::SetUp();
        // The mobile number is the one the outgoing call below carries, and that match makes Ann
        // the call's contact; the name stored with the call is separate text.
        contacts_test::AddContact({{contacts_test::ContactPropertyID::FirstName, u"Ann"},
                                   {contacts_test::ContactPropertyID::MobileTelephoneNumber, u"555 0100"}});
        // Recorded oldest first, so a selection, newest first, has this call at index 2 and the
        // outgoing one at index 0.
        Record(IOM_INCOMING, At(1), At(2));
        Record(IOM_MISSED, At(3), FILETIME{}, u"555 0999");
        // The low three bits stand for outgoing, connected and ended, so 0b0111 sets those and
        // leaves roaming clear.
        Record(IOM_OUTGOING, At(5), At(9), u"555 0100", u"Ann", 0b0111);
        // A global, because a local would end with its chunk and the tests run several.
        Ok("db = CallLogDatabase()");
    }
};

TEST_F(CallLogModule, SelectionsFilterLimitAndDescribeTheirCalls) {
    // One chunk, so that its locals last to the end. The limit belongs to one database object:
    // setting it on "other" leaves "db" reading all three calls. Insert and Update refuse with 5;
    // deleting the same call twice gives 0 for success, then 6 because its record has gone.
    Ok(R"(
        local all = db:Select(nil, nil)
        assert(all:GetCount() == 3)
        local ann = all:GetItem(0)
        assert(ann:IOMOutgoingCall() and not ann:IOMMissedCall())
        assert(ann:GetOutgoing() and ann:GetConnected() and ann:GetEnded() and not ann:GetRoaming())
        assert(ann:GetNumber():GetValue() == '555 0100' and ann:GetName():GetValue() == 'Ann')
        assert(not ann:GetNote():HasValue())
        assert(ann:GetPoomContact():HasValue())
        assert(ann:GetPoomContact():GetValue():GetFirstName():GetValue() == 'Ann')
        assert(ann:GetStartTime().IsValid)
        local unknown = all:GetItem(1)
        assert(unknown:GetNumber():HasValue() and not unknown:GetPoomContact():HasValue())
        assert(not unknown:GetEndTime().IsValid)
        assert(not all:GetItem(2):GetNumber():HasValue())

        local missed = CallLogWhereCondition()
        missed:SetCondition('Filter', Operator_Equals, CallLogWhereCondition_Missed)
        local only = db:Select(missed, nil)
        assert(only:GetCount() == 1 and only:GetItem(0):IOMMissedCall())

        local other = CallLogDatabase()
        other.LastNumberOfCalls = 2
        assert(other:GetLastNumberOfCalls() == 2 and db.LastNumberOfCalls == 0)
        assert(other:Select(nil, nil):GetCount() == 2 and db:Select(nil, nil):GetCount() == 3)
        assert(db:Insert(ann) == 5 and db:Update(ann) == 5)
        assert(db:Delete(ann) == 0 and db:Delete(ann) == 6)
        db:DeleteAll()
        assert(db:Select(nil, nil):GetCount() == 0)
    )");
}

TEST_F(CallLogModule, FailuresReachTheScriptWithTheirTexts) {
    Ok("c = CallLogWhereCondition()");
    EXPECT_TRUE(Raises("c:Join(BooleanOperator_And, CallLogWhereCondition())",
                       "Join Condition Not Supported in CallLog Queries"));
    EXPECT_TRUE(Raises("c:SetCondition('Filter', Operator_Like, 1)", "Unexpected Operator"));
    EXPECT_TRUE(
        Raises("c:SetCondition('Kind', Operator_Equals, 1)", "Unexpected FieldName for CallLog Queries"));
    EXPECT_TRUE(Raises("db:Select(ContactWhereCondition(), nil)", "CallLogDatabase::Select"));
    // Called with a dot, a method takes its receiver as argument 1, so the nil stands where the
    // object should be. With a colon the receiver is filled in, and a nil passed to Delete is
    // argument 2.
    for (const char* call :
         {"db.Select(nil, nil, nil)", "db.DeleteAll(nil)", "c.SetCondition(nil, 'Filter', 0, 0)",
          "c.Join(nil, 0, c)", "db:Select(nil, nil).GetItem(nil, 0)", "db:Select(nil, nil).size(nil)"})
        EXPECT_TRUE(Raises(call, "Invalid argument 1"));
    EXPECT_TRUE(Raises("db:Delete(nil)", "Invalid argument 2"));
}

TEST_F(CallLogModule, TheResultsVectorRaisesTheEngineVectorsIndexErrors) {
    Ok("r = db:Select(nil, nil)");
    Ok("assert(r:size() == 3 and r:max_size() == 32767 and not r:empty())");
    // With three calls the indexes run from 0 to 2. GetItem answers nil outside them, while the
    // vector's own accessors below raise an error for the same index 3.
    Ok("assert(r:GetItem(3) == nil and r:GetItem(-1) == nil)");
    EXPECT_TRUE(Raises("r:__getitem(r:size())", "SWIG_IndexError:in vector::__getitem__()"));
    EXPECT_TRUE(Raises("r:__setitem(3, r:front())", "SWIG_IndexError:in vector::__setitem__()"));
    // The three failures that follow rely on the vector being empty from here on.
    Ok("r:clear() assert(r:empty() and r:GetCount() == 0)");
    EXPECT_TRUE(Raises("r:pop_back()", "SWIG_IndexError:in vector::pop_back()"));
    EXPECT_TRUE(Raises("r:front()", "SWIG_IndexError:in vector::front()"));
    EXPECT_TRUE(Raises("r:back()", "SWIG_IndexError:in vector::back()"));
}

// Calls outlive whatever they came from, in any order of dropping and
// collecting; the sanitizer reports any read of a freed call or contact.
TEST_F(CallLogModule, CallsStayValidForAsLongAsAScriptHoldsThem) {
    // Only "r" is local; the rest are globals that later chunks use. "last" and "third" are both
    // the call at index 2, so one call has several holders. Overwriting slot 0, popping and
    // clearing each drop a reference of the vector's while the script keeps its own. "other"
    // starts with three calls and gets two more, which puts Ann's call at index 3 as well as 0.
    Ok(R"(
        local r = db:Select(nil, nil)
        first, last = r:front(), r:back()
        third = r:__getitem(2)
        contact = r:GetItem(0):GetPoomContact():GetValue()
        r:__setitem(0, last)
        r:pop_back()
        other = db:Select(nil, nil)
        other:push_back(first)
        other:AddItem(third)
        r:clear()
        r = nil
    )");
    Collect();
    Ok("assert(first:GetName():GetValue() == 'Ann' and not third:GetNumber():HasValue())");
    Ok("assert(contact:GetFirstName():GetValue() == 'Ann')");
    // Ann's call now lives on through "other" alone, while the contact still has a handle of its
    // own.
    Ok("first = nil last = nil third = nil");
    Collect();
    Ok("assert(contact:GetMobileTelephoneNumber():GetValue() == '555 0100')");
    Ok("assert(other:GetCount() == 5 and other:GetItem(3):GetName():GetValue() == 'Ann')");
    // This drops the last holders of the calls, so the contact must outlive the call it was
    // fetched from.
    Ok("other:clear() other = nil");
    Collect();
    Ok("assert(contact:GetFirstName():GetValue() == 'Ann')");
    Ok("contact = nil");
    Collect();
}

}  // namespace
}  // namespace call_log_test
