// The camera album's items and the media indexer's list they come from: the
// list's line reader and field splitter, the file types, and the GIF test
// for animation. Reading the list is reading outside bytes: every field is
// cut to its room, never overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/types.h"

namespace Veltra::Services::CameraAlbum {

// Room of the path and text fields, with their terminators.
constexpr int kAlbumFieldUnits = 260;
// Room of one line as the reader hands it out, with its terminator.
constexpr int kMediaLineUnits = 780;

enum AlbumItemType { AlbumItemStill = 0, AlbumItemVideo = 1, AlbumItemGif = 2 };

struct AlbumItem {
    char16_t path[kAlbumFieldUnits] = {};
    char16_t text[kAlbumFieldUnits] = {};
    int32_t first = 0;
    int32_t second = 0;
    int32_t type = AlbumItemStill;
    bool playable = false;
};

// The items in list order. Room for 64 is made at the first insertion and
// doubles when full.
class AlbumItemList {
public:
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Null for an index outside the list.
    const AlbumItem* Get(int index) const;
    // False (and nothing added) when no memory is left.
    bool Append(const AlbumItem& item);
    void RemoveAt(int index);
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<AlbumItem>> m_items;
};

// Reads the list's UTF-16LE lines in 8192-byte blocks through `read`, which
// fills up to `bytes` bytes and answers how many it gave (0 at the end). A
// byte-order mark and carriage returns are skipped wherever they stand; a
// line feed ends a line, however long the line is.
class MediaLineReader {
public:
    using Read = std::function<DWORD(void* buffer, DWORD bytes)>;
    explicit MediaLineReader(Read read) : m_read(std::move(read)) {}

    // The next line into `line` (cut to 779 units and terminated); the units
    // the whole line held, so 0 for an empty line and at the end alike.
    int ReadLine(char16_t (&line)[kMediaLineUnits]);

private:
    static constexpr size_t kBufferUnits = 4096;
    static constexpr size_t kRefillBelow = 1024;

    void Refill();

    Read m_read;
    char16_t m_buffer[kBufferUnits] = {};
    size_t m_begin = 0;
    size_t m_end = 0;
    int m_pendingByte = -1;
    bool m_exhausted = false;
};

// Splits a line into the fields path, first number, second number and text,
// separated by runs of ":" (leading ones skipped); absent numbers are 0 and
// an absent text is empty. False for a line without a path.
bool SplitMediaLine(const char16_t* line, AlbumItem& item);

// 0 still image (also a path without "."), 1 video ("avi", "3gp", "mp4",
// "3g2"), 2 GIF, -1 for files not shown ("wmv"); the extension compared
// without case.
int GetFileType(const char16_t* path);

// True for GIF bytes with at least two images.
bool IsAnimatedGif(const uint8_t* bytes, size_t size);
bool IsAnimatedGif(const char16_t* path);

}  // namespace Veltra::Services::CameraAlbum
