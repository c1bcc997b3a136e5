// Script class Library: an opaque handle. Scripts receive the engine's
// libraries (each pushes itself as a Library) and hand them back to the
// operations that ask for one; the constructor makes an empty library that the
// script owns.
#include "EngineModule.h"
#include "nuvex/Library.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
swig_lua_class* kBases[] = {nullptr};

swig_lua_class g_libraryClass = {
    "Library",     B::Slot<Library>, B::Ctor<Library>, B::Delete<Library>,     kNoMethods,
    kNoAttributes, kBases,           kNoBaseNames,     &Library::s_pvSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<Library>("_p_nuvex__Library", "nuvex::Library *", &g_libraryClass),
};

}  // namespace

const TypeTable kLibraryTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
