#include "veltra/services/camera_album/AlbumItems.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/imaging_kit.h"

namespace Veltra::Services::CameraAlbum {

namespace {

constexpr size_t kFirstRoom = 64;
constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr size_t kGifFirstBlock = 64 * 1024;

// Copies at most room - 1 units and terminates.
void CopyField(std::u16string_view from, char16_t* to, size_t room) {
    const size_t units = std::min(from.size(), room - 1);
    std::copy_n(from.data(), units, to);
    to[units] = 0;
}

// The usual wide-string-to-integer reading: blanks, a sign, digits; the
// value held at the 32-bit limits.
int32_t ToInteger(std::u16string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = std::min<int64_t>(value * 10 + (text[at] - u'0'), int64_t{INT32_MAX} + 1);
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// GIF blocks: the walk over one, with every read checked. A read past the
// bytes at hand marks the walk short: more of the file could go on.
class GifWalk {
public:
    GifWalk(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    bool Skip(size_t count) {
        if (m_size - m_at < count) return Short();
        m_at += count;
        return true;
    }
    bool Byte(uint8_t& value) {
        if (m_at >= m_size) return Short();
        value = m_bytes[m_at++];
        return true;
    }
    // Data sub-blocks up to and with the terminating empty one.
    bool SkipSubBlocks() {
        for (;;) {
            uint8_t length = 0;
            if (!Byte(length)) return false;
            if (length == 0) return true;
            if (!Skip(length)) return false;
        }
    }
    bool IsShort() const { return m_short; }

private:
    bool Short() {
        m_short = true;
        return false;
    }

    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_at = 0;
    bool m_short = false;
};

// What the head of a GIF file tells: `More` while the bytes end before the
// answer is known.
enum class GifHead { Still, Animated, More };

GifHead ReadGifHead(const uint8_t* bytes, size_t size) {
    if (size < 13) return GifHead::More;
    if (std::memcmp(bytes, "GIF87a", 6) != 0 && std::memcmp(bytes, "GIF89a", 6) != 0) return GifHead::Still;
    GifWalk walk(bytes, size);
    const uint8_t packed = bytes[10];
    walk.Skip(13);
    if ((packed & 0x80) && !walk.Skip(size_t{3} << ((packed & 7) + 1))) return GifHead::More;
    int images = 0;
    bool controlPending = false;
    uint8_t controlSize = 0;
    while (images < 2) {
        uint8_t introducer = 0;
        if (!walk.Byte(introducer)) break;
        if (introducer == 0x3B) break;
        if (introducer == 0x21) {
            uint8_t label = 0;
            if (!walk.Byte(label)) break;
            controlPending = label == 0xF9;
            if (controlPending && !walk.Byte(controlSize)) break;
            // The control block's own bytes, then its terminator, are the
            // first sub-block the skip below reads past.
            if (controlPending && (!walk.Skip(controlSize) || !walk.SkipSubBlocks())) break;
            if (!controlPending && !walk.SkipSubBlocks()) break;
        } else if (introducer == 0x2C) {
            if (controlPending && controlSize != 4) break;
            uint8_t imagePacked = 0;
            if (!walk.Skip(8) || !walk.Byte(imagePacked)) break;
            if ((imagePacked & 0x80) && !walk.Skip(size_t{3} << ((imagePacked & 7) + 1))) break;
            if (!walk.Skip(1) || !walk.SkipSubBlocks()) break;
            ++images;
            controlPending = false;
        } else {
            break;
        }
    }
    if (images >= 2) return GifHead::Animated;
    return walk.IsShort() ? GifHead::More : GifHead::Still;
}

}  // namespace

const AlbumItem* AlbumItemList::Get(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

bool AlbumItemList::Append(const AlbumItem& item) {
    try {
        if (m_items.capacity() == 0) m_items.reserve(kFirstRoom);
        if (m_items.size() == m_items.capacity()) m_items.reserve(m_items.capacity() * 2);
        m_items.push_back(std::make_unique<AlbumItem>(item));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void AlbumItemList::RemoveAt(int index) {
    if (index < 0 || index >= GetCount()) return;
    m_items.erase(m_items.begin() + index);
}

void MediaLineReader::Refill() {
    if (m_exhausted) return;
    std::memmove(m_buffer, m_buffer + m_begin, (m_end - m_begin) * sizeof(char16_t));
    m_end -= m_begin;
    m_begin = 0;
    // A byte left over from the last read begins the next unit; an odd last
    // byte of the file is dropped.
    uint8_t bytes[kBufferUnits * sizeof(char16_t)];
    const DWORD held = m_pendingByte >= 0 ? 1 : 0;
    if (held) bytes[0] = static_cast<uint8_t>(m_pendingByte);
    const DWORD room = static_cast<DWORD>((kBufferUnits - m_end) * sizeof(char16_t)) - held;
    const DWORD read = std::min(m_read(bytes + held, room), room);
    if (read == 0) {
        m_exhausted = true;
        return;
    }
    const DWORD total = held + read;
    for (DWORD i = 0; i + 1 < total; i += 2)
        m_buffer[m_end++] = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    m_pendingByte = total % 2 ? bytes[total - 1] : -1;
}

int MediaLineReader::ReadLine(char16_t (&line)[kMediaLineUnits]) {
    if (m_end - m_begin < kRefillBelow) Refill();
    int stored = 0;
    for (;;) {
        if (m_begin == m_end) {
            // A read may give a single byte, half a unit: only the end of the
            // list ends the line here.
            while (m_begin == m_end && !m_exhausted) Refill();
            if (m_begin == m_end) break;
        }
        const char16_t unit = m_buffer[m_begin++];
        if (unit == kByteOrderMark || unit == u'\r') continue;
        if (unit == u'\n') break;
        // A line longer than its room is cut, and its tail read and dropped:
        // it never becomes a line of its own.
        if (stored < kMediaLineUnits - 1) line[stored] = unit;
        if (stored < std::numeric_limits<int>::max()) ++stored;
    }
    line[std::min(stored, kMediaLineUnits - 1)] = 0;
    return stored;
}

bool SplitMediaLine(const char16_t* line, AlbumItem& item) {
    std::u16string_view rest(line);
    std::u16string_view fields[4];
    int count = 0;
    while (count < 4) {
        const size_t start = rest.find_first_not_of(u':');
        if (start == std::u16string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = std::min(rest.find(u':'), rest.size());
        fields[count++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (count == 0) return false;
    item = AlbumItem();
    CopyField(fields[0], item.path, kAlbumFieldUnits);
    if (count > 1) item.first = ToInteger(fields[1]);
    if (count > 2) item.second = ToInteger(fields[2]);
    if (count > 3) CopyField(fields[3], item.text, kAlbumFieldUnits);
    return true;
}

int GetFileType(const char16_t* path) {
    const std::u16string_view name(path ? path : u"");
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return AlbumItemStill;
    const std::u16string extension = platform::FoldCase(name.substr(dot + 1, 5));
    if (extension == u"wmv") return -1;
    for (const char16_t* video : {u"avi", u"3gp", u"mp4", u"3g2"})
        if (extension == video) return AlbumItemVideo;
    if (extension == u"gif") return AlbumItemGif;
    return AlbumItemStill;
}

bool IsAnimatedGif(const uint8_t* bytes, size_t size) {
    return bytes && ReadGifHead(bytes, size) == GifHead::Animated;
}

bool IsAnimatedGif(const char16_t* path) {
    if (!path) return false;
    const HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The second image mostly lies near the start of even a large file: the
    // head is read a block at a time until it is found or cannot be.
    std::vector<uint8_t> head;
    GifHead answer = GifHead::More;
    platform::imaging::ReadFileHead(
        file, kGifFirstBlock, std::numeric_limits<size_t>::max(),
        [&](const uint8_t* bytes, size_t size) {
            answer = ReadGifHead(bytes, size);
            return answer != GifHead::More;
        },
        head);
    CloseHandle(file);
    return answer == GifHead::Animated;
}

}  // namespace Veltra::Services::CameraAlbum
