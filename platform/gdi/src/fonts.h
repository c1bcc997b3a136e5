// Inside the text stand-in: font files opened with FreeType, the process's
// font table by family name, and fonts (a chain of sized faces with a glyph
// cache). Callers hold the stand-in's lock (GdiLock) around every use.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gdi.h"

namespace platform::gdi {

std::mutex& GdiLock();

// One face of a font file, open for the life of every font that uses it.
struct FaceFile {
    FaceFile() = default;
    FaceFile(const FaceFile&) = delete;
    FaceFile& operator=(const FaceFile&) = delete;
    ~FaceFile();

    std::string bytes;  // the file, for faces read from the device
    FT_Face face = nullptr;
    bool bold = false;
    bool italic = false;
};

// A rendered glyph: its advance and its coverage, placed relative to the pen
// on the baseline.
struct GlyphImage {
    int advance = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> coverage;
};

// A face of the chain at the font's size, with the styles the file lacks.
struct SizedFace {
    std::shared_ptr<FaceFile> file;
    FT_Size size = nullptr;
    bool embolden = false;
    bool oblique = false;
};

struct GdiObject {
    virtual ~GdiObject() = default;
    bool stock = false;
};

struct Font : GdiObject {
    ~Font() override;

    LOGFONTW log{};
    std::vector<SizedFace> chain;  // the font's own face first, then its links
    int ascent = 0;
    int descent = 0;
    int emPixels = 0;
    std::unordered_map<uint64_t, GlyphImage> glyphs;

    // The chain position and glyph index that draw the character.
    std::pair<int, FT_UInt> Lookup(char32_t cp) const;
    // The rendered glyph, from the cache after its first use.
    const GlyphImage& Render(int chainIndex, FT_UInt glyph);
};

// A font made from the description, or null when no face can be opened.
std::shared_ptr<Font> MakeFont(const LOGFONTW& log);

int AddFontFile(std::u16string_view devicePath);
bool RemoveFontFile(std::u16string_view devicePath);
std::u16string FontFileOf(std::u16string_view family);

}  // namespace platform::gdi
