/*
 * Checks the QTC format in two stages: the parser alone on files built in memory, without GL, then
 * Image turning such files into textures on the headless stage. MakeQTC writes an 8-byte header
 * and, for each level, 24 bytes of description directly followed by its data; a false count, magic
 * or data size yields the files that must be refused. To show that a failed load leaves no texture
 * behind, tests work out the GL name it would take and check afterwards that this name does not
 * exist.
 */
#include <FreeImage.h>
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "nuvex/Image.h"
#include "nuvex/QTCFile.h"
#include "platform/device.h"
#include "support/render_test.h"

using namespace render_test;
using nuvex::Image;
using nuvex::QTCLevel;
using nuvex::TextureResource;

namespace {

// What a level says about itself. dataSize is also the number of bytes MakeQTC writes, and nothing
// ties it to the size and format, so a level can be made too short for its pixels.
struct Level {
    uint32_t width, height, format, dataSize;
};

// Writes the low byte first whatever the machine's own order: 64 becomes 40 00 00 00 in
// hexadecimal.
void PutWord(std::string& out, uint32_t word) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(word >> (8 * i)));
}

// A QTC1 file of the levels, each followed by dataSize bytes of 0x5A; the
// count written may differ from the levels given.
std::string MakeQTC(const std::vector<Level>& levels, std::optional<uint32_t> count = std::nullopt,
                    const char* magic = "QTC1") {
    // Takes exactly four characters and leaves out the terminator, so the magic must be at least
    // that long.
    std::string out(magic, 4);
    PutWord(out, count.value_or(static_cast<uint32_t>(levels.size())));
    for (const Level& level : levels) {
        // Six words make the 24 bytes that the offsets in the tests count on; the fourth and sixth
        // are written as zero.
        for (uint32_t word : {level.width, level.height, level.format, 0u, level.dataSize, 0u})
            PutWord(out, word);
        out.append(level.dataSize, '\x5A');
    }
    return out;
}

// The parsed levels point into the file's bytes and own nothing, so their data may be read only
// while the string lives unchanged.
bool Parse(const std::string& file, std::vector<QTCLevel>& levels) {
    return nuvex::ParseQTC(reinterpret_cast<const uint8_t*>(file.data()), file.size(), levels);
}

TEST(QTCFile, ParsesLevelsInOrder) {
    // The sizes are exact: 4 x 4 x 4 = 64 for RGBA, 8 + 6 = 14 for two RGB rows of which only the
    // first is padded, 2 for one RGB565 pixel, and four 8-byte blocks for ATC.
    const std::string file = MakeQTC({{4, 4, nuvex::kQTCRGBA8888, 64},
                                      {2, 2, nuvex::kQTCRGB888, 14},
                                      {1, 1, nuvex::kQTCRGB565, 2},
                                      {8, 8, nuvex::kQTCATC, 32}});
    std::vector<QTCLevel> levels;
    ASSERT_TRUE(Parse(file, levels));
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[0].width, 4u);
    EXPECT_EQ(levels[0].dataSize, 64u);
    // The first data starts after the 8-byte header and 24 bytes of description, at offset 32.
    EXPECT_EQ(levels[0].data, reinterpret_cast<const uint8_t*>(file.data()) + 8 + 24);
    EXPECT_EQ(levels[1].format, nuvex::kQTCRGB888);
    EXPECT_EQ(levels[1].data, levels[0].data + 64 + 24) << "each level right after the previous one's data";
    EXPECT_EQ(levels[2].height, 1u);
    EXPECT_EQ(levels[3].format, nuvex::kQTCATC);
}

TEST(QTCFile, RefusesBadFiles) {
    // A valid level, 4 x 4 pixels of 2 bytes, so that cases built on it fail only for the defect
    // they name.
    const Level one{4, 4, nuvex::kQTCRGB565, 32};
    std::string truncated = MakeQTC({one});
    truncated.pop_back();
    // Each case breaks one rule. The 1025 levels carry enough data, so only their side is at
    // fault. A 3 x 3 RGB level needs 12 + 12 + 9 = 33 bytes, not 27, and an 8 x 8 level with
    // explicit alpha needs four 16-byte blocks, one byte more than 63.
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"magic only", "QTC1"},
        {"wrong magic", MakeQTC({one}, std::nullopt, "QTC2")},
        {"no levels", MakeQTC({}, 0u)},
        {"count beyond the file", MakeQTC({one}, 2u)},
        {"huge count", MakeQTC({one}, 0xFFFFFFFFu)},
        {"data cut short", truncated},
        {"width 0", MakeQTC({{0, 4, nuvex::kQTCRGB565, 32}})},
        {"height 0", MakeQTC({{4, 0, nuvex::kQTCRGB565, 32}})},
        {"width 1025", MakeQTC({{1025, 1, nuvex::kQTCRGB565, 4096}})},
        {"height 1025", MakeQTC({{1, 1025, nuvex::kQTCRGB565, 4100}})},
        {"unknown format", MakeQTC({{4, 4, 4, 64}})},
        {"rgba short of its pixels", MakeQTC({{4, 4, nuvex::kQTCRGBA8888, 63}})},
        {"rgb rows are read padded to 4 bytes", MakeQTC({{3, 3, nuvex::kQTCRGB888, 27}})},
        {"atc short of its blocks", MakeQTC({{8, 8, nuvex::kQTCATCExplicitAlpha, 63}})},
        {"second level bad", MakeQTC({one, {0, 1, nuvex::kQTCRGB565, 2}})},
    };
    for (const auto& c : cases) {
        // The list starts with a marker level of sevens; a parser that cleared or extended it
        // before failing would be noticed.
        std::vector<QTCLevel> levels{{7, 7, 7, 7, nullptr}};
        EXPECT_FALSE(Parse(c.file, levels)) << c.name;
        ASSERT_EQ(levels.size(), 1u) << c.name << ": a refused file leaves the list as it was";
        EXPECT_EQ(levels[0].width, 7u) << c.name;
    }
    std::vector<QTCLevel> levels;
    EXPECT_TRUE(Parse(MakeQTC({{3, 3, nuvex::kQTCRGB888, 33}}), levels)) << "the last row needs no padding";
    EXPECT_FALSE(nuvex::ParseQTC(nullptr, 0, levels));
}

TEST(QTCFile, FreeImageIdentifiesTheFormat) {
    const int format = nuvex::RegisterQTCPlugin();
    ASSERT_NE(format, FIF_UNKNOWN);
    EXPECT_EQ(nuvex::RegisterQTCPlugin(), format) << "registered once";
    EXPECT_EQ(FreeImage_GetFIFFromFilename("qtc"), format);
    EXPECT_STREQ(FreeImage_GetFormatFromFIF(FREE_IMAGE_FORMAT(format)), "QTC");
    EXPECT_STREQ(FreeImage_GetFIFDescription(FREE_IMAGE_FORMAT(format)), "Qualcomm ATI compressed texture");
    std::string file = MakeQTC({{1, 1, nuvex::kQTCRGB565, 2}});
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(file.data()), DWORD(file.size()));
    EXPECT_EQ(FreeImage_GetFileTypeFromMemory(memory, 0), format);
    FreeImage_CloseMemory(memory);
    // Only the last byte of the magic changes, so losing the match shows that all four bytes
    // count.
    file[3] = '2';
    memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(file.data()), DWORD(file.size()));
    EXPECT_NE(FreeImage_GetFileTypeFromMemory(memory, 0), format);
    FreeImage_CloseMemory(memory);
}

using QTCTexture = RenderTest;

// Reads whichever texture is bound to GL_TEXTURE_2D, so it must be called while the one in
// question is still bound.
GLint BoundMinFilter() {
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    return filter;
}

// The name the next generation gives (Mesa does not hand a deleted name out
// again at once).
GLuint NextTextureName() {
    GLuint name = 0;
    glGenTextures(1, &name);
    glDeleteTextures(1, &name);
    return name + 1;
}

TEST_F(QTCTexture, FilterFollowsTheLevelCount) {
    std::string single = MakeQTC({{4, 4, nuvex::kQTCRGB565, 32}});
    std::string mipmapped =
        MakeQTC({{4, 4, nuvex::kQTCRGB565, 32}, {2, 2, nuvex::kQTCRGB565, 8}, {1, 1, nuvex::kQTCRGB565, 2}});
    // A single level needs a filter without mipmaps, since GL treats a texture with missing levels
    // as incomplete under a mipmap filter. The second file has the full chain of 4, 2 and 1.
    const struct {
        std::string* file;
        GLint filter;
    } cases[] = {{&single, GL_LINEAR}, {&mipmapped, GL_LINEAR_MIPMAP_NEAREST}};
    for (const auto& c : cases) {
        Image image;
        ASSERT_TRUE(image.LoadMemory(reinterpret_cast<unsigned char*>(c.file->data()), c.file->size()));
        EXPECT_FALSE(image.CanModify());
        EXPECT_EQ(image.GetWidth(), 0) << "no bitmap";
        boost::shared_ptr<TextureResource> texture;
        ASSERT_TRUE(image.GetTexture(texture));
        ASSERT_TRUE(texture);
        EXPECT_TRUE(glIsTexture(texture->GetTexture()));
        EXPECT_EQ(BoundMinFilter(), c.filter);
        EXPECT_FALSE(image.FlipVertical()) << "a compressed texture cannot be edited";
    }
}

TEST_F(QTCTexture, UploadedPixelsShow) {
    std::string file = MakeQTC({{2, 2, nuvex::kQTCRGBA8888, 16}});
    // Two red pixels form the first row and two blue ones the second, so a texture shown upside
    // down would swap the colours.
    const uint8_t pixels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    std::memcpy(file.data() + 8 + 24, pixels, sizeof pixels);
    Image image;
    ASSERT_TRUE(image.LoadMemory(reinterpret_cast<unsigned char*>(file.data()), file.size()));
    boost::shared_ptr<TextureResource> texture;
    ASSERT_TRUE(image.GetTexture(texture));
    DrawTexture(texture->GetTexture());
    EXPECT_EQ(FramePixel(0, 0), (Rgba{255, 0, 0, 255})) << "the file's first row at the top";
    EXPECT_EQ(FramePixel(0, kHeight - 1), (Rgba{0, 0, 255, 255}));
}

TEST_F(QTCTexture, ATCIsRefusedWithoutMakingATexture) {
    TraceCapture traces;
    // The unsupported level comes second, behind one that could be uploaded, so looking at the
    // first level alone would not be enough to refuse the file.
    std::string file = MakeQTC({{4, 4, nuvex::kQTCRGB565, 32}, {4, 4, nuvex::kQTCATC, 8}});
    const GLuint next = NextTextureName();
    Image image;
    EXPECT_FALSE(image.LoadMemory(reinterpret_cast<unsigned char*>(file.data()), file.size()));
    boost::shared_ptr<TextureResource> texture;
    EXPECT_FALSE(image.GetTexture(texture));
    EXPECT_FALSE(texture);
    EXPECT_FALSE(glIsTexture(next));
    EXPECT_TRUE(traces.Contains(u"[Veltra][Error] ATC compressed textures are not supported by this GL\n"));
}

// A level GL refuses after others were uploaded: the texture is deleted.
TEST_F(QTCTexture, FailedUploadDeletesTheTexture) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Finds how many mipmap levels GL takes: for a maximum size of 4096 the loop stops at 13,
    // because 1 << 12 is 4096, and the valid levels are 0 to 12.
    int levelsAllowed = 1;
    while ((1 << (levelsAllowed - 1)) < maxSize) ++levelsAllowed;
    // One level more than that. Each is a valid 1 x 1 level to the parser, so the failure comes
    // from GL, which rejects the last level number after accepting the others.
    std::vector<Level> levels(static_cast<size_t>(levelsAllowed + 1), Level{1, 1, nuvex::kQTCRGB565, 2});
    std::string file = MakeQTC(levels);
    const GLuint next = NextTextureName();
    Image image;
    // On the UI thread the upload is part of loading, so its failure already shows here and not
    // first in GetTexture.
    EXPECT_FALSE(image.LoadMemory(reinterpret_cast<unsigned char*>(file.data()), file.size()));
    EXPECT_FALSE(glIsTexture(next));
    // The failed load used up next and this call uses next + 1 for itself, so it returns next + 2.
    // Had no texture been generated, the result would be next + 1.
    EXPECT_EQ(NextTextureName(), next + 2) << "the failed creation had taken the name";
}

TEST_F(QTCTexture, FileLoadsByExtensionAndBySignature) {
    const std::string file = MakeQTC({{2, 2, nuvex::kQTCRGB565, 8}});
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Textures\\tile.qtc", file));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Textures\\tile", file));
    for (const char16_t* path : {u"\\textures\\TILE.QTC", u"\\Textures\\tile"}) {
        Image image;
        ASSERT_TRUE(image.LoadFile(path));
        boost::shared_ptr<TextureResource> texture;
        EXPECT_TRUE(image.GetTexture(texture));
        EXPECT_TRUE(texture);
    }
    // Format 9 is unknown to the parser. The extension still selects the QTC loader, so the
    // refusal comes from the content.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Textures\\bad.qtc", MakeQTC({{2, 2, 9, 8}})));
    Image bad;
    EXPECT_FALSE(bad.LoadFile(u"\\Textures\\bad.qtc"));
    Image missing;
    EXPECT_FALSE(missing.LoadFile(u"\\Textures\\missing.qtc"));
}

}  // namespace
