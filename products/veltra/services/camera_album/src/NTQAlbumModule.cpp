/*
 * Loads the media list into album items and turns pictures and videos into small BMP files in
 * memory. A load holds the named mutex while it reads lines, drops entries whose file is gone or
 * of a refused type, and notes whether a still image is among them. A picture is opened in the
 * cheapest way that works, turned by its Exif orientation, cropped, rendered into a 16-bit buffer,
 * framed and wrapped by BuildBitmapFile. A video's frame takes the same last steps from a system
 * bitmap, without turn, crop or frame. Both thumbnail methods reset the last source size first and
 * fill it in as soon as it is known.
 */
#include "veltra/services/camera_album/NTQAlbumModule.h"

#include <cstring>

#include "platform/device.h"
#include "platform/gdi.h"
#include "platform/imaging_kit.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "veltra/services/camera_album/AlbumTrace.h"
#include "veltra/services/camera_album/caps/Buffer.h"
#include "veltra/services/camera_album/caps/Session.h"

namespace Veltra::Services::CameraAlbum {

const char16_t kMediaListPath[] = u"\\Application Data\\NTQ\\NTQ ALBUM\\PZ_MediaList.db";
const char16_t kAlbumMutexName[] = u"CAMERA_ALBUM_MUTEX";

namespace {

// 14 bytes of file header, 40 of info header and three 4-byte colour masks.
constexpr uint32_t kBitmapHeaderBytes = 66;
// All bits set is white in 5-6-5.
constexpr uint16_t kFramePixel = 0xFFFF;
constexpr int kOrientationUpsideDown = 3;
constexpr int kOrientationTurnedLeft = 6;
constexpr int kOrientationTurnedRight = 8;

// Writes the low byte first, as BMP files need, whatever the alignment of the address: 0x07E0
// becomes E0 07.
void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
    Put16(at, value);
    Put16(at + 2, value >> 16);
}

void TraceFailure(const char16_t* path, int line) {
    AlbumTrace("ERROR %s %s %d", TraceText(path).c_str(), "NTQAlbumModule", line);
}

// Traces a failed kit call and returns true. Callers that drop the answer want just the trace and
// carry on.
bool KitFailed(KITRESULT result, int line) {
    if (result == KIT_OK) return false;
    AlbumTrace("ERROR %d %s %d", result, "caps\\Session", line);
    return true;
}

// The clockwise turn (in degrees) that sets the picture upright.
int UprightAngle(const char16_t* path) {
    KIT_EXIF exif = nullptr;
    if (kitReadExif(path, &exif) != KIT_OK) return 0;
    // Starts as upright, so a picture whose Exif data gives no orientation is not turned.
    int orientation = 1;
    kitExifOrientation(exif, &orientation);
    kitFreeExif(exif);
    // The mirrored Exif orientations (2, 4, 5 and 7) match none of these and are drawn as stored.
    if (orientation == kOrientationUpsideDown) return 180;
    if (orientation == kOrientationTurnedLeft) return 90;
    if (orientation == kOrientationTurnedRight) return 270;
    return 0;
}

int RotationCode(int angle) {
    if (angle == 90) return KIT_ROTATE_90;
    if (angle == 180) return KIT_ROTATE_180;
    // Any other angle lands here, 0 included, so the function is to be called only when there is a
    // turn to make.
    return KIT_ROTATE_270;
}

// The file's size; false when it cannot be opened.
bool FileSize(const char16_t* path, DWORD& size) {
    const HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    size = GetFileSize(file, nullptr);
    CloseHandle(file);
    return size != INVALID_FILE_SIZE;
}

// Opens the picture the cheapest way that works.
bool OpenPicture(caps::Session& session, const char16_t* path, int format) {
    // Only JPEG files have the shortcuts. Each open closes what the one before it held, so a
    // failed try leaves nothing behind for the next.
    if (format == KIT_FORMAT_JPEG) {
        if (session.OpenPrivateData(path, format)) return true;
        if (session.OpenExifThumbnail(path, format)) return true;
        DWORD size = 0;
        if (!FileSize(path, size)) {
            // An unknown size only rules out the reduced copy; the full open below is still tried.
            TraceFailure(path, __LINE__);
        } else if (size > kImagingThumbnailAbove && session.OpenImagingThumbnail(path)) {
            return true;
        }
    }
    // The last resort for JPEG files and the only way for other formats.
    if (session.OpenFile(path, format)) return true;
    TraceFailure(path, __LINE__);
    return false;
}

void DrawFrame(caps::Buffer& buffer, int width, int height) {
    for (int row = 0; row < height; ++row) {
        // Rows are stepped by the stride, which may be wider than the pixels.
        uint8_t* line = buffer.GetPixels() + static_cast<size_t>(row) * buffer.GetStride();
        const bool edge = row == 0 || row == height - 1;
        for (int column = 0; column < width; ++column) {
            if (edge || column == 0 || column == width - 1) Put16(line + column * 2, kFramePixel);
        }
    }
}

}  // namespace

CropRect ChooseCrop(int32_t width, int32_t height) {
    const CropRect whole{0, 0, width, height};
    // Without a real size there is no aspect to compute, so nothing is cut.
    if (width <= 0 || height <= 0) return whole;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float wide = kCropAspects[0], fourThirds = kCropAspects[1], threeQuarters = kCropAspects[2],
                tall = kCropAspects[3];
    // The exact comparison works for true ratios: 4000 x 3000 divides to the same float as the 4:3
    // constant and stays whole.
    if (aspect == wide || aspect == fourThirds || aspect == threeQuarters || aspect == tall) return whole;
    // Called only with ratios not above the picture's own, so the kept width never exceeds the
    // picture's. 3000 x 2000 cut to 4:3 keeps 2666 columns from x = 167.
    const auto cutWidth = [&](float ratio) {
        const int32_t kept = static_cast<int32_t>(static_cast<float>(height) * ratio);
        return CropRect{(width - kept) / 2, 0, kept, height};
    };
    // The counterpart for ratios above the picture's own, which keeps the full width: 1001 x 1000
    // cut to 4:3 keeps 750 rows from y = 125.
    const auto cutHeight = [&](float ratio) {
        const int32_t kept = static_cast<int32_t>(static_cast<float>(width) / ratio);
        return CropRect{0, (height - kept) / 2, width, kept};
    };
    // 4000 x 1000, for example, keeps 2933 columns from x = 533. The tests run from wide to tall,
    // and each relies on the ones before it having returned.
    if (aspect > wide) return cutWidth(wide);
    // A picture this wide gets a thumbnail of that shape: cut to it, so
    // that the picture fills the thumbnail.
    if (aspect >= kWideThumbnailAspect) return cutWidth(kWideThumbnailAspect);
    if (aspect > fourThirds) return cutWidth(fourThirds);
    // From square up to 4:3 the height is cut to make the picture landscape; just below square,
    // the width is cut to 3:4, so 800 x 1000 becomes 750 x 1000.
    if (aspect >= 1.0f) return cutHeight(fourThirds);
    if (aspect > threeQuarters) return cutWidth(threeQuarters);
    // 700 x 1000 lies between the two tall ratios and keeps 933 rows from y = 33.
    if (aspect > tall) return cutHeight(threeQuarters);
    return cutHeight(tall);
}

// The two limits, 0.5 and 2, exclude each other, so at most one side is short: 1000 x 2000 gives
// 128 x 256, 2000 x 1000 gives 256 x 128, and what lies between gives 256 x 256. A height of 0
// counts as square.
void ChooseThumbnailSize(int32_t width, int32_t height, int& thumbWidth, int& thumbHeight) {
    const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    thumbWidth = aspect <= 1.0f / kWideThumbnailAspect ? kThumbnailShortSide : kThumbnailSide;
    thumbHeight = aspect >= kWideThumbnailAspect ? kThumbnailShortSide : kThumbnailSide;
}

CNTQAlbumModule::CNTQAlbumModule() : m_items(std::make_unique<AlbumItemList>()) {
    AlbumTrace("CNTQAlbumModule::CNTQAlbumModule");
    // Created without owning it; the name lets another process open the same mutex. If this fails,
    // LoadMediaList returns false.
    m_mutex = CreateMutex(nullptr, FALSE, kAlbumMutexName);
}

CNTQAlbumModule::~CNTQAlbumModule() {
    m_items.reset();
    if (m_mutex) CloseHandle(m_mutex);
    AlbumTrace("CNTQAlbumModule::~CNTQAlbumModule");
}

bool CNTQAlbumModule::LoadMediaList() {
    std::lock_guard<std::mutex> lock(m_listLock);
    if (!m_items || !m_mutex || GetFileAttributes(kMediaListPath) == INVALID_FILE_ATTRIBUTES) return false;
    // Only a wait that got the mutex lets the list be read: the indexer may
    // be rewriting it.
    if (WaitForSingleObject(m_mutex, kMediaListWaitMs) != WAIT_OBJECT_0) return false;
    // Write sharing lets the open succeed while another process still has the list open for
    // writing; the mutex is what keeps the two apart.
    const HANDLE file = CreateFile(kMediaListPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ReleaseMutex(m_mutex);
        return false;
    }
    // Cleared only now that the file is open, so every failure above leaves the old items in
    // place.
    m_items->Clear();
    // Stays 0 unless a still image is appended below.
    m_slideshow = 0;
    // A failed read counts as 0 bytes, which the reader takes as the end of the list.
    MediaLineReader reader([file](void* buffer, DWORD bytes) -> DWORD {
        DWORD read = 0;
        return ReadFile(file, buffer, bytes, &read, nullptr) ? read : 0;
    });
    char16_t line[kMediaLineUnits];
    // ReadLine gives 0 for an empty line as well as at the end, so an empty line ends the list.
    // Skipped entries do not count towards the 99.
    while (m_items->GetCount() < kMaxAlbumItems && reader.ReadLine(line) > 0) {
        AlbumItem item;
        if (!SplitMediaLine(line, item)) continue;
        if (GetFileAttributes(item.path) == INVALID_FILE_ATTRIBUTES) continue;
        const int type = GetFileType(item.path);
        // GetFileType gives a negative type for wmv files, which are left out.
        if (type < 0) continue;
        item.type = type;
        // Only GIF files are opened here, to look for a second image.
        item.playable = type == AlbumItemVideo || (type == AlbumItemGif && IsAnimatedGif(item.path));
        // When memory runs out the load ends early and keeps the items it has.
        if (!m_items->Append(item)) break;
        if (type == AlbumItemStill) m_slideshow = 1;
    }
    ReleaseMutex(m_mutex);
    CloseHandle(file);
    return true;
}

// Rows are written without padding, and BMP rows must fill multiples of four bytes, so the width
// has to be even. The thumbnails' 256 and 128 are.
bool CNTQAlbumModule::BuildBitmapFile(int width, int height, const uint8_t* pixels, uint32_t stride,
                                      std::vector<uint8_t>& file) {
    if (width <= 0 || height <= 0 || !pixels || stride < static_cast<uint32_t>(width) * 2) return false;
    const uint32_t rowBytes = static_cast<uint32_t>(width) * 2;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height);
    try {
        // Zero-filled, so header fields not set below, such as the resolution, are 0.
        file.assign(kBitmapHeaderBytes + imageBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* header = file.data();
    header[0] = 'B';
    header[1] = 'M';
    // For 256 x 256 this is 66 + 512 * 256 = 131138 bytes.
    Put32(header + 2, kBitmapHeaderBytes + imageBytes);
    Put32(header + 10, kBitmapHeaderBytes);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<uint32_t>(width));
    // A positive height marks the rows as running bottom-up, which is why the copy below turns
    // them over.
    Put32(header + 22, static_cast<uint32_t>(height));
    Put16(header + 26, 1);
    Put16(header + 28, 16);
    Put32(header + 30, BI_BITFIELDS);
    Put32(header + 34, imageBytes);
    Put32(header + 46, 3);
    // The masks for 5 bits of red, 6 of green and 5 of blue.
    Put32(header + 54, 0xF800);
    Put32(header + 58, 0x07E0);
    Put32(header + 62, 0x001F);
    // With a height of 256, the file's row 0 comes from source row 255. The source's stride
    // padding is not copied.
    for (int row = 0; row < height; ++row) {
        std::memcpy(header + kBitmapHeaderBytes + static_cast<size_t>(row) * rowBytes,
                    pixels + static_cast<size_t>(height - 1 - row) * stride, rowBytes);
    }
    return true;
}

bool CNTQAlbumModule::GetImageThumbnailBitmap(const char16_t* path, std::vector<uint8_t>& file) {
    // Cleared first, so a failed call does not leave the size of an earlier picture.
    m_lastWidth = 0;
    m_lastHeight = 0;
    int format = 0;
    const KITRESULT known = kitFormatFromFileName(path, &format);
    if (known != KIT_OK) {
        AlbumTrace("ERROR %s %s %d", TraceText(path).c_str(), "caps\\Session", __LINE__);
        AlbumTrace("ERROR %d %s %d", known, "caps\\Session", __LINE__);
        TraceFailure(path, __LINE__);
        return false;
    }
    // Read from the file itself, so it does not depend on which copy of the picture gets opened.
    const int angle = UprightAngle(path);
    caps::Session session;
    if (!OpenPicture(session, path, format)) return false;
    KitFailed(kitSetFastDecoding(session.Get(), FALSE), __LINE__);

    // A quarter turn swaps the sides: a session of 4000 x 3000 turned by 90 degrees is handled as
    // 3000 x 4000 from here on.
    const bool quarter = angle == 90 || angle == 270;
    const int32_t width = quarter ? session.GetHeight() : session.GetWidth();
    const int32_t height = quarter ? session.GetWidth() : session.GetHeight();
    // The picture's own size, also when a smaller copy of it is drawn.
    m_lastWidth = quarter ? session.GetPictureHeight() : session.GetPictureWidth();
    m_lastHeight = quarter ? session.GetPictureWidth() : session.GetPictureHeight();
    if (width == 0 || height == 0) {
        TraceFailure(path, __LINE__);
        return false;
    }
    KitFailed(kitSetRenderMode(session.Get(), KIT_RENDER_MODE_FIT), __LINE__);

    if (angle != 0) {
        if (KitFailed(kitBeginRotation(session.Get()), __LINE__)) {
            TraceFailure(path, __LINE__);
        } else {
            const KITRESULT turned = kitSetRotation(session.Get(), RotationCode(angle));
            if (turned != KIT_OK) {
                AlbumTrace("ERROR %d %s %d", angle, "caps\\Session", __LINE__);
                AlbumTrace("ERROR %d %s %d", turned, "caps\\Session", __LINE__);
            }
            // Ends the rotation that was begun, also when setting the angle failed.
            kitEndRotation(session.Get());
        }
    }

    // The crop is worked out from the upright size, so it has to follow the rotation.
    const CropRect crop = ChooseCrop(width, height);
    if (crop.width != width || crop.height != height) {
        if (KitFailed(kitCrop(session.Get(), crop.x, crop.y, crop.width, crop.height), __LINE__))
            TraceFailure(path, __LINE__);
    }

    int thumbWidth = 0;
    int thumbHeight = 0;
    // Takes the size before the crop: 4000 x 1000 is cut to 2933 x 1000 and still gets 256 x 128.
    ChooseThumbnailSize(width, height, thumbWidth, thumbHeight);
    caps::Buffer buffer(thumbWidth, thumbHeight);
    if (!buffer.IsValid()) {
        TraceFailure(path, __LINE__);
        return false;
    }
    const KIT_BITMAP target{buffer.GetKitBuffer(), thumbWidth, thumbHeight,
                            static_cast<int32_t>(buffer.GetStride()), KIT_COLOR_RGB565};
    if (KitFailed(kitRender(session.Get(), &target, KIT_RENDER_SCALED), __LINE__)) {
        TraceFailure(path, __LINE__);
        return false;
    }
    // Drawn after the render, which would otherwise paint over it.
    DrawFrame(buffer, thumbWidth, thumbHeight);
    if (!BuildBitmapFile(thumbWidth, thumbHeight, buffer.GetPixels(), buffer.GetStride(), file)) {
        TraceFailure(path, __LINE__);
        return false;
    }
    return true;
}

bool CNTQAlbumModule::GetVideoThumbnailBitmap(const char16_t* path, std::vector<uint8_t>& file) {
    m_lastWidth = 0;
    m_lastHeight = 0;
    HBITMAP bitmap = nullptr;
    // These go in as the size wanted and come back as the size received; the code below relies on
    // the bitmap's own data instead.
    int width = kThumbnailSide;
    int height = kThumbnailSide;
    if (!m_video.GrabThumbnail(path, &bitmap, &width, &height)) {
        TraceFailure(path, __LINE__);
        return false;
    }
    if (!bitmap) {
        AlbumTrace("CNTQVideoThumnail::GrabThumbnail return TRUE but get a NULL hBitmap !!!");
        return false;
    }
    // From here on failures fall through instead of returning, so that the bitmap is deleted on
    // every path.
    bool made = false;
    BITMAP info{};
    caps::Session session;
    if (GetObjectW(bitmap, sizeof info, &info) != static_cast<int>(sizeof info)) {
        AlbumTrace("ERROR %u %s %d", static_cast<unsigned>(GetLastError()), "NTQAlbumModule", __LINE__);
    } else {
        AlbumTrace("%s %d %d %d", TraceText(path).c_str(), info.bmBitsPixel, static_cast<int>(info.bmWidth),
                   static_cast<int>(info.bmHeight));
        // The size of the bitmap received, not of the video itself.
        m_lastWidth = info.bmWidth;
        m_lastHeight = info.bmHeight;
        caps::Buffer buffer(kThumbnailSide, kThumbnailSide);
        if (info.bmWidth == 0 || info.bmHeight == 0) {
            TraceFailure(path, __LINE__);
        } else if (!session.OpenRawBitmap(static_cast<uint8_t*>(info.bmBits),
                                          static_cast<uint32_t>(info.bmHeight * info.bmWidthBytes),
                                          info.bmWidth, info.bmHeight, info.bmWidthBytes,
                                          info.bmBitsPixel == 16 ? KIT_COLOR_RGB565 : KIT_COLOR_ARGB8888)) {
            TraceFailure(path, __LINE__);
        } else if (!buffer.IsValid()) {
            TraceFailure(path, __LINE__);
        } else {
            // The target is square whatever the frame's shape.
            const KIT_BITMAP target{buffer.GetKitBuffer(), kThumbnailSide, kThumbnailSide,
                                    static_cast<int32_t>(buffer.GetStride()), KIT_COLOR_RGB565};
            if (KitFailed(kitRender(session.Get(), &target, KIT_RENDER_SCALED), __LINE__)) {
                TraceFailure(path, __LINE__);
            } else if (!BuildBitmapFile(kThumbnailSide, kThumbnailSide, buffer.GetPixels(),
                                        buffer.GetStride(), file)) {
                TraceFailure(path, __LINE__);
            } else {
                made = true;
            }
        }
    }
    // Closed while the bitmap whose pixels it was opened on still exists.
    session.Close();
    DeleteObject(bitmap);
    return made;
}

}  // namespace Veltra::Services::CameraAlbum
