/*
 * Drives the core script module from Lua and compares the answers, as text, with expected values.
 * Eval yields an expression's value as a string, Run yields the error message, and Ok expects a
 * snippet to succeed. Where C++ objects take part they are made globals of the state first, so a
 * test can check both what the script got and what the store, the phone record or a recording
 * condition received. The tests of times have a fixture of their own that pins the time zone,
 * because the expected conversions depend on it.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/phone.h"
#include "platform/window.h"
#include "support/CoreScriptTest.h"
#include "veltra/services/database/Query.h"
#include "veltra/services/time/Time.h"

// The fixture declares this constant and leaves its definition to the test source. Two sources
// that both define it cannot be linked into one program.
const bool test::CoreScriptTest::kEngineFirst = true;

namespace test {
namespace {

using Bstrlib::BString;
using Veltra::Services::Time::Time;
namespace database = Veltra::Services::Database;

using CoreModule = CoreScriptTest;

TEST_F(CoreModule, GlobalsHoldFunctionsConstructorsAndConstants) {
    // A global that is missing would read as "nil" here, and the streamed name tells which one it
    // was.
    for (const char* name : {"NumberUtilities_GetDigit", "Time_GetMinutesBetweenTheseTwoTimes", "Time_GetNow",
                             "PhoneMakeCall", "Time", "timer", "swig_type"})
        EXPECT_EQ(Eval(std::string("type(") + name + ")"), "function") << name;
    // Values are held as text because Eval answers in text. The constants are flat globals that
    // join the enumeration and the value with an underscore.
    const struct {
        const char* name;
        const char* value;
    } constants[] = {
        {"Lifetime_Application", "0"},
        {"Lifetime_Permanent", "1"},
        {"Operator_GTE", "6"},
        {"BooleanOperator_Or", "1"},
        {"SortDirection_Descending", "1"},
        {"DatabaseOperationResult_Unknown", "6"},
        {"TimeFormatOptions_ExcludeTimeMarker", "1"},
        {"DateFormatOptions_UseYearMonth", "4"},
    };
    for (const auto& c : constants) EXPECT_EQ(Eval(c.name), c.value) << c.name;
    // Enumeration holders and interfaces have no constructors.
    EXPECT_EQ(Eval("Lifetime"), "nil");
    EXPECT_EQ(Eval("IWhereCondition"), "nil");
}

TEST_F(CoreModule, StoreReadsWritesAndRefusesNil) {
    // Names that were not set yet read as 0 and as the empty string, not as an error.
    EXPECT_EQ(Eval("store:GetIntValue(Lifetime_Permanent, 'unset')"), "0");
    EXPECT_EQ(Eval("store:GetStringValue(Lifetime_Application, 'unset')"), "");
    Ok("store:SetIntValue(Lifetime_Permanent, 'count', 30000) "
       "store:SetStringValue(Lifetime_Application, 'name', 'Zoë')");
    // Read back through the C++ store, so that a script setter and getter that agree only with
    // each other, for instance on a wrong lifetime, would not pass.
    EXPECT_EQ(m_store.GetIntValue(Veltra::Services::MachineStatus::Lifetime::Permanent, u"count"), 30000);
    EXPECT_EQ(Eval("store:GetStringValue(Lifetime_Application, 'name')"), "Zoë");
    // A lifetime without a provider stores nothing and has no event.
    EXPECT_EQ(Eval("store:GetValueChangedEvent(5, 'x')"), "nil");
    // Called with a dot to pass self by hand. Self counts as argument 1 in the messages, for nil
    // as well as for an object of the wrong class further down.
    EXPECT_EQ(Run("store.GetIntValue(nil, Lifetime_Application, 'x')"), "Invalid argument 1");
    // Watching the registry needs the UI thread's dispatcher: an error, not a crash.
    EXPECT_NE(Run("store:GetValueChangedEvent(Lifetime_Permanent, 'x')"), "");
    EXPECT_EQ(Run("store.GetIntValue(Time(), Lifetime_Application, 'x')"), "Invalid argument 1");
}

TEST_F(CoreModule, PhoneMakeCallRecordsOneOrTwoArguments) {
    // The requests are recorded by the platform layer and not by the fixture, so earlier calls
    // have to be cleared before counting.
    platform::ClearPhoneRequests();
    Ok("PhoneMakeCall('5550100') PhoneMakeCall('5550199', 'Ana')");
    // This is a copy taken now. The last check asks the platform again, to see that neither the
    // nil call nor the refused ones added a third entry.
    const auto requests = platform::PhoneRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].number, u"5550100");
    EXPECT_EQ(requests[0].calledParty, u"");
    EXPECT_EQ(requests[0].flags, PMCF_DEFAULT);
    EXPECT_EQ(requests[1].calledParty, u"Ana");
    Ok("PhoneMakeCall(nil)");  // nothing to call: not recorded
    for (const char* call : {"PhoneMakeCall('1', 'a', 'b')", "PhoneMakeCall()"})
        EXPECT_EQ(Run(call), "No matching function for overloaded 'PhoneMakeCall'");
    EXPECT_EQ(platform::PhoneRequests().size(), 2u);
}

TEST_F(CoreModule, GetDigitCountsFromTheRightAndAnswersZeroBeyondTheDigits) {
    // Positions run from 1 at the right, so position 3 of 1234 is 2. Positions below 1 count as 1,
    // which gives 4 for both 0 and -7. The sign is ignored, and a fraction is cut off, not
    // rounded: 12.75 is read as 12 and gives 2, where rounding to 13 would give 3.
    const struct {
        const char* number;
        int position;
        const char* digit;
    } cases[] = {
        {"1234", 1, "4"},  {"1234", 3, "2"},  {"1234", 0, "4"},   {"1234", -7, "4"}, {"1234", 4, "1"},
        {"1234", 5, "0"},  {"1234", 11, "0"}, {"1234", 32, "0"},  {"1234", 33, "0"}, {"1234", 40, "0"},
        {"-1234", 1, "4"}, {"-1234", 3, "2"}, {"-1234", 40, "0"}, {"32767", 5, "3"}, {"-32768", 5, "3"},
        {"12.75", 1, "2"}, {"0", 1, "0"},
    };
    for (const auto& c : cases) {
        // The number is pasted into the script as written, so "12.75" reaches the binding as a Lua
        // number with its fraction.
        EXPECT_EQ(Eval(std::string("NumberUtilities_GetDigit(") + c.number + ", " +
                       std::to_string(c.position) + ")"),
                  c.digit)
            << c.number << " at " << c.position;
    }
}

// A condition that records which form each call took.
class RecordingCondition : public database::IWhereCondition, public database::ISortBy {
public:
    void SetCondition(const BString& field, database::Operator op, bool value) override {
        Record(field, op, value ? u"bool true" : u"bool false");
    }
    void SetCondition(const BString& field, database::Operator op, int value) override {
        Record(field, op, u"int " + Text(std::to_string(value)));
    }
    // Month and day are written without padding, so 2 March 2009 is recorded as "2009-3-2".
    void SetCondition(const BString& field, database::Operator op, boost::gregorian::date value) override {
        Record(
            field, op,
            u"date " + Text(std::to_string(value.year()) + "-" + std::to_string(value.month().as_number()) +
                            "-" + std::to_string(value.day())));
    }
    void SetCondition(const BString& field, database::Operator op, const BString& value) override {
        Record(field, op, u"text " + std::u16string(value.View()));
    }
    // Keeps a copy of the shared pointer, which adds one to its use count.
    // JoinTakesASharedConditionAndSortByForwards counts on that.
    void Join(database::BooleanOperator op, boost::shared_ptr<IWhereCondition> other) override {
        calls.push_back(u"join " + Text(std::to_string(static_cast<int>(op))));
        joined = other;
    }
    // A sort has no operator, so Equals fills the place and shows up as 0: a descending sort by
    // Name is recorded as "Name 0 sort 1".
    void SORTBY(const BString& field, database::SortDirection direction) override {
        Record(field, database::Operator::Equals,
               u"sort " + Text(std::to_string(static_cast<int>(direction))));
    }

    // Conditions, joins and sorts go into this one list in the order they were made.
    std::vector<std::u16string> calls;
    boost::shared_ptr<IWhereCondition> joined;

private:
    // Widens byte by byte, which is right for ASCII alone. Field names and text values therefore
    // do not pass through here.
    static std::u16string Text(const std::string& ascii) {
        return std::u16string(ascii.begin(), ascii.end());
    }
    // Builds "field operator form", with the operator as its number: Size, Operator_GT and 10
    // become "Size 4 int 10".
    void Record(const BString& field, database::Operator op, const std::u16string& form) {
        calls.push_back(std::u16string(field.View()) + u" " + Text(std::to_string(static_cast<int>(op))) +
                        u" " + form);
    }
};

TEST_F(CoreModule, SetConditionPicksTheFormByTheValue) {
    RecordingCondition condition;
    boost::gregorian::date day(2009, 3, 2);
    // The recorder has two interfaces as bases, and the cast selects the one whose methods the
    // script is to see.
    SetGlobalObject(L, "condition", static_cast<database::IWhereCondition*>(&condition));
    // The final 0 means that Lua does not own the object. The date lives on this function's stack
    // and must outlast the script calls that use it.
    SWIG_Lua_NewPointerObj(L, &day, CoreBinder::TypeOf<boost::gregorian::date>(), 0);
    lua_setglobal(L, "day");

    Ok("condition:SetCondition('Read', Operator_Equals, true) "
       "condition:SetCondition('Size', Operator_GT, 10) "
       "condition:SetCondition('Size', Operator_LT, '12') "
       "condition:SetCondition('Subject', Operator_Like, 'hi%') "
       "condition:SetCondition('Received', Operator_GTE, day) "
       "condition:SetCondition('Flag', Operator_Equals, nil)");
    // The Lua value decides the form. The string '12' looks like a number and takes the int form,
    // 'hi%' does not and stays text, and nil ends up as empty text.
    const std::vector<std::u16string> expected = {
        u"Read 0 bool true",         u"Size 4 int 10", u"Size 3 int 12", u"Subject 2 text hi%",
        u"Received 6 date 2009-3-2", u"Flag 0 text ",
    };
    EXPECT_EQ(condition.calls, expected);
    // One argument too few and one too many. The message uses the wrapper's full name, with the
    // interface in front of the method.
    for (const char* call : {"condition:SetCondition('a', 0)", "condition:SetCondition('a', 0, 1, 2)"})
        EXPECT_EQ(Run(call), "No matching function for overloaded 'IWhereCondition_SetCondition'");
    EXPECT_EQ(Run("condition.SetCondition(nil, 'a', 0, 1)"), "Invalid argument 1");
}

TEST_F(CoreModule, JoinTakesASharedConditionAndSortByForwards) {
    RecordingCondition condition;
    auto other = boost::make_shared<RecordingCondition>();
    boost::shared_ptr<database::IWhereCondition> shared = other;
    // A handle to this pointer is a proper object of the right class, yet there is no condition
    // inside, so Join has to refuse it just as it refuses nil.
    boost::shared_ptr<database::IWhereCondition> empty;
    SetGlobalObject(L, "condition", static_cast<database::IWhereCondition*>(&condition));
    SetGlobalObject(L, "sorter", static_cast<database::ISortBy*>(&condition));
    // Pushes the address of the local pointer, not a copy, so the script's handle does not add to
    // the use count checked below.
    SWIG_Lua_NewPointerObj(L, &shared, CoreBinder::TypeOf<boost::shared_ptr<database::IWhereCondition>>(), 0);
    lua_setglobal(L, "other");
    SWIG_Lua_NewPointerObj(L, &empty, CoreBinder::TypeOf<boost::shared_ptr<database::IWhereCondition>>(), 0);
    lua_setglobal(L, "empty");

    Ok("condition:Join(BooleanOperator_Or, other) sorter:SORTBY('Name', SortDirection_Descending)");
    EXPECT_EQ(condition.joined, shared);
    EXPECT_EQ(shared.use_count(), 3);  // shared, the joined copy and other
    for (const char* call : {"condition:Join(BooleanOperator_And, nil)", "condition:Join(0, Time())",
                             "condition:Join(0, empty)"})
        EXPECT_EQ(Run(call), "Invalid argument 3") << call;
    // The sort is still the last entry, so none of the refused joins got through to the recorder.
    EXPECT_EQ(condition.calls.back(), u"Name 0 sort 1");
}

// Pins the process's time settings for the tests below and puts them back afterwards, so that the
// results do not depend on the machine.
class TimeSurface : public CoreScriptTest {
protected:
    void SetUp() override {
        CoreScriptTest::SetUp();
        // Five hours behind UTC, with daylight saving from the second Sunday in March to the first
        // Sunday in November. The dates converted below fall in standard time.
        platform::SetTimeZone("EST5EDT,M3.2.0,M11.1.0");
    }
    // The clock style is reset here too, since HourAndMarkersFollowTheClockStyle leaves it at
    // whatever its last row set.
    void TearDown() override {
        platform::SetTimeZone(nullptr);
        platform::SetTwentyFourHourClock(false);
        CoreScriptTest::TearDown();
    }

    // Makes a global from local date parts. The third SYSTEMTIME field, the day of the week, stays
    // 0 whatever the date is.
    void SetTime(const char* name, WORD year, WORD month, WORD day, WORD hour, WORD minute) {
        CoreBinder::Push(L, Time(SYSTEMTIME{year, month, 0, day, hour, minute, 0, 0}));
        lua_setglobal(L, name);
    }
};

TEST_F(TimeSurface, ConstructedTimeIsEmptyAndReadOnly) {
    Ok("t = Time()");
    EXPECT_EQ(Eval("t.IsValid"), "false");
    EXPECT_EQ(Eval("t:IsValidScript()"), "false");
    EXPECT_EQ(Eval("t.Year"), "0");
    // The 64-bit file time comes to the script as a userdata and not as a Lua number.
    EXPECT_EQ(Eval("type(t:GetFileTimeInt64())"), "userdata");
    EXPECT_EQ(Run("t.Year = 2009"), "Attempt to set immutable variable: Year");
    EXPECT_EQ(Run("Time(1)"), "No matching function for overloaded 'new_Time'");
    EXPECT_EQ(Eval("Time_GetNow().IsValid"), "true");
}

TEST_F(TimeSurface, HourAndMarkersFollowTheClockStyle) {
    // On a 12-hour clock midnight and noon both read 12 and differ by the markers alone. On a
    // 24-hour clock both markers are false, even at 23.
    const struct {
        WORD hour;
        bool twentyFour;
        const char* expected;  // Hour, IsAM, IsPM
    } cases[] = {
        {0, false, "12 true false"},  {12, false, "12 false true"}, {23, false, "11 false true"},
        {11, false, "11 true false"}, {23, true, "23 false false"}, {0, true, "0 false false"},
    };
    for (const auto& c : cases) {
        platform::SetTwentyFourHourClock(c.twentyFour);
        SetTime("t", 2009, 3, 2, c.hour, c.hour == 12 ? 5 : 30);
        // Lua cannot concatenate booleans, hence tostring. One marker is read as a property and
        // the other through its getter, which covers both routes.
        EXPECT_EQ(Eval("t.Hour .. ' ' .. tostring(t.IsAM) .. ' ' .. tostring(t:GetIsPM())"), c.expected)
            << c.hour << (c.twentyFour ? " on a 24-hour clock" : "");
        EXPECT_EQ(Eval("t.IsTwentyFourHour"), c.twentyFour ? "true" : "false");
    }
}

TEST_F(TimeSurface, StringsDaysAndConversions) {
    SetTime("t", 2008, 2, 29, 21, 5);
    SetTime("jan", 2008, 1, 31, 8, 0);
    // SetTime passed 0 as the day of the week, which stands for Sunday, so "Friday" has to come
    // from the date itself.
    EXPECT_EQ(Eval("t:GetDateString(DateFormatOptions_UseDayOfWeek)"), "Friday");
    EXPECT_EQ(Eval("t:GetDateString('yyyy-MM-dd')"), "2008-02-29");
    EXPECT_EQ(Eval("t:GetTimeString(TimeFormatOptions_ExcludeTimeMarker)"), "9:05");
    EXPECT_EQ(Eval("t:GetTimeString('HH:mm')"), "21:05");
    // The 1 moves 31 January one month on, and since February 2008 ends on the 29th the result is
    // t's day. One more in the last place moves it past that day.
    EXPECT_EQ(Eval("t:IsSameDay(jan, 0, 1)"), "true");
    EXPECT_EQ(Eval("t:IsSameDay(jan, 0, 1, 1)"), "false");
    EXPECT_EQ(Eval("t:IsSameDay(t)"), "true");
    SetTime("morning", 2008, 2, 29, 10, 0);
    // The result is the second time minus the first: from 10:00 to 21:05 is 11 * 60 + 5 = 665, and
    // swapping the two flips the sign.
    EXPECT_EQ(Eval("Time_GetMinutesBetweenTheseTwoTimes(morning, t)"), "665");
    EXPECT_EQ(Eval("Time_GetMinutesBetweenTheseTwoTimes(t, morning)"), "-665");
    EXPECT_EQ(Eval("getmetatable(t:ToUTC())['.type']"), "Time");
    // 21:05 plus five hours is 02:05 on the next day, and after 29 February that is 1 March.
    EXPECT_EQ(Eval("t:ToUTC().Hour"), "2");
    EXPECT_EQ(Eval("t:ToUTC().Day"), "1");

    EXPECT_EQ(Run("t:GetTimeString()"), "No matching function for overloaded 'Time_GetTimeString'");
    EXPECT_EQ(Run("t:GetDateString(1, 2)"), "No matching function for overloaded 'Time_GetDateString'");
    EXPECT_EQ(Run("t:IsSameDay()"), "No matching function for overloaded 'Time_IsSameDay'");
    EXPECT_EQ(Run("t:IsSameDay(jan, 0, 0, 0, 0)"), "No matching function for overloaded 'Time_IsSameDay'");
    // A method's self is argument 1, so the nil is number 2. The free function on the next line
    // has no self, and its second time is number 2 as well.
    EXPECT_EQ(Run("t:IsSameDay(nil)"), "Invalid argument 2");
    EXPECT_EQ(Run("Time_GetMinutesBetweenTheseTwoTimes(t, nil)"), "Invalid argument 2");
    EXPECT_EQ(Run("t.IsToday(nil)"), "Invalid argument 1");
}

}  // namespace
}  // namespace test
