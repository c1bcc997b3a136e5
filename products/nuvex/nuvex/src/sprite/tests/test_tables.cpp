/*
 * Pins down the fixed data behind sprites and texture stages: the names shown for render state
 * values, the properties with their defaults, and the corner arrays of a new sprite. The expected
 * tables are written as plain numbers, so a wrong constant in the engine's tables cannot hide
 * behind the same macro here. The objects are built directly, with no movie or surface, so what is
 * checked is their state before loading.
 */
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nuvex/GLESSprite2D.h"
#include "nuvex/GLESTexture.h"

namespace nuvex {
namespace {

using Names = std::vector<std::pair<int32_t, std::u16string>>;

// Copies a table into pairs that can be compared with ==. Being a vector, the result also holds
// the order, so entries that merely change places fail the test.
Names Of(const EnumValueNames& names) {
    Names out;
    for (const EnumValueName& n : names) out.emplace_back(n.value, n.name);
    return out;
}

TEST(SpriteTablesTest, RenderStateNamesHoldTheirGLConstants) {
    // Both blend tables begin with these eight entries in this order, with the colour factors
    // ahead of the source alpha ones although their numbers do not run that way.
    const Names blendCommon = {
        {0, u"Zero"},
        {1, u"One"},
        {0x0300, u"Source Color"},
        {0x0301, u"One Minus Source Color"},
        {0x0306, u"Destination Color"},
        {0x0307, u"One Minus Destination Color"},
        {0x0302, u"Source Alpha"},
        {0x0303, u"One Minus Source Alpha"},
    };
    // Each side extends its own copy: saturate is offered for the source only, and the two
    // destination alpha factors for the destination only.
    Names source = blendCommon;
    source.emplace_back(0x0308, u"Source Alpha Saturate");
    Names destination = blendCommon;
    destination.emplace_back(0x0304, u"Destination Alpha");
    destination.emplace_back(0x0305, u"One Minus Destination Alpha");
    // The stage's mode and combine tables are near twins, but Interpolate belongs to the combine
    // table alone.
    const struct {
        const EnumValueNames& table;
        Names expected;
    } cases[] = {
        {GLESSprite2D::DepthNames(),
         {{0, u"Disabled"},
          {0x0200, u"Never"},
          {0x0201, u"Less"},
          {0x0202, u"Equal"},
          {0x0203, u"Less Equal"},
          {0x0204, u"Greater"},
          {0x0205, u"Not Equal"},
          {0x0206, u"Greater Equal"},
          {0x0207, u"Always"}}},
        {GLESSprite2D::CullNames(),
         {{0, u"Disabled"}, {0x0404, u"Front"}, {0x0405, u"Back"}, {0x0408, u"Font And Back"}}},
        {GLESSprite2D::SourceBlendNames(), source},
        {GLESSprite2D::DestBlendNames(), destination},
        {GLESTexture::ModeNames(),
         {{0x1E01, u"Replace"},
          {0x8570, u"Combine"},
          {0x2100, u"Modulate"},
          {0x2101, u"Decal"},
          {0x0BE2, u"Blend"},
          {0x0104, u"Add"}}},
        {GLESTexture::CombineNames(),
         {{0x1E01, u"Replace"},
          {0x8570, u"Combine"},
          {0x2100, u"Modulate"},
          {0x8575, u"Interpolate"},
          {0x2101, u"Decal"},
          {0x0BE2, u"Blend"},
          {0x0104, u"Add"}}},
        {GLESTexture::SourceNames(),
         {{0x1702, u"Texture"}, {0x8578, u"Previous"}, {0x8577, u"Color"}, {0x8576, u"Constant"}}},
        {GLESTexture::ColorOperandNames(), {{0x0300, u"Source Color"}, {0x0301, u"One Minus Source Color"}}},
        {GLESTexture::AlphaOperandNames(), {{0x0302, u"Source Alpha"}, {0x0303, u"One Minus Source Alpha"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Of(c.table), c.expected);
}

TEST(SpriteTablesTest, PropertiesAreRegisteredUnderTheirNamesWithTheirDefaults) {
    GLESSprite2D sprite;
    const struct {
        const char16_t* name;
        Property* property;
    } sprites[] = {
        {u"Texture Path", &sprite.GetTexturePath()},
        {u"UV", &sprite.GetUV()},
        {u"Size", &sprite.GetSize()},
        {u"Color", &sprite.GetColor()},
        {u"Depth Write", &sprite.GetDepthWrite()},
        {u"Cull Face", &sprite.GetCullFace()},
        {u"Source Blend Factor", &sprite.GetSourceBlendFactor()},
        {u"Dest Blend Factor", &sprite.GetDestBlendFactor()},
    };
    for (const auto& c : sprites) {
        // Compares addresses: the list must lead to the very member the getter returns, so that a
        // value set by name reaches the sprite.
        EXPECT_EQ(sprite.GetPropertyList().GetProperty(c.name), c.property);
        EXPECT_FALSE(c.property->IsAnimatable());
    }
    EXPECT_TRUE(sprite.TypeOf(u"GLESSprite2D"));
    EXPECT_TRUE(sprite.TypeOf(u"Node"));
    EXPECT_EQ(sprite.GetSize().Get(), Size(corvane::FixedFromInt(100), corvane::FixedFromInt(100)));
    EXPECT_EQ(sprite.GetColor().Get(), Color(255, 255, 255, 255));
    EXPECT_EQ(sprite.GetDepthWrite().Get(), 0);
    // Zero is the entry named "Disabled" in the cull table, so a new sprite is drawn from both
    // sides.
    EXPECT_EQ(sprite.GetCullFace().Get(), 0);
    EXPECT_EQ(sprite.GetSourceBlendFactor().Get(), GL_SRC_ALPHA);
    EXPECT_EQ(sprite.GetDestBlendFactor().Get(), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_FALSE(sprite.IsTextureSet());

    GLESTexture stage;
    // The three sources share one default, but the operands differ: the RGB one starts with the
    // source colour and the alpha one with the source alpha.
    const struct {
        const char16_t* name;
        EnumProperty* property;
        int value;
    } stages[] = {
        {u"Environment Mode", &stage.GetEnvironmentMode(), GL_REPLACE},
        {u"Combine RGB", &stage.GetCombineRGB(), GL_REPLACE},
        {u"Source 0 RGB", &stage.GetSourceRGB(0), GL_TEXTURE},
        {u"Source 1 RGB", &stage.GetSourceRGB(1), GL_TEXTURE},
        {u"Source 2 RGB", &stage.GetSourceRGB(2), GL_TEXTURE},
        {u"Operand 0 RGB", &stage.GetOperand0RGB(), GL_SRC_COLOR},
        {u"Combine Alpha", &stage.GetCombineAlpha(), GL_REPLACE},
        {u"Source 0 Alpha", &stage.GetSourceAlpha(0), GL_TEXTURE},
        {u"Source 1 Alpha", &stage.GetSourceAlpha(1), GL_TEXTURE},
        {u"Source 2 Alpha", &stage.GetSourceAlpha(2), GL_TEXTURE},
        {u"Operand 0 Alpha", &stage.GetOperand0Alpha(), GL_SRC_ALPHA},
    };
    for (const auto& c : stages) {
        EXPECT_EQ(stage.GetPropertyList().GetProperty(c.name), c.property);
        EXPECT_EQ(c.property->Get(), c.value);
    }
    EXPECT_EQ(stage.GetPropertyList().GetProperty(u"UV"), &stage.GetUV());
    // Unlike the sprite's own UV, which the loop above expects not to be animatable.
    EXPECT_TRUE(stage.GetUV().IsAnimatable());
    EXPECT_TRUE(stage.TypeOf(u"GLESTexture"));
    // A stage is not a node, although a package lists it among a sprite's children.
    EXPECT_FALSE(stage.TypeOf(u"Node"));
}

TEST(SpriteTablesTest, QuadRunsRightAndDownFromTheOrigin) {
    GLESSprite2D sprite;
    sprite.GetSize().Set(Size(corvane::FixedFromInt(30), corvane::FixedFromInt(20)));
    // Before the sprite is loaded its arrays keep the defaults.
    RectF bounds;
    // This overload follows the Size property at once. The height is negative because the quad
    // hangs down from its origin: a size of 30 by 20 gives 30 and -20.
    sprite.GetBounds(bounds);
    EXPECT_EQ(bounds.width.Raw() >> 16, 30);
    EXPECT_EQ(bounds.height.Raw() >> 16, -20);
    Vector3 a, b, c, d;
    // The corner overload reads the arrays instead, which still hold the default 100 by 100 and
    // not the size set above. The second corner is the lower left and the third the upper right.
    sprite.GetBounds(a, b, c, d);
    EXPECT_EQ(b.GetY().Raw() >> 16, -100);
    EXPECT_EQ(c.GetX().Raw() >> 16, 100);
    const int32_t* colours = sprite.GetColors();
    // Looks at elements 0, 4 and 8. Full colour is 65535 here, one less than the 65536 that stands
    // for 1.0 in the coordinates below.
    for (int i = 0; i < 12; i += 4) EXPECT_EQ(colours[i], 65535);
    const int32_t* coords = sprite.GetTexCoords();
    // Pairs of u and v in the order of the corners: upper left, lower left, upper right, lower
    // right. This is the order in which a triangle strip covers a quad.
    const std::vector<int32_t> expected = {0, 0, 0, 65536, 65536, 0, 65536, 65536};
    EXPECT_EQ(std::vector<int32_t>(coords, coords + 8), expected);
}

}  // namespace
}  // namespace nuvex
