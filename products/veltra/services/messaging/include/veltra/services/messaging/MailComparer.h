// One comparison of a mail condition: a field, an operator and a value,
// tested on a row of a folder's contents table or on a loaded message. A row
// can leave the answer open (kUndecided) where only the loaded message knows.
#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <memory>

#include "corvane/BString.h"
#include "platform/mapi.h"
#include "veltra/services/database/Query.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

class MailMessage;

// The answers of a mail condition.
constexpr int kMatch = 0;
constexpr int kNoMatch = 1;
constexpr int kUndecided = 2;

// The row columns the mail database reads, in this order.
enum MailRowColumn : int {
    kRowEntryId = 0,
    kRowSenderName,
    kRowSenderAddress,
    kRowSubject,
    kRowDeliveryTime,
    kRowContentLength,
    kRowMessageClass,
    kRowMessageFlags,
    kRowMessageStatus,
    // The To recipients' display names, joined by "; ".
    kRowDisplayTo,
    kRowColumnCount
};

// What a row test knows beside the row: the folder the row is in, and the
// phone's own number, asked for at most once for all the rows of a listing.
class MailRowScope {
public:
    explicit MailRowScope(bool inbox) : m_Inbox(inbox) {}
    bool IsInbox() const { return m_Inbox; }
    const BString& OwnNumber();

private:
    bool m_Inbox;
    bool m_OwnNumberRead = false;
    BString m_OwnNumber;
};

class IMailComparer {
public:
    virtual ~IMailComparer() = default;
    // kMatch or kNoMatch.
    virtual int IsMatch(MailMessage& message) const = 0;
    // kMatch, kNoMatch or kUndecided.
    virtual int IsMatch(const MapiRow& row, MailRowScope& scope) const = 0;
    virtual std::shared_ptr<IMailComparer> Clone() const = 0;
    virtual const BString& GetField() const = 0;
    // Adds to `anyOf` (a RES_OR) terms that the store can find by its
    // indexes and that every message this comparison matches meets, on its
    // row or loaded: a message that meets none of them cannot match. False
    // when there are none such (any message may match).
    virtual bool AddStoreTerms(MapiRestriction& anyOf, MailRowScope& scope) const = 0;
};

template <class T>
class MailComparer : public IMailComparer {
public:
    MailComparer(const BString& field, Database::Operator op, const T& value)
        : m_Field(field), m_Operator(op), m_Value(value) {}

    int IsMatch(MailMessage& message) const override;
    int IsMatch(const MapiRow& row, MailRowScope& scope) const override;
    std::shared_ptr<IMailComparer> Clone() const override { return std::make_shared<MailComparer>(*this); }
    bool AddStoreTerms(MapiRestriction& anyOf, MailRowScope& scope) const override;

    const BString& GetField() const override { return m_Field; }
    Database::Operator GetOperator() const { return m_Operator; }
    const T& GetValue() const { return m_Value; }

private:
    BString m_Field;
    Database::Operator m_Operator;
    T m_Value;
};

template <>
int MailComparer<BString>::IsMatch(MailMessage& message) const;
template <>
int MailComparer<BString>::IsMatch(const MapiRow& row, MailRowScope& scope) const;
template <>
int MailComparer<boost::gregorian::date>::IsMatch(MailMessage& message) const;
template <>
int MailComparer<boost::gregorian::date>::IsMatch(const MapiRow& row, MailRowScope& scope) const;
template <>
bool MailComparer<BString>::AddStoreTerms(MapiRestriction& anyOf, MailRowScope& scope) const;
template <>
bool MailComparer<boost::gregorian::date>::AddStoreTerms(MapiRestriction& anyOf, MailRowScope& scope) const;

}  // namespace Veltra::Services::Messaging
