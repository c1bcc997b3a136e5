#include "veltra/services/messaging/MailComparer.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "veltra/services/database/Exception.h"
#include "veltra/services/machine_status/MachineStatus.h"
#include "veltra/services/messaging/MailMessage.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

namespace {

using boost::gregorian::date;

constexpr char kStringIsMatch[] = "MailComparer<class Bstrlib::BString>::IsMatch";
constexpr char kDateIsMatch[] = "MailComparer<class boost::gregorian::date>::IsMatch";
constexpr int kStringRowLine = 115;
constexpr int kStringMessageLine = 151;
constexpr int kDateRowLine = 165;
constexpr int kDateMessageLine = 179;

constexpr int64_t kFileTimeUnitsPerDay = 864000000000LL;

bool Is(const BString& field, const char16_t* name) {
    return field.caselessEqual(BString(name)) == 1;
}

// The operator's verdict on a comparison result (negative, 0, positive).
bool Passes(Database::Operator op, int order) {
    switch (op) {
        case Database::Operator::Equals:
            return order == 0;
        case Database::Operator::DoesNotEqual:
            return order != 0;
        case Database::Operator::LT:
            return order < 0;
        case Database::Operator::GT:
            return order > 0;
        case Database::Operator::LTE:
            return order <= 0;
        case Database::Operator::GTE:
            return order >= 0;
        default:  // Like never passes
            return false;
    }
}

// Code-unit order, a proper prefix before the longer text.
int Order(std::u16string_view value, std::u16string_view target) {
    const int order = value.compare(target);
    return order < 0 ? -1 : order > 0;
}

bool PassesText(Database::Operator op, const BString& value, const BString& target) {
    return Passes(op, Order(value.View(), target.View()));
}

// Receivers are phone numbers or display names: one comparison without case
// for rows and loaded messages alike.
bool PassesReceiver(Database::Operator op, const BString& value, const BString& target) {
    const int order = BString(value).caselessCmp(target);
    return Passes(op, order < 0 ? -1 : order > 0);
}

int Answer(bool passes) {
    return passes ? kMatch : kNoMatch;
}

BString RowText(const MapiRow& row, int column) {
    // A column that holds an error reads as empty text.
    if (static_cast<size_t>(column) >= row.props.size() || PROP_TYPE(row.props[column].tag) != PT_UNICODE)
        return BString();
    return BString(row.props[column].text);
}

// The receiver a loaded message reports, when the row tells it: the last To
// recipient's display name. A message with a MIME source takes its receiver
// from there, and a name list that holds a separator cannot be split with
// certainty; both are known only once the message is loaded.
bool RowReceiver(const MapiRow& row, BString& receiver) {
    if (static_cast<size_t>(kRowDisplayTo) >= row.props.size() ||
        PROP_TYPE(row.props[kRowDisplayTo].tag) != PT_UNICODE)
        return false;
    const MapiPropValue& status = row.props[kRowMessageStatus];
    if (PROP_TYPE(status.tag) == PT_LONG && (status.ul & MSGSTATUS_HAS_PR_CE_MIME_TEXT)) return false;
    const std::u16string& names = row.props[kRowDisplayTo].text;
    if (names.find(u';') != std::u16string::npos) return false;
    receiver = BString(names);
    return true;
}

date DayOfFileTime(int64_t units) {
    if (units < 0) units = 0;
    return date(1601, 1, 1) + boost::gregorian::date_duration(units / kFileTimeUnitsPerDay);
}

int64_t RowFileTime(const MapiRow& row) {
    if (static_cast<size_t>(kRowDeliveryTime) >= row.props.size() ||
        PROP_TYPE(row.props[kRowDeliveryTime].tag) != PT_SYSTIME)
        return 0;
    const FILETIME& time = row.props[kRowDeliveryTime].ft;
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

bool PassesDay(Database::Operator op, const date& day, const date& target) {
    return Passes(op, day < target ? -1 : day > target ? 1 : 0);
}

}  // namespace

const BString& MailRowScope::OwnNumber() {
    if (!m_OwnNumberRead) {
        m_OwnNumber = Services::MachineStatus::MachineStatus::GetPhoneNumber();
        m_OwnNumberRead = true;
    }
    return m_OwnNumber;
}

template <>
int MailComparer<BString>::IsMatch(const MapiRow& row, MailRowScope& scope) const {
    if (Is(m_Field, u"Sender")) return Answer(PassesText(m_Operator, RowText(row, kRowSenderName), m_Value));
    if (Is(m_Field, u"SenderAddress")) {
        // As stored, with its quotes escaped as the message reports them, and
        // the bare address between angle brackets.
        const BString stored = RowText(row, kRowSenderAddress);
        std::u16string escaped;
        for (char16_t unit : stored.View()) {
            if (unit == u'"') escaped += u'\\';
            escaped += unit;
        }
        return Answer(PassesText(m_Operator, stored, m_Value) ||
                      PassesText(m_Operator, BString(escaped), m_Value) ||
                      PassesText(m_Operator, MailMessage::GetRawAddress(stored), m_Value));
    }
    if (Is(m_Field, u"Subject")) return Answer(PassesText(m_Operator, RowText(row, kRowSubject), m_Value));
    if (Is(m_Field, u"Receiver")) {
        // Inbox messages are addressed to the phone itself.
        if (scope.IsInbox()) {
            const BString& own = scope.OwnNumber();
            if (BString(m_Value).caselessEqual(own) == 1)
                return Answer(PassesReceiver(m_Operator, own, m_Value));
        }
        BString receiver;
        if (!RowReceiver(row, receiver)) return kUndecided;
        return Answer(PassesReceiver(m_Operator, receiver, m_Value));
    }
    throw Database::Exception(BString(u"Attempted to compare a non-string field to a string"), kStringIsMatch,
                              kStringRowLine);
}

template <>
int MailComparer<BString>::IsMatch(MailMessage& message) const {
    if (Is(m_Field, u"Sender")) return Answer(PassesText(m_Operator, message.GetSender(), m_Value));
    if (Is(m_Field, u"SenderAddress")) {
        const BString address = message.GetSenderAddress();
        return Answer(PassesText(m_Operator, address, m_Value) ||
                      PassesText(m_Operator, MailMessage::GetRawAddress(address), m_Value));
    }
    // The subject line, as the row test and the store's sort read it.
    if (Is(m_Field, u"Subject")) return Answer(PassesText(m_Operator, message.GetSubject(), m_Value));
    if (Is(m_Field, u"Receiver")) return Answer(PassesReceiver(m_Operator, message.GetReceiver(), m_Value));
    throw Database::Exception(BString(u"Attempted to compare a non-string field to a string"), kStringIsMatch,
                              kStringMessageLine);
}

namespace {

// The address whose quotes escaped give `escaped`, when there is one.
bool Unescaped(std::u16string_view escaped, std::u16string& address) {
    address.clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == u'\\' && i + 1 < escaped.size() && escaped[i + 1] == u'"') {
            address += u'"';
            ++i;
        } else if (escaped[i] == u'"') {
            return false;
        } else {
            address += escaped[i];
        }
    }
    return true;
}

}  // namespace

// Only equality narrows the messages, and only where no message can match
// without a value the store keys: a receiver is the name of a To recipient
// or comes from a MIME source, and an empty one (no recipient) is no key;
// on the inbox, the phone's own number is every message's receiver. A
// sender address matches as stored, with its quotes escaped, or bare, each
// of which gives one of a few bare addresses.
template <>
bool MailComparer<BString>::AddStoreTerms(MapiRestriction& anyOf, MailRowScope& scope) const {
    if (m_Operator != Database::Operator::Equals || m_Value.length() == 0) return false;
    if (Is(m_Field, u"Receiver")) {
        if (scope.IsInbox() && BString(m_Value).caselessEqual(scope.OwnNumber()) == 1) return false;
        anyOf.children.push_back(
            platform::mapi::RecipientNamed(std::u16string(m_Value.View()), FL_FULLSTRING | FL_IGNORECASE));
        anyOf.children.push_back(platform::mapi::StatusHas(MSGSTATUS_HAS_PR_CE_MIME_TEXT));
        return true;
    }
    if (Is(m_Field, u"SenderAddress")) {
        const std::u16string_view value = m_Value.View();
        std::vector<std::u16string> bare{std::u16string(value),
                                         std::u16string(MailMessage::GetRawAddress(m_Value).View())};
        std::u16string unescaped;
        if (Unescaped(value, unescaped)) {
            bare.push_back(unescaped);
            bare.push_back(std::u16string(MailMessage::GetRawAddress(BString(unescaped)).View()));
        }
        std::sort(bare.begin(), bare.end());
        bare.erase(std::unique(bare.begin(), bare.end()), bare.end());
        for (std::u16string& address : bare)
            anyOf.children.push_back(platform::mapi::PropertyIs(
                platform::mapi::TextProp(PR_CE_SENDER_BARE_ADDRESS, std::move(address))));
        return true;
    }
    return false;
}

template <>
bool MailComparer<date>::AddStoreTerms(MapiRestriction&, MailRowScope&) const {
    return false;
}

template <>
int MailComparer<date>::IsMatch(const MapiRow& row, MailRowScope&) const {
    if (!Is(m_Field, u"DeliveryTime"))
        throw Database::Exception(BString(u"Attempted to compare a non-time field to a time"), kDateIsMatch,
                                  kDateRowLine);
    return Answer(PassesDay(m_Operator, DayOfFileTime(RowFileTime(row)), m_Value));
}

template <>
int MailComparer<date>::IsMatch(MailMessage& message) const {
    if (!Is(m_Field, u"DeliveryTime"))
        throw Database::Exception(BString(u"Attempted to compare a non-time field to a time"), kDateIsMatch,
                                  kDateMessageLine);
    return Answer(
        PassesDay(m_Operator, DayOfFileTime(message.GetTimeReceived().GetFileTimeInt64()), m_Value));
}

}  // namespace Veltra::Services::Messaging
