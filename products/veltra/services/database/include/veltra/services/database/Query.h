// The query vocabulary of the data services (mail, contacts, call log): a
// condition on a record's fields, joined to others, and a sort order. Each
// service implements the interfaces for its own records; scripts build
// queries through them.
#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/shared_ptr.hpp>

#include "corvane/BString.h"

namespace Veltra::Services::Database {

using Bstrlib::BString;

enum class Operator : int {
    Equals = 0,
    DoesNotEqual = 1,
    Like = 2,
    LT = 3,
    GT = 4,
    LTE = 5,
    GTE = 6,
};

enum class BooleanOperator : int {
    And = 0,
    Or = 1,
};

enum class SortDirection : int {
    Ascending = 0,
    Descending = 1,
};

enum class DatabaseOperationResult : int {
    Success = 0,
    DoesNotExist = 1,
    DuplicateEntry = 2,
    NoPrimaryKey = 3,
    BadField = 4,
    InvalidOperation = 5,
    Unknown = 6,
};

class IWhereCondition {
public:
    virtual void SetCondition(const BString& field, Operator op, bool value) = 0;
    virtual void SetCondition(const BString& field, Operator op, int value) = 0;
    virtual void SetCondition(const BString& field, Operator op, boost::gregorian::date value) = 0;
    virtual void SetCondition(const BString& field, Operator op, const BString& value) = 0;
    // other is never null.
    virtual void Join(BooleanOperator op, boost::shared_ptr<IWhereCondition> other) = 0;
    virtual ~IWhereCondition() = default;
};

// A sort order of one field. Scripts set it through SORTBY; the databases
// read the field and direction back.
class ISortBy {
public:
    virtual void SORTBY(const BString& field, SortDirection direction) {
        m_Field = field;
        m_Direction = direction;
    }
    virtual ~ISortBy() = default;

    const BString& GetField() const { return m_Field; }
    SortDirection GetDirection() const { return m_Direction; }

protected:
    BString m_Field;
    SortDirection m_Direction = SortDirection::Ascending;
};

}  // namespace Veltra::Services::Database
