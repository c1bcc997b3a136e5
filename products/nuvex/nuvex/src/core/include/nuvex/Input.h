// The movie's input objects: Mouse and Keyboard are bundles of script events
// that let scripts watch all pointer and key input of a movie; Selection is
// the movie's single focus owner. Key is the record passed with key and
// swipe input.
#pragma once

#include <cstdint>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/event.h"
#include "nuvex/swig/OutParam.h"

namespace nuvex {

class SceneGraphObject;

struct MouseEvent {
    enum Value : int { Move = 512, ButtonDown = 513, ButtonUp = 514 };
};

struct MouseButtonEvent {
    enum Value : int { Down = 1, Up = 2, DoubleClick = 3 };
};

struct MouseButton {
    enum Value : int { None = 0, Left = 1, Middle = 2, Right = 4 };
};

struct KeyboardEvent {
    enum Value : int { Down = 1, Up = 2 };
};

struct FocusMovedDirection {
    enum Value : int { NoDirection = 0, Up = 1, Down = 2, Left = 3, Right = 4 };
};

// Virtual-key codes the engine acts on.
inline constexpr unsigned int kKeyLeft = 37;
inline constexpr unsigned int kKeyUp = 38;
inline constexpr unsigned int kKeyRight = 39;
inline constexpr unsigned int kKeyDown = 40;
inline constexpr unsigned int kKeySwipeUp = 228;
inline constexpr unsigned int kKeySwipeDown = 229;
inline constexpr unsigned int kKeySwipeLeft = 230;
inline constexpr unsigned int kKeySwipeRight = 231;

struct Point {
    int x = 0;
    int y = 0;
};

class Key {
public:
    Key() = default;
    // Char is the one-character string of the code's low 16 bits.
    Key(unsigned int code, bool repeat);

    unsigned int Code = 0;
    Bstrlib::BString Char;
    bool Repeat = false;

    static void* s_pvSwigType;
    corvane::SwigScriptObject CreateScriptObject() { return {s_pvSwigType, this, 0}; }
};

// The handled out-parameter of input events: handlers set it to report that
// they used the event.
using HandledFlag = out_param<bool>;

using MouseEventSignal = corvane::event<void(MouseButton::Value, Point)>;

class Mouse : public corvane::ScriptTracked {
public:
    MouseEventSignal onDown;
    MouseEventSignal onUp;
    MouseEventSignal onDoubleClick;
    MouseEventSignal onMove;
    Point position;

    int GetX() const noexcept { return position.x; }
    int GetY() const noexcept { return position.y; }

    static void* s_pvSwigType;
    corvane::SwigScriptObject CreateScriptObject() { return {s_pvSwigType, this, 0}; }
};

class Keyboard : public corvane::ScriptTracked {
public:
    corvane::event<void(Key*)> onKeyDown;
    corvane::event<void(Key*)> onKeyUp;

    static void* s_pvSwigType;
    corvane::SwigScriptObject CreateScriptObject() { return {s_pvSwigType, this, 0}; }
};

class Selection : public corvane::ScriptTracked {
public:
    // Old owner, new owner, the cancel flag a handler sets to veto the move.
    corvane::event<void(corvane::SwigScriptObject, corvane::SwigScriptObject, out_param<bool>)> onFocusChange;

    // Moves the focus to the object (null clears it); see the focus model.
    bool SetFocus(SceneGraphObject* object, FocusMovedDirection::Value direction);
    SceneGraphObject* GetFocus() const noexcept { return m_pFocus; }

    static void* s_pvSwigType;
    corvane::SwigScriptObject CreateScriptObject() { return {s_pvSwigType, this, 0}; }

private:
    SceneGraphObject* m_pFocus = nullptr;
};

}  // namespace nuvex

namespace corvane {

template <>
struct LuaEventArg<nuvex::MouseButton::Value> {
    static void Push(const LuaStateData& d, nuvex::MouseButton::Value value) {
        lua_pushwhole(d.L, static_cast<int>(value));
    }
};

// Scripts read the position from the Mouse object; the point is for natives,
// and a script handler sees nil in its place.
template <>
struct LuaEventArg<nuvex::Point> {
    static void Push(const LuaStateData& d, const nuvex::Point&) { lua_pushnil(d.L); }
};

template <>
struct LuaEventArg<nuvex::Key*> {
    static void Push(const LuaStateData& d, nuvex::Key* key) { key->CreateScriptObject().Push(d.L); }
};

}  // namespace corvane
