// The lists of the reload test over the "SMS" store: conditions and orders a
// Select takes whose rows and loaded messages answer differently (the phone's
// own number as the inbox's receiver, a quoted sender address, receivers
// among several To names), orders the store sorts without case, Sent Items
// with the inbox, and a conversation's condition. The list process makes
// them at its start; the test that stops it writes the store.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "veltra/services/messaging/MailSortBy.h"
#include "veltra/services/messaging/MailWhereCondition.h"

namespace messaging_test::reload {

constexpr char16_t kOwnNumber[] = u"+4917099999";
constexpr char16_t kCorrespondent[] = u"+4915550001";
constexpr char16_t kQuotedAddress[] = u"\"Ann Lee\" <ann@x.org>";
// A store apart from the lists': what the test writes there last, once its
// writers are done, tells the list process that it has heard them all.
constexpr char16_t kMarkerStore[] = u"Work";
// What the list process says once its lists are made.
constexpr char kListed[] = "listed";
// The list process's argument that holds back the store's backlog after the
// journal's cut until half of its lists have begun reading their folders
// again.
constexpr char kBacklogDuringReload[] = "backlog-during-reload";
// The list process's argument that has it read the inbox's unread count all
// along, as a shown count does, and report once the marker came, however
// many times its lists reset.
constexpr char kCountingThroughout[] = "counting-throughout";

struct ListCase {
    std::string name;
    // Null for none.
    boost::shared_ptr<Veltra::Services::Messaging::MailWhereCondition> where;
    Veltra::Services::Messaging::MailSortBy sortBy;
};

inline boost::shared_ptr<Veltra::Services::Messaging::MailWhereCondition> Compares(
    const char16_t* field, Veltra::Services::Database::Operator comparison, const char16_t* value) {
    auto condition = boost::make_shared<Veltra::Services::Messaging::MailWhereCondition>();
    condition->SetCondition(Bstrlib::BString(field), comparison, Bstrlib::BString(value));
    return condition;
}

inline boost::shared_ptr<Veltra::Services::Messaging::MailWhereCondition> Equals(const char16_t* field,
                                                                                 const char16_t* value) {
    return Compares(field, Veltra::Services::Database::Operator::Equals, value);
}

inline std::vector<ListCase> ListCases() {
    using Veltra::Services::Database::BooleanOperator;
    using Veltra::Services::Database::Operator;
    using Veltra::Services::Database::SortDirection;
    using Veltra::Services::Messaging::MailSortBy;
    using Veltra::Services::Messaging::MailWhereCondition;
    const auto order = [](const char16_t* field, SortDirection direction) {
        return MailSortBy(Bstrlib::BString(field), direction);
    };
    auto both = boost::make_shared<MailWhereCondition>();
    both->m_IncludeSentItems = true;
    auto conversation = Equals(u"Receiver", kCorrespondent);
    conversation->Join(BooleanOperator::Or, Equals(u"SenderAddress", kCorrespondent));
    conversation->m_IncludeSentItems = true;
    auto toKim = Equals(u"Receiver", u"Kim");
    toKim->m_IncludeSentItems = true;
    auto earlier = boost::make_shared<MailWhereCondition>();
    earlier->SetCondition(Bstrlib::BString(u"DeliveryTime"), Operator::LT,
                          boost::gregorian::date(2025, 9, 1));
    // The first two read every inbox row's receiver as the own number, where
    // a loaded inbox text tells its To name: a Select lists only sent texts.
    // They reload first.
    auto notOwn = Compares(u"Receiver", Operator::DoesNotEqual, kOwnNumber);
    notOwn->m_IncludeSentItems = true;
    auto aboveOwn = Compares(u"Receiver", Operator::GT, kOwnNumber);
    aboveOwn->m_IncludeSentItems = true;
    return {
        {"not to the own number, newest first", notOwn, order(u"DeliveryTime", SortDirection::Descending)},
        {"to above the own number, by sender", aboveOwn, order(u"Sender", SortDirection::Ascending)},
        {"the inbox to the own number, newest first", Equals(u"Receiver", kOwnNumber),
         order(u"DeliveryTime", SortDirection::Descending)},
        {"a quoted sender address, by subject", Equals(u"SenderAddress", kQuotedAddress),
         order(u"Subject", SortDirection::Ascending)},
        {"the inbox by sender", nullptr, order(u"Sender", SortDirection::Ascending)},
        {"Sent Items with the inbox, by sender from the last", both,
         order(u"Sender", SortDirection::Descending)},
        {"a conversation's messages, newest first", conversation,
         order(u"DeliveryTime", SortDirection::Descending)},
        {"to Kim in either folder, by receiver", toKim, order(u"Receiver", SortDirection::Ascending)},
        {"before a day, by sender address", earlier, order(u"SenderAddress", SortDirection::Ascending)},
    };
}

}  // namespace messaging_test::reload
