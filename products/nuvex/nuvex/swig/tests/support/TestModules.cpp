/*
 * Defines native test objects and exposes them to Lua through two modules, alpha and beta, which
 * overlap on Shape. Shape and Holder count their living instances in Live(), so a test can see
 * whether scripts, errors and ownership transfers freed what they should. Each module collects its
 * classes, type entries and functions in a ModuleDefinition, which its luaopen function passes to
 * OpenModule. Beta lists Shape without a class, so shapes it pushes have methods only in a state
 * where alpha is open too. The accessors at the end expose each module's type records for
 * comparison.
 */
#include "support/TestModules.h"

#include <stdexcept>

#include "nuvex/swig/Binder.h"

namespace test {

// A local static is built on first use, so the counters exist even for objects made during static
// initialization.
Counts& Live() {
    static Counts counts;
    return counts;
}

void* Shape::s_pvSwigType = nullptr;
// Circle in alpha and Square in beta both name this slot. The first module opened in the process
// keeps it, which lets a test see who came first.
void* g_sharedSlot = nullptr;

Shape::Shape() {
    ++Live().shapesAlive;
}
Shape::Shape(int width, int height) : m_width(width), m_height(height) {
    ++Live().shapesAlive;
}
// Written out so that copies are counted: a generated copy constructor would add nothing while the
// destructor still subtracts, and one shape plus one copy would end at -1. A new field must be
// added to this list too.
Shape::Shape(const Shape& other)
    : m_width(other.m_width),
      m_height(other.m_height),
      m_scale(other.m_scale),
      m_ratio(other.m_ratio),
      m_label(other.m_label) {
    ++Live().shapesAlive;
}
Shape::~Shape() {
    --Live().shapesAlive;
}

Holder::Holder() {
    ++Live().holdersAlive;
}
Holder::~Holder() {
    --Live().holdersAlive;
}

// The throw leaves three live locals, which unwinding destroys in reverse order. Tracked objects
// on both sides of the string show whether that happened.
void Holder::Explode() {
    Tracked first;
    Bstrlib::BString text(u"native text that must be freed");
    Tracked second;
    throw std::runtime_error("native failure");
}

// A null first shape adds 0, while the reference must name a real one. With null, 5 and the 3 by 4
// shared shape the result is 0 + 5 + 12 = 17.
int Holder::Combine(Shape* a, int n, Shape& b) {
    return (a ? a->Area() : 0) + n + b.Area();
}

// Both modules push this same object. It lives until the process ends, so after the first call
// shapesAlive stays one higher, and no script may own it.
Shape& SharedShape() {
    static Shape shape(3, 4);
    return shape;
}

// kAlphaConstants takes this address during static initialization; the local static guarantees
// that the token is built by then.
Token& SharedToken() {
    static Token token;
    return token;
}

}  // namespace test

namespace {

using namespace test;
using Bstrlib::BString;
using nuvex::swig::Binder;
using nuvex::swig::Counted;
using nuvex::swig::Disowned;
using nuvex::swig::Owned;
using nuvex::swig::To;
using nuvex::swig::ToSame;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;

// ---- alpha ----

struct AlphaModule;
using A = Binder<AlphaModule>;

const char* const kNoBases[] = {nullptr};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};

// Tag is registered both as attribute and as method with different texts, so the answer shows
// which table the lookup used.
BString TagAttribute(Shape*) {
    return BString(u"attribute");
}
BString TagMethod(Shape*) {
    return BString(u"method");
}

const swig_lua_method kShapeMethods[] = {
    {"Area", A::Fn<&Shape::Area>},
    {"Describe", A::Fn<&Shape::Describe>},
    {"Tag", A::Fn<&TagMethod>},
    {"GetWidth", A::Fn<&Shape::GetWidth>},
    {"SetWidth", A::Fn<&Shape::SetWidth>},
    {"Grow", A::Overload<"Shape_Grow", A::Case<&Shape::GrowBy>, A::Case<&Shape::Grow>>},
    {nullptr, nullptr},
};
const swig_lua_attribute kShapeAttributes[] = {
    {"Width", A::Fn<&Shape::GetWidth>, A::Fn<&Shape::SetWidth>},
    {"Height", A::Fn<&Shape::GetHeight>, A::Fn<&Shape::SetHeight>},
    {"Kind", A::Fn<&Shape::GetKind>, SWIG_Lua_set_immutable},
    {"Scale", A::Fn<&Shape::GetScale>, A::Fn<&Shape::SetScale>},
    {"Ratio", A::Fn<&Shape::GetRatio>, A::Fn<&Shape::SetRatio>},
    {"Label", A::Fn<&Shape::GetLabel>, A::Fn<&Shape::SetLabel>},
    {"Tag", A::Fn<&TagAttribute>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_shapeBases[] = {nullptr};
swig_lua_class g_shapeClass = {
    "Shape",
    A::Slot<Shape>,
    A::Overload<"new_Shape", A::CtorCase<Shape>, A::CtorCase<Shape, int, int>>,
    A::Delete<Shape>,
    kShapeMethods,
    kShapeAttributes,
    g_shapeBases,
    kNoBases,
    &Shape::s_pvSwigType,
};

const swig_lua_method kCircleMethods[] = {
    {"Describe", A::Fn<&Circle::Describe>},
    {nullptr, nullptr},
};
const swig_lua_attribute kCircleAttributes[] = {
    {"Radius", A::Fn<&Circle::GetRadius>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
const char* const kCircleBaseNames[] = {"test::Shape *", nullptr};
swig_lua_class* g_circleBases[] = {nullptr, nullptr};
swig_lua_class g_circleClass = {
    "Circle",          A::Slot<Circle>, A::Ctor<Circle, int>, A::Delete<Circle>, kCircleMethods,
    kCircleAttributes, g_circleBases,   kCircleBaseNames,     &g_sharedSlot,
};

// Ownership leaves the script here: the holder is given the raw pointer.
void TakeShape(Holder* holder, Disowned<Shape> shape) {
    holder->Take(shape.ptr);
}
// The unnamed last argument is there only to be converted. If it is rejected, the body does not
// run and the holder takes nothing.
void TakeShapeBeside(Holder* holder, Disowned<Shape> shape, Shape&) {
    holder->Take(shape.ptr);
}

// SWIG's Lua runtime turns to __getitem and __setitem for keys that the class's own tables do not
// answer.
const swig_lua_method kHolderMethods[] = {
    {"Explode", A::Fn<&Holder::Explode>},
    {"Combine", A::Fn<&Holder::Combine>},
    {"Take", A::Fn<&TakeShape>},
    {"TakeBeside", A::Fn<&TakeShapeBeside>},
    {"__getitem", A::Fn<&Holder::GetItem>},
    {"__setitem", A::Fn<&Holder::SetItem>},
    {nullptr, nullptr},
};
const swig_lua_attribute kHolderAttributes[] = {
    {"part", A::Get<&Holder::part>, A::Set<&Holder::part>},
    {"lastKey", A::Get<&Holder::m_lastKey>, SWIG_Lua_set_immutable},
    {"lastValue", A::Get<&Holder::m_lastValue>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_holderBases[] = {nullptr};
swig_lua_class g_holderClass = {
    "Holder",          A::Slot<Holder>, A::Ctor<Holder>, A::Delete<Holder>, kHolderMethods,
    kHolderAttributes, g_holderBases,   kNoBases,        nullptr,
};

swig_lua_class* g_counterBases[] = {nullptr};
// With neither constructor nor destructor, a Counter reaches scripts only through
// Alpha_MakeCounted.
swig_lua_class g_counterClass = {
    "Counter",     A::Slot<Counter>, nullptr,  nullptr, kNoMethods,
    kNoAttributes, g_counterBases,   kNoBases, nullptr,
};

// Owned makes the new shape the script's to destroy, unlike the plain pointer that Shared returns.
Owned<Shape> Make(int width, int height) {
    return {new Shape(width, height)};
}
Counted<Counter> MakeCounted() {
    return {new Counter};
}
// Null gives -1, which a test can tell from a real area of 0.
int AreaOf(Shape* shape) {
    return shape ? shape->Area() : -1;
}
int Twice(int n) {
    return 2 * n;
}
// 40000 is above 32767, so a signed 16-bit step on the way to Lua would change it.
int Big() {
    return 40000;
}
// Cycles through three values: 1 gives 2, 2 gives 3, and 3 gives 3 % 3 + 1 = 1.
Color NextColor(Color c) {
    return static_cast<Color>(static_cast<int>(c) % 3 + 1);
}
Shape* Shared() {
    return &SharedShape();
}
Token* SharedTokenPointer() {
    return &SharedToken();
}
Blob* MakeBlob() {
    static Blob blob;
    return &blob;
}
Shape* AsShape(Circle* circle) {
    return circle;
}
// An int does not match a handler for std::exception, so this needs a catch-all, unlike Explode.
void ThrowNonStandard() {
    throw 42;
}
// luaL_error does not return. Lua raises errors by longjmp or, when built as C++, by an exception,
// and only the exception is sure to run the destructor of tracked.
void RaiseScriptError(lua_State* L) {
    Tracked tracked;
    luaL_error(L, "raised by the script runtime %d", 5);
}
// Returning by value runs the counting copy constructor, so the result is a separate shape with
// its own lifetime.
Shape Copy(const Shape& shape) {
    return shape;
}
// Already has the signature of a Lua function, so the function table lists it without A::Fn. It
// calls the runtime directly and pushes whether a non-null pointer came back.
int MustGet(lua_State* L) {
    auto* shape = static_cast<Shape*>(SWIG_Lua_MustGetPtr(L, A::TypeOf<Shape>(), 0, "Alpha_MustGet"));
    lua_pushboolean(L, shape != nullptr);
    return 1;
}

const swig_lua_method kAlphaFunctions[] = {
    {"Alpha_Make", A::Fn<&Make>},
    {"Alpha_MakeCounted", A::Fn<&MakeCounted>},
    {"Alpha_Area", A::Fn<&AreaOf>},
    {"Alpha_Twice", A::Fn<&Twice>},
    {"Alpha_Big", A::Fn<&Big>},
    {"Alpha_NextColor", A::Fn<&NextColor>},
    {"Alpha_Shared", A::Fn<&Shared>},
    {"Alpha_Token", A::Fn<&SharedTokenPointer>},
    {"Alpha_Blob", A::Fn<&MakeBlob>},
    {"Alpha_AsShape", A::Fn<&AsShape>},
    {"Alpha_ThrowNonStandard", A::Fn<&ThrowNonStandard>},
    {"Alpha_RaiseScriptError", A::Fn<&RaiseScriptError>},
    {"Alpha_Copy", A::Fn<&Copy>},
    {"Alpha_MustGet", MustGet},
    {nullptr, nullptr},
};

const unsigned char kBinaryBytes[] = {1, 2, 3, 4};

// Integers and characters use the third column, floats the fourth, strings and pointers the fifth.
// Binary data uses the third for its length, here 4, and the row with type 0 ends the table.
const swig_lua_const_info kAlphaConstants[] = {
    {SWIG_LUA_INT, "ALPHA_INT", 40, 0.0, nullptr, nullptr},
    {SWIG_LUA_FLOAT, "ALPHA_FLOAT", 0, 1.5, nullptr, nullptr},
    {SWIG_LUA_STRING, "ALPHA_STRING", 0, 0.0, u"wide \u00e9\u4e2d", nullptr},
    {SWIG_LUA_POINTER, "ALPHA_POINTER", 0, 0.0, &SharedToken(), A::Slot<Token>},
    {SWIG_LUA_BINARY, "ALPHA_BINARY", sizeof kBinaryBytes, 0.0, kBinaryBytes, A::Slot<Token>},
    {SWIG_LUA_CHAR, "ALPHA_CHAR", 'A', 0.0, nullptr, nullptr},
    {0, nullptr, 0, 0.0, nullptr, nullptr},
};

// The bar separates alternative readable names. Beta's entry for Shape lacks "Shape *", so that
// name is found only when alpha was opened first.
const TypeEntry kAlphaEntries[] = {
    A::Entry<Shape>("_p_test__Shape", "test::Shape *|Shape *", &g_shapeClass),
    A::Entry<Circle, To<Shape>>("_p_test__Circle", "test::Circle *", &g_circleClass),
    A::Entry<Holder>("_p_test__Holder", "test::Holder *", &g_holderClass),
    A::Entry<Blob, ToSame<Shape>>("_p_test__Blob", "test::Blob *", nullptr),
    A::Entry<Token>("_p_test__Token", "test::Token *", nullptr),
    A::Entry<Counter>("_p_test__Counter", "test::Counter *", &g_counterClass),
};
const TypeTable kAlphaTypes = {kAlphaEntries, std::size(kAlphaEntries)};
// A null-ended list, so a module can be put together from several type tables.
const TypeTable* const kAlphaTables[] = {&kAlphaTypes, nullptr};
nuvex::swig::ModuleDefinition g_alpha{kAlphaTables, kAlphaFunctions, kAlphaConstants};

// ---- beta ----

struct BetaModule;
using Bt = Binder<BetaModule>;

class Square : public Shape {
public:
    explicit Square(int side) : Shape(side, side) {}
};

const swig_lua_attribute kSquareAttributes[] = {
    {"Side", Bt::Fn<&Shape::GetWidth>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
// Beta has no class for Shape, so this name resolves to alpha's. In a state with beta alone, Side
// works but nothing is inherited from Shape.
const char* const kSquareBaseNames[] = {"test::Shape *", nullptr};
swig_lua_class* g_squareBases[] = {nullptr, nullptr};
swig_lua_class g_squareClass = {
    "Square",          Bt::Slot<Square>, Bt::Ctor<Square, int>, Bt::Delete<Square>, kNoMethods,
    kSquareAttributes, g_squareBases,    kSquareBaseNames,      &g_sharedSlot,
};

BString DescribeShape(Shape* shape) {
    return shape ? shape->Describe() : BString(u"none");
}

const swig_lua_method kBetaFunctions[] = {
    {"Beta_Shared", Bt::Fn<&Shared>},
    {"Beta_Describe", Bt::Fn<&DescribeShape>},
    {"Beta_Area", Bt::Fn<&AreaOf>},
    {nullptr, nullptr},
};

const TypeEntry kBetaEntries[] = {
    Bt::Entry<Square, To<Shape>>("_p_test__Square", "test::Square *", &g_squareClass),
    Bt::Entry<Shape>("_p_test__Shape", "test::Shape *", nullptr),
};
const TypeTable kBetaTypes = {kBetaEntries, std::size(kBetaEntries)};
const TypeTable* const kBetaTables[] = {&kBetaTypes, nullptr};
nuvex::swig::ModuleDefinition g_beta{kBetaTables, kBetaFunctions, nullptr};

}  // namespace

extern "C" int luaopen_alpha(lua_State* L) {
    return nuvex::swig::OpenModule(L, g_alpha);
}
extern "C" int luaopen_beta(lua_State* L) {
    return nuvex::swig::OpenModule(L, g_beta);
}

namespace test {

// A and Bt are separate Binder types, so each accessor reads its own module's record; once both
// modules are open, the two Shape records are the same one.
swig_type_info* AlphaShapeType() {
    return A::TypeOf<Shape>();
}
swig_type_info* BetaShapeType() {
    return Bt::TypeOf<Shape>();
}
swig_type_info* AlphaCircleType() {
    return A::TypeOf<Circle>();
}
swig_type_info* BetaSquareType() {
    return Bt::TypeOf<Square>();
}

}  // namespace test
