// A cursor that scripts walk over a native map from keys to objects. The
// cursor stands either before the first entry (where a new one starts, and
// where it lands again after the last entry) or on an entry. Scripts walk it
// with First() followed by Next() until that returns false, reading the key
// and value after each true Next(). Counted: a script handle holds one
// reference.
#pragma once

#include "corvane/LuaObjectRef.h"

namespace corvane {

template <class K, class V>
class ILUAMapIterator : public ScriptOwnedObject {
public:
    // Puts the cursor before the first entry; true when the map has one.
    virtual bool First() = 0;
    // Moves to the first entry from before it, else to the following one;
    // true when the cursor stands on an entry afterwards.
    virtual bool Next() = 0;
    // The entry under the cursor; both throw std::out_of_range while the
    // cursor stands on none.
    virtual K GetKey() = 0;
    virtual V* GetValue() = 0;
    virtual int GetCount() = 0;
};

}  // namespace corvane
