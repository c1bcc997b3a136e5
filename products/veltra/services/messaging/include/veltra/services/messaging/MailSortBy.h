// The sort order of a mail query: the store sorts the first listing by it,
// and the live result places every later message with Compare.
#pragma once

#include <memory>

#include "veltra/services/database/Query.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

class MailMessage;

class MailSortBy : public Database::ISortBy {
public:
    MailSortBy() = default;
    MailSortBy(const BString& field, Database::SortDirection direction) { SORTBY(field, direction); }

    void SORTBY(const BString& field, Database::SortDirection direction) override;

    // True when a goes before b. Descending negates the ascending test, so a
    // message equal to others lands after them ascending and before them
    // descending.
    bool Compare(MailMessage& a, MailMessage& b) const;
    // True when second may follow first in this order, so that Compare of
    // any message with the items of a list in order turns true at most once.
    bool InOrder(MailMessage& first, MailMessage& second) const;

    std::shared_ptr<MailSortBy> Copy() const { return std::make_shared<MailSortBy>(m_Field, m_Direction); }

private:
    // The field, named without case, known once it is set: a result
    // compares a new message with every item.
    enum class Key { Other, Sender, Receiver, Subject, DeliveryTime, Size };
    Key m_Key = Key::Other;

    // The ascending order of the field.
    bool KeyBefore(MailMessage& a, MailMessage& b) const;
};

}  // namespace Veltra::Services::Messaging
