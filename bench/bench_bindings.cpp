// Script calls through the binding runtime, each from a Lua loop, beside the
// floor: a bare lua_CFunction called from the same loop (BM_RawCall; for the
// error case also BM_RawCallInPcall and BM_ErrorInPcall, an error raised by
// the script runtime itself). Each case's time per item divided by its
// floor's is its cost in raw calls.
#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <string>

#include "nuvex/swig/Binder.h"
#include "nuvex/swig/Runtime.h"

namespace {

// Static tables describe a small class and a free function to the binding runtime, and each case
// runs one line of Lua against them. The method and attribute lists feed the class record, the
// type entry points to that record, and the module definition joins the type tables with the
// functions. RunLoop opens the module in a new Lua state for each run, while the tables are shared
// by all of them. A case's body can use p, a Point(1, 2), and i, the loop counter.
class Point {
public:
    Point() = default;
    Point(int x, int y) : m_x(x), m_y(y) {}
    int Sum() const { return m_x + m_y; }
    int GetX() const { return m_x; }
    void SetX(int x) { m_x = x; }

private:
    int m_x = 0;
    int m_y = 0;
};

struct BenchModule;
using B = nuvex::swig::Binder<BenchModule>;

int AreaOf(Point* p) {
    return p ? p->Sum() : 0;
}

const swig_lua_method kPointMethods[] = {{"Sum", B::Fn<&Point::Sum>}, {nullptr, nullptr}};
const swig_lua_attribute kPointAttributes[] = {{"X", B::Fn<&Point::GetX>, B::Fn<&Point::SetX>},
                                               {nullptr, nullptr, nullptr}};
const char* const kNoBases[] = {nullptr};
swig_lua_class* g_pointBases[] = {nullptr};
swig_lua_class g_pointClass = {
    "Point",
    B::Slot<Point>,
    B::Overload<"new_Point", B::CtorCase<Point>, B::CtorCase<Point, int, int>>,
    B::Delete<Point>,
    kPointMethods,
    kPointAttributes,
    g_pointBases,
    kNoBases,
    nullptr,
};
const swig_lua_method kFunctions[] = {{"AreaOf", B::Fn<&AreaOf>}, {nullptr, nullptr}};
const nuvex::swig::TypeEntry kEntries[] = {B::Entry<Point>("_p_Point", "Point *", &g_pointClass)};
// The 1 is the length of kEntries and must grow with it; kTables has no count and ends in a null
// instead.
const nuvex::swig::TypeTable kTypes = {kEntries, 1};
const nuvex::swig::TypeTable* const kTables[] = {&kTypes, nullptr};
nuvex::swig::ModuleDefinition g_module{kTables, kFunctions, nullptr};

// The floor: a C function that reads its argument and returns nothing.
int Raw(lua_State* L) {
    lua_touserdata(L, 1);
    return 0;
}

constexpr int kLoop = 10000;

void RunLoop(benchmark::State& state, const char* body) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    nuvex::swig::OpenModule(L, g_module);
    lua_register(L, "raw", Raw);
    // The count arrives as the chunk's vararg. p is made once per chunk call, so its cost is
    // spread over kLoop passes.
    const std::string code =
        "local p = Point(1, 2) local n = ... for i = 1, n do " + std::string(body) + " end";
    if (luaL_loadstring(L, code.c_str()) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    const int function = lua_gettop(L);
    for (auto _ : state) {
        // lua_pcall pops the function and its argument, so a copy is pushed and the compiled chunk
        // stays in place for the next iteration.
        lua_pushvalue(L, function);
        lua_pushinteger(L, kLoop);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    // An item is one pass of the Lua loop: 3 iterations count as 30,000 items.
    state.SetItemsProcessed(state.iterations() * kLoop);
    lua_close(L);
}

void BM_EmptyLoop(benchmark::State& state) {
    RunLoop(state, "");
}
void BM_RawCall(benchmark::State& state) {
    RunLoop(state, "raw(p)");
}
void BM_MethodCall(benchmark::State& state) {
    RunLoop(state, "p:Sum()");
}
void BM_AttributeRead(benchmark::State& state) {
    RunLoop(state, "local x = p.X");
}
void BM_AttributeWrite(benchmark::State& state) {
    RunLoop(state, "p.X = i");
}
void BM_ConstructAndCollect(benchmark::State& state) {
    // q is unreachable after its pass, so Lua's collector can reclaim it while the loop goes on
    // allocating.
    RunLoop(state, "local q = Point(i, 2)");
}
void BM_RawCallInPcall(benchmark::State& state) {
    RunLoop(state, "pcall(raw, p)");
}
void BM_ErrorInPcall(benchmark::State& state) {
    RunLoop(state, "pcall(error, 'Invalid argument 1')");
}
void BM_InvalidArgumentInPcall(benchmark::State& state) {
    // i is a number where AreaOf takes a Point; pcall catches the error, so the loop continues.
    RunLoop(state, "pcall(AreaOf, i)");
}

BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_RawCall);
BENCHMARK(BM_MethodCall);
BENCHMARK(BM_AttributeRead);
BENCHMARK(BM_AttributeWrite);
BENCHMARK(BM_ConstructAndCollect);
BENCHMARK(BM_RawCallInPcall);
BENCHMARK(BM_ErrorInPcall);
BENCHMARK(BM_InvalidArgumentInPcall);

}  // namespace
