// Properties: the named, package-loaded attributes of scene objects. A
// property holds one value and announces every change through its change
// event; the animated kinds also follow key frames from the package and run
// at most one script-started interpolation at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <lua.hpp>
#include <memory>
#include <new>
#include <vector>

#include "corvane/BString.h"
#include "corvane/Color.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/NameHash.h"
#include "corvane/Rect.h"
#include "corvane/Vector2.h"
#include "corvane/Vector3.h"
#include "corvane/event.h"
#include "corvane/fixed.h"
#include "nuvex/Binary.h"
#include "nuvex/Interpolate.h"
#include "nuvex/Keyframes.h"
#include "nuvex/PropertyList.h"
#include "nuvex/Size.h"
#include "nuvex/UpdateContext.h"
#include "platform/lua_runtime.h"

// Change events reach native handlers; scripts are never handed a property's
// change event, so values without a script number of their own reach a Lua
// handler as nil.
namespace nuvex::detail {
template <class T>
struct PushAsNil {
    static void Push(const corvane::LuaStateData& d, const T&) { lua_pushnil(d.L); }
};
}  // namespace nuvex::detail

namespace corvane {

template <>
struct LuaEventArg<fixed> {
    static void Push(const LuaStateData& d, fixed value) { lua_pushfixed(d.L, value.Raw()); }
};
template <>
struct LuaEventArg<nuvex::Vector2> : nuvex::detail::PushAsNil<nuvex::Vector2> {};
template <>
struct LuaEventArg<nuvex::Size> : nuvex::detail::PushAsNil<nuvex::Size> {};
template <>
struct LuaEventArg<nuvex::Vector3> : nuvex::detail::PushAsNil<nuvex::Vector3> {};
template <>
struct LuaEventArg<nuvex::RectF> : nuvex::detail::PushAsNil<nuvex::RectF> {};
template <>
struct LuaEventArg<nuvex::Rect> : nuvex::detail::PushAsNil<nuvex::Rect> {};
template <>
struct LuaEventArg<nuvex::Color> : nuvex::detail::PushAsNil<nuvex::Color> {};

}  // namespace corvane

namespace nuvex {

// What every property offers its owner and the owner's PropertyList.
class Property {
public:
    Property() = default;
    // A copy is a new, non-animatable property; see ValueProperty.
    Property(const Property&) noexcept {}
    Property& operator=(const Property&) = delete;
    virtual ~Property() = default;

    // The value follows the package's key frames.
    virtual bool IsAnimated() const = 0;
    // Only an animatable property reads "Animated" from a package.
    virtual bool IsAnimatable() const { return m_bAnimatable; }
    virtual void SetAnimatable(bool animatable) { m_bAnimatable = animatable; }
    // Where the owner counts the properties it must update every frame.
    virtual void SetAnimatedCount(int* count) = 0;
    virtual void Update(UpdateContext& context, int frame) = 0;
    // Reads the property from its "Property" node of a package.
    virtual bool Load(const DeserializerNodePtr& node) = 0;

protected:
    bool m_bAnimatable = false;
};

namespace detail {
inline constexpr uint32_t kAnimatedKey = NameHash(u"Animated");
inline constexpr uint32_t kValueKey = NameHash(u"Value");
}  // namespace detail

// A property's value and its change event.
template <class T>
class ValueProperty : public Property {
public:
    using ValueType = T;
    using ChangeEvent = corvane::event<void(T)>;

    ValueProperty() : m_value() {}
    explicit ValueProperty(const T& value) : m_value(value) {}
    // The copy takes the value only: handlers stay with the source.
    ValueProperty(const ValueProperty& other) : Property(other), m_value(other.m_value) {}

    // Takes the other property's value as Set does; nothing else is copied.
    virtual void Assign(const ValueProperty& other) { Set(other.m_value); }
    // Stores a value that differs from the current one and announces it; an
    // equal value changes nothing.
    virtual void Set(const T& value) {
        if (value == m_value) return;
        m_value = value;
        m_changeEvent.Fire(m_value);
    }

    T Get() const { return m_value; }
    // The value itself, for reads made every frame where a copy would cost
    // (strings); valid until the next change.
    const T& Value() const noexcept { return m_value; }
    // Stores the value and announces it even when it is unchanged, as the
    // script setters do.
    void SetAndFire(const T& value) {
        m_value = value;
        m_changeEvent.Fire(m_value);
    }
    ChangeEvent& GetChangeEvent() noexcept { return m_changeEvent; }

protected:
    void FireChange() { m_changeEvent.Fire(m_value); }

    ChangeEvent m_changeEvent;
    T m_value;
};

// Calls a finished interpolation's callback through the state record of the
// state that holds it, with the argument as its only parameter (nil when
// empty). A script error is reported by the record's error handler.
void CallInterpolationCallback(const corvane::LuaObjectRef& callback, const corvane::LuaObjectRef& argument);

// A property that follows key frames and script-started interpolations.
template <class T, class Step>
class AnimatedProperty : public ValueProperty<T> {
public:
    using Keyframes = KeyframeTable<T, Step>;

    // A running interpolation: from, to, the frames it lasts and waits, the
    // frames done, the easing curve and what to call at the end.
    struct Interpolation {
        T from{};
        T to{};
        int32_t duration = 0;
        int32_t delay = 0;
        int32_t elapsed = 0;
        int32_t curve = 0;
        corvane::LuaObjectRef callback;
        corvane::LuaObjectRef argument;
    };

    AnimatedProperty() = default;
    explicit AnimatedProperty(const T& value) : ValueProperty<T>(value) {}
    // The copy has the value only: no key frames, no interpolation, not counted.
    AnimatedProperty(const AnimatedProperty& other) : ValueProperty<T>(other) {}

    bool IsAnimated() const override { return m_bAnimated; }
    void SetAnimatedCount(int* count) override { m_pAnimatedCount = count; }

    // A running interpolation goes first: it waits out its delay, then moves
    // the value one frame along its curve, and on the update after its last
    // frame it sets the end value, goes, and calls its callback. Otherwise a
    // property that follows key frames takes their value at the frame. Either
    // way the change event fires with the value, changed or not.
    void Update(UpdateContext& context, int frame) override {
        if (m_pInterpolation) {
            Interpolation& run = *m_pInterpolation;
            if (run.delay > 0 && --run.delay > 0) {
                context.RequestUpdate();
                return;
            }
            if (run.elapsed <= run.duration && run.duration != 0) {
                Step::Interpolate(run.elapsed, run.duration, run.from, run.to, run.curve, this->m_value);
                // The last representable frame ends the run rather than wrap.
                if (run.elapsed == std::numeric_limits<int32_t>::max())
                    run.duration = 0;
                else
                    ++run.elapsed;
                context.RequestUpdate();
            } else {
                this->m_value = run.to;
                // Taken out first, so that the callback may start a new run.
                const std::unique_ptr<Interpolation> finished = std::move(m_pInterpolation);
                Uncount();
                if (finished->callback.GetType() == LUA_TFUNCTION)
                    CallInterpolationCallback(finished->callback, finished->argument);
            }
            this->FireChange();
            return;
        }
        if (m_bAnimated && m_keyframes.GetValueAt(frame, this->m_value)) this->FireChange();
    }

    // An animatable property may be "Animated" and then reads its key frames
    // (and counts itself with its owner for good); otherwise it reads
    // "Value". The change event fires after a successful read.
    bool Load(const DeserializerNodePtr& node) override {
        if (!node) return false;
        if (this->m_bAnimatable) {
            bool animated = false;
            if (node->GetBool(detail::kAnimatedKey, animated)) m_bAnimated = animated;
        }
        if (m_bAnimated) {
            if (!m_keyframes.LoadKeyframes(*node)) return false;
            if (m_pAnimatedCount) ++*m_pAnimatedCount;
        } else if (!ReadPropertyValue(*node, detail::kValueKey, this->m_value)) {
            return false;
        }
        this->FireChange();
        return true;
    }

    // Starts (or restarts) an interpolation; it runs from the owner's next
    // update. A running one is replaced and its callback dropped uncalled.
    // Nothing happens when the record cannot be had.
    void Interpolate(const T& from, const T& to, int duration, int delay, int curve,
                     const corvane::LuaObjectRef& callback = corvane::LuaObjectRef(),
                     const corvane::LuaObjectRef& argument = corvane::LuaObjectRef()) {
        if (!m_pInterpolation) {
            m_pInterpolation.reset(new (std::nothrow) Interpolation);
            if (!m_pInterpolation) return;
        }
        if (!m_bCounted) {
            m_bCounted = true;
            if (m_pAnimatedCount) ++*m_pAnimatedCount;
        }
        Interpolation& run = *m_pInterpolation;
        run.from = from;
        run.to = to;
        run.duration = duration;
        run.delay = delay;
        run.elapsed = 0;
        run.curve = curve;
        run.callback = callback;
        run.argument = argument;
    }

    // Stops the interpolation where it is, without calling its callback.
    void ClearInterpolate() {
        m_pInterpolation.reset();
        Uncount();
    }

    const Interpolation* GetInterpolation() const noexcept { return m_pInterpolation.get(); }
    bool IsCounted() const noexcept { return m_bCounted; }
    Keyframes& GetKeyframes() noexcept { return m_keyframes; }
    const Keyframes& GetKeyframes() const noexcept { return m_keyframes; }

private:
    void Uncount() {
        if (!m_bCounted) return;
        m_bCounted = false;
        if (m_pAnimatedCount) --*m_pAnimatedCount;
    }

    Keyframes m_keyframes;
    std::unique_ptr<Interpolation> m_pInterpolation;
    bool m_bAnimated = false;
    int* m_pAnimatedCount = nullptr;
    bool m_bCounted = false;
};

class FixedProperty : public AnimatedProperty<corvane::fixed, EasedStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

class IntProperty : public AnimatedProperty<int, LinearStep> {
public:
    using AnimatedProperty::AnimatedProperty;
    IntProperty() = default;
    IntProperty(const IntProperty& other) = default;
    // A copy whose value is the source's plus amount (wrapping), announced on
    // the copy's own event: how a library hands out its next identifier.
    IntProperty(const IntProperty& other, int amount);
};

class Vector2Property : public AnimatedProperty<Vector2, EasedStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

class SizeProperty : public AnimatedProperty<Size, EasedStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

class Vector3Property : public AnimatedProperty<Vector3, EasedStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

class RectFProperty : public AnimatedProperty<RectF, EasedStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

class RectProperty : public AnimatedProperty<Rect, EasedStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

class ColorProperty : public AnimatedProperty<Color, LinearStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

class BoolProperty : public AnimatedProperty<bool, HeldStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

class StringProperty : public AnimatedProperty<Bstrlib::BString, HeldStep> {
public:
    using AnimatedProperty::AnimatedProperty;
};

// One name of an enumerated property's value.
struct EnumValueName {
    int32_t value;
    const char16_t* name;
};
using EnumValueNames = std::vector<EnumValueName>;

// An integer that takes one of a set of named values (rendering constants,
// play states). The owner builds the name table once per process and shares
// it; packages and scripts use the numbers.
class EnumProperty : public AnimatedProperty<int, HeldStep> {
public:
    EnumProperty() = default;
    explicit EnumProperty(const EnumValueNames* names, int value = 0)
        : AnimatedProperty(value), m_pValueNames(names) {}
    EnumProperty(const EnumProperty& other) = default;

    // Null when the owner gave no table.
    const EnumValueNames* GetValueNames() const noexcept { return m_pValueNames; }

private:
    const EnumValueNames* m_pValueNames = nullptr;
};

// An asset's script chunk: source text from an XML package, or a precompiled
// chunk from a binary one. It never animates.
class ScriptProperty : public ValueProperty<Bstrlib::BString> {
public:
    ScriptProperty() = default;
    ScriptProperty(const ScriptProperty& other) = default;

    bool IsAnimated() const override { return false; }
    void SetAnimatedCount(int*) override {}
    void Update(UpdateContext&, int) override {}
    // Reads "Value" as text from an XML node, as chunk bytes from a binary
    // one; a node of another format loads nothing and succeeds.
    bool Load(const DeserializerNodePtr& node) override;

    // There is a chunk to run: bytes or text.
    bool HasChunk() const noexcept;
    // Pushes the compiled chunk (the bytes if any, else the text). On a
    // compile error traces it, leaves the stack as it was and answers false.
    bool Compile(lua_State* L) const;
    const Blob& GetBlob() const noexcept { return m_blob; }

private:
    Blob m_blob;
};

// A path read from a package and resolved against the package's folder. It
// never animates.
class FilepathProperty : public ValueProperty<Bstrlib::BString> {
public:
    FilepathProperty() = default;
    explicit FilepathProperty(const Bstrlib::BString& value) : ValueProperty(value) {}
    FilepathProperty(const FilepathProperty& other) = default;

    bool IsAnimated() const override { return false; }
    void SetAnimatedCount(int*) override {}
    void Update(UpdateContext&, int) override {}
    // Reads "Value", announces it as written in the package, keeps it as the
    // relative path, and then holds it joined to the package's folder
    // without announcing that.
    bool Load(const DeserializerNodePtr& node) override;

    // The path as the package wrote it; empty until loaded.
    const Bstrlib::BString& GetRelativePath() const noexcept { return m_relativePath; }

private:
    Bstrlib::BString m_relativePath;
};

}  // namespace nuvex
