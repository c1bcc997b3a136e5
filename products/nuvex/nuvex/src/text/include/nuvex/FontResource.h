// Fonts that UI packages ship as TrueType files: FontResource turns a file
// into a GDI font of a size and style, named by the family name read from the
// file itself. The process-wide FontResourceCache registers each file with
// the platform's font table once and remembers its family name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>

#include "corvane/BString.h"
#include "platform/gdi.h"

namespace nuvex {

// The Windows family name (platform 3, name 1, UTF-16 big-endian) of a
// TrueType font, or of the first font of a collection, held in memory; false
// when the data is no such font or the name is longer than 31 units. Reads
// nothing outside the data.
bool ReadFontFamilyName(const uint8_t* data, size_t size, Bstrlib::BString& name);
// The same, read from a font file (a device path) through a file mapping.
bool ReadFontFamilyName(const Bstrlib::BString& path, Bstrlib::BString& name);

// The font files registered by this process, by lower-cased path. Each file
// is registered once and stays registered until the cache goes, when the
// library unloads; its family name is read once.
class FontResourceCache {
public:
    static constexpr int kMaxFamilyName = 31;

    FontResourceCache() = default;
    FontResourceCache(const FontResourceCache&) = delete;
    FontResourceCache& operator=(const FontResourceCache&) = delete;
    // Removes every file it registered from the platform's font table.
    ~FontResourceCache();

    // The family name of the file, registering it on first use. False when
    // the name cannot be read or the platform refuses the file; nothing is
    // kept then, so a later call tries again.
    bool Register(const Bstrlib::BString& path, Bstrlib::BString& familyName);
    size_t GetCount() const { return m_Records.size(); }

private:
    struct Record {
        Bstrlib::BString path;  // lower-cased
        Bstrlib::BString familyName;
    };

    // The records by the hash of their path; paths that share a hash are
    // told apart by the path itself.
    std::multimap<uint32_t, Record> m_Records;
};

// A GDI font made from a package's font file. Copies share one font, which
// goes with the last of them; so do resources loaded with the same family,
// height and style while any of them holds the font.
class FontResource {
public:
    FontResource() = default;

    // Registers the file and creates the font by the file's family name, at
    // the character height in pixels; the name argument is not consulted.
    // False when the file cannot be registered (the font is kept as it was)
    // or the font cannot be created. A font of an earlier Load is released.
    bool Load(Bstrlib::BString path, Bstrlib::BString name, int size, bool bold, bool italic, bool underline,
              bool strikeout);
    // Lets go of the font; the name and flags stay.
    void Clear() { m_hFont.reset(); }
    operator HFONT() const { return m_hFont.get(); }
    Bstrlib::BString GetFontName() const { return m_FontName; }
    bool GetBold() const { return m_bBold; }
    bool GetItalic() const { return m_bItalic; }
    bool GetUnderline() const { return m_bUnderline; }
    bool GetStrikeout() const { return m_bStrikeout; }

    static FontResourceCache m_FontCache;

private:
    struct FontDeleter {
        void operator()(HFONT font) const { DeleteObject(font); }
    };

    std::shared_ptr<std::remove_pointer_t<HFONT>> m_hFont;
    Bstrlib::BString m_FontName;
    bool m_bBold = false;
    bool m_bItalic = false;
    bool m_bUnderline = false;
    bool m_bStrikeout = false;
};

}  // namespace nuvex
