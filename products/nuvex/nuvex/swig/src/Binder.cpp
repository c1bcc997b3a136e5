// The parts of the template binder that need no template.
#include "nuvex/swig/Binder.h"

namespace nuvex::swig {

void InheritLifeline(lua_State* L, int index, int source) {
    swig_lua_userdata* block = ToUserdata(L, index);
    swig_lua_userdata* from = ToUserdata(L, source);
    if (block && from && block != from) ShareLifeline(block, from->life);
}

}  // namespace nuvex::swig
