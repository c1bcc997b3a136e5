/*
 * Serves the album to scripts: item data, thumbnails in one shared image, and an event when the
 * list changes. Init loads the list, watches a registry value and, depending on the mode, starts
 * the album program or the indexer. A change of the value reaches OnRegistryNotify, which queues
 * MainThreadDBUpdate; that reloads the list and fires OnDBUpdate. The thumbnail methods clear
 * m_image and load the module's BMP file into it, so a returned image holds its picture only until
 * the next such call. DeInit stops the updates, and the destructor also cancels those still
 * queued.
 */
#include "veltra/services/camera_album/CameraAlbum.h"

#include <boost/bind/bind.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/system_shell.h"
#include "platform/window.h"
#include "veltra/services/camera_album/AlbumTrace.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Services::CameraAlbum {

const char16_t kAlbumProgram[] = u"\\windows\\NTQAlbum.exe";
const char16_t kAlbumProgramParameters[] = u"-mode:gizmo -show:mini";
const char16_t kAlbumWindowClass[] = u"NTQAlbumClass";
const char16_t kIndexerProgram[] = u"\\windows\\Picsift.exe";
const char16_t kIndexerWindowClass[] = u"Picsift";
const char16_t kAlbumRegistryKey[] = u"\\Software\\NTQ\\NTQAlbum";

namespace {

constexpr int kShowMinimized = 6;
constexpr DWORD kNewConsole = 0x10;
constexpr char16_t kCameraKey[] = u"\\Drivers\\BuiltIn\\Camera";
// What the video's thumbnail stands for as the source's size.
constexpr int kVideoWidth = 320;
constexpr int kVideoHeight = 240;

// The user data is the album pointer Watch registered, so the watches must be closed before the
// album is destroyed.
void RegistryChanged(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data, const DWORD size) {
    reinterpret_cast<NTQCameraAlbum*>(userData)->OnRegistryNotify(notification, data, size);
}

}  // namespace

NTQCameraAlbum::NTQCameraAlbum() {
    AlbumTrace("Veltra::Services::CameraAlbum::NTQCameraAlbum::NTQCameraAlbum");
}

NTQCameraAlbum::~NTQCameraAlbum() {
    // Only mode 2 starts the indexer, so only that mode asks it to close; the message is posted,
    // and the destructor does not wait for the indexer to go.
    if (m_mode == 2) {
        if (HWND indexer = FindWindow(kIndexerWindowClass, nullptr)) {
            PostMessage(indexer, kCloseIndexerMessage, 0, 0);
            AlbumTrace("Close Picsift.");
        }
    }
    AlbumTrace("Veltra::Services::CameraAlbum::NTQCameraAlbum::~NTQCameraAlbum");
    // Handles scripts keep to the image and the event are stale from here on.
    EndScriptLifeline();
    // This comes before the cancel below: a watch still open could queue another reload after it.
    CloseWatches();
    // A reload already queued must not run against the album that is going.
    if (m_hasJobId) MachineStatus::CancelMainThreadJobs(m_jobId);
}

// The mode is kept for the destructor. The list is loaded in any mode, even one that is not known
// and returns false, and a failed load does not fail Init.
bool NTQCameraAlbum::Init(int mode) {
    AlbumTrace("Veltra::Services::CameraAlbum::NTQCameraAlbum::Init");
    m_mode = mode;
    m_module.LoadMediaList();
    AlbumTrace("Veltra::Services::CameraAlbum::NTQCameraAlbum::LaunchEngine");
    switch (mode) {
        case 0:
            Watch(u"tickcount");
            return true;
        // The watch comes first: a program that lists at once must not
        // raise its value before anybody listens.
        case 1:
            Watch(u"tickcount");
            StartProgram(kAlbumProgram, kAlbumProgramParameters, kAlbumWindowClass);
            return true;
        case 2:
            Watch(u"pz_update");
            StartProgram(kIndexerProgram, u"", kIndexerWindowClass);
            return true;
        default:
            return false;
    }
}

void NTQCameraAlbum::DeInit() {
    // The flag is set before the watches close, so that a notification arriving meanwhile queues
    // nothing and a reload already queued does nothing when it runs.
    m_deinitialised = true;
    CloseWatches();
}

void NTQCameraAlbum::StartProgram(const char16_t* program, const char16_t* parameters,
                                  const char16_t* windowClass) {
    // A window of the class counts as the program already running, so a second Init does not start
    // it twice.
    if (FindWindow(windowClass, nullptr)) return;
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = Host::ServiceHost::GetMainWindow();
    info.lpFile = program;
    info.lpParameters = parameters;
    info.nShow = kShowMinimized;
    ShellExecuteEx(&info);
}

void NTQCameraAlbum::Watch(const char16_t* value) {
    // One id serves all the album's jobs, however often the watch changes, so the destructor can
    // cancel them with a single call.
    if (!m_hasJobId) {
        m_jobId = MachineStatus::NewMainThreadJobId();
        m_hasJobId = true;
    }
    // One watch per album: a change must reload and fire once, however often
    // the album was initialised. An Init of another mode watches its value
    // in place of the last one.
    if (!m_watches.empty() && m_watchedValue == value) return;
    CloseWatches();
    HREGNOTIFY notification = nullptr;
    // The value's name is remembered only on success. After a failure m_watches stays empty, so
    // the next call for the same value gets past the test above and tries again.
    if (SUCCEEDED(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kAlbumRegistryKey, value, &RegistryChanged,
                                         reinterpret_cast<DWORD_PTR>(this), nullptr, &notification))) {
        m_watches.push_back(notification);
        m_watchedValue = value;
    }
}

void NTQCameraAlbum::CloseWatches() {
    for (HREGNOTIFY notification : m_watches) RegistryCloseNotification(notification);
    m_watches.clear();
}

// Nothing is reloaded here: the list is also read and changed by the script calls, so the work is
// handed to the main thread under the album's job id.
void NTQCameraAlbum::OnRegistryNotify(HREGNOTIFY, const BYTE*, DWORD) {
    if (m_deinitialised) return;
    MachineStatus::PostChangeToMainThread(m_jobId, boost::bind(&NTQCameraAlbum::MainThreadDBUpdate, this, 1u),
                                          u"NTQCameraAlbum");
}

void NTQCameraAlbum::MainThreadDBUpdate(unsigned int n) {
    try {
        AlbumTrace("Veltra::Services::CameraAlbum::NTQCameraAlbum::MainThreadDBUpdate");
        // Tested again because DeInit may have run between the queuing of this job and its start.
        if (m_deinitialised) return;
        // The event fires even when the load fails; listeners then find the items as they were.
        m_module.LoadMediaList();
        OnDBUpdate.Fire(n);
    } catch (const std::exception& error) {
        AlbumTrace("Veltra::Services::CameraAlbum::NTQCameraAlbum::MainThreadDBUpdate: %s", error.what());
    }
}

// Null for an index outside the list, traced with the line of the calling method. The item belongs
// to the list: the pointer holds until that item is removed or the list is loaded again.
const AlbumItem* NTQCameraAlbum::ItemAt(int index, int line) {
    const AlbumItem* item = m_module.GetItemList()->Get(index);
    if (!item) AlbumTrace("ERROR %d %s %d", index, "CameraAlbum", line);
    return item;
}

int NTQCameraAlbum::GetImageCount() {
    AlbumItemList* items = m_module.GetItemList();
    return items ? items->GetCount() : 0;
}

Bstrlib::BString NTQCameraAlbum::GetImageFilePath(int index) {
    const AlbumItem* item = ItemAt(index, __LINE__);
    m_lastPath = item ? item->path : u"";
    return m_lastPath;
}

int NTQCameraAlbum::GetImageFileType(int index) {
    const AlbumItem* item = ItemAt(index, __LINE__);
    return item ? item->type : -1;
}

bool NTQCameraAlbum::IsItemPlayable(int index) {
    const AlbumItem* item = ItemAt(index, __LINE__);
    return item && item->playable;
}

Bstrlib::BString NTQCameraAlbum::GetItemPropertyAsString(int property, int index) {
    const AlbumItem* item = ItemAt(index, __LINE__);
    if (item && property == AlbumPropertyText) return Bstrlib::BString(item->text);
    // Reached for a missing item as well as for a property that is not text, so a bad index leaves
    // two traces, the first from ItemAt.
    AlbumTrace("ERROR %d %s %d", property, "CameraAlbum", __LINE__);
    return Bstrlib::BString(u"");
}

int NTQCameraAlbum::GetItemPropertyAsInt(int property, int index) {
    const AlbumItem* item = ItemAt(index, __LINE__);
    if (item && property == AlbumPropertyFirst) return item->first;
    if (item && property == AlbumPropertySecond) return item->second;
    AlbumTrace("ERROR %d %s %d", property, "CameraAlbum", __LINE__);
    return 0;
}

int NTQCameraAlbum::GetEnableSlideshow() {
    return m_module.GetSlideshowFlag();
}

void NTQCameraAlbum::ShowBitmap(const std::vector<uint8_t>& file) {
    // LoadMemory gets a writable copy, so the caller's bytes stay as they are whatever it does
    // with them.
    std::vector<uint8_t> copy(file);
    m_image.LoadMemory(copy.data(), static_cast<unsigned long>(copy.size()));
}

nuvex::Image* NTQCameraAlbum::GetThumbnailImage(int index) {
    AlbumTrace("%s(%d)", "Veltra::Services::CameraAlbum::NTQCameraAlbum::GetThumbnailImage", index);
    // Needed for the size test in the loop: a picture left from an earlier call would make a
    // failed item look shown.
    m_image.Clear();
    AlbumItemList* items = m_module.GetItemList();
    if (!items) {
        AlbumTrace("ERROR %s %d", "CameraAlbum", __LINE__);
        return &m_image;
    }
    // Removing a failed item moves the next one to the same index, so the loop tries again without
    // counting up. It ends at the first picture shown or when the index is past the end. With 5
    // items and index 3, failures of both last items leave 3, Get(3) gives null and the cleared
    // image is returned.
    for (;;) {
        const AlbumItem* item = items->Get(index);
        if (!item) {
            AlbumTrace("ERROR %d %s %d", index, "CameraAlbum", __LINE__);
            AlbumTrace("ERROR %d %s %d", items->GetCount(), "CameraAlbum", __LINE__);
            return &m_image;
        }
        std::vector<uint8_t> file;
        if (item->type == AlbumItemVideo) {
            if (m_module.GetVideoThumbnailBitmap(item->path, file)) {
                ShowBitmap(file);
                // A video reports this fixed size, not the size of the bitmap its thumbnail was
                // made from.
                m_actualWidth = kVideoWidth;
                m_actualHeight = kVideoHeight;
            } else {
                AlbumTrace("ERROR %s %s %d", TraceText(item->path).c_str(), "CameraAlbum", __LINE__);
            }
        } else if (m_module.GetImageThumbnailBitmap(item->path, file)) {
            ShowBitmap(file);
            m_actualWidth = m_module.GetLastSourceWidth();
            m_actualHeight = m_module.GetLastSourceHeight();
        } else {
            AlbumTrace("ERROR %s %s %d", TraceText(item->path).c_str(), "CameraAlbum", __LINE__);
        }
        // The image's own size decides, so a file that was built but could not be loaded counts as
        // a failure too.
        if (m_image.GetWidth() > 0 && m_image.GetHeight() > 0) return &m_image;
        // An item that cannot be shown leaves the list.
        AlbumTrace("ERROR %s %s %d", TraceText(item->path).c_str(), "CameraAlbum", __LINE__);
        // This destroys the item, so its path has to be traced before.
        items->RemoveAt(index);
    }
}

nuvex::Image* NTQCameraAlbum::LoadImageFromFile(const Bstrlib::BString& path) {
    m_image.Clear();
    std::vector<uint8_t> file;
    if (m_module.GetImageThumbnailBitmap(path, file)) {
        ShowBitmap(file);
        m_actualWidth = m_module.GetLastSourceWidth();
        m_actualHeight = m_module.GetLastSourceHeight();
    }
    return &m_image;
}

nuvex::Image* NTQCameraAlbum::GetVideoThumbnail(const Bstrlib::BString& path) {
    m_image.Clear();
    std::vector<uint8_t> file;
    if (m_module.GetVideoThumbnailBitmap(path, file)) ShowBitmap(file);
    return &m_image;
}

void NTQCameraAlbum::CreateProcessW(const Bstrlib::BString& program, const Bstrlib::BString& commandLine) {
    AlbumTrace("%s(%s,%s)", "Veltra::Services::CameraAlbum::NTQCameraAlbum::CreateProcessW",
               TraceText(program).c_str(), TraceText(commandLine).c_str());
    ::CreateProcess(program, commandLine, nullptr, nullptr, FALSE, kNewConsole, nullptr, nullptr, nullptr,
                    nullptr);
}

unsigned int NTQCameraAlbum::GetTickCount() {
    return ::GetTickCount();
}

void NTQCameraAlbum::StartTickCount() {
    m_tickStart = ::GetTickCount();
}

unsigned int NTQCameraAlbum::TickCountDelta() {
    // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 0x20, 32 ms.
    return ::GetTickCount() - m_tickStart;
}

int NTQCameraAlbum::GetRandom(int low, int high) {
    if (high < low) return low;
    // Both ends can be drawn: for 1 to 6 the range is 6, and a rand() of 10 gives 1 + 10 % 6 = 5.
    // The 64-bit sum keeps high - low from overflowing.
    const int64_t range = int64_t{high} - low + 1;
    return static_cast<int16_t>(low + static_cast<int64_t>(std::rand()) % range);
}

bool NTQCameraAlbum::IsCameraEnabled() {
    DWORD sensor = 0;
    // A value that cannot be read counts as a camera being there; only a stored 0 disables it.
    if (FAILED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kCameraKey, u"SensorType", &sensor))) sensor = 1;
    return sensor != 0;
}

bool NTQCameraAlbum::IsDBExists() {
    return GetFileAttributes(kMediaListPath) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace Veltra::Services::CameraAlbum
