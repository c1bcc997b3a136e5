/*
 * Turns a QTC1 buffer into an OpenGL ES texture and lets FreeImage recognise the format by its
 * signature. CreateQTCTexture has ParseQTC check the whole level table before it touches GL, then
 * Upload sends the levels to the driver one by one. Parsed levels point into the caller's buffer
 * instead of copying pixels, so that buffer has to outlive them. The FreeImage plug-in shares no
 * state with this path: it supplies names and a signature test.
 */
#include <FreeImage.h>
#include <GLES/gl.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "GLContext.h"
#include "nuvex/Debug.h"
#include "nuvex/Image.h"
#include "nuvex/QTCFile.h"
#include "platform/display.h"

namespace nuvex {

namespace {

constexpr GLenum kATCRGB = 0x8C92;
constexpr GLenum kATCRGBAExplicitAlpha = 0x8C93;
// GL's initial GL_UNPACK_ALIGNMENT. Nothing here sets that state, so the sizes from NeededBytes
// match what GL reads only while it keeps this value.
constexpr uint32_t kUnpackAlignment = 4;
constexpr uint32_t kATCBlockSide = 4;

// Assembles the word byte by byte, so the result is little-endian on any host and the address
// needs no alignment; a record can follow pixel data of odd length.
uint32_t ReadWord(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

bool IsATC(uint32_t format) {
    return format == kQTCATCExplicitAlpha || format == kQTCATC;
}

// Bytes the level's pixels take as the upload reads them; 0 for an unknown format.
uint64_t NeededBytes(uint32_t format, uint32_t width, uint32_t height) {
    uint64_t pixelBytes = 0;
    switch (format) {
        case kQTCRGBA8888:
            pixelBytes = 4;
            break;
        case kQTCRGB888:
            pixelBytes = 3;
            break;
        case kQTCRGB565:
            pixelBytes = 2;
            break;
        case kQTCATCExplicitAlpha:
        case kQTCATC: {
            // Partial blocks count as whole ones: 5 x 5 pixels need 2 x 2 blocks, so 32 bytes for
            // kQTCATC and 64 with explicit alpha.
            const uint64_t blocks = static_cast<uint64_t>((width + kATCBlockSide - 1) / kATCBlockSide) *
                                    ((height + kATCBlockSide - 1) / kATCBlockSide);
            return blocks * (format == kQTCATC ? 8 : 16);
        }
        default:
            return 0;
    }
    // Each row starts on a 4-byte boundary, but GL reads no padding after the last one. RGB888 at
    // 5 x 3 has rows of 15 bytes and a stride of 16, giving 16 * 2 + 15 = 47. A height of 0 would
    // wrap in height - 1; ParseQTC refuses it beforehand.
    const uint64_t row = pixelBytes * width;
    const uint64_t stride = (row + kUnpackAlignment - 1) / kUnpackAlignment * kUnpackAlignment;
    return stride * (height - 1) + row;
}

// Errors stay in GL's error flag for the caller to collect. The level must have passed the
// NeededBytes check, since glTexImage2D is told no buffer length.
void Upload(const QTCLevel& level, GLint mipLevel) {
    const GLsizei width = static_cast<GLsizei>(level.width);
    const GLsizei height = static_cast<GLsizei>(level.height);
    switch (level.format) {
        case kQTCRGBA8888:
            glTexImage2D(GL_TEXTURE_2D, mipLevel, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         level.data);
            break;
        case kQTCRGB888:
            glTexImage2D(GL_TEXTURE_2D, mipLevel, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                         level.data);
            break;
        case kQTCRGB565:
            glTexImage2D(GL_TEXTURE_2D, mipLevel, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                         level.data);
            break;
        case kQTCATCExplicitAlpha:
            glCompressedTexImage2D(GL_TEXTURE_2D, mipLevel, kATCRGBAExplicitAlpha, width, height, 0,
                                   static_cast<GLsizei>(level.dataSize), level.data);
            break;
        case kQTCATC:
            glCompressedTexImage2D(GL_TEXTURE_2D, mipLevel, kATCRGB, width, height, 0,
                                   static_cast<GLsizei>(level.dataSize), level.data);
            break;
    }
}

const char* DLL_CALLCONV QTCFormatName() {
    return "QTC";
}
const char* DLL_CALLCONV QTCDescription() {
    return "Qualcomm ATI compressed texture";
}
const char* DLL_CALLCONV QTCExtensions() {
    return "qtc";
}

BOOL DLL_CALLCONV QTCValidate(FreeImageIO* io, fi_handle handle) {
    BYTE signature[4] = {};
    if (io->read_proc(signature, 1, sizeof signature, handle) != sizeof signature) return FALSE;
    return std::memcmp(signature, "QTC1", sizeof signature) == 0 ? TRUE : FALSE;
}

void DLL_CALLCONV InitQTCPlugin(Plugin* plugin, int) {
    // Zeroing leaves the load and save procedures null, which tells FreeImage that the plug-in can
    // do neither.
    std::memset(plugin, 0, sizeof *plugin);
    plugin->format_proc = QTCFormatName;
    plugin->description_proc = QTCDescription;
    plugin->extension_proc = QTCExtensions;
    plugin->validate_proc = QTCValidate;
}

}  // namespace

bool ParseQTC(const uint8_t* data, size_t size, std::vector<QTCLevel>& out) {
    if (!data || size < kQTCHeaderSize || ReadWord(data) != kQTCMagic) return false;
    const uint32_t count = ReadWord(data + 4);
    // Dividing the space, not multiplying the count, avoids overflow and bounds the reserve below.
    // A 100-byte buffer has room for at most (100 - 8) / 24 = 3 records.
    if (count == 0 || count > (size - kQTCHeaderSize) / kQTCLevelHeaderSize) return false;
    std::vector<QTCLevel> levels;
    levels.reserve(count);
    size_t offset = kQTCHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        // The count check left pixel data out, and earlier levels may have used up this record's
        // room. offset never exceeds size, so the subtraction cannot wrap.
        if (size - offset < kQTCLevelHeaderSize) return false;
        const uint8_t* record = data + offset;
        QTCLevel level{ReadWord(record), ReadWord(record + 4), ReadWord(record + 8), ReadWord(record + 16),
                       record + kQTCLevelHeaderSize};
        offset += kQTCLevelHeaderSize;
        if (level.width == 0 || level.width > kQTCMaxSize || level.height == 0 || level.height > kQTCMaxSize)
            return false;
        const uint64_t needed = NeededBytes(level.format, level.width, level.height);
        if (needed == 0 || level.dataSize < needed || level.dataSize > size - offset) return false;
        offset += level.dataSize;
        levels.push_back(level);
    }
    out = std::move(levels);
    return true;
}

bool CreateQTCTexture(const uint8_t* data, size_t size, boost::shared_ptr<TextureResource>& out) {
    std::vector<QTCLevel> levels;
    if (!ParseQTC(data, size, levels)) return false;
    if (!HasCurrentGLContext()) return false;
    for (const QTCLevel& level : levels) {
        // Tested before glGenTextures, so a refusal has no texture to clean up.
        if (IsATC(level.format) && !platform::HasGLExtension("GL_AMD_compressed_ATC_texture")) {
            Debug::Trace(u"[Veltra][Error] ATC compressed textures are not supported by this GL\n");
            return false;
        }
    }

    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return false;
    glBindTexture(GL_TEXTURE_2D, name);
    // GL's initial minifying filter needs mipmaps, and a lone level would leave the texture
    // incomplete under it.
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    levels.size() < 2 ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // An error left by earlier GL calls would otherwise be blamed on the first upload.
    ClearGLErrors();
    for (size_t i = 0; i < levels.size(); ++i) {
        Upload(levels[i], static_cast<GLint>(i));
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            return false;
        }
    }
    out = TextureResource::Create(name);
    return true;
}

int RegisterQTCPlugin() {
    // The lock makes lookup and registration one step; without it two threads could both find the
    // format missing and register it twice.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const FREE_IMAGE_FORMAT registered = FreeImage_GetFIFFromFormat("QTC");
    if (registered != FIF_UNKNOWN) return registered;
    return FreeImage_RegisterLocalPlugin(InitQTCPlugin, "QTC", "Qualcomm ATI compressed texture", "qtc",
                                         nullptr);
}

}  // namespace nuvex
