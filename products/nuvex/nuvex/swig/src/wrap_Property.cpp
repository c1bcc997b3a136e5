// Script classes of properties: FixedProperty, RectFProperty, Vector2Property
// and Vector3Property (read, set and animated with an eased interpolation and
// a completion callback), Size and FilepathProperty (read and set), and
// Interpolate, the holder of the easing curves that scripts see only as the
// Interpolate_* constants. The script setters announce every value they store,
// changed or not.
#include <memory>
#include <stdexcept>

#include "EngineModule.h"
#include "nuvex/Interpolate.h"
#include "nuvex/Property.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using M = EngineModule;
using corvane::fixed;
using corvane::LuaObjectRef;

// Each script class below has its own slot, and its class record holds the slot's address, so the
// slots need static storage just as the records do.
void* g_pvFixedPropertySwigType = nullptr;
void* g_pvRectFPropertySwigType = nullptr;
void* g_pvVector2PropertySwigType = nullptr;
void* g_pvVector3PropertySwigType = nullptr;
void* g_pvSizePropertySwigType = nullptr;
void* g_pvFilepathPropertySwigType = nullptr;
void* g_pvInterpolateSwigType = nullptr;

// These tables carry no length: a null entry ends them. A class with nothing to offer therefore
// still needs a table of one entry, not a null pointer.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// Properties made by scripts hold values only: no asset owns, counts or
// updates them, so an interpolation started on one would never run.
class Standalone {
public:
    // A pure marker with no data. It shares no base with Property, so whether an object carries it
    // can be found out only from its dynamic type.
    virtual ~Standalone() = default;
};

// Instances are held through a pointer to P, so P needs a virtual destructor for the extra
// Standalone part to be destroyed properly.
template <class P>
class StandaloneProperty final : public P, public Standalone {
public:
    StandaloneProperty() = default;
    explicit StandaloneProperty(const typename P::ValueType& value) : P(value) {}
    // The value only: the source's handlers, key frames and animation stay.
    explicit StandaloneProperty(const P& other) : P(other) {}
};

bool IsStandalone(const Property* property) {
    // A cross-cast: it succeeds when the complete object derives from both Property and
    // Standalone. A null property gives null and therefore false, the same answer as for a
    // property owned by an asset.
    return dynamic_cast<const Standalone*>(property) != nullptr;
}

// Constructors of the animatable classes: no argument gives the default value;
// one gives the value of a value object, or else copies a property of the
// class ("Invalid argument 1" when it is neither).
template <class P, FixedString Name>
int NewAnimated(lua_State* L) {
    using V = typename P::ValueType;
    const int argc = lua_gettop(L);
    // The count is settled before anything is allocated. FixedProperty(1, 2), for instance, ends
    // here with the error that carries Name, and no object exists yet.
    if (argc > 1) RaiseOverloadError(L, Name.text);
    return Guarded(L, [L, argc](int& failed) {
        std::unique_ptr<P> made;
        if (argc == 0) {
            made = std::make_unique<StandaloneProperty<P>>();
        } else if (detail::Converts<M, V>(L, 1)) {
            // The value type is tried before the property type. Conversions report trouble through
            // failed, and RequireObject turns a null result into a failure, so it has to run
            // before the dereference below.
            const V* value = detail::TryConvert<M, V>(L, 1, &failed);
            detail::RequireObject(L, value, 1, &failed);
            if (failed) return 0;
            made = std::make_unique<StandaloneProperty<P>>(*value);
        } else {
            // What is left must be a property of the same class. Returning 0 on failure leaves the
            // unique_ptr empty, so nothing has to be undone.
            const P* source = detail::TryConvert<M, P>(L, 1, &failed);
            detail::RequireObject(L, source, 1, &failed);
            if (failed) return 0;
            made = std::make_unique<StandaloneProperty<P>>(*source);
        }
        // The object is registered under P's record, so scripts can't tell it from an asset's
        // property by its class. The final 1 makes the script the owner. release() comes after the
        // userdata exists: until then an exception still frees the object, and without it there
        // would be two owners.
        SWIG_Lua_NewPointerObj(L, made.get(), Type<M, P>::record, 1);
        made.release();
        return 1;
    });
}

// Size and FilepathProperty take no value from scripts when made.
template <class P>
int NewIgnoringArguments(lua_State* L) {
    // Makes a plain P without the Standalone mark. That is enough because the two classes built
    // here offer no Interpolate, the one method that asks for the mark.
    return Guarded(L, [L] {
        auto made = std::make_unique<P>();
        SWIG_Lua_NewPointerObj(L, made.get(), Type<M, P>::record, 1);
        made.release();
        return 1;
    });
}

// Returns a copy: changing the object a script got from Get leaves the property as it was until
// the object is handed back through Set.
template <class P>
typename P::ValueType GetValue(P& property) {
    return property.Get();
}

template <class P>
void SetValue(P& property, typename P::ValueType value) {
    property.SetAndFire(value);
}

// The component is a template argument, so each one gets a plain function of its own that can
// stand in the tables below.
template <class P, fixed P::ValueType::*Field>
fixed GetField(P& property) {
    return property.Get().*Field;
}

// Copies the whole value, replaces one component and stores the result, so handlers see a complete
// value. SetX(9) on the rectangle (1, 2, 3, 4) announces (9, 2, 3, 4) once.
template <class P, fixed P::ValueType::*Field>
void SetField(P& property, fixed component) {
    typename P::ValueType value = property.Get();
    value.*Field = component;
    property.SetAndFire(value);
}

// The Vector3 counterpart of GetField: components are reached through accessor functions instead
// of pointers to data members. The noexcept in the parameter type is part of the match, so an
// accessor that loses it no longer fits.
template <fixed (Vector3::*Read)() const noexcept>
fixed GetVector3Component(Vector3Property& property) {
    return (property.Get().*Read)();
}

// Write changes the local copy only. Without the SetAndFire that follows, the new component would
// be lost when the function returns.
template <void (Vector3::*Write)(fixed) noexcept>
void SetVector3Component(Vector3Property& property, fixed component) {
    Vector3 value = property.Get();
    (value.*Write)(component);
    property.SetAndFire(value);
}

// Replaces all four components with one announcement. Calling SetX, SetY, SetWidth and SetHeight
// in turn announces four times, the first three with a partly updated rectangle.
void SetRect(RectFProperty& property, fixed x, fixed y, fixed width, fixed height) {
    property.SetAndFire(RectF(x, y, width, height));
}

// Size components pass through one float each way.
template <fixed Size::*Field>
float GetSizeFloat(SizeProperty& property) {
    // A fixed has 16 fraction bits and a float 24 significant bits in all, so from 256 upwards the
    // lowest fraction bit may not survive the reading.
    return corvane::FixedToFloat(property.Get().*Field);
}

template <fixed Size::*Field>
void SetSizeFloat(SizeProperty& property, float component) {
    Size value = property.Get();
    // The other dimension is written back in its fixed form, without a trip through float, so
    // setting the width can't disturb the height.
    value.*Field = corvane::FixedFromFloat(component);
    property.SetAndFire(value);
}

template <class P>
void ClearInterpolate(P& property) {
    property.ClearInterpolate();
}

// How the arguments of an Interpolate call are laid out.
struct InterpolateForm {
    bool from = false;  // the start value is given (argument 2)
    int callback = 0;   // position of the callback, 0 for none
    int argument = 0;   // position of the callback's argument, 0 for none
};

// Nil is accepted so that a script can leave out the callback and still use a form that has a
// place for one. A position past the last argument is neither function nor nil and gives false.
bool IsFunctionOrNil(lua_State* L, int pos) {
    return lua_isfunction(L, pos) || lua_isnil(L, pos);
}

// FixedProperty: a sixth argument that is neither a function nor nil is the
// curve of the form with a start value.
bool ChooseFixedForm(lua_State* L, int argc, InterpolateForm& form) {
    // The count includes the property itself at position 1. Five arguments are thus property, end
    // value, duration, delay and curve, as in p:Interpolate(10, 500, 0, curve).
    switch (argc) {
        case 5:
            form = {false, 0, 0};
            return true;
        case 6:
            form = IsFunctionOrNil(L, 6) ? InterpolateForm{false, 6, 0} : InterpolateForm{true, 0, 0};
            return true;
        case 7:
            // Seven arguments fit two layouts: end value, callback sixth and its argument seventh,
            // or start value, curve sixth and callback seventh. A function or nil sixth selects
            // the first, unless the seventh is a C function, which is then taken as the callback
            // of the second.
            form = IsFunctionOrNil(L, 6) && !lua_iscfunction(L, 7) ? InterpolateForm{false, 6, 7}
                                                                   : InterpolateForm{true, 7, 0};
            return true;
        case 8:
            // Eight arguments have a single layout: start and end value, duration, delay, curve,
            // callback and its argument. The types are not looked at here.
            form = {true, 7, 8};
            return true;
        default:
            return false;
    }
}

// The vector classes: the form with a start value has a value object third
// and a number (the curve) sixth.
template <class V>
bool ChooseObjectForm(lua_State* L, int argc, InterpolateForm& form) {
    // Without a start value the third argument is the duration, which is no V. The count is tested
    // first because position 6 must exist before it is examined.
    const bool startGiven = argc >= 6 && detail::Converts<M, V>(L, 3) && lua_isnumber(L, 6);
    switch (argc) {
        case 5:
            form = {false, 0, 0};
            return true;
        case 6:
            // When the start form does not match, the sixth argument is taken as the callback
            // whatever its type; it is not checked here.
            form = startGiven ? InterpolateForm{true, 0, 0} : InterpolateForm{false, 6, 0};
            return true;
        case 7:
            // The start form also needs a function or nil seventh. Otherwise the sixth argument is
            // the callback and the seventh is the argument passed to it.
            form = startGiven && IsFunctionOrNil(L, 7) ? InterpolateForm{true, 7, 0}
                                                       : InterpolateForm{false, 6, 7};
            return true;
        case 8:
            form = {true, 7, 8};
            return true;
        default:
            return false;
    }
}

template <class V>
V ReadValue(lua_State* L, int pos, int& failed) {
    if constexpr (std::is_same_v<V, fixed>) {
        // lua_tofixed gives the raw number with 16 fraction bits, so FromRaw must take it
        // unscaled: 1.5 arrives as 98304. This branch reports nothing through failed.
        return fixed::FromRaw(lua_tofixed(L, pos));
    } else {
        const V* value = detail::TryConvert<M, V>(L, pos, &failed);
        detail::RequireObject(L, value, pos, &failed);
        // After a failed conversion a default value is returned, so the caller can read its
        // remaining arguments and test failed once at the end.
        return value ? *value : V();
    }
}

// The animation goes on after the call has returned and its stack is gone, so callback and
// argument are handed over as references, not as stack positions. Stack positions start at 1,
// which leaves 0 free to mean none and gives an empty reference.
LuaObjectRef ReadReference(lua_State* L, int pos) {
    if (pos == 0) return LuaObjectRef();
    return LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, pos));
}

template <class P, FixedString Name>
int InterpolateProperty(lua_State* L) {
    using V = typename P::ValueType;
    // The argument layout varies, so this function is put into the tables directly and reads the
    // stack itself instead of going through B::Fn.
    const int argc = lua_gettop(L);
    InterpolateForm form;
    bool known = false;
    if constexpr (std::is_same_v<V, fixed>) {
        known = ChooseFixedForm(L, argc, form);
    } else {
        known = ChooseObjectForm<V>(L, argc, form);
    }
    if (!known) RaiseOverloadError(L, Name.text);
    return Guarded(L, [L, form](int& failed) {
        P* self = detail::ReadSelf<M, P>(L, failed);
        V from{};
        V to{};
        // Walks over the values so that the three numbers are found in either form. With a start
        // value they are at 4, 5 and 6; without one the end value is at 2 and they are at 3, 4 and
        // 5.
        int next = 2;
        if (form.from) {
            from = ReadValue<V>(L, next++, failed);
            to = ReadValue<V>(L, next++, failed);
        } else {
            to = ReadValue<V>(L, next++, failed);
        }
        const int duration = Arg<M, int>::Read(L, next);
        const int delay = Arg<M, int>::Read(L, next + 1);
        const int curve = Arg<M, int>::Read(L, next + 2);
        // All conversions are judged together here, ahead of the first use of self or of the
        // values read.
        if (failed) return 0;
        // Nothing would ever advance or finish the animation of a property
        // that no asset owns, and its callback would never be called.
        if (IsStandalone(self)) throw std::logic_error("Interpolate of a property that belongs to no asset");
        // Without a start value the run begins at whatever the property holds at the moment of the
        // call.
        if (!form.from) from = self->Get();
        // The references are made only now, so a call rejected above anchors neither the callback
        // nor its argument.
        self->Interpolate(from, to, duration, delay, curve, ReadReference(L, form.callback),
                          ReadReference(L, form.argument));
        return 0;
    });
}

// FixedProperty
const swig_lua_method kFixedMethods[] = {
    {"Get", B::Fn<&GetValue<FixedProperty>>},
    {"Set", B::Fn<&SetValue<FixedProperty>>},
    {"Interpolate", &InterpolateProperty<FixedProperty, "FixedProperty_Interpolate">},
    {"ClearInterpolate", B::Fn<&ClearInterpolate<FixedProperty>>},
    {nullptr, nullptr},
};
// The attribute uses the same functions as Get and Set, so p.value = x announces just as p:Set(x)
// does.
const swig_lua_attribute kFixedAttributes[] = {
    {"value", B::Fn<&GetValue<FixedProperty>>, B::Fn<&SetValue<FixedProperty>>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kFixedBases[] = {nullptr};
// The record is filled by position: script name, type slot, constructor, destructor, methods,
// attributes, bases, base names and the address of the pointer slot. Swapping two entries of the
// same type would still compile.
swig_lua_class g_fixedClass = {
    "FixedProperty",
    B::Slot<FixedProperty>,
    &NewAnimated<FixedProperty, "new_FixedProperty">,
    B::Delete<FixedProperty>,
    kFixedMethods,
    kFixedAttributes,
    kFixedBases,
    kNoBaseNames,
    &g_pvFixedPropertySwigType,
};

// RectFProperty
using RectP = RectFProperty;
// Lua names are case-sensitive: Set takes one RectF, while set takes four numbers. The component
// getters end in Fixed but the setters don't, and scripts depend on these exact names.
const swig_lua_method kRectMethods[] = {
    {"Get", B::Fn<&GetValue<RectP>>},
    {"Set", B::Fn<&SetValue<RectP>>},
    {"Interpolate", &InterpolateProperty<RectP, "RectFProperty_Interpolate">},
    {"ClearInterpolate", B::Fn<&ClearInterpolate<RectP>>},
    {"GetXFixed", B::Fn<&GetField<RectP, &RectF::x>>},
    {"SetX", B::Fn<&SetField<RectP, &RectF::x>>},
    {"GetYFixed", B::Fn<&GetField<RectP, &RectF::y>>},
    {"SetY", B::Fn<&SetField<RectP, &RectF::y>>},
    {"GetWidthFixed", B::Fn<&GetField<RectP, &RectF::width>>},
    {"SetWidth", B::Fn<&SetField<RectP, &RectF::width>>},
    {"GetHeightFixed", B::Fn<&GetField<RectP, &RectF::height>>},
    {"SetHeight", B::Fn<&SetField<RectP, &RectF::height>>},
    {"set", B::Fn<&SetRect>},
    {nullptr, nullptr},
};
// Assigning components one by one announces each step: r.x = 1 followed by r.y = 2 fires twice.
// Use set or value to change them together.
const swig_lua_attribute kRectAttributes[] = {
    {"value", B::Fn<&GetValue<RectP>>, B::Fn<&SetValue<RectP>>},
    {"x", B::Fn<&GetField<RectP, &RectF::x>>, B::Fn<&SetField<RectP, &RectF::x>>},
    {"y", B::Fn<&GetField<RectP, &RectF::y>>, B::Fn<&SetField<RectP, &RectF::y>>},
    {"width", B::Fn<&GetField<RectP, &RectF::width>>, B::Fn<&SetField<RectP, &RectF::width>>},
    {"height", B::Fn<&GetField<RectP, &RectF::height>>, B::Fn<&SetField<RectP, &RectF::height>>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kRectBases[] = {nullptr};
swig_lua_class g_rectClass = {
    "RectFProperty",  B::Slot<RectP>, &NewAnimated<RectP, "new_RectFProperty">,
    B::Delete<RectP>, kRectMethods,   kRectAttributes,
    kRectBases,       kNoBaseNames,   &g_pvRectFPropertySwigType,
};

// Vector2Property
using Vec2P = Vector2Property;
// Here the component getters have no Fixed suffix, unlike those of RectFProperty, although they
// also return fixed.
const swig_lua_method kVector2Methods[] = {
    {"Get", B::Fn<&GetValue<Vec2P>>},
    {"Set", B::Fn<&SetValue<Vec2P>>},
    {"Interpolate", &InterpolateProperty<Vec2P, "Vector2Property_Interpolate">},
    {"ClearInterpolate", B::Fn<&ClearInterpolate<Vec2P>>},
    {"GetX", B::Fn<&GetField<Vec2P, &Vector2::x>>},
    {"SetX", B::Fn<&SetField<Vec2P, &Vector2::x>>},
    {"GetY", B::Fn<&GetField<Vec2P, &Vector2::y>>},
    {"SetY", B::Fn<&SetField<Vec2P, &Vector2::y>>},
    {nullptr, nullptr},
};
const swig_lua_attribute kVector2Attributes[] = {
    {"value", B::Fn<&GetValue<Vec2P>>, B::Fn<&SetValue<Vec2P>>},
    {"x", B::Fn<&GetField<Vec2P, &Vector2::x>>, B::Fn<&SetField<Vec2P, &Vector2::x>>},
    {"y", B::Fn<&GetField<Vec2P, &Vector2::y>>, B::Fn<&SetField<Vec2P, &Vector2::y>>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kVector2Bases[] = {nullptr};
swig_lua_class g_vector2Class = {
    "Vector2Property", B::Slot<Vec2P>,  &NewAnimated<Vec2P, "new_Vector2Property">,
    B::Delete<Vec2P>,  kVector2Methods, kVector2Attributes,
    kVector2Bases,     kNoBaseNames,    &g_pvVector2PropertySwigType,
};

// Vector3Property
using Vec3P = Vector3Property;
constexpr lua_CFunction kGetX = B::Fn<&GetVector3Component<&Vector3::GetX>>;
constexpr lua_CFunction kGetY = B::Fn<&GetVector3Component<&Vector3::GetY>>;
constexpr lua_CFunction kGetZ = B::Fn<&GetVector3Component<&Vector3::GetZ>>;
constexpr lua_CFunction kSetX = B::Fn<&SetVector3Component<&Vector3::SetX>>;
constexpr lua_CFunction kSetY = B::Fn<&SetVector3Component<&Vector3::SetY>>;
constexpr lua_CFunction kSetZ = B::Fn<&SetVector3Component<&Vector3::SetZ>>;
const swig_lua_method kVector3Methods[] = {
    {"Get", B::Fn<&GetValue<Vec3P>>},
    {"Set", B::Fn<&SetValue<Vec3P>>},
    {"Interpolate", &InterpolateProperty<Vec3P, "Vector3Property_Interpolate">},
    {"ClearInterpolate", B::Fn<&ClearInterpolate<Vec3P>>},
    {"GetX", kGetX},
    {"SetX", kSetX},
    {"GetY", kGetY},
    {"SetY", kSetY},
    {"GetZ", kGetZ},
    {"SetZ", kSetZ},
    {nullptr, nullptr},
};
const swig_lua_attribute kVector3Attributes[] = {
    {"value", B::Fn<&GetValue<Vec3P>>, B::Fn<&SetValue<Vec3P>>},
    {"x", kGetX, kSetX},
    {"y", kGetY, kSetY},
    {"z", kGetZ, kSetZ},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kVector3Bases[] = {nullptr};
swig_lua_class g_vector3Class = {
    "Vector3Property", B::Slot<Vec3P>,  &NewAnimated<Vec3P, "new_Vector3Property">,
    B::Delete<Vec3P>,  kVector3Methods, kVector3Attributes,
    kVector3Bases,     kNoBaseNames,    &g_pvVector3PropertySwigType,
};

// Size
constexpr lua_CFunction kGetWidth = B::Fn<&GetSizeFloat<&Size::width>>;
constexpr lua_CFunction kSetWidth = B::Fn<&SetSizeFloat<&Size::width>>;
constexpr lua_CFunction kGetHeight = B::Fn<&GetSizeFloat<&Size::height>>;
constexpr lua_CFunction kSetHeight = B::Fn<&SetSizeFloat<&Size::height>>;
// There is no access to the whole size, so changing both dimensions takes two announcements. Going
// from 10 by 20 to 30 by 40, width first, announces 30 by 20 in between.
const swig_lua_method kSizeMethods[] = {
    {"GetWidthFloat", kGetWidth},   {"SetWidthFloat", kSetWidth}, {"GetHeightFloat", kGetHeight},
    {"SetHeightFloat", kSetHeight}, {nullptr, nullptr},
};
const swig_lua_attribute kSizeAttributes[] = {
    {"width", kGetWidth, kSetWidth},
    {"height", kGetHeight, kSetHeight},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kSizeBases[] = {nullptr};
// Scripts see the name Size, but the object behind it is a SizeProperty, and that is the type
// registered in kEntries.
swig_lua_class g_sizeClass = {
    "Size",
    B::Slot<SizeProperty>,
    &NewIgnoringArguments<SizeProperty>,
    B::Delete<SizeProperty>,
    kSizeMethods,
    kSizeAttributes,
    kSizeBases,
    kNoBaseNames,
    &g_pvSizePropertySwigType,
};

// FilepathProperty
const swig_lua_method kFilepathMethods[] = {
    {"Get", B::Fn<&GetValue<FilepathProperty>>},
    {"Set", B::Fn<&SetValue<FilepathProperty>>},
    {nullptr, nullptr},
};
const swig_lua_attribute kFilepathAttributes[] = {
    {"value", B::Fn<&GetValue<FilepathProperty>>, B::Fn<&SetValue<FilepathProperty>>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kFilepathBases[] = {nullptr};
// Because the constructor drops its arguments, a path given there has no effect; it has to be
// assigned afterwards through Set or value.
swig_lua_class g_filepathClass = {
    "FilepathProperty",
    B::Slot<FilepathProperty>,
    &NewIgnoringArguments<FilepathProperty>,
    B::Delete<FilepathProperty>,
    kFilepathMethods,
    kFilepathAttributes,
    kFilepathBases,
    kNoBaseNames,
    &g_pvFilepathPropertySwigType,
};

// Interpolate: nothing but its name; the curves are module constants.
swig_lua_class* kInterpolateBases[] = {nullptr};
// The two null pointers stand in the places of the constructor and the destructor: scripts can't
// create an Interpolate, and the class deletes none.
swig_lua_class g_interpolateClass = {
    "Interpolate", B::Slot<Interpolate>,     nullptr, nullptr, kNoMethods, kNoAttributes, kInterpolateBases,
    kNoBaseNames,  &g_pvInterpolateSwigType,
};

// Each entry joins a C++ type to its mangled name, its readable name and its class record. The
// mangled name is what SWIG matches types by, so it must be spelled exactly. fixed has no record:
// its pointers have a type, but there is no script class for them.
const TypeEntry kEntries[] = {
    B::Entry<fixed>("_p_corvane__fixed", "corvane::fixed *", nullptr),
    B::Entry<FilepathProperty>("_p_nuvex__FilepathProperty", "nuvex::FilepathProperty *", &g_filepathClass),
    B::Entry<FixedProperty>("_p_nuvex__FixedProperty", "nuvex::FixedProperty *", &g_fixedClass),
    B::Entry<Interpolate>("_p_nuvex__Interpolate", "nuvex::Interpolate *", &g_interpolateClass),
    B::Entry<RectP>("_p_nuvex__RectFProperty", "nuvex::RectFProperty *", &g_rectClass),
    B::Entry<SizeProperty>("_p_nuvex__SizeProperty", "nuvex::SizeProperty *", &g_sizeClass),
    B::Entry<Vec2P>("_p_nuvex__Vector2Property", "nuvex::Vector2Property *", &g_vector2Class),
    B::Entry<Vec3P>("_p_nuvex__Vector3Property", "nuvex::Vector3Property *", &g_vector3Class),
};

}  // namespace

// A const at namespace scope is local to its file unless it was declared extern before, so an
// included header must keep declaring this one for other files to reach it.
const TypeTable kPropertyTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
