/*
 * Checks how the media list's text becomes items and how a GIF is judged animated. The list is
 * tested at two levels: whole files loaded through the module, with the pictures they name on the
 * device, and the line reader and splitter alone, fed from memory in small reads. The GIF tests
 * build files from byte pieces and ask both the in-memory and the file version of the check, which
 * must agree even when the file is cut at awkward places.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "platform/device.h"
#include "support/album_test.h"
#include "veltra/services/camera_album/AlbumItems.h"
#include "veltra/services/camera_album/NTQAlbumModule.h"

namespace {

using namespace Veltra::Services::CameraAlbum;
using album_test::WriteFile;
using album_test::WriteMediaList;

class MediaList : public album_test::AlbumTest {
protected:
    void SetUp() override {
        AlbumTest::SetUp();
        const std::string jpeg = album_test::MakeJpeg(16, 16);
        // All these names hold the same JPEG bytes, so a difference in how they are listed comes
        // from the extension. gone.jpg, which the lists also name, is left out on purpose.
        for (const char16_t* name : {u"a.jpg", u"b.JPG", u"noext", u"c.png", u"clip.wmv", u"d.jpg", u"e.jpg"})
            WriteFile(std::u16string(album_test::kPictures) + u"\\" + name, jpeg);
        WriteFile(u"\\My Documents\\My Pictures\\clip.mp4", "video");
        // This one has to be a real GIF, as its frames decide whether the item is playable.
        WriteFile(u"\\My Documents\\My Pictures\\still.gif", kOneFrameGif);
    }

    // Path, type, first, second and text of every item.
    std::vector<std::string> Items() {
        std::vector<std::string> items;
        AlbumItemList* list = m_module.GetItemList();
        for (int i = 0; i < list->GetCount(); ++i) {
            const AlbumItem* item = list->Get(i);
            // The narrowing to char below keeps just the low byte of each unit, which is enough
            // for the ASCII paths and texts used here.
            std::u16string path(item->path);
            std::u16string text(item->text);
            items.push_back(std::string(path.begin(), path.end()) + " " + std::to_string(item->type) + " " +
                            std::to_string(item->first) + " " + std::to_string(item->second) + " [" +
                            std::string(text.begin(), text.end()) + "]");
        }
        return items;
    }

    // The lengths are given because the bytes contain zeros, at which a string made from a plain
    // literal would stop.
    static inline const std::string kOneFrameGif =
        std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13) +
        std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x01\x01\0\x3B", 16);
    CNTQAlbumModule m_module;
};

// `text` padded with `unit` to `units` units.
std::u16string Padded(std::u16string text, char16_t unit, size_t units) {
    // A longer text would be cut instead, so callers pass fewer than `units` units.
    text.resize(units, unit);
    return text;
}

TEST_F(MediaList, LinesBecomeItemsAndWhatCannotBeShownIsSkipped) {
    const std::u16string d = u"\\My Documents\\My Pictures\\d.jpg";
    const std::u16string e = u"\\My Documents\\My Pictures\\e.jpg";
    // Fields are path, first, second and text; runs of colons count as one separator and a fifth
    // field is dropped, so "::b.JPG::7:-2:some text:ignored" gives 7, -2 and "some text". The
    // types are 0 for a picture, 1 for a video and 2 for a GIF. The slideshow flag is 1 in the
    // cases that keep a type 0 item. In the last case the colons end in e.jpg's path: a reader
    // that broke the line at its limit would take that tail for a valid entry.
    const struct {
        const char* name;
        std::u16string list;
        std::vector<std::string> items;
        int slideshow;
    } cases[] = {
        {"fields, byte-order marks and carriage returns anywhere",
         u"\xFEFF\\My Documents\\My Pictures\\a.jpg:3:4\r\n"
         u"::\\My Documents\\My Pictures\\b.JPG::7:\xFEFF-2:some text:ignored\r\n"
         u"\\My Documents\\My Pi\rctures\\noext\n",
         {"\\My Documents\\My Pictures\\a.jpg 0 3 4 []",
          "\\My Documents\\My Pictures\\b.JPG 0 7 -2 [some text]",
          "\\My Documents\\My Pictures\\noext 0 0 0 []"},
         1},
        {"wmv, missing files and lines without a path",
         u"\\My Documents\\My Pictures\\clip.wmv\r\n\\My Documents\\My Pictures\\gone.jpg\r\n:::\r\n"
         u"\\My Documents\\My Pictures\\c.png:1\r\n",
         {"\\My Documents\\My Pictures\\c.png 0 1 0 []"},
         1},
        {"a blank line ends the list",
         u"\\My Documents\\My Pictures\\d.jpg\r\n\xFEFF\r\n\\My Documents\\My Pictures\\e.jpg\r\n",
         {"\\My Documents\\My Pictures\\d.jpg 0 0 0 []"},
         1},
        {"only videos and GIFs",
         u"\\My Documents\\My Pictures\\clip.mp4\n\\My Documents\\My Pictures\\still.gif\n",
         {"\\My Documents\\My Pictures\\clip.mp4 1 0 0 []",
          "\\My Documents\\My Pictures\\still.gif 2 0 0 []"},
         0},
        {"an empty file", u"", {}, 0},
        {"a line of 1023 units ends no list",
         Padded(d + u":1:2:", u't', 1023) + u"\r\n" + e + u"\r\n",
         {"\\My Documents\\My Pictures\\d.jpg 0 1 2 [" + std::string(259, 't') + "]",
          "\\My Documents\\My Pictures\\e.jpg 0 0 0 []"},
         1},
        {"the tail of a long line is no entry of its own",
         Padded(u"\\My Documents\\My Pictures\\gone.jpg:0:0", u':', 1023) + e + u"\n" +
             Padded(u"\\My Documents\\My Pictures\\gone.jpg:0:0", u':', 5000) + e + u"\n" + d + u"\n",
         {"\\My Documents\\My Pictures\\d.jpg 0 0 0 []"},
         1},
    };
    // One module serves all cases, so each load must also replace the items and the flag of the
    // one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMediaList(c.list);
        EXPECT_TRUE(m_module.LoadMediaList());
        EXPECT_EQ(Items(), c.items);
        EXPECT_EQ(m_module.GetSlideshowFlag(), c.slideshow);
    }
    // Videos are playable; a GIF of one frame is not.
    WriteMediaList(u"\\My Documents\\My Pictures\\clip.mp4\n\\My Documents\\My Pictures\\still.gif\n");
    ASSERT_TRUE(m_module.LoadMediaList());
    // clip.mp4 holds just the word "video", so playable here says nothing about whether the file
    // can be decoded.
    EXPECT_TRUE(m_module.GetItemList()->Get(0)->playable);
    EXPECT_FALSE(m_module.GetItemList()->Get(1)->playable);
}

TEST_F(MediaList, AtMostNinetyNineItemsAreKept) {
    std::u16string list;
    // All 120 lines name the same existing file, so no line is skipped as missing and repeated
    // paths count as items of their own.
    for (int i = 0; i < 120; ++i)
        list += u"\\My Documents\\My Pictures\\a.jpg:" + std::u16string(1, u'0' + i % 10) + u"\r\n";
    WriteMediaList(list);
    ASSERT_TRUE(m_module.LoadMediaList());
    EXPECT_EQ(m_module.GetItemList()->GetCount(), 99);
}

TEST_F(MediaList, WithoutTheFileThePreviousListStays) {
    CNTQAlbumModule fresh;
    EXPECT_FALSE(fresh.LoadMediaList());
    EXPECT_EQ(fresh.GetItemList()->GetCount(), 0);
    // A module that has loaded nothing starts with the flag at 1, unlike one that has read an
    // empty file.
    EXPECT_EQ(fresh.GetSlideshowFlag(), 1);

    // A list of one video sets the flag to 0. As that differs from the starting 1, the checks
    // after the failed load can tell a kept state from a reset one.
    WriteMediaList(u"\\My Documents\\My Pictures\\clip.mp4\n");
    ASSERT_TRUE(m_module.LoadMediaList());
    ASSERT_TRUE(DeleteFile(u"\\Application Data\\NTQ\\NTQ ALBUM\\PZ_MediaList.db"));
    EXPECT_FALSE(m_module.LoadMediaList());
    EXPECT_EQ(Items(), std::vector<std::string>{"\\My Documents\\My Pictures\\clip.mp4 1 0 0 []"});
    EXPECT_EQ(m_module.GetSlideshowFlag(), 0);
}

// Lines and fields longer than their room are cut, never overrun, and a
// line is read whole however long, and however the reads split it: its tail
// is no line of its own.
TEST(MediaLines, LongLinesAndFieldsAreCut) {
    // Three lines longer than the buffer, then one of 705 units that fits whole but has a path and
    // a text longer than their fields.
    std::u16string text(1500, u'x');
    text += u"\n" + std::u16string(1023, u'y') + u"\n" + std::u16string(1024, u'z') + u"\r\n";
    text += std::u16string(300, u'p') + u":1:2:" + std::u16string(400, u't') + u"\n";
    std::string bytes = album_test::Utf16Le(text);
    bytes += '\x41';  // an odd last byte
    // Small reads, so that lines cross the refills; single bytes, so that a
    // read gives half a unit.
    for (size_t chunk : {333, 1}) {
        SCOPED_TRACE(chunk);
        size_t at = 0;
        MediaLineReader reader([&](void* buffer, DWORD size) -> DWORD {
            // At the end of the bytes this is 0, which tells the reader that no more will come.
            const DWORD n = static_cast<DWORD>(std::min<size_t>({size, bytes.size() - at, chunk}));
            std::memcpy(buffer, bytes.data() + at, n);
            at += n;
            return n;
        });
        char16_t line[kMediaLineUnits];
        // 779 units fit; the rest of the line is read and dropped.
        for (const auto& [units, unit] :
             {std::pair{1500, u'x'}, std::pair{1023, u'y'}, std::pair{1024, u'z'}}) {
            // The result is the line's full length, not the part kept: 1500 is returned while the
            // buffer holds 779 units. The carriage return after the z line is not counted.
            EXPECT_EQ(reader.ReadLine(line), units);
            EXPECT_EQ(std::u16string(line), std::u16string(779, unit));
        }
        ASSERT_EQ(reader.ReadLine(line), 300 + 4 + 1 + 400);
        AlbumItem item;
        ASSERT_TRUE(SplitMediaLine(line, item));
        // Each field keeps 259 units, so the cut happens here in the splitter and not in the
        // reader.
        EXPECT_EQ(std::u16string(item.path), std::u16string(259, u'p'));
        EXPECT_EQ(std::u16string(item.text), std::u16string(259, u't'));
        EXPECT_EQ(item.first, 1);
        EXPECT_EQ(item.second, 2);
        // Only the odd byte is left; half a unit makes no line.
        EXPECT_EQ(reader.ReadLine(line), 0);
    }
}

TEST(MediaLines, FileTypesByExtension) {
    // The whole extension after the last dot counts, in either case: "x.gifgif" is no GIF, and the
    // dot in "\\a.b\\c" belongs to the folder. An unknown, empty or absent extension gives 0, and
    // wmv gives -1, the type the list leaves out.
    const struct {
        const char16_t* path;
        int type;
    } cases[] = {
        {u"\\a\\b", 0}, {u"\\a.b\\c", 0}, {u"x.JPG", 0}, {u"x.wmv", -1}, {u"x.WMV", -1},   {u"x.avi", 1},
        {u"x.3gp", 1},  {u"x.Mp4", 1},    {u"x.3g2", 1}, {u"x.gif", 2},  {u"x.gifgif", 0}, {u"x.", 0},
    };
    // A failure prints the path's length, since a char16_t string cannot be streamed.
    for (const auto& c : cases) EXPECT_EQ(GetFileType(c.path), c.type) << std::u16string(c.path).size();
}

// The explicit lengths keep the zero bytes inside these pieces. Tests also take substr(6) of the
// header to put another signature in front of the same fields.
const std::string kGifHeader("GIF89a\x02\x00\x02\x00\x80\x00\x00", 13);
const std::string kGifPalette("\0\0\0\xFF\xFF\xFF", 6);  // 2 colours
const std::string kGifControl("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);

bool IsAnimatedGifBytes(const std::string& bytes) {
    return IsAnimatedGif(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The answer for the bytes as a file of the device.
bool IsAnimatedGifFile(const std::string& bytes) {
    // Each call overwrites the same file, so an answer always belongs to the bytes just written.
    WriteFile(u"\\My Documents\\My Pictures\\test.gif", bytes);
    return IsAnimatedGif(u"\\My Documents\\My Pictures\\test.gif");
}

// A frame whose picture data, `dataBytes` of it, fills sub-blocks of 255.
std::string GifFrame(size_t dataBytes) {
    // The result is 19 bytes of control block and image start, the data with one length byte per
    // started 255, and a closing zero. GifFrame(300) holds sub-blocks of 255 and 45 and is 19 +
    // 300 + 2 + 1 = 322 bytes long.
    std::string frame = kGifControl + std::string("\x2C\0\0\0\0\x02\0\x02\0\0\x02", 11);
    for (size_t left = dataBytes; left > 0;) {
        // A sub-block's length is a single byte, so 255 is the most it can state.
        const size_t length = std::min<size_t>(left, 255);
        frame += static_cast<char>(length);
        frame.append(length, '\x44');
        left -= length;
    }
    return frame + '\0';
}

TEST(AnimatedGif, TwoImagesMakeAnAnimation) {
    platform::ScopedDeviceRoot root;
    const std::string badControl("\x21\xF9\x05\x00\x0A\x00\x00\x00\x00", 9);
    // Split into three literals because a, b and c are hex digits: written together, "\x03abc"
    // would be read as one escape.
    const std::string comment(
        "\x21\xFE\x03"
        "abc"
        "\x00",
        7);
    const std::string image("\x2C\0\0\0\0\x02\0\x02\0\0\x02\x02\x44\x01\x00", 15);
    const std::string localImage("\x2C\0\0\0\0\x02\0\x02\0\x80\0\0\0\xFF\xFF\xFF\x02\x02\x44\x01\x00", 21);
    // A second image counts once it is complete. The case with local colours has no closing 0x3B
    // and is still animated, while a second image cut to 12 of its 15 bytes is not. Two images
    // behind control blocks of size 5 do not count either.
    const struct {
        const char* name;
        std::string bytes;
        bool animated;
    } cases[] = {
        {"one frame", kGifHeader + kGifPalette + kGifControl + image + "\x3B", false},
        {"two frames", kGifHeader + kGifPalette + kGifControl + image + kGifControl + image + "\x3B", true},
        {"two frames, local colours and a comment",
         kGifHeader + kGifPalette + comment + image + kGifControl + localImage, true},
        {"a truncated second frame",
         kGifHeader + kGifPalette + kGifControl + image + kGifControl + image.substr(0, 12), false},
        {"a control block of size 5",
         kGifHeader + kGifPalette + badControl + image + badControl + image + "\x3B", false},
        {"GIF87a", "GIF87a" + kGifHeader.substr(6) + kGifPalette + image + image, true},
        {"not a GIF", "GIF88a" + kGifHeader.substr(6) + kGifPalette + image + image, false},
        {"too short", kGifHeader.substr(0, 12), false},
        {"empty", "", false},
        {"a one-frame file far larger than a block", kGifHeader + kGifPalette + GifFrame(300000) + "\x3B",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsAnimatedGifBytes(c.bytes), c.animated);
        EXPECT_EQ(IsAnimatedGifFile(c.bytes), c.animated);
    }
    // A file that does not exist is not animated, rather than an error.
    EXPECT_FALSE(IsAnimatedGif(u"\\My Documents\\My Pictures\\gone.gif"));
}

// A file read a block at a time answers as its bytes do, wherever it ends:
// inside the first block or at its edge, or inside or just after the second
// frame far into the file.
TEST(AnimatedGif, AFileAnswersAsItsBytesWhereverItEnds) {
    platform::ScopedDeviceRoot root;
    const size_t block = 64 * 1024;
    const std::string far = kGifHeader + kGifPalette + GifFrame(300000) + GifFrame(2000) + "\x3B";
    // Its second frame ends with the first block.
    const std::string edge = kGifHeader + kGifPalette + GifFrame(65210) + GifFrame(10);
    // 19 bytes of header and palette, 65486 for the first frame (65210 of data in 256 sub-blocks)
    // and 31 for the second make 65536. Changing a GIF piece above means choosing new data sizes
    // here.
    ASSERT_EQ(edge.size(), block);
    // In `far` the second frame starts at byte 301216 of 303245, so a cut at 4 * block still lies
    // in the first frame and one 1000 bytes before the end lies in the second. Without its last 2
    // bytes the second frame lacks its closing zero and does not count; without the last one just
    // the trailer is gone, and it does. `edge` makes the same step exactly at the block's end.
    const struct {
        const std::string& gif;
        size_t end;
        bool animated;
    } cases[] = {
        {far, 13, false},
        {far, block - 1, false},
        {far, block, false},
        {far, block + 1, false},
        {far, 4 * block, false},
        {far, far.size() - 1000, false},
        {far, far.size() - 2, false},
        {far, far.size() - 1, true},
        {far, far.size(), true},
        {edge, block - 1, false},
        {edge, block, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        const std::string head = c.gif.substr(0, c.end);
        EXPECT_EQ(IsAnimatedGifBytes(head), c.animated);
        EXPECT_EQ(IsAnimatedGifFile(head), c.animated);
    }
}

}  // namespace
