#include "nuvex/FontResource.h"

#include <algorithm>
#include <cstdint>
#include <string>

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
    return m_hFont != nullptr;
}

}  // namespace nuvex
