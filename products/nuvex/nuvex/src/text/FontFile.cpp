// The family name of a TrueType font or collection, read from the file's
// table directory and naming table. Numbers in the file are big-endian and
// offsets count from the start of the file; every read is checked against
// the file's size.
#include <algorithm>

#include "nuvex/FontResource.h"
#include "platform/device.h"

namespace nuvex {

using Bstrlib::BString;

namespace {

constexpr size_t kMinimumFileSize = 16;
constexpr size_t kDirectoryHeader = 12;
constexpr size_t kTableRecord = 16;
constexpr size_t kNamingHeader = 6;
constexpr size_t kNameRecord = 12;
constexpr uint32_t kCollectionFirstOffset = 12;
constexpr uint16_t kPlatformWindows = 3;
constexpr uint16_t kFamilyNameId = 1;
constexpr size_t kMaxNameUnits = 63;

uint16_t Read16(const uint8_t* data, size_t at) {
    return static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
}

uint32_t Read32(const uint8_t* data, size_t at) {
    return (static_cast<uint32_t>(Read16(data, at)) << 16) | Read16(data, at + 2);
}

// The largest power of two not above n, 0 for 0.
uint32_t FloorPowerOfTwo(uint32_t n) {
    // Comparing with n / 2 before doubling keeps power from wrapping round for a large n. For n =
    // 9 it runs 1, 2, 4, 8 and stops there, since 8 is above 4.
    uint32_t power = n ? 1 : 0;
    while (power && power <= n / 2) power *= 2;
    return power;
}

// The offset of the naming table; 0 when the directory is not sound or has none.
size_t FindNamingTable(const uint8_t* data, size_t size, size_t directory) {
    const uint32_t tables = Read16(data, directory + 4);
    const uint32_t searchRange = Read16(data, directory + 6);
    const uint32_t rangeShift = Read16(data, directory + 10);
    // Both fields follow from the table count, so a mismatch means that this is no usable
    // directory. With 17 tables the range must be 16 * 16 = 256 and the shift 17 * 16 - 256 = 16.
    if (searchRange != FloorPowerOfTwo(tables) * kTableRecord) return 0;
    if (rangeShift != tables * kTableRecord - searchRange) return 0;
    // The subtraction cannot wrap, because the caller has already checked that a directory header
    // fits at this offset.
    if (size - directory - kDirectoryHeader < tables * kTableRecord) return 0;
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t record = directory + kDirectoryHeader + i * kTableRecord;
        if (std::equal(data + record, data + record + 4, "name")) {
            const size_t offset = Read32(data, record + 8);
            // Offset 0 is refused because 0 is also this function's answer for no table. The last
            // test makes sure that the six header bytes the caller reads are there, and runs only
            // once offset is known to be below size.
            if (offset == 0 || offset >= size || size - offset < kNamingHeader) return 0;
            return offset;
        }
    }
    return 0;
}

}  // namespace

bool ReadFontFamilyName(const uint8_t* data, size_t size, BString& name) {
    if (!data || size < kMinimumFileSize) return false;
    size_t directory = 0;
    // A collection is read through its first font only, while a plain font has its directory at 0.
    // The minimum file size of 16 covers this read of bytes 12 to 15.
    if (std::equal(data, data + 4, "ttcf")) directory = Read32(data, kCollectionFirstOffset);
    if (directory >= size || size - directory < kDirectoryHeader) return false;
    const size_t naming = FindNamingTable(data, size, directory);
    if (naming == 0) return false;
    const size_t count = Read16(data, naming + 2);
    const size_t storage = Read16(data, naming + 4);
    if (size - naming - kNamingHeader < count * kNameRecord) return false;
    for (size_t i = 0; i < count; ++i) {
        const size_t record = naming + kNamingHeader + i * kNameRecord;
        if (Read16(data, record) != kPlatformWindows || Read16(data, record + 6) != kFamilyNameId) continue;
        const size_t length = Read16(data, record + 8);
        // A string's offset counts from the storage area, which in turn counts from the naming
        // table. A record that points past the end is skipped, so that a later family name can
        // still be taken.
        const size_t start = naming + storage + Read16(data, record + 10);
        if (start > size || length > size - start) continue;
        // Every Windows name is UTF-16 big-endian, whatever its encoding says.
        const size_t units = std::min(length / 2, kMaxNameUnits);
        if (units > static_cast<size_t>(FontResourceCache::kMaxFamilyName)) return false;
        std::u16string text(units, u'\0');
        for (size_t unit = 0; unit < units; ++unit)
            text[unit] = static_cast<char16_t>(Read16(data, start + 2 * unit));
        // The caller's name is written only here and keeps its old value on every false return.
        name = BString(std::u16string_view(text));
        return true;
    }
    return false;
}

bool ReadFontFamilyName(const BString& path, BString& name) {
    HANDLE file =
        CreateFileForMapping(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || !file) return false;
    bool read = false;
    // The mapping does not report its length, so this size is what bounds the reads through the
    // view.
    const DWORD size = GetFileSize(file, nullptr);
    if (size != INVALID_FILE_SIZE) {
        if (HANDLE mapping = CreateFileMapping(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
            if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
                read = ReadFontFamilyName(static_cast<const uint8_t*>(view), size, name);
                UnmapViewOfFile(view);
            }
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
    return read;
}

}  // namespace nuvex
