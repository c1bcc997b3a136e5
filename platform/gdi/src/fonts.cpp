/*
 * Finds, opens and sizes FreeType faces, and turns a font description into a Font that can look up
 * and render glyphs. Files enter one process-wide table, either from the system folder on first
 * need or through AddFontFile, and MakeFont picks faces from that table by folded family name and
 * style. The Font holds shared pointers to the faces it uses, so it keeps working after
 * RemoveFontFile drops their table entries. The table, the FreeType library and the shared faces
 * have no locking of their own: GdiLock must be held by the caller.
 */
#include "fonts.h"

#include FT_SFNT_NAMES_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <filesystem>

#include "platform/device.h"
#include "platform/registry.h"
#include "platform/utf.h"

namespace platform::gdi {

namespace {

// Where Debian's fonts-dejavu-core puts the system's stand-in faces.
constexpr const char* kSystemFontFolder = "/usr/share/fonts/truetype/dejavu";
// A file that is not installed is skipped by AddSystemFaces, so the list may name more than the
// host has.
constexpr const char* kSystemFontFiles[] = {
    "DejaVuSans.ttf",          "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf",
    "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf",     "DejaVuSerif-Bold.ttf",
};
constexpr const char16_t* kDefaultFamily = u"DejaVu Sans";
constexpr const char16_t* kFontLinkKey = u"Software\\Microsoft\\FontLink\\SystemLink";
// Cell height of a font that asks for height 0.
constexpr int kDefaultCellHeight = 16;
// Upper bound for EmPixels, which keeps a huge requested height from asking FreeType for enormous
// glyph bitmaps.
constexpr int kMaxEmPixels = 1024;
constexpr int kLanguageEnglishUS = 0x409;

// One face in the font table.
struct TableEntry {
    std::u16string family;  // case-folded
    std::u16string displayFamily;
    std::u16string path;  // device path, or the host path of a system face
    bool system = false;
    int index = 0;
    // Shared with the fonts made from this entry; erasing the entry closes the face only when no
    // font still holds it.
    std::shared_ptr<FaceFile> file;
};

// How many faces a file added and how many times it was added.
struct Addition {
    int faces = 0;
    int count = 0;
};

// The order of `table` matters: FindFace keeps the earlier of two entries with equal scores.
struct State {
    FT_Library library = nullptr;
    std::vector<TableEntry> table;
    std::map<std::u16string, Addition> additions;  // by case-folded device path
    bool systemAdded = false;
};

// Lives for the whole process: fonts and contexts may outlast static
// destructors of their users.
State& GetState() {
    static State* state = [] {
        auto* s = new State;
        // Without a library OpenFace returns null for each request, so the table stays empty and
        // MakeFont returns null instead of crashing.
        if (FT_Init_FreeType(&s->library) != 0) s->library = nullptr;
        return s;
    }();
    return *state;
}

// Joins byte pairs with the high byte first, so 00 41 becomes u'A'. An odd last byte is dropped,
// because the loop needs a full pair.
std::u16string DecodeUtf16BigEndian(const FT_Byte* bytes, FT_UInt length) {
    std::u16string out;
    for (FT_UInt i = 0; i + 1 < length; i += 2)
        out.push_back(static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
    return out;
}

// The face's Windows family name (name 1, US English first), as the
// platform lists fonts; FreeType's own family name otherwise.
std::u16string FamilyName(FT_Face face) {
    std::u16string found;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
        if (name.platform_id != TT_PLATFORM_MICROSOFT || name.name_id != TT_NAME_ID_FONT_FAMILY) continue;
        // The first Microsoft family name is kept as a provisional answer; a US English one
        // replaces it and ends the search.
        if (found.empty() || name.language_id == kLanguageEnglishUS)
            found = DecodeUtf16BigEndian(name.string, name.string_len);
        if (name.language_id == kLanguageEnglishUS) break;
    }
    if (found.empty() && face->family_name) found = Utf8ToUtf16(face->family_name);
    return found;
}

// Opens one face, from the host path when there is one and otherwise from `bytes`. Returns null
// for a face that fails to open or is not scalable; the FaceFile destructor then closes whatever
// was opened.
std::shared_ptr<FaceFile> OpenFace(State& state, const std::string& hostPath, std::string bytes, int index) {
    if (!state.library) return nullptr;
    auto file = std::make_shared<FaceFile>();
    // FreeType reads a memory face from this buffer for as long as the face is open, so the bytes
    // must move into the FaceFile before the face is made and stay unchanged there.
    file->bytes = std::move(bytes);
    const FT_Error error =
        hostPath.empty()
            ? FT_New_Memory_Face(state.library, reinterpret_cast<const FT_Byte*>(file->bytes.data()),
                                 static_cast<FT_Long>(file->bytes.size()), index, &file->face)
            : FT_New_Face(state.library, hostPath.c_str(), index, &file->face);
    if (error != 0 || !FT_IS_SCALABLE(file->face)) return nullptr;
    file->bold = (file->face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    file->italic = (file->face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    return file;
}

// Opens every face of the file and lists it; the number of faces.
int AddFaces(State& state, const std::u16string& path, const std::string& hostPath, const std::string& bytes,
             bool system) {
    int added = 0;
    for (int index = 0;; ++index) {
        std::shared_ptr<FaceFile> file = OpenFace(state, hostPath, bytes, index);
        if (!file) break;
        // The face count is known only once a face is open, which is why the loop has no bound in
        // its header and tests the count at its end.
        const FT_Long faces = file->face->num_faces;
        const std::u16string family = FamilyName(file->face);
        if (!family.empty()) {
            state.table.push_back({FoldCase(family), family, path, system, index, file});
            ++added;
        }
        if (index + 1 >= faces) break;
    }
    return added;
}

void AddSystemFaces(State& state) {
    if (state.systemAdded) return;
    // Set before the files are tried, so a host that lacks them is not searched again on each
    // call.
    state.systemAdded = true;
    for (const char* name : kSystemFontFiles) {
        const std::string hostPath = std::string(kSystemFontFolder) + "/" + name;
        std::error_code error;
        if (!std::filesystem::exists(hostPath, error)) continue;
        AddFaces(state, Utf8ToUtf16(hostPath), hostPath, std::string(), true);
    }
}

// The best face of the family for the style: the style's own file first,
// else the family's regular face; a registered file before a system face.
const TableEntry* FindFace(State& state, std::u16string_view family, bool bold, bool italic) {
    const std::u16string folded = FoldCase(family);
    const TableEntry* best = nullptr;
    int bestScore = 0;
    for (const TableEntry& entry : state.table) {
        if (entry.family != folded) continue;
        // Lower is better: a wrong weight costs 4, a wrong slant 2 and a system face 1. When bold
        // is wanted, a registered regular face scores 4 and a system bold face 1, so the style
        // outweighs the origin; between two exact matches the registered one wins with 0 against
        // 1.
        const int score = (entry.file->bold == bold ? 0 : 4) + (entry.file->italic == italic ? 0 : 2) +
                          (entry.system ? 1 : 0);
        if (!best || score < bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    return best;
}

// The face names of the family's font-link value, in order.
std::vector<std::u16string> LinkedFaces(std::u16string_view family) {
    std::vector<std::u16string> faces;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kFontLinkKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return faces;
    const std::u16string name(family);
    DWORD type = 0;
    DWORD size = 0;
    std::u16string value;
    // The first query only asks for the type and the size in bytes, which the second needs for its
    // buffer.
    if (RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size >= sizeof(char16_t)) {
        value.resize(size / sizeof(char16_t));
        if (RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                            &size) != ERROR_SUCCESS)
            value.clear();
    }
    RegCloseKey(key);
    // Cuts the value at its first terminator, which the registry size may include. With no
    // terminator find gives npos and the minimum keeps the whole length.
    value.resize(std::min(value.size(), value.find(u'\0')));
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find(u';', start);
        if (end == std::u16string::npos) end = value.size();
        const std::u16string entry = value.substr(start, end - start);
        // Entries have the form "file,face" and are parted by semicolons: "a.ttf,Face A;b.ttf,Face
        // B" gives Face A, then Face B. An entry without a comma, or with nothing after it, is
        // skipped.
        const size_t comma = entry.find(u',');
        if (comma != std::u16string::npos && comma + 1 < entry.size())
            faces.push_back(entry.substr(comma + 1));
        start = end + 1;
    }
    return faces;
}

// Appends the face at the font's em size, so emPixels must be set first. Returns false for a null
// entry, a face already in the chain, or a size that cannot be made.
bool AddToChain(Font& font, const TableEntry* entry, bool bold, bool italic) {
    if (!entry) return false;
    for (const SizedFace& sized : font.chain)
        if (sized.file == entry->file) return false;
    SizedFace sized;
    sized.file = entry->file;
    // The face is shared between fonts, so each chain link gets a size object of its own. It has
    // to be active before FT_Set_Pixel_Sizes, which changes the face's active size and would
    // otherwise resize another font.
    if (FT_New_Size(entry->file->face, &sized.size) != 0) return false;
    FT_Activate_Size(sized.size);
    FT_Set_Pixel_Sizes(entry->file->face, 0, static_cast<FT_UInt>(font.emPixels));
    // Styles are synthesised only where the file lacks them; a bold file is not thickened twice.
    sized.embolden = bold && !entry->file->bold;
    sized.oblique = italic && !entry->file->italic;
    font.chain.push_back(sized);
    return true;
}

// The em size in pixels: a negative height is the character height; a
// positive one the cell height (ascender to descender).
int EmPixels(LONG height, FT_Face face) {
    if (height < 0)
        return static_cast<int>(std::clamp<int64_t>(-static_cast<int64_t>(height), 1, kMaxEmPixels));
    // Scales the cell height by em over extent. With 2048 units per em, ascender 1900 and
    // descender -500, the extent is 2400, and a cell of 24 gives 24 * 2048 / 2400 = 20 pixels.
    const int64_t cell = height == 0 ? kDefaultCellHeight : height;
    const int64_t extent = static_cast<int64_t>(face->ascender) - face->descender;
    if (extent <= 0) return static_cast<int>(std::clamp<int64_t>(cell, 1, kMaxEmPixels));
    return static_cast<int>(std::clamp<int64_t>(cell * face->units_per_EM / extent, 1, kMaxEmPixels));
}

// Rounds FreeType's 26.6 fixed-point value up to whole pixels: 64 gives 1, 65 gives 2.
int CeilPixels(FT_Pos value) {
    return static_cast<int>((value + 63) >> 6);
}

}  // namespace

// Allocated once and not freed, so it can still be locked while static objects are being
// destroyed. It is not recursive: a holder must not call a function that takes it.
std::mutex& GdiLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

FaceFile::~FaceFile() {
    // Runs before the members are destroyed, so `bytes` is still there while FreeType closes a
    // face that reads from it.
    if (face) FT_Done_Face(face);
}

Font::~Font() {
    // Sizes go before the chain releases its faces, because FT_Done_Face frees the sizes that
    // belong to a face.
    for (SizedFace& sized : chain)
        if (sized.size) FT_Done_Size(sized.size);
}

std::pair<int, FT_UInt> Font::Lookup(char32_t cp) const {
    for (size_t i = 0; i < chain.size(); ++i) {
        if (const FT_UInt glyph = FT_Get_Char_Index(chain[i].file->face, cp))
            return {static_cast<int>(i), glyph};
    }
    // Glyph 0 of the first face, the font's missing-glyph shape, stands for a character that no
    // face of the chain has.
    return {0, 0};
}

const GlyphImage& Font::Render(int chainIndex, FT_UInt glyph) {
    // Chain position in the upper 32 bits, glyph index in the lower: position 1 with glyph 5 is
    // 0x100000005.
    const uint64_t key = (static_cast<uint64_t>(chainIndex) << 32) | glyph;
    auto found = glyphs.find(key);
    if (found != glyphs.end()) return found->second;
    // The entry is made before loading, so a glyph that fails stays cached as an empty image and
    // is not tried again. References into an unordered_map survive later insertions, which lets
    // callers keep the result.
    GlyphImage& image = glyphs[key];
    const SizedFace& sized = chain[static_cast<size_t>(chainIndex)];
    FT_Face face = sized.file->face;
    FT_Activate_Size(sized.size);
    if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0) return image;
    FT_GlyphSlot slot = face->glyph;
    // Both effects alter the outline and so must come before rendering; the advance is read
    // afterwards because emboldening can widen it.
    if (sized.oblique) FT_GlyphSlot_Oblique(slot);
    if (sized.embolden) FT_GlyphSlot_Embolden(slot);
    image.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return image;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return image;
    image.left = slot->bitmap_left;
    image.top = slot->bitmap_top;
    image.width = static_cast<int>(bitmap.width);
    image.rows = static_cast<int>(bitmap.rows);
    image.coverage.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.rows));
    for (int y = 0; y < image.rows; ++y) {
        // Rows are copied one at a time, since the pitch may differ from the width; `coverage` is
        // packed without padding. The slot belongs to the face and is overwritten by its next
        // load.
        const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        std::copy(row, row + image.width, image.coverage.begin() + static_cast<ptrdiff_t>(y) * image.width);
    }
    return image;
}

std::shared_ptr<Font> MakeFont(const LOGFONTW& log) {
    State& state = GetState();
    AddSystemFaces(state);
    // The search stops at LF_FACESIZE, so a name that fills the array without a terminator is not
    // read past its end.
    const std::u16string_view requested(log.lfFaceName,
                                        std::find(log.lfFaceName, log.lfFaceName + LF_FACESIZE, u'\0'));
    const bool bold = log.lfWeight >= 600;
    const bool italic = log.lfItalic != 0;
    const TableEntry* own = FindFace(state, requested, bold, italic);
    // Both pointers point into the table's vector; nothing may add or remove faces until the chain
    // is built.
    const TableEntry* fallback = FindFace(state, kDefaultFamily, bold, italic);
    if (!own) own = fallback;
    if (!own) return nullptr;

    auto font = std::make_shared<Font>();
    font->log = log;
    font->emPixels = EmPixels(log.lfHeight, own->file->face);
    AddToChain(*font, own, bold, italic);
    // Links are looked up under the family actually found, not the one requested. A linked face
    // that is not in the table is replaced by the default family, and AddToChain drops the
    // repeats.
    for (const std::u16string& linked : LinkedFaces(own->displayFamily)) {
        const TableEntry* entry = FindFace(state, linked, bold, italic);
        AddToChain(*font, entry ? entry : fallback, bold, italic);
    }
    AddToChain(*font, fallback, bold, italic);
    if (font->chain.empty()) return nullptr;
    // Line metrics come from the first face alone, so a taller linked face does not change the
    // line height.
    const FT_Size_Metrics& metrics = font->chain.front().size->metrics;
    font->ascent = CeilPixels(metrics.ascender);
    font->descent = CeilPixels(-metrics.descender);
    return font;
}

int AddFontFile(std::u16string_view devicePath) {
    State& state = GetState();
    const std::u16string folded = FoldCase(devicePath);
    auto added = state.additions.find(folded);
    if (added != state.additions.end()) {
        // A repeated add only raises the count and reports the same number of faces; the file is
        // not read again.
        ++added->second.count;
        return added->second.faces;
    }
    std::string bytes;
    if (!ReadDeviceFile(devicePath, bytes)) return 0;
    const int faces = AddFaces(state, std::u16string(devicePath), std::string(), bytes, false);
    // A file that gave no face is not recorded, so a later call tries it anew.
    if (faces > 0) state.additions[folded] = {faces, 1};
    return faces;
}

bool RemoveFontFile(std::u16string_view devicePath) {
    State& state = GetState();
    const std::u16string folded = FoldCase(devicePath);
    auto added = state.additions.find(folded);
    if (added == state.additions.end()) return false;
    // The faces leave the table with the removal that matches the last add: after two adds, the
    // first removal returns true and changes nothing else.
    if (--added->second.count > 0) return true;
    state.additions.erase(added);
    const auto removed = std::remove_if(state.table.begin(), state.table.end(), [&](const TableEntry& entry) {
        return !entry.system && FoldCase(entry.path) == folded;
    });
    state.table.erase(removed, state.table.end());
    return true;
}

// The path of the regular upright face, or of the nearest style the family has; empty when the
// family is unknown.
std::u16string FontFileOf(std::u16string_view family) {
    State& state = GetState();
    AddSystemFaces(state);
    const TableEntry* entry = FindFace(state, family, false, false);
    return entry ? entry->path : std::u16string();
}

}  // namespace platform::gdi
