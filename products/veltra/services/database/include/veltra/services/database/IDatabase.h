// A data service's store of records of type T: a live query and the three
// writes. Failures of the store that no result code covers throw
// Veltra::Services::Database::Exception.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "veltra/services/database/IQueryResult.h"
#include "veltra/services/database/Query.h"

namespace Veltra::Services::Database {

template <class T>
class IDatabase {
public:
    // A null condition or sort order stands for none. The result comes with
    // the caller's reference.
    virtual boost::intrusive_ptr<IQueryResult<T>> Select(IWhereCondition* where, ISortBy* sortBy) = 0;
    // InvalidOperation where the store does not support the write.
    virtual DatabaseOperationResult Insert(T& record) = 0;
    virtual DatabaseOperationResult Delete(T& record) = 0;
    virtual DatabaseOperationResult Update(T& record) = 0;

protected:
    // Implementations are long-lived services, never deleted through this.
    ~IDatabase() = default;
};

}  // namespace Veltra::Services::Database
