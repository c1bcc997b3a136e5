#include "nuvex/FontResource.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "corvane/NameHash.h"
#include "platform/registry.h"

namespace nuvex {

using Bstrlib::BString;

FontResourceCache FontResource::m_FontCache;

namespace {

constexpr const char16_t* kFontLinkKey = u"Software\\Microsoft\\FontLink\\SystemLink";
constexpr const char16_t* kLinkedFace = u"Tahoma";
constexpr const char16_t* kLinkToTahoma = u"\\windows\\tahoma.ttf,Tahoma";
constexpr DWORD kLinkBufferUnits = 256;

BString LowerCase(BString text) {
    text.tolower();
    return text;
}

// Makes the family link to whatever Tahoma links to, and then to Tahoma, so
// that characters missing from the family are drawn from those faces. A
// failure leaves the link out and nothing else.
void WriteFontLink(const BString& familyName) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kFontLinkKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return;
    char16_t buffer[kLinkBufferUnits] = {};
    DWORD type = 0;
    DWORD bytes = sizeof buffer;
    std::u16string value;
    if (RegQueryValueEx(key, kLinkedFace, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) ==
        ERROR_SUCCESS) {
        const size_t units = std::min<size_t>(bytes / sizeof(char16_t), kLinkBufferUnits);
        value.assign(buffer, std::find(buffer, buffer + units, u'\0'));
        value += u';';
    }
    value += kLinkToTahoma;
    RegSetValueEx(key, familyName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

using SharedFont = std::shared_ptr<std::remove_pointer_t<HFONT>>;

// The fonts that Load made, by family, height and style, while any resource
// holds them: texts of one font share one GDI font, and so the glyphs it has
// already drawn, instead of each making its own and drawing every glyph anew.
struct MadeFonts {
    using Key = std::tuple<std::u16string, int, bool, bool, bool, bool>;
    std::mutex lock;
    std::map<Key, std::weak_ptr<std::remove_pointer_t<HFONT>>> fonts;
};

MadeFonts& Made() {
    static MadeFonts* made = new MadeFonts;
    return *made;
}

}  // namespace

FontResourceCache::~FontResourceCache() {
    for (const auto& [key, record] : m_Records) RemoveFontResourceW(record.path);
}

bool FontResourceCache::Register(const BString& path, BString& familyName) {
    const BString lower = LowerCase(path);
    const uint32_t key = NameHash(lower.View());
    for (auto [it, end] = m_Records.equal_range(key); it != end; ++it) {
        if (it->second.path == lower) {
            familyName = it->second.familyName;
            return true;
        }
    }
    BString name;
    if (!ReadFontFamilyName(lower, name) || name.length() == 0) return false;
    WriteFontLink(name);
    if (AddFontResourceW(lower) == 0) return false;
    m_Records.emplace(key, Record{lower, name});
    familyName = name;
    return true;
}

bool FontResource::Load(BString path, BString, int size, bool bold, bool italic, bool underline,
                        bool strikeout) {
    m_bBold = bold;
    m_bItalic = italic;
    m_bUnderline = underline;
    m_bStrikeout = strikeout;
    BString familyName;
    if (!m_FontCache.Register(path, familyName)) return false;
    m_FontName = familyName;

    const MadeFonts::Key key{std::u16string(familyName.View()), size, bold, italic, underline, strikeout};
    MadeFonts& made = Made();
    std::lock_guard<std::mutex> lock(made.lock);
    if (SharedFont font = made.fonts[key].lock()) {
        m_hFont = std::move(font);
        return true;
    }
    LOGFONTW log{};
    log.lfHeight = static_cast<LONG>(std::clamp<int64_t>(-static_cast<int64_t>(size), INT32_MIN, INT32_MAX));
    log.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    log.lfItalic = italic ? 1 : 0;
    log.lfUnderline = underline ? 1 : 0;
    log.lfStrikeOut = strikeout ? 1 : 0;
    log.lfCharSet = DEFAULT_CHARSET;
    log.lfQuality = ANTIALIASED_QUALITY;
    const std::u16string_view face = m_FontName.View().substr(0, LF_FACESIZE - 1);
    std::copy(face.begin(), face.end(), log.lfFaceName);
    m_hFont.reset(CreateFontIndirectW(&log), FontDeleter());
    if (!m_hFont) {
        made.fonts.erase(key);
        return false;
    }
    // Fonts no resource holds any more leave the table as new ones come.
    for (auto it = made.fonts.begin(); it != made.fonts.end();)
        it = it->second.expired() ? made.fonts.erase(it) : std::next(it);
    made.fonts[key] = m_hFont;
    return true;
}

}  // namespace nuvex
