// The first frame of a video from the system's thumbnail object, made on the
// first call (a failed creation is not tried again); its lock guards it.
#pragma once

#include <mutex>

// Declared here so that the album's users need not see the graphics device
// interface (whose bitmap structures FreeImage also names).
typedef struct HBITMAP__* HBITMAP;
class IGetThumbnail;

namespace Veltra::Services::CameraAlbum {

class CNTQVideoThumnail {
public:
    CNTQVideoThumnail() = default;
    ~CNTQVideoThumnail();
    CNTQVideoThumnail(const CNTQVideoThumnail&) = delete;
    CNTQVideoThumnail& operator=(const CNTQVideoThumnail&) = delete;

    // A bitmap the caller deletes; *width and *height ask for its size and
    // receive it.
    bool GrabThumbnail(const char16_t* path, HBITMAP* bitmap, int* width, int* height);

private:
    std::mutex m_lock;
    IGetThumbnail* m_thumbnail = nullptr;
    bool m_created = false;
};

}  // namespace Veltra::Services::CameraAlbum
