/*
 * Fetches a still bitmap for a video through the COM object CLSID_GetThumbnail. The object is
 * created by the first valid GrabThumbnail call, reused by later ones and released in the
 * destructor. One mutex covers both the creation and the request, so calls from several threads on
 * one instance run one after another.
 */
#include "veltra/services/camera_album/NTQVideoThumnail.h"

#include "platform/thumbnail.h"
#include "veltra/services/camera_album/AlbumTrace.h"

namespace Veltra::Services::CameraAlbum {

CNTQVideoThumnail::~CNTQVideoThumnail() {
    if (m_thumbnail) m_thumbnail->Release();
}

bool CNTQVideoThumnail::GrabThumbnail(const char16_t* path, HBITMAP* bitmap, int* width, int* height) {
    AlbumTrace("%s(%s)", "CNTQVideoThumnail::GrabThumbnail", TraceText(path).c_str());
    if (!bitmap || !path || !width || !height) {
        AlbumTrace("ERROR %s %d", "NTQVideoThumnail", __LINE__);
        return false;
    }
    *bitmap = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_created) {
        // Set before the creation is tried, so a failed attempt is not repeated: later calls find
        // m_thumbnail null and return false.
        m_created = true;
        AlbumTrace("Init CLSID_GetThumbnail.");
        CoCreateInstance(CLSID_GetThumbnail, nullptr, CLSCTX_INPROC_SERVER, IID_IGetThumbnail,
                         reinterpret_cast<void**>(&m_thumbnail));
    }
    if (!m_thumbnail) {
        AlbumTrace("ERROR %s %s %d", TraceText(path).c_str(), "NTQVideoThumnail", __LINE__);
        return false;
    }
    const HRESULT result = m_thumbnail->get_Thumbnail(path, bitmap, width, height);
    AlbumTrace("IGetThumbnail::get_Thumbnail  HRESULT = %u  hBitmap = %u", static_cast<unsigned>(result),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(*bitmap)));
    // A success code with a null bitmap still counts as failure. On true the handle is the
    // caller's; nothing here keeps or deletes it.
    if (SUCCEEDED(result) && *bitmap) return true;
    AlbumTrace("ERROR %s %s %d", TraceText(path).c_str(), "NTQVideoThumnail", __LINE__);
    return false;
}

}  // namespace Veltra::Services::CameraAlbum
