// The service behind the home screen's photo page: up to 99 pictures and
// videos from the media indexer's list, reloaded when the album program or
// the indexer reports a change in the registry, with thumbnails in one engine
// image. Scripts make albums and own them; the image and the OnDBUpdate event
// are parts of their album and go with it. UI thread, but for the registry
// reports, which only post.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "nuvex/Image.h"
#include "platform/broker.h"
#include "veltra/services/camera_album/NTQAlbumModule.h"

namespace Veltra::Services::CameraAlbum {

// The programs the album starts and the values it watches.
extern const char16_t kAlbumProgram[];
extern const char16_t kAlbumProgramParameters[];
extern const char16_t kAlbumWindowClass[];
extern const char16_t kIndexerProgram[];
extern const char16_t kIndexerWindowClass[];
constexpr UINT kCloseIndexerMessage = 1126;  // WM_USER + 102
extern const char16_t kAlbumRegistryKey[];

// Item properties of GetItemPropertyAsString and GetItemPropertyAsInt.
enum AlbumItemProperty { AlbumPropertyFirst = 0, AlbumPropertySecond = 1, AlbumPropertyText = 2 };

class NTQCameraAlbum : public corvane::ScriptTracked {
public:
    NTQCameraAlbum();
    virtual ~NTQCameraAlbum();
    NTQCameraAlbum(const NTQCameraAlbum&) = delete;
    NTQCameraAlbum& operator=(const NTQCameraAlbum&) = delete;

    // Fired on the UI thread with 1 after a reported change reloaded the list.
    corvane::event<void(unsigned int)> OnDBUpdate;

    // Loads the list, then by mode: 0 watches "tickcount"; 1 starts the album
    // program when its window is absent and watches "tickcount"; 2 starts the
    // indexer so and watches "pz_update"; any other mode answers false.
    // Installing a watch needs the UI thread's dispatcher.
    bool Init(int mode);
    // Closes the watches; changes no longer reload, for good.
    void DeInit();

    int GetImageCount();
    Bstrlib::BString GetImageFilePath(int index);
    int GetImageFileType(int index);
    bool IsItemPlayable(int index);
    Bstrlib::BString GetItemPropertyAsString(int property, int index);
    int GetItemPropertyAsInt(int property, int index);
    int GetEnableSlideshow();

    // The album's one image, refilled by every call. An item whose thumbnail
    // cannot be made leaves the list, and the next one at the index is tried.
    nuvex::Image* GetThumbnailImage(int index);
    nuvex::Image* LoadImageFromFile(const Bstrlib::BString& path);
    nuvex::Image* GetVideoThumbnail(const Bstrlib::BString& path);
    int GetActualWidth() { return m_actualWidth; }
    int GetActualHeight() { return m_actualHeight; }
    int EnableScaladoCodec() { return 1; }

    void CreateProcessW(const Bstrlib::BString& program, const Bstrlib::BString& commandLine);
    unsigned int GetTickCount();
    void StartTickCount();
    unsigned int TickCountDelta();
    // From low to high inclusive, cut to 16 bits; low when high is below it.
    int GetRandom(int low, int high);
    // The camera's "SensorType" is not 0 (a missing value counts as a camera).
    bool IsCameraEnabled();
    bool IsDBExists();

    // The reload a reported change asks for; a UI-thread job.
    void MainThreadDBUpdate(unsigned int n);
    // The target of the registry watches, on the broker's thread.
    virtual void OnRegistryNotify(HREGNOTIFY notification, const BYTE* data, DWORD size);

    CNTQAlbumModule& GetModule() { return m_module; }

private:
    void Watch(const char16_t* value);
    void CloseWatches();
    void StartProgram(const char16_t* program, const char16_t* parameters, const char16_t* windowClass);
    const AlbumItem* ItemAt(int index, int line);
    void ShowBitmap(const std::vector<uint8_t>& file);

    CNTQAlbumModule m_module;
    Bstrlib::BString m_lastPath;
    std::vector<HREGNOTIFY> m_watches;
    std::u16string m_watchedValue;  // the value m_watches listens to
    nuvex::Image m_image;
    unsigned int m_tickStart = 0;
    int m_actualWidth = 0;
    int m_actualHeight = 0;
    int m_mode = 0;
    std::atomic<bool> m_deinitialised{false};
    JobId m_jobId = 0;
    bool m_hasJobId = false;
};

}  // namespace Veltra::Services::CameraAlbum
