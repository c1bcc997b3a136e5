// Script class GLESText: scripts change a text node's string, colour, font
// and alignment at run time and read them back. Every setter goes through
// the property's own setter, so the node draws anew as it would for a
// package change. Integer setters store any value.
#include "EngineModule.h"
#include "nuvex/GLESText.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using Bstrlib::BString;

BString GetString(GLESText& text) {
    return text.GetString().Get();
}
void SetString(GLESText& text, BString value) {
    text.GetString().Set(value);
}

Color GetColor(GLESText& text) {
    return text.GetColor().Get();
}
void SetColor(GLESText& text, const Color& color) {
    text.GetColor().Set(color);
}

BString GetFontName(GLESText& text) {
    return text.GetFontName().Get();
}
void SetFontName(GLESText& text, BString value) {
    text.GetFontName().Set(value);
}

BString GetFontPath(GLESText& text) {
    return text.GetFontPath().Get();
}
void SetFontPath(GLESText& text, BString value) {
    text.GetFontPath().Set(value);
}

// The font size is a whole number of pixels held in the raw word.
int GetFontSize(GLESText& text) {
    // The raw word goes out with no scaling, the reverse of SetFontSize, so a size of 24 reads
    // back as 24.
    return text.GetFontSize().Get().Raw();
}
void SetFontSize(GLESText& text, int size) {
    // FromRaw puts the number in the word unshifted: 24 is stored as raw 24. An ordinary 16.16
    // conversion would store 24 * 65536 = 1572864, and GetFontSize would then return that.
    text.GetFontSize().Set(corvane::fixed::FromRaw(size));
}

int GetVerticalAlignment(GLESText& text) {
    return text.GetVerticalAlignment().Get();
}
void SetVerticalAlignment(GLESText& text, int value) {
    text.GetVerticalAlignment().Set(value);
}

int GetHorizontalAlignment(GLESText& text) {
    return text.GetHorizontalAlignment().Get();
}
void SetHorizontalAlignment(GLESText& text, int value) {
    text.GetHorizontalAlignment().Set(value);
}

// Hands out the address of the property inside the node, not a copy, so what a script changes
// through it reaches the node.
Dependent<SizeProperty> GetSize(GLESText& text) {
    return {&text.GetSize()};
}

// Assigning takes the value of another size property; nil assigns nothing.
int SetSize(lua_State* L) {
    // Argument 1 is the node and argument 2 the size to read from. Both conversions run before the
    // flag is tested, and since Guarded passes the flag by reference, it still sees a failure
    // after the early return.
    return Guarded(L, [L](int& failed) {
        GLESText* self = detail::TryConvert<EngineModule, GLESText>(L, 1, &failed);
        SizeProperty* value = detail::TryConvert<EngineModule, SizeProperty>(L, 2, &failed);
        if (failed) return 0;
        // A nil argument arrives as a null pointer without setting the flag, hence this second
        // test. Assign keeps the node's own property object in place.
        if (self && value) self->GetSize().Assign(*value);
        return 0;
    });
}

// The class record gets only a pointer to this table, so the null row marks its end and must stay
// last. Size is missing here because scripts reach it as an attribute only.
const swig_lua_method kMethods[] = {
    {"GetString", B::Fn<&GetString>},
    {"SetString", B::Fn<&SetString>},
    {"GetColor", B::Fn<&GetColor>},
    {"SetColor", B::Fn<&SetColor>},
    {"GetFontName", B::Fn<&GetFontName>},
    {"SetFontName", B::Fn<&SetFontName>},
    {"GetFontPath", B::Fn<&GetFontPath>},
    {"SetFontPath", B::Fn<&SetFontPath>},
    {"GetFontSize", B::Fn<&GetFontSize>},
    {"SetFontSize", B::Fn<&SetFontSize>},
    {"GetVerticalAlignment", B::Fn<&GetVerticalAlignment>},
    {"SetVerticalAlignment", B::Fn<&SetVerticalAlignment>},
    {"GetHorizontalAlignment", B::Fn<&GetHorizontalAlignment>},
    {"SetHorizontalAlignment", B::Fn<&SetHorizontalAlignment>},
    {nullptr, nullptr},
};

// Rows are name, getter, setter. They use the same functions as kMethods, so text.FontSize = 24
// and text:SetFontSize(24) run the same code.
const swig_lua_attribute kAttributes[] = {
    {"Size", B::Fn<&GetSize>, &SetSize},
    {"String", B::Fn<&GetString>, B::Fn<&SetString>},
    {"Color", B::Fn<&GetColor>, B::Fn<&SetColor>},
    {"FontName", B::Fn<&GetFontName>, B::Fn<&SetFontName>},
    {"FontPath", B::Fn<&GetFontPath>, B::Fn<&SetFontPath>},
    {"FontSize", B::Fn<&GetFontSize>, B::Fn<&SetFontSize>},
    {"VerticalAlignment", B::Fn<&GetVerticalAlignment>, B::Fn<&SetVerticalAlignment>},
    {"HorizontalAlignment", B::Fn<&GetHorizontalAlignment>, B::Fn<&SetHorizontalAlignment>},
    {nullptr, nullptr, nullptr},
};

// The base class is looked up by this readable name when the module opens, so the spelling must
// match Node's own type entry. g_bases stays writable to receive the result: one place per name,
// then the null end.
const char* const kBaseNames[] = {"nuvex::Node *", nullptr};
swig_lua_class* g_bases[] = {nullptr, nullptr};

swig_lua_class g_textClass = {
    "GLESText",  B::Slot<GLESText>, B::Ctor<GLESText>, B::Delete<GLESText>,     kMethods,
    kAttributes, g_bases,           kBaseNames,        &GLESText::s_pvSwigType,
};

// The To casts let a text node pass where native code takes any of these three types. They are
// separate from kBaseNames, which serves the lookup of inherited methods.
const TypeEntry kEntries[] = {
    B::Entry<GLESText, To<Node>, To<SceneGraphObject>, To<Asset>>("_p_nuvex__GLESText", "nuvex::GLESText *",
                                                                  &g_textClass),
};

}  // namespace

const TypeTable kTextTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
