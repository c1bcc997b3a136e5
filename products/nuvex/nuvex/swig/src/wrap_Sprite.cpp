// Script classes GLESSprite2D, GLESTexture, SPTextureResource and Image:
// scripts load, scale and crop pictures, hand their textures to sprites and
// texture stages (or name a picture file or a library texture), and change a
// sprite's colour, size and texture coordinates.
#include <type_traits>

#include "EngineModule.h"
#include "nuvex/GLESSprite2D.h"
#include "nuvex/GLESTexture.h"
#include "nuvex/Image.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;

// Slots for the two classes whose C++ types bring none of their own; the sprite and texture
// records point at the static s_pvSwigType member of their class.
void* g_pvImageSwigType = nullptr;
void* g_pvTextureResourceSwigType = nullptr;

// Hands out a pointer to the owner's own property, not a copy, so sprite.Size.width = 10 changes
// the sprite itself. Member must return a reference, or the auto& below would not bind.
template <class Owner, auto Member>
auto PropertyAttribute(Owner& owner) {
    auto& property = (owner.*Member)();
    return Dependent<std::remove_reference_t<decltype(property)>>{&property};
}

// Assigning takes the value of another property of the same class. Nil
// assigns nothing.
template <class Owner, auto Member, class P>
int SetPropertyAttribute(lua_State* L) {
    return Guarded(L, [L](int& failed) {
        Owner* self = detail::TryConvert<EngineModule, Owner>(L, 1, &failed);
        P* value = detail::TryConvert<EngineModule, P>(L, 2, &failed);
        // Both arguments are converted before the test, so a wrong type in either one stops the
        // assignment.
        if (failed) return 0;
        // The value is copied into the existing property, which stays where it is; the two
        // properties are not linked afterwards.
        if (self && value) (self->*Member)().Assign(*value);
        return 0;
    });
}

// The getter deduces the property type from Member, but the setter must be told it through P. P
// therefore has to name the class that Member returns.
template <class Owner, auto Member, class P>
constexpr swig_lua_attribute Attribute(const char* name) {
    return {name, B::Fn<&PropertyAttribute<Owner, Member>>, &SetPropertyAttribute<Owner, Member, P>};
}

// The userdata test comes first, so nil, strings and numbers are turned away before converts is
// asked. Callers rely on this to send nil down a branch of their own choice.
bool IsUserdataOf(lua_State* L, int pos, bool (*converts)(lua_State*, int)) {
    return lua_isuserdata(L, pos) && converts(L, pos);
}

// GLESSprite2D

int SpriteSetTexture(lua_State* L) {
    // The count includes the sprite, so exactly one argument is allowed.
    if (lua_gettop(L) != 2) RaiseOverloadError(L, "GLESSprite2D_SetTexture");
    return Guarded(L, [L](int& failed) {
        // A bad sprite is only noted in failed here. Each of the three branches below must test
        // failed before it touches self.
        GLESSprite2D* self = detail::ReadSelf<EngineModule, GLESSprite2D>(L, failed);
        if (IsUserdataOf(L, 2, &detail::Converts<EngineModule, Image>)) {
            Image* image = detail::TryConvert<EngineModule, Image>(L, 2, &failed);
            if (failed) return 0;
            // A null image gives false without calling SetTexture.
            lua_pushboolean(L, image && self->SetTexture(*image));
            return 1;
        }
        if (IsUserdataOf(L, 2, &detail::Converts<EngineModule, SPTextureResource>)) {
            SPTextureResource* texture = detail::TryConvert<EngineModule, SPTextureResource>(L, 2, &failed);
            if (failed) return 0;
            // A null handle is replaced by an empty one, so there is always an object to pass.
            // This form of SetTexture gives no result to report, hence the fixed true below.
            self->SetTexture(texture ? *texture : SPTextureResource());
            lua_pushboolean(L, 1);
            return 1;
        }
        if (failed) return 0;
        // Whatever is neither picture nor texture handle ends up here. Nil or a table gives an
        // empty path, while a number passes lua_isstring and is read as text.
        const Bstrlib::BString path = lua_isstring(L, 2) ? detail::ToBString(L, 2) : Bstrlib::BString();
        lua_pushboolean(L, self->SetTexture(path));
        return 1;
    });
}

// Returns a plain copy, unlike the TextureCoords and Size attributes: changing the Color a script
// received does not reach the sprite until it is assigned back.
Color SpriteGetColor(GLESSprite2D& sprite) {
    return sprite.GetColorValue();
}

void SpriteSetColor(GLESSprite2D& sprite, const Color& color) {
    sprite.GetColor().Set(color);
}

const swig_lua_method kSpriteMethods[] = {
    {"GetColor", B::Fn<&SpriteGetColor>},
    {"SetColor", B::Fn<&SpriteSetColor>},
    {"SetTexture", &SpriteSetTexture},
    {"SetTextureRef", B::Fn<&GLESSprite2D::SetTextureRef>},
    {"IsTextureSet", B::Fn<&GLESSprite2D::IsTextureSet>},
    {nullptr, nullptr},
};

// Color is assigned a Color value, whereas the other two take a property object of their own
// class, as in a.Size = b.Size.
const swig_lua_attribute kSpriteAttributes[] = {
    {"Color", B::Fn<&SpriteGetColor>, B::Fn<&SpriteSetColor>},
    Attribute<GLESSprite2D, &GLESSprite2D::GetUV, RectFProperty>("TextureCoords"),
    Attribute<GLESSprite2D, &GLESSprite2D::GetSize, SizeProperty>("Size"),
    {nullptr, nullptr, nullptr},
};

// GLESTexture

int TextureSetTexture(lua_State* L) {
    // Accepts an Image or a texture handle but, unlike the sprite's method, no path: a string
    // falls through to the handle conversion and fails there.
    if (lua_gettop(L) != 2) RaiseOverloadError(L, "GLESTexture_SetTexture");
    return Guarded(L, [L](int& failed) {
        GLESTexture* self = detail::ReadSelf<EngineModule, GLESTexture>(L, failed);
        if (IsUserdataOf(L, 2, &detail::Converts<EngineModule, Image>)) {
            Image* image = detail::TryConvert<EngineModule, Image>(L, 2, &failed);
            if (failed) return 0;
            lua_pushboolean(L, image && self->SetTexture(*image));
            return 1;
        }
        // Nil is no texture to copy: it fails like any other value that is not one.
        SPTextureResource* texture = detail::TryConvert<EngineModule, SPTextureResource>(L, 2, &failed);
        detail::RequireObject(L, texture, 2, &failed);
        if (failed) return 0;
        // failed has been tested and a null handle ruled out by now, so both pointers can be
        // dereferenced.
        self->SetTexture(*texture);
        lua_pushboolean(L, 1);
        return 1;
    });
}

const swig_lua_method kTextureMethods[] = {
    {"SetTexture", &TextureSetTexture},
    {nullptr, nullptr},
};

const swig_lua_attribute kTextureAttributes[] = {
    Attribute<GLESTexture, &GLESTexture::GetUV, RectFProperty>("TextureCoords"),
    {nullptr, nullptr, nullptr},
};

// Image

// The constructor ignores its arguments.
int NewImage(lua_State* L) {
    return Guarded(L, [L]() {
        auto image = std::make_unique<Image>();
        // The final 1 makes the script the owner. The unique_ptr lets go only after the userdata
        // has been made, so the image has an owner at each step.
        SWIG_Lua_NewPointerObj(L, image.get(), B::TypeOf<Image>(), 1);
        image.release();
        return 1;
    });
}

// Reads the path from the stack by hand, so a missing or non-string argument becomes an empty path
// and the outcome is left to LoadFile.
bool LoadImageFile(Image& image, lua_State* L) {
    const Bstrlib::BString path = lua_isstring(L, 2) ? detail::ToBString(L, 2) : Bstrlib::BString();
    return image.LoadFile(path);
}

using ThumbnailRescale = bool (Image::*)(int, Image::ScaleFilter);
using SizeRescale = bool (Image::*)(int, int, Image::ScaleFilter);

// Rescale has two C++ forms, one size with a filter or two sizes with a filter, and the casts are
// needed to tell the overloads apart. GetTexture is bound to ScriptGetTexture, so changes to what
// scripts receive belong there.
const swig_lua_method kImageMethods[] = {
    {"LoadFile", B::Fn<&LoadImageFile>},
    {"GetWidth", B::Fn<&Image::GetWidth>},
    {"GetHeight", B::Fn<&Image::GetHeight>},
    {"GetDepth", B::Fn<&Image::GetDepth>},
    {"FlipHorizontal", B::Fn<&Image::FlipHorizontal>},
    {"FlipVertical", B::Fn<&Image::FlipVertical>},
    {"Rescale", B::Overload<"Image_Rescale", B::Case<static_cast<ThumbnailRescale>(&Image::Rescale)>,
                            B::Case<static_cast<SizeRescale>(&Image::Rescale)>>},
    {"Crop", B::Fn<&Image::Crop>},
    {"Clear", B::Fn<&Image::Clear>},
    {"GetTexture", B::Fn<&Image::ScriptGetTexture>},
    {"LoadFromDesktop", B::Fn<&Image::LoadFromDesktop>},
    {nullptr, nullptr},
};

// Assigning to any of these is refused by SWIG's immutable setter; the dimensions change through
// methods such as Rescale and Crop.
const swig_lua_attribute kImageAttributes[] = {
    {"Width", B::Fn<&Image::GetWidth>, SWIG_Lua_set_immutable},
    {"Height", B::Fn<&Image::GetHeight>, SWIG_Lua_set_immutable},
    {"Depth", B::Fn<&Image::GetDepth>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};

const char* const kSpriteBaseNames[] = {"nuvex::Node *", nullptr};
// SWIG's Lua runtime looks up the base classes by the names beside this array and stores them
// here. The array must therefore stay writable and have one place per name plus the closing null.
swig_lua_class* g_spriteBases[] = {nullptr, nullptr};
const char* const kTextureBaseNames[] = {"nuvex::Asset *", nullptr};
swig_lua_class* g_textureBases[] = {nullptr, nullptr};
swig_lua_class* g_noBases[] = {nullptr};
const char* const kNoBaseNames[] = {nullptr};

swig_lua_class g_spriteClass = {
    "GLESSprite2D",          B::Slot<GLESSprite2D>, B::Ctor<GLESSprite2D>,
    B::Delete<GLESSprite2D>, kSpriteMethods,        kSpriteAttributes,
    g_spriteBases,           kSpriteBaseNames,      &GLESSprite2D::s_pvSwigType,
};

swig_lua_class g_textureClass = {
    "GLESTexture",          B::Slot<GLESTexture>, B::Ctor<GLESTexture>,
    B::Delete<GLESTexture>, kTextureMethods,      kTextureAttributes,
    g_textureBases,         kTextureBaseNames,    &GLESTexture::s_pvSwigType,
};

// Collecting a handle drops only the handle's own reference to the texture.
swig_lua_class g_textureResourceClass = {
    "SPTextureResource",
    B::Slot<SPTextureResource>,
    nullptr,
    B::Delete<SPTextureResource>,
    kNoMethods,
    kNoAttributes,
    g_noBases,
    kNoBaseNames,
    &g_pvTextureResourceSwigType,
};

// Image names no base, so it gets none of the Asset members that GLESTexture does.
swig_lua_class g_imageClass = {
    "Image",          B::Slot<Image>, &NewImage,    B::Delete<Image>,   kImageMethods,
    kImageAttributes, g_noBases,      kNoBaseNames, &g_pvImageSwigType,
};

// The To<> list gives the types a pointer may be converted to when passed to a wrapped function.
// It is separate from the base names, which serve member lookup, so a change of base class has to
// be made in both.
const TypeEntry kEntries[] = {
    B::Entry<GLESSprite2D, To<Node>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__GLESSprite2D", "nuvex::GLESSprite2D *", &g_spriteClass),
    B::Entry<GLESTexture, To<Asset>>("_p_nuvex__GLESTexture", "nuvex::GLESTexture *", &g_textureClass),
    B::Entry<SPTextureResource>("_p_boost__shared_ptrT_nuvex__TextureResource_t",
                                "nuvex::SPTextureResource *", &g_textureResourceClass),
    B::Entry<Image>("_p_nuvex__Image", "nuvex::Image *", &g_imageClass),
};

}  // namespace

// The count is taken from the array, so a new entry needs no second edit here.
const TypeTable kSpriteTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
