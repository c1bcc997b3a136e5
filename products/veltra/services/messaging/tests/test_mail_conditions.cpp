/*
 * Checks how mail conditions and sort orders judge messages, both as rows of a contents table and
 * as loaded messages. A row can answer match, no match or undecided; undecided means that its
 * columns cannot settle the receiver. Conditions are built by the small helpers below, joined into
 * chains and evaluated against a hand-made row or a message delivered into the test's store. The
 * fixture gives the phone a number, on which the receiver answers for inbox rows depend. The last
 * test holds the store's search by recipient name to the same caseless comparison that the
 * conditions use.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <functional>
#include <string>

#include "platform/tapi.h"
#include "platform/utf.h"
#include "support/Inbox.h"
#include "support/StoreSession.h"
#include "veltra/services/database/Exception.h"
#include "veltra/services/messaging/MailSortBy.h"
#include "veltra/services/messaging/MailWhereCondition.h"

namespace {

using boost::gregorian::date;
using Bstrlib::BString;
using platform::mapi::IncomingMessage;
using Veltra::Services::Database::BooleanOperator;
using Veltra::Services::Database::Operator;
using Veltra::Services::Database::SortDirection;
using Veltra::Services::Messaging::kMatch;
using Veltra::Services::Messaging::kNoMatch;
using Veltra::Services::Messaging::kUndecided;
using Veltra::Services::Messaging::MailSortBy;
using Veltra::Services::Messaging::MailWhereCondition;

// Has letters in it so that the receiver tests can vary their case, which digits alone would not
// allow.
constexpr char16_t kOwnNumber[] = u"+44CALLME";

// A FILETIME counts units of 100 nanoseconds from the start of 1601, hence microseconds times ten,
// split into two 32-bit halves. For 2 January 1601, 00:00, that is 864,000,000,000 units: high
// half 201, low half 711,573,504.
FILETIME Utc(int year, int month, int day, int hour, int minute) {
    using namespace boost::posix_time;
    const ptime at(date(year, month, day), hours(hour) + minutes(minute));
    const uint64_t units = static_cast<uint64_t>((at - ptime(date(1601, 1, 1))).total_microseconds()) * 10;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

// A contents-table row in the mail database's nine columns.
MapiRow Row(std::u16string sender, std::u16string address, std::u16string subject, FILETIME delivered) {
    using platform::mapi::LongProp;
    using platform::mapi::TextProp;
    MapiPropValue time;
    time.tag = PR_MESSAGE_DELIVERY_TIME;
    time.ft = delivered;
    MapiRow row;
    // Rows are read by position, and the tests overwrite the subject and the status through the
    // kRow indexes, so these nine values must keep the database's column order.
    row.props = {platform::mapi::BinaryProp(PR_ENTRYID, "MMSG1"),
                 TextProp(PR_SENDER_NAME, std::move(sender)),
                 TextProp(PR_SENDER_EMAIL_ADDRESS, std::move(address)),
                 TextProp(PR_SUBJECT, std::move(subject)),
                 time,
                 LongProp(PR_CONTENT_LENGTH, 10),
                 TextProp(PR_MESSAGE_CLASS, u"IPM.Note"),
                 LongProp(PR_MESSAGE_FLAGS, 0),
                 LongProp(PR_MSG_STATUS, 0)};
    return row;
}

// The field name is not checked here: an unknown one such as "Colour" is accepted and throws only
// when the condition is evaluated.
std::shared_ptr<MailWhereCondition> Text(const char16_t* field, Operator op, const char16_t* value) {
    auto condition = std::make_shared<MailWhereCondition>();
    condition->SetCondition(BString(field), op, BString(value));
    return condition;
}

std::shared_ptr<MailWhereCondition> Day(const char16_t* field, Operator op, date value) {
    auto condition = std::make_shared<MailWhereCondition>();
    condition->SetCondition(BString(field), op, value);
    return condition;
}

// Join is given boost pointers here, and a std::shared_ptr cannot hand over its object, so the
// condition is copied into a new one.
boost::shared_ptr<MailWhereCondition> Shared(const std::shared_ptr<MailWhereCondition>& condition) {
    return boost::shared_ptr<MailWhereCondition>(new MailWhereCondition(*condition));
}

// Runs call and answers the exception's "description|function|line", or "".
std::string Thrown(const std::function<void()>& call) {
    // Only the database's own exception is turned into text. One of another type passes through
    // and fails the test.
    try {
        call();
    } catch (const Veltra::Services::Database::Exception& error) {
        return error.m_Description.ToUtf8() + "|" + error.m_Function.ToUtf8() + "|" +
               std::to_string(error.m_Line);
    }
    return "";
}

class MailConditions : public messaging_test::StoreSession {
protected:
    // The session is set up before the phone's number is set, and TearDown undoes the two in
    // reverse order.
    void SetUp() override {
        StoreSession::SetUp();
        platform::SetLineDevices({{u"Cellular Line", kOwnNumber}});
    }
    void TearDown() override {
        // An empty list takes the number away again, so that tests which run later in this process
        // do not find it.
        platform::SetLineDevices({});
        StoreSession::TearDown();
    }
};

TEST_F(MailConditions, RowsAnswerByFieldOperatorAndFolder) {
    // Delivered one minute before midnight UTC: a day taken in a time zone east of UTC would
    // already be 5 March, and the day cases below would fail.
    const MapiRow row = Row(u"Ann", u"\"Ann A\" <ann@x.org>", u"Hi", Utc(2026, 3, 4, 23, 59));
    const struct {
        std::shared_ptr<MailWhereCondition> condition;
        bool inbox;
        int answer;
    } cases[] = {
        {std::make_shared<MailWhereCondition>(), true, kMatch},
        {Text(u"Subject", Operator::Equals, u"Hi"), true, kMatch},
        {Text(u"subject", Operator::Equals, u"hi"), true, kNoMatch},  // field without case, value with
        {Text(u"Subject", Operator::Like, u"Hi"), true, kNoMatch},
        {Text(u"Subject", Operator::LT, u"Hill"), true, kMatch},  // a proper prefix goes first
        {Text(u"Subject", Operator::GTE, u"Hill"), true, kNoMatch},
        {Text(u"Sender", Operator::DoesNotEqual, u"Bob"), true, kMatch},
        // The sender address as stored, with escaped quotes, and bare.
        {Text(u"SenderAddress", Operator::Equals, u"\"Ann A\" <ann@x.org>"), true, kMatch},
        {Text(u"SenderAddress", Operator::Equals, u"\\\"Ann A\\\" <ann@x.org>"), true, kMatch},
        {Text(u"SenderAddress", Operator::Equals, u"ann@x.org"), true, kMatch},
        {Text(u"SenderAddress", Operator::Equals, u"bob@x.org"), true, kNoMatch},
        // The UTC day of the delivery.
        {Day(u"DeliveryTime", Operator::Equals, date(2026, 3, 4)), true, kMatch},
        {Day(u"DeliveryTime", Operator::Equals, date(2026, 3, 5)), true, kNoMatch},
        {Day(u"DeliveryTime", Operator::LT, date(2026, 3, 5)), true, kMatch},
        {Day(u"DeliveryTime", Operator::GTE, date(2026, 3, 5)), false, kNoMatch},
        {Day(u"DeliveryTime", Operator::Like, date(2026, 3, 4)), true, kNoMatch},
        // Inbox messages are addressed to the phone: its number decides at
        // once, in any case, under the condition's operator.
        {Text(u"Receiver", Operator::Equals, u"+44callme"), true, kMatch},
        {Text(u"Receiver", Operator::DoesNotEqual, u"+44CallMe"), true, kNoMatch},
        {Text(u"Receiver", Operator::Equals, u"+1555"), true, kUndecided},
        {Text(u"Receiver", Operator::Equals, kOwnNumber), false, kUndecided},
    };
    // The index names the failing case, since a condition has no printable form.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].condition->IsMatch(row, cases[i].inbox), cases[i].answer) << "case " << i;

    // With the To recipients' names listed, the row tells the receiver (the
    // last To recipient) in either folder, unless several are listed or a
    // MIME source names its own; the phone's number still decides first.
    const struct {
        // Names are separated by semicolons, while a comma belongs to the name: "Berg, Anna" is
        // one recipient and "Carl; Berg, Anna" two, which leaves the row undecided.
        const char16_t* displayTo;
        ULONG status;
        const char16_t* value;
        bool inbox;
        // The last two cases differ only in the folder. In the inbox the phone's own number
        // matches before the listed name is looked at; outside it the name "Berg, Anna" decides,
        // and the number does not match.
        int answer;
    } listed[] = {
        {u"Berg, Anna", 0, u"berg, anna", false, kMatch},
        {u"Berg, Anna", 0, u"Berg", true, kNoMatch},
        {u"", 0, u"Berg, Anna", false, kNoMatch},
        {u"", 0, u"", false, kMatch},
        {u"Carl; Berg, Anna", 0, u"Berg, Anna", false, kUndecided},
        {u"Berg, Anna", MSGSTATUS_HAS_PR_CE_MIME_TEXT, u"Berg, Anna", false, kUndecided},
        {u"Berg, Anna", 0, kOwnNumber, true, kMatch},
        {u"Berg, Anna", 0, kOwnNumber, false, kNoMatch},
    };
    for (size_t i = 0; i < std::size(listed); ++i) {
        // A copy for each case, since the names column is appended: added to the shared row, the
        // columns would pile up from case to case.
        MapiRow withNames = row;
        withNames.props[Veltra::Services::Messaging::kRowMessageStatus].ul = listed[i].status;
        // The names come as a tenth column after the usual nine. The rows of the first table lack
        // it, which is why a receiver other than the phone's number was undecided there.
        withNames.props.push_back(platform::mapi::TextProp(PR_DISPLAY_TO, listed[i].displayTo));
        EXPECT_EQ(Text(u"Receiver", Operator::Equals, listed[i].value)->IsMatch(withNames, listed[i].inbox),
                  listed[i].answer)
            << "listed " << i;
    }

    // A column that holds an error reads as empty text.
    MapiRow damaged = row;
    // Only the tag changes and the text "Hi" stays in the value, so a match with the empty string
    // shows that the tag is looked at before the text.
    damaged.props[Veltra::Services::Messaging::kRowSubject].tag = PT_ERROR;
    EXPECT_EQ(Text(u"Subject", Operator::Equals, u"")->IsMatch(damaged, true), kMatch);
}

// A loaded message settles the receiver that a row may leave undecided. The sender address differs
// in one point: the form with plain quotes matches a row but not a loaded message, which takes the
// escaped or the bare form.
TEST_F(MailConditions, LoadedMessagesAnswerLikeTheirRows) {
    IncomingMessage incoming;
    incoming.senderName = u"Ann";
    incoming.senderAddress = u"\"Ann A\" <ann@x.org>";
    incoming.subject = u"Lunch";
    incoming.plainBody = "Shall we?";
    incoming.deliveryTime = Utc(2026, 3, 4, 0, 0);
    // The address is in small letters and kOwnNumber in capitals, so the receiver cases below
    // match only if case is ignored. The name is left empty, so the receiver has to come from the
    // address.
    incoming.recipients = {{MAPI_TO, u"+44callme", u""}};
    const auto message = Deliver(incoming);
    const struct {
        std::shared_ptr<MailWhereCondition> condition;
        int answer;
    } cases[] = {
        {std::make_shared<MailWhereCondition>(), kMatch},
        // The subject line, not the body.
        {Text(u"Subject", Operator::Equals, u"Lunch"), kMatch},
        {Text(u"Subject", Operator::Equals, u"Shall we?"), kNoMatch},
        {Text(u"Subject", Operator::Like, u"Lunch"), kNoMatch},
        {Text(u"Sender", Operator::GT, u"Al"), kMatch},
        {Text(u"SenderAddress", Operator::Equals, u"\\\"Ann A\\\" <ann@x.org>"), kMatch},
        {Text(u"SenderAddress", Operator::Equals, u"ann@x.org"), kMatch},
        {Text(u"SenderAddress", Operator::Equals, u"\"Ann A\" <ann@x.org>"), kNoMatch},
        {Day(u"DeliveryTime", Operator::Equals, date(2026, 3, 4)), kMatch},
        {Day(u"DeliveryTime", Operator::GT, date(2026, 3, 4)), kNoMatch},
        // Receivers compare without case, as on rows.
        {Text(u"Receiver", Operator::Equals, kOwnNumber), kMatch},
        {Text(u"Receiver", Operator::DoesNotEqual, kOwnNumber), kNoMatch},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].condition->IsMatch(*message), cases[i].answer) << "case " << i;

    // A message without a delivery time is on the first day of file time.
    const std::string untimed = platform::mapi::DeliverMessage(u"Work", incoming);
    // The message was delivered with the time of 4 March; with that property damaged, the match
    // below has to come from the fallback, a file time of zero, which is the start of 1601.
    ASSERT_TRUE(platform::mapi::DamageMessageProperty(untimed, PR_MESSAGE_DELIVERY_TIME));
    EXPECT_EQ(Day(u"DeliveryTime", Operator::Equals, date(1601, 1, 1))->IsMatch(*Message(untimed)), kMatch);
}

// After each condition the next operator decides: a match followed by Or ends the walk with a
// match, a failure followed by And ends it with no match, and otherwise the next condition is
// evaluated.
TEST_F(MailConditions, ChainsRunLeftToRightWithoutPrecedence) {
    const MapiRow row = Row(u"Ann", u"ann@x.org", u"Hi", Utc(2026, 3, 4, 12, 0));
    // A condition on an unknown field throws when it is evaluated: reaching
    // it shows that the walk went on.
    const auto bomb = [] { return Shared(Text(u"Colour", Operator::Equals, u"red")); };
    // Each call builds a new condition, so no two chains share a link.
    const auto yes = [] { return Shared(Text(u"Sender", Operator::Equals, u"Ann")); };
    const auto no = [] { return Shared(Text(u"Sender", Operator::Equals, u"Bob")); };

    // A And B Or C: A failing answers 1 without C.
    auto chain = Text(u"Sender", Operator::Equals, u"Bob");
    chain->Join(BooleanOperator::And, yes());
    chain->Join(BooleanOperator::Or, bomb());
    // With the usual precedence, (A And B) Or C, the walk would reach C and throw. Here the
    // failing A followed by And ends it.
    EXPECT_EQ(chain->IsMatch(row, true), kNoMatch);

    // A and B matching answer 0 without C.
    chain = Text(u"Sender", Operator::Equals, u"Ann");
    chain->Join(BooleanOperator::And, yes());
    chain->Join(BooleanOperator::Or, bomb());
    // B matches and Or follows, so the answer is settled before C.
    EXPECT_EQ(chain->IsMatch(row, true), kMatch);

    // A matching and B failing go on to C.
    chain = Text(u"Sender", Operator::Equals, u"Ann");
    chain->Join(BooleanOperator::And, no());
    chain->Join(BooleanOperator::Or, yes());
    // A matches and And follows, so B is evaluated; B fails and Or follows, so C decides.
    EXPECT_EQ(chain->IsMatch(row, true), kMatch);

    // An undecided answer ends the walk under either operator.
    chain = Text(u"Receiver", Operator::Equals, u"+1555");
    chain->Join(BooleanOperator::Or, bomb());
    chain->Join(BooleanOperator::And, bomb());
    EXPECT_EQ(chain->IsMatch(row, true), kUndecided);

    // A deep copy shares nothing with later changes of the original.
    chain = Text(u"Sender", Operator::Equals, u"Bob");
    chain->m_IncludeSentItems = true;
    // Kept in a variable so that the joined condition can be changed after the copy is made.
    auto joined = no();
    chain->Join(BooleanOperator::Or, joined);
    const auto copy = chain->DeepCopy();
    chain->SetCondition(BString(u"Sender"), Operator::Equals, BString(u"Ann"));
    joined->SetCondition(BString(u"Sender"), Operator::Equals, BString(u"Ann"));
    chain->Join(BooleanOperator::Or, bomb());
    EXPECT_TRUE(copy->m_IncludeSentItems);
    // The copy still compares with Bob twice and fails twice. Had it shared the joined condition,
    // "Ann" would match; had it shared the end of the chain, the walk would reach the unknown
    // field and throw.
    EXPECT_EQ(copy->IsMatch(row, true), kNoMatch);
    // The original now matches at its first condition and Or follows, so the throwing condition at
    // its end is not reached.
    EXPECT_EQ(chain->IsMatch(row, true), kMatch);
}

TEST_F(MailConditions, FailuresThrowWithTheirTextAndLine) {
    const MapiRow row = Row(u"Ann", u"ann@x.org", u"Hi", Utc(2026, 3, 4, 12, 0));
    const auto message = Deliver(IncomingMessage{});
    MailWhereCondition condition;
    const auto badJoin = [] {
        auto chain = Text(u"Sender", Operator::Equals, u"Ann");
        // 7 is no operator of the enumeration. Join accepts it, and the exception comes only when
        // IsMatch gets to it.
        chain->Join(static_cast<BooleanOperator>(7), Shared(Text(u"Sender", Operator::Equals, u"Ann")));
        return chain;
    };
    // Int and bool values are refused as soon as they are set; a string or date on the wrong field
    // is refused when evaluated. Rows and loaded messages throw with different line numbers, so
    // the expected text also tells which overload threw.
    const struct {
        std::function<void()> call;
        const char* expected;
    } cases[] = {
        {[&] { condition.SetCondition(BString(u"Size"), Operator::Equals, 3); },
         "There are no int properties on Mail "
         "Messages|Veltra::database::MailWhereCondition::SetCondition|224"},
        {[&] { condition.SetCondition(BString(u"Read"), Operator::Equals, true); },
         "There are no bool properties on Mail "
         "Messages|Veltra::database::MailWhereCondition::SetCondition|229"},
        {[&] { Text(u"Size", Operator::Equals, u"3")->IsMatch(row, true); },
         "Attempted to compare a non-string field to a string|MailComparer<class "
         "Bstrlib::BString>::IsMatch|115"},
        {[&] { Text(u"Size", Operator::Equals, u"3")->IsMatch(*message); },
         "Attempted to compare a non-string field to a string|MailComparer<class "
         "Bstrlib::BString>::IsMatch|151"},
        {[&] { Day(u"Subject", Operator::Equals, date(2026, 1, 1))->IsMatch(row, false); },
         "Attempted to compare a non-time field to a time|MailComparer<class "
         "boost::gregorian::date>::IsMatch|165"},
        {[&] { Day(u"Subject", Operator::Equals, date(2026, 1, 1))->IsMatch(*message); },
         "Attempted to compare a non-time field to a time|MailComparer<class "
         "boost::gregorian::date>::IsMatch|179"},
        {[&] { badJoin()->IsMatch(row, true); },
         "Unexcpected boolean operator|Veltra::database::MailWhereCondition::IsMatch|278"},
        {[&] { badJoin()->IsMatch(*message); },
         "Unexcpected boolean operator|Veltra::database::MailWhereCondition::IsMatch|324"},
    };
    // The whole text is compared, so the wording, function name and line number of these
    // exceptions must stay exactly as they are.
    for (const auto& c : cases) EXPECT_EQ(Thrown(c.call), c.expected);
    // Any field is accepted when the condition is set.
    EXPECT_EQ(Thrown([] { Text(u"Colour", Operator::Equals, u"red"); }), "");
}

// Compare answers whether its first message goes before its second. It is true for equal keys in
// descending order, so it is not the strict ordering that std::sort asks for; it tells where a new
// message goes among those listed.
TEST_F(MailConditions, CompareOrdersLoadedMessages) {
    const auto deliver = [&](const char16_t* sender, const char16_t* subject, const char* body,
                             FILETIME time) {
        IncomingMessage incoming;
        incoming.senderName = sender;
        incoming.subject = subject;
        incoming.plainBody = body;
        incoming.deliveryTime = time;
        return Deliver(incoming);
    };
    // The keys of the first two messages run against each other: ascending by size or sender the
    // small one goes first, by time or subject the large one. A comparison by the wrong field
    // therefore shows.
    const auto small = deliver(u"Ann", u"Zed", "a", Utc(2026, 1, 2, 0, 0));
    const auto large = deliver(u"Bob", u"Abe", "aaaaaaaa", Utc(2026, 1, 1, 0, 0));
    // Equals the large message in sender, subject, size and time and differs only in the letters
    // of its body, which gives the cases with equal keys.
    const auto twin = deliver(u"Bob", u"Abe", "bbbbbbbb", Utc(2026, 1, 1, 0, 0));
    const std::string untimedId = platform::mapi::DeliverMessage(u"Work", IncomingMessage{});
    ASSERT_TRUE(platform::mapi::DamageMessageProperty(untimedId, PR_MESSAGE_DELIVERY_TIME));
    // Message is the fixture's loading method here; the alias declared next hides that name, so
    // this call has to come before it.
    const auto untimed = Message(untimedId);

    using Message = Veltra::Services::Messaging::MailMessage;
    const struct {
        const char16_t* field;
        SortDirection direction;
        // Plain pointers: the variables above own the messages and outlive the loop.
        Message* a;
        Message* b;
        bool before;
    } cases[] = {
        {u"Size", SortDirection::Descending, large.get(), small.get(), true},
        {u"Size", SortDirection::Descending, small.get(), large.get(), false},
        {u"size", SortDirection::Ascending, small.get(), large.get(), true},
        {u"DeliveryTime", SortDirection::Ascending, large.get(), small.get(), true},
        // Untimed messages go after every timed one.
        {u"DeliveryTime", SortDirection::Ascending, untimed.get(), small.get(), false},
        {u"DeliveryTime", SortDirection::Ascending, small.get(), untimed.get(), true},
        {u"Sender", SortDirection::Ascending, small.get(), large.get(), true},
        // The subject line, not the body.
        {u"Subject", SortDirection::Ascending, large.get(), small.get(), true},
        // Equal keys: after the equals ascending, before them descending.
        {u"Sender", SortDirection::Ascending, twin.get(), large.get(), false},
        {u"Sender", SortDirection::Descending, twin.get(), large.get(), true},
        {u"Size", SortDirection::Ascending, twin.get(), large.get(), false},
        // Any other field puts the new message first.
        {u"Colour", SortDirection::Ascending, small.get(), large.get(), true},
        {u"Colour", SortDirection::Descending, small.get(), large.get(), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const MailSortBy sort(BString(cases[i].field), cases[i].direction);
        EXPECT_EQ(sort.Compare(*cases[i].a, *cases[i].b), cases[i].before) << "case " << i;
    }
}

// A receiver narrows a list by the store's key of recipients' names, and the
// rows it finds are then held to caselessCmp: each name the comparison calls
// equal must have the key of the name sought, and no other.
TEST_F(MailConditions, TheStoresNameKeyFindsTheNamesCaselessCmpCallsEqual) {
    // The list holds 70 small letters, the same 70 in capitals, and 71 letters. The first two must
    // find each other but not the third, which a key cut off at 70 letters or fewer would mix in.
    const std::u16string longName(70, u'k');
    const std::u16string names[] = {
        u"anna",           u"ANNA",           u"Anna Maria",
        u"änne",           u"ÄNNE",           u"Σοφία",
        u"ΣΟΦΊΑ",          u"σοφία",          u"straße",
        u"STRASSE",        u"STRAẞE",         u"οδος",
        u"ΟΔΟΣ",           u"οδοσ",           u"Straße",
        u"İpek",           u"ipek",           u"Ölçer",
        u"ÖLÇER",          u"Пётр",           u"ПЁТР",
        u"\U0001F600 Zoë", u"\U0001F600 ZOË", u"+4917012345",
        longName,          longName + u"K",   std::u16string(70, u'K'),
    };
    // Runs parallel to names: ids[i] is the message whose recipient is names[i].
    std::vector<std::string> ids;
    for (const std::u16string& name : names) {
        IncomingMessage incoming;
        // The address is the same for each message, so only the name can tell them apart.
        incoming.recipients = {{MAPI_TO, u"x@example.com", name}};
        ids.push_back(platform::mapi::DeliverMessage(u"Work", incoming));
        ASSERT_FALSE(ids.back().empty());
    }
    IMAPIFolder* inbox = messaging_test::OpenInbox(store);
    ASSERT_NE(inbox, nullptr);
    for (const std::u16string& sought : names) {
        SCOPED_TRACE(BString(sought).ToUtf8());
        // What is expected is worked out with caselessCmp and not written down, so the store is
        // held to that comparison whatever it answers for letters such as ß or İ.
        std::vector<std::string> expected, found;
        for (size_t i = 0; i < std::size(names); ++i)
            if (BString(names[i]).caselessCmp(BString(sought)) == 0) expected.push_back(ids[i]);
        // The full string is asked for, so "anna" must not find "Anna Maria".
        const MapiRestriction named = platform::mapi::RecipientNamed(sought, FL_FULLSTRING | FL_IGNORECASE);
        IMapiTable* table = nullptr;
        // A new table for each name, so that no restriction or read position carries over from the
        // name before.
        ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
        ASSERT_EQ(table->Restrict(&named, 0), S_OK);
        // Reads ten rows at a time until a set comes back empty; a short set does not end the
        // loop.
        for (;;) {
            MapiRowSet* rows = nullptr;
            ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
            // Noted before the rows are freed, because the set must not be read after FreeProws.
            // The empty last set is freed too.
            const bool done = rows->rows.empty();
            // No columns were chosen, so this relies on the entry ID being the first of the
            // table's default columns.
            for (const MapiRow& row : rows->rows) found.push_back(row.props[0].bytes);
            FreeProws(rows);
            if (done) break;
        }
        table->Release();
        // The lists are compared in order, so the table must also give the rows in the order in
        // which the messages were delivered.
        EXPECT_EQ(found, expected);
    }
    inbox->Release();
}

}  // namespace
