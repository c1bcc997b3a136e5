// The sort order of a mail query: the store sorts the first listing by it,
// and the live result places every later message with Compare.
#pragma once

#include <memory>

#include "veltra/database/Query.h"

namespace Veltra::database {

class MailMessage;

class MailSortBy : public ISortBy {
public:
    MailSortBy() = default;
    MailSortBy(const BString& field, SortDirection direction) { SORTBY(field, direction); }

    // True when a goes before b. Descending negates the ascending test, so a
    // message equal to others lands after them ascending and before them
    // descending.
    bool Compare(MailMessage& a, MailMessage& b) const;

    std::shared_ptr<MailSortBy> Copy() const { return std::make_shared<MailSortBy>(m_Field, m_Direction); }
};

}  // namespace Veltra::database
