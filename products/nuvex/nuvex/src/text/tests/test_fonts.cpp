/*
 * Tests how a family name is read from TrueType bytes and files, and how files are registered and
 * GDI fonts shared on top of that. Real DejaVu faces are copied from the host into the device's
 * files, while CraftFont builds tiny fonts with the rare or broken fields that a real face lacks.
 * The FontResource tests go through one static cache whose records outlive each test. A test that
 * loads a font therefore uses file paths of its own, and counts are compared with the count at its
 * start.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/NameHash.h"
#include "nuvex/FontResource.h"
#include "platform/device.h"
#include "platform/registry.h"

namespace nuvex {
namespace {

using Bstrlib::BString;

// The DejaVu faces must be installed here on the machine that runs the tests.
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

// A file that cannot be opened gives an empty string, not an error, so a missing face shows up
// later as a failed registration or a refused name.
std::string HostFile(const std::string& name) {
    std::ifstream in(kFontFolder + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Writes a DejaVu face into the device and returns its device path.
std::u16string DeviceFont(const std::u16string& path, const std::string& name = "DejaVuSans.ttf") {
    EXPECT_TRUE(platform::WriteDeviceFile(path, HostFile(name)));
    return path;
}

// TrueType numbers are big-endian, so the high byte goes first: 0x0102 becomes 01 02. Bits above
// the low sixteen are dropped, and `out` must already reach past `at + 1`.
void Put16(std::string& out, size_t at, uint32_t value) {
    out[at] = static_cast<char>(value >> 8);
    out[at + 1] = static_cast<char>(value);
}

// The high half goes first, so 0x00010000 is written as 00 01 00 00.
void Put32(std::string& out, size_t at, uint32_t value) {
    Put16(out, at, value >> 16);
    Put16(out, at + 2, value & 0xFFFF);
}

// One entry of the naming table. Setting `offset` makes the record point somewhere other than its
// own text, for instance past the end of the file.
struct NameRecord {
    uint16_t platform;
    uint16_t encoding;
    uint16_t nameId;
    std::u16string text;
    int64_t offset = -1;  // from the string storage; -1: where the text is stored
};

// A font file of its table directory and naming table only: `tables`
// records, the first "name"; a collection header first when asked.
std::string CraftFont(const std::vector<NameRecord>& records, uint32_t tables = 1, bool collection = false) {
    // A collection header for one font takes 16 bytes: 12 fixed ones and a 4-byte offset to that
    // font.
    const size_t directory = collection ? 16 : 0;
    // The directory is 12 bytes and 16 for each table, so a plain font with one table has its
    // naming table at byte 28.
    const size_t naming = directory + 12 + 16 * tables;
    // Counted from the start of the naming table: 6 bytes of header and 12 for each record, with
    // the strings right behind.
    const size_t storage = 6 + 12 * records.size();
    std::string out(naming + storage, '\0');
    if (collection) {
        out.replace(0, 4, "ttcf");
        Put32(out, 8, 1);
        Put32(out, 12, static_cast<uint32_t>(directory));
    }
    // The search fields of the directory come from the largest power of two that is not above the
    // table count. Three tables give 2, hence a search range of 32 and a range shift of 48 - 32 =
    // 16.
    uint32_t power = 1;
    while (power * 2 <= tables) power *= 2;
    Put32(out, directory, 0x00010000);
    Put16(out, directory + 4, tables);
    Put16(out, directory + 6, power * 16);
    Put16(out, directory + 10, tables * 16 - power * 16);
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t record = directory + 12 + 16 * i;
        out.replace(record, 4, i == 0 ? "name" : "xtra");
        // Table offsets count from the start of the file, inside a collection too, which is why
        // `naming` includes the collection header. The other records keep an offset of zero.
        if (i == 0) Put32(out, record + 8, static_cast<uint32_t>(naming));
    }
    Put16(out, naming + 2, static_cast<uint32_t>(records.size()));
    Put16(out, naming + 4, static_cast<uint32_t>(storage));
    std::string strings;
    for (size_t i = 0; i < records.size(); ++i) {
        const NameRecord& r = records[i];
        const size_t at = naming + 6 + 12 * i;
        Put16(out, at, r.platform);
        Put16(out, at + 2, r.encoding);
        Put16(out, at + 4, 0x409);
        Put16(out, at + 6, r.nameId);
        // The length is in bytes, two for each UTF-16 unit.
        Put16(out, at + 8, static_cast<uint32_t>(r.text.size() * 2));
        // Unless overridden, a text starts where the strings so far end: after "Mac", which takes
        // 6 bytes, the next offset is 6.
        Put16(out, at + 10,
              static_cast<uint32_t>(r.offset >= 0 ? r.offset : static_cast<int64_t>(strings.size())));
        for (char16_t unit : r.text) {
            strings.push_back(static_cast<char>(unit >> 8));
            strings.push_back(static_cast<char>(unit));
        }
    }
    return out + strings;
}

// The name read from exactly the bytes given, in a heap block of their size.
std::string NameOf(const std::string& bytes) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    BString name;
    // The marker keeps a refusal apart from an empty name that was accepted.
    if (!ReadFontFamilyName(exact.data(), exact.size(), name)) return "<refused>";
    return name.ToUtf8();
}

TEST(FontFamilyName, IsReadFromTheWindowsFamilyNameRecordWithinTheFile) {
    // A GDI face name has room for 32 units with its terminator, so 31 is the longest name that
    // can be used.
    const std::u16string thirtyOne(31, u'n');
    const std::u16string thirtyTwo(32, u'n');
    std::string collectionPastEnd = CraftFont({{3, 1, 1, u"Inside"}}, 1, true);
    // Moves the font's offset to the very end of the file, where no byte of a directory is left.
    Put32(collectionPastEnd, 12, static_cast<uint32_t>(collectionPastEnd.size()));
    std::string badRange = CraftFont({{3, 1, 1, u"Range"}}, 3);
    // Byte 6 is the search range, which must be 32 for three tables.
    Put16(badRange, 6, 64);
    // This font is 54 bytes: a directory of 28, a naming table of 18 and 8 bytes of text, so the
    // name ends with the file. The cases that cut it short keep 20 bytes, which ends inside the
    // table record, and 38, which ends inside the name record.
    const std::string lastBytes = CraftFont({{3, 1, 1, u"Edge"}});
    const struct {
        const char* what;
        std::string bytes;
        std::string name;
    } cases[] = {
        {"DejaVu Sans", HostFile("DejaVuSans.ttf"), "DejaVu Sans"},
        {"DejaVu Serif Bold", HostFile("DejaVuSerif-Bold.ttf"), "DejaVu Serif"},
        {"sixteen tables", CraftFont({{3, 1, 1, u"Sixteen"}}, 16), "Sixteen"},
        {"seventeen tables", CraftFont({{3, 1, 1, u"Seventeen"}}, 17), "Seventeen"},
        {"31 units", CraftFont({{3, 1, 1, thirtyOne}}), std::string(31, 'n')},
        {"32 units", CraftFont({{3, 1, 1, thirtyTwo}}), "<refused>"},
        {"other platforms and names first",
         CraftFont({{1, 0, 1, u"Mac"}, {3, 1, 2, u"Regular"}, {3, 1, 1, u"Family"}}), "Family"},
        {"record past the end skipped", CraftFont({{3, 1, 1, u"Lost", 0x4000}, {3, 1, 1, u"Found"}}),
         "Found"},
        {"name in the last bytes", lastBytes, "Edge"},
        {"symbol encoding is UTF-16 too", CraftFont({{3, 0, 1, u"Symbols"}}), "Symbols"},
        {"no Windows family name", CraftFont({{1, 0, 1, u"Mac"}}), "<refused>"},
        {"no name table", CraftFont({}, 0), "<refused>"},
        {"searchRange wrong", badRange, "<refused>"},
        {"fifteen bytes", std::string(15, 'x'), "<refused>"},
        {"directory cut short", lastBytes.substr(0, 20), "<refused>"},
        {"name records cut short", lastBytes.substr(0, 12 + 16 + 6 + 4), "<refused>"},
        {"collection read from its first font", CraftFont({{3, 1, 1, u"Inside"}}, 1, true), "Inside"},
        {"collection offset past the end", collectionPastEnd, "<refused>"},
    };
    for (const auto& c : cases) EXPECT_EQ(NameOf(c.bytes), c.name) << c.what;
}

TEST(FontFamilyName, IsReadFromAFileThroughItsMapping) {
    BString name;
    ASSERT_TRUE(ReadFontFamilyName(BString(DeviceFont(u"\\Fonts\\mapped.ttf").c_str()), name));
    EXPECT_EQ(name.ToUtf8(), "DejaVu Sans");
    EXPECT_FALSE(ReadFontFamilyName(BString(u"\\Fonts\\missing.ttf"), name));
    // This file exists and opens but has no bytes to map, unlike the missing one above.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Fonts\\empty.ttf", ""));
    EXPECT_FALSE(ReadFontFamilyName(BString(u"\\Fonts\\empty.ttf"), name));
}

// Returns the fonts that GDI falls back to for a family, or a marker that tells a missing key from
// a missing value.
std::u16string LinkValue(const char16_t* family) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\FontLink\\SystemLink", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return u"<no key>";
    char16_t buffer[300] = {};
    // Sizes are in bytes. The last unit of the zeroed buffer is held back, so the string ends even
    // if the value was stored without a terminator.
    DWORD size = sizeof buffer - 2;
    DWORD type = 0;
    const LONG result = RegQueryValueEx(key, family, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<no value>";
}

LOGFONTW Description(HFONT font) {
    LOGFONTW log{};
    // GetObjectW returns the number of bytes it filled in, and 0 for a font that is gone, so this
    // also checks that the font is alive.
    EXPECT_EQ(GetObjectW(font, sizeof log, &log), static_cast<int>(sizeof log));
    return log;
}

TEST(FontResourceTest, OnePathInAnyCaseIsRegisteredAndReadOnce) {
    const size_t before = FontResource::m_FontCache.GetCount();
    DeviceFont(u"\\Fonts\\Once.ttf");
    FontResource first, second;
    ASSERT_TRUE(first.Load(BString(u"\\Fonts\\Once.ttf"), BString(), 12, false, false, false, false));
    // The file is not read again: the record answers.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Fonts\\Once.ttf", "no longer a font"));
    // Only the case of the path differs. Had it counted as another file, the spoilt bytes would
    // have been read and the load refused.
    ASSERT_TRUE(second.Load(BString(u"\\FONTS\\ONCE.TTF"), BString(), 14, false, false, false, false));
    EXPECT_EQ(first.GetFontName().ToUtf8(), "DejaVu Sans");
    EXPECT_EQ(second.GetFontName().ToUtf8(), "DejaVu Sans");
    EXPECT_EQ(FontResource::m_FontCache.GetCount(), before + 1);
    // Added once: one removal takes it out of the table.
    EXPECT_EQ(platform::gdi::FindFontFile(u"DejaVu Sans"), u"\\fonts\\once.ttf");
    EXPECT_TRUE(RemoveFontResourceW(u"\\fonts\\once.ttf"));
    // Other tests register files of the same family, so the lookup may still find one of those; it
    // just must not find this file.
    EXPECT_NE(platform::gdi::FindFontFile(u"DejaVu Sans"), u"\\fonts\\once.ttf");
}

TEST(FontResourceTest, PathsThatShareAHashAreDifferentFiles) {
    // "a~" and "b]" hash alike: 97 * 33 + 126 = 98 * 33 + 93.
    const std::u16string first = DeviceFont(u"\\Fonts\\a~.ttf");
    // A different face goes into the second file, so that a mix-up of the two records shows in the
    // family name.
    const std::u16string second = DeviceFont(u"\\Fonts\\b].ttf", "DejaVuSansMono-Bold.ttf");
    // Checks the premise first: both pairs come to 3327, and the paths are otherwise the same, so
    // the whole hashes agree. Without a collision the test would prove nothing.
    ASSERT_EQ(NameHash(first), NameHash(second));
    FontResource sans, mono;
    ASSERT_TRUE(sans.Load(BString(first.c_str()), BString(), 12, false, false, false, false));
    ASSERT_TRUE(mono.Load(BString(second.c_str()), BString(), 12, false, false, false, false));
    EXPECT_EQ(sans.GetFontName().ToUtf8(), "DejaVu Sans");
    EXPECT_EQ(mono.GetFontName().ToUtf8(), "DejaVu Sans Mono");
}

TEST(FontResourceTest, RegistrationLinksTheFamilyToTahoma) {
    FontResource font;
    ASSERT_TRUE(font.Load(BString(DeviceFont(u"\\Fonts\\Link.ttf").c_str()), BString(), 12, false, false,
                          false, false));
    EXPECT_EQ(LinkValue(u"DejaVu Sans"), u"\\windows\\tahoma.ttf,Tahoma");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\FontLink\\SystemLink", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Once Tahoma has links of its own, a newly registered family gets those first and Tahoma
    // itself last.
    const std::u16string tahoma = u"\\windows\\simsun.ttc,SimSun";
    // The size counts bytes and includes the terminating zero.
    ASSERT_EQ(RegSetValueEx(key, u"Tahoma", 0, REG_SZ, reinterpret_cast<const BYTE*>(tahoma.c_str()),
                            static_cast<DWORD>((tahoma.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // A path new to the cache is needed here, since a registered one is answered from its record.
    ASSERT_TRUE(font.Load(BString(DeviceFont(u"\\Fonts\\Mono.ttf", "DejaVuSansMono.ttf").c_str()), BString(),
                          12, false, false, false, false));
    EXPECT_EQ(LinkValue(u"DejaVu Sans Mono"), u"\\windows\\simsun.ttc,SimSun;\\windows\\tahoma.ttf,Tahoma");
}

TEST(FontResourceTest, TheFontIsMadeByTheFilesFamilyNameAtTheAskedHeightAndWeight) {
    FontResource font;
    // "Arial" is passed to show that the family name in the file wins over the argument.
    ASSERT_TRUE(font.Load(BString(DeviceFont(u"\\Fonts\\Bold.ttf").c_str()), BString(u"Arial"), 20, true,
                          true, true, false));
    const LOGFONTW log = Description(font);
    // A negative height asks GDI for the height of the characters; a positive one would mean the
    // whole cell, with its internal leading.
    EXPECT_EQ(log.lfHeight, -20);
    EXPECT_EQ(log.lfWeight, FW_BOLD);
    EXPECT_EQ(log.lfItalic, 1);
    EXPECT_EQ(log.lfUnderline, 1);
    EXPECT_EQ(log.lfStrikeOut, 0);
    EXPECT_EQ(log.lfQuality, ANTIALIASED_QUALITY);
    EXPECT_EQ(std::u16string(log.lfFaceName), u"DejaVu Sans");
    EXPECT_TRUE(font.GetBold());
}

TEST(FontResourceTest, FailuresKeepNothingAndLeaveTheFontAsItWas) {
    const size_t before = FontResource::m_FontCache.GetCount();
    FontResource font;
    EXPECT_FALSE(font.Load(BString(u"\\Fonts\\missing.ttf"), BString(), 12, false, false, false, false));
    EXPECT_EQ(static_cast<HFONT>(font), nullptr);
    ASSERT_TRUE(font.Load(BString(DeviceFont(u"\\Fonts\\Good.ttf").c_str()), BString(), 12, false, false,
                          false, false));
    HFONT held = font;
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Fonts\\Bad.ttf", std::string(64, 'x')));
    EXPECT_FALSE(font.Load(BString(u"\\Fonts\\Bad.ttf"), BString(), 12, false, false, false, false));
    // Registration fails before the held font is touched, so the resource still has the one from
    // Good.ttf.
    EXPECT_EQ(static_cast<HFONT>(font), held);
    // Good.ttf accounts for the one new record; the missing and the bad file left none.
    EXPECT_EQ(FontResource::m_FontCache.GetCount(), before + 1);
    // A repaired file registers on the next try.
    DeviceFont(u"\\Fonts\\Bad.ttf", "DejaVuSansMono.ttf");
    EXPECT_TRUE(font.Load(BString(u"\\Fonts\\Bad.ttf"), BString(), 12, false, false, false, false));
}

TEST(FontResourceTest, CopiesShareOneFontAndAReloadReleasesTheOldOne) {
    const BString path(DeviceFont(u"\\Fonts\\Shared.ttf").c_str());
    FontResource font;
    ASSERT_TRUE(font.Load(path, BString(), 12, false, false, false, false));
    HFONT first = font;
    {
        // The copy is a second owner, so Clear on the original drops one share and the font lives
        // until the end of this block.
        FontResource copy = font;
        font.Clear();
        EXPECT_EQ(static_cast<HFONT>(font), nullptr);
        EXPECT_EQ(static_cast<HFONT>(copy), first);
        EXPECT_EQ(Description(copy).lfHeight, -12);
        EXPECT_EQ(font.GetFontName().ToUtf8(), "DejaVu Sans");
    }
    LOGFONTW log{};
    // Nothing filled in means that GDI no longer knows the handle: the last owner went with the
    // block.
    EXPECT_EQ(GetObjectW(first, sizeof log, &log), 0);
    ASSERT_TRUE(font.Load(path, BString(), 12, false, false, false, false));
    HFONT second = font;
    // The new height needs another font, and `second` is a bare handle that does not keep the old
    // one alive.
    ASSERT_TRUE(font.Load(path, BString(), 16, false, false, false, false));
    EXPECT_EQ(GetObjectW(second, sizeof log, &log), 0);
    EXPECT_EQ(Description(font).lfHeight, -16);
}

TEST(FontResourceTest, LoadsOfOneFamilyHeightAndStyleShareOneFontWhileAnyHoldsIt) {
    const BString path(DeviceFont(u"\\Fonts\\Common.ttf").c_str());
    FontResource first, second, larger, bold, underlined;
    ASSERT_TRUE(first.Load(path, BString(), 12, false, false, false, false));
    ASSERT_TRUE(second.Load(path, BString(), 12, false, false, false, false));
    EXPECT_EQ(static_cast<HFONT>(second), static_cast<HFONT>(first));
    ASSERT_TRUE(larger.Load(path, BString(), 13, false, false, false, false));
    ASSERT_TRUE(bold.Load(path, BString(), 12, true, false, false, false));
    ASSERT_TRUE(underlined.Load(path, BString(), 12, false, false, true, false));
    // Each of these differs from the first in one respect, height, weight or underline, and any
    // one of them is enough for a font of its own.
    for (const FontResource* other : {&larger, &bold, &underlined})
        EXPECT_NE(static_cast<HFONT>(*other), static_cast<HFONT>(first));
    EXPECT_EQ(Description(larger).lfHeight, -13);
    EXPECT_EQ(Description(bold).lfWeight, FW_BOLD);
    EXPECT_EQ(Description(underlined).lfUnderline, 1);

    // The font goes with the last resource that holds it; the next load makes it anew.
    HFONT shared = first;
    first.Clear();
    EXPECT_EQ(Description(second).lfHeight, -12);
    second.Clear();
    LOGFONTW log{};
    EXPECT_EQ(GetObjectW(shared, sizeof log, &log), 0);
    ASSERT_TRUE(first.Load(path, BString(), 12, false, false, false, false));
    EXPECT_EQ(Description(first).lfHeight, -12);
}

TEST(FontResourceCacheTest, FilesStayRegisteredAfterTheirFontsGoUntilTheCacheGoes) {
    {
        FontResource font;
        ASSERT_TRUE(font.Load(BString(DeviceFont(u"\\Fonts\\Kept.ttf", "DejaVuSansMono.ttf").c_str()),
                              BString(), 12, false, false, false, false));
    }
    // The removal can succeed only if the file is still in the font table, although the font made
    // from it went with the block above.
    EXPECT_TRUE(RemoveFontResourceW(u"\\fonts\\kept.ttf"));
    {
        // A cache of its own lets the test see the destructor at work; the static one lasts until
        // the library unloads.
        FontResourceCache cache;
        BString family;
        ASSERT_TRUE(
            cache.Register(BString(DeviceFont(u"\\Fonts\\Serif.ttf", "DejaVuSerif.ttf").c_str()), family));
        EXPECT_EQ(family.ToUtf8(), "DejaVu Serif");
        EXPECT_EQ(cache.GetCount(), 1u);
        EXPECT_EQ(platform::gdi::FindFontFile(u"DejaVu Serif"), u"\\fonts\\serif.ttf");
    }
    // Leaving the block destroyed the cache, which took its file out of the table.
    EXPECT_NE(platform::gdi::FindFontFile(u"DejaVu Serif"), u"\\fonts\\serif.ttf");
}

}  // namespace
}  // namespace nuvex
