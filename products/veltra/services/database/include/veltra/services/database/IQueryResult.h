// The result of a data service's query: a list-view collection of the
// service's records, shared by the collection's own interlocked count, that
// can tell its holders when it no longer reflects its store (QueryOutDated).
// Each result type says whether and when it fires that event.
#pragma once

#include "corvane/event.h"
#include "nuvex/NotifyCollection.h"

namespace Veltra::Services::Database {

template <class T>
class IQueryResult : public ICollection<T> {
public:
    // The result's contents are out of date and it will not bring itself up
    // to date; holders select again.
    corvane::event<void()> QueryOutDated;
};

}  // namespace Veltra::Services::Database
