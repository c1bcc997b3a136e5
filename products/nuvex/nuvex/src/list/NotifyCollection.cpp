/*
 * Sends the collections' failed assertions to Debug and instantiates VectorNotify for whole
 * numbers, strings and Lua references.
 */
#include "nuvex/NotifyCollection.h"

#include "nuvex/Debug.h"

namespace nuvex::detail {

void CollectionAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, u"include\\NotifyCollection", line);
}

}  // namespace nuvex::detail

template class VectorNotify<int>;
template class VectorNotify<Bstrlib::BString>;
template class VectorNotify<corvane::LuaObjectRef>;
