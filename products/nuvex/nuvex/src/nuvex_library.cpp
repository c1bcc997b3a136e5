// The engine library is made of its areas, each linked in whole; this unit only
// gives the shared library a translation unit of its own.
namespace nuvex {
extern const char kLibraryName[] = "nuvex";
}
