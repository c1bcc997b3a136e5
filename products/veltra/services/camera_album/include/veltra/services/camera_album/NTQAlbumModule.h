// The camera album's list and file work: loading the media indexer's list
// under the album's mutex, and the thumbnails of pictures (decoded, set
// upright, cropped to one of four aspects, framed) and videos as 16-bit BMP
// files in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"
#include "veltra/services/camera_album/AlbumItems.h"
#include "veltra/services/camera_album/NTQVideoThumnail.h"

namespace Veltra::Services::CameraAlbum {

// The media indexer's list and the mutex that guards it.
extern const char16_t kMediaListPath[];
extern const char16_t kAlbumMutexName[];
// How long a load waits for the indexer to finish writing.
constexpr DWORD kMediaListWaitMs = 5000;
constexpr int kMaxAlbumItems = 99;
// Thumbnail sides.
constexpr int kThumbnailSide = 256;
constexpr int kThumbnailShortSide = 128;
// Pictures at least this wide for their height get a thumbnail of 256 x 128,
// at most its inverse a thumbnail of 128 x 256.
constexpr float kWideThumbnailAspect = 2.0f;
// JPEG files larger than this are opened reduced by the Imaging library.
constexpr DWORD kImagingThumbnailAbove = 614400;

// The crop ladder: aspect ratios (width / height) thumbnails are cut to.
constexpr float kCropAspects[] = {2.9333334f, 1.3333334f, 0.75f, 0.6060606f};

// Where a picture of the size is cropped: {x, y, width, height}, the whole
// picture when it is not. A picture from 2:1 up to 44:15 is cut to 2:1, the
// shape of its thumbnail.
struct CropRect {
    int32_t x, y, width, height;
};
CropRect ChooseCrop(int32_t width, int32_t height);
// The thumbnail's size for a picture of the size.
void ChooseThumbnailSize(int32_t width, int32_t height, int& thumbWidth, int& thumbHeight);

class CNTQAlbumModule {
public:
    CNTQAlbumModule();
    ~CNTQAlbumModule();
    CNTQAlbumModule(const CNTQAlbumModule&) = delete;
    CNTQAlbumModule& operator=(const CNTQAlbumModule&) = delete;

    // Reads the list again when it exists and the mutex was had within 5 s;
    // false (the items as they were) otherwise. At most 99 items.
    bool LoadMediaList();

    AlbumItemList* GetItemList() { return m_items.get(); }
    // 1 while the list holds a still image (and before any load).
    int GetSlideshowFlag() const { return m_slideshow; }

    // A framed 16-bit BMP file of the picture's thumbnail.
    bool GetImageThumbnailBitmap(const char16_t* path, std::vector<uint8_t>& file);
    // A 256 x 256 BMP file of the video's first frame.
    bool GetVideoThumbnailBitmap(const char16_t* path, std::vector<uint8_t>& file);
    // A BMP file (16 bits, 5-6-5 bit fields, rows bottom-up) of pixels whose
    // rows, `stride` bytes apart, run top-down.
    static bool BuildBitmapFile(int width, int height, const uint8_t* pixels, uint32_t stride,
                                std::vector<uint8_t>& file);

    // The size of the last thumbnail's picture, upright (not of the smaller
    // copy a thumbnail may be drawn from).
    int GetLastSourceWidth() const { return m_lastWidth; }
    int GetLastSourceHeight() const { return m_lastHeight; }

private:
    std::unique_ptr<AlbumItemList> m_items;
    HANDLE m_mutex = nullptr;
    std::mutex m_listLock;
    int m_slideshow = 1;
    CNTQVideoThumnail m_video;
    int m_lastWidth = 0;
    int m_lastHeight = 0;
};

}  // namespace Veltra::Services::CameraAlbum
