// Two small binding modules over native test classes: "alpha" defines the
// classes Shape, Circle and Holder; "beta" passes alpha's shapes around without
// a class of its own for them and adds Square, a Shape defined in beta.
#pragma once

#include <lua.hpp>
#include <memory>
#include <set>
#include <string>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/fixed.h"
#include "nuvex/swig/Runtime.h"

extern "C" int luaopen_alpha(lua_State* L);
extern "C" int luaopen_beta(lua_State* L);

namespace test {

// Counts of native objects, for the tests of ownership and unwinding.
struct Counts {
    int shapesAlive = 0;
    int holdersAlive = 0;
    int trackedDestroyed = 0;
    int countedDestroyed = 0;
};
Counts& Live();

// Destroyed with the frames of a native call that fails.
struct Tracked {
    ~Tracked() { ++Live().trackedDestroyed; }
};

class Shape {
public:
    Shape();
    Shape(int width, int height);
    Shape(const Shape& other);
    Shape& operator=(const Shape&) = default;
    virtual ~Shape();

    int Area() const { return m_width * m_height; }
    Bstrlib::BString Describe() const { return Bstrlib::BString(u"shape"); }
    void Grow(int amount) {
        m_width += amount;
        m_height += amount;
    }
    void GrowBy(const Shape& other) {
        m_width += other.m_width;
        m_height += other.m_height;
    }

    int GetWidth() const { return m_width; }
    void SetWidth(int width) { m_width = width; }
    int GetHeight() const { return m_height; }
    void SetHeight(int height) { m_height = height; }
    int GetKind() const { return 7; }
    corvane::fixed GetScale() const { return m_scale; }
    void SetScale(corvane::fixed scale) { m_scale = scale; }
    float GetRatio() const { return m_ratio; }
    void SetRatio(float ratio) { m_ratio = ratio; }
    Bstrlib::BString GetLabel() const { return m_label; }
    void SetLabel(const Bstrlib::BString& label) { m_label = label; }

    static void* s_pvSwigType;

private:
    int m_width = 0;
    int m_height = 0;
    corvane::fixed m_scale;
    float m_ratio = 0.0f;
    Bstrlib::BString m_label;
};

// Puts the Shape part of a Circle away from the object's start, so that the
// cast to Shape needs a converter.
struct Spoke {
    virtual ~Spoke() = default;
    int spokes = 3;
};

class Circle : public Spoke, public Shape {
public:
    explicit Circle(int radius) : Shape(2 * radius, 2 * radius), m_radius(radius) {}
    Bstrlib::BString Describe() const { return Bstrlib::BString(u"circle"); }
    int GetRadius() const { return m_radius; }

private:
    int m_radius;
};

// A shape type without a class of its own: it converts to Shape at the same
// address and so takes Shape's class.
class Blob : public Shape {};

// A pointer type that scripts only pass around.
struct Token {
    int id = 5;
};

class Holder {
public:
    Holder();
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    Shape part;  // first member: the same address as the holder

    void Explode();
    int Combine(Shape* a, int n, Shape& b);
    void Take(Shape* shape) { m_taken.reset(shape); }
    Bstrlib::BString GetItem(const Bstrlib::BString& key) { return Bstrlib::BString(u"item:") + key; }
    void SetItem(const Bstrlib::BString& key, int value) {
        m_lastKey = key;
        m_lastValue = value;
    }

    Bstrlib::BString m_lastKey;
    int m_lastValue = 0;

private:
    std::unique_ptr<Shape> m_taken;
};

// A counted object: scripts hold references through the release callback.
class Counter : public corvane::ScriptOwnedObject {
public:
    ~Counter() override { ++Live().countedDestroyed; }
};

enum class Color { Red = 1, Green = 2, Blue = 3 };

// A script-type slot that both modules' classes point at.
extern void* g_sharedSlot;
// Objects that native code keeps for the scripts.
Shape& SharedShape();
Token& SharedToken();

// The type records the two modules use for Shape after the merge.
swig_type_info* AlphaShapeType();
swig_type_info* BetaShapeType();
swig_type_info* AlphaCircleType();
swig_type_info* BetaSquareType();

}  // namespace test
