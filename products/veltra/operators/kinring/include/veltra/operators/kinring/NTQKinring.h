// The Vectel edition's carousel of five favourite people (Kin5): NTQKinring
// reads the favourites and settings an outside application publishes in the
// registry, turns changes of the watched values into script events on the UI
// thread, starts the outside launcher for a favourite and a menu operation
// and acknowledges a favourite's missed calls. Ellipse places the carousel's
// items. UI thread, except the watches' registry callbacks, which only post.
#pragma once

#include <string>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "corvane/fixed.h"
#include "platform/broker.h"

namespace Veltra::Operators::Kinring {

enum Kin5MenuOperation : int {
    Kin5_MOP_ADD = 0,
    Kin5_MOP_OPEN = 1,
    Kin5_MOP_CALL = 2,
    Kin5_MOP_SMS = 3,
    Kin5_MOP_MMS = 4,
    Kin5_MOP_EMAIL = 5,
    Kin5_MOP_ACTLOG = 6,
    Kin5_MOP_EDIT = 7,
    Kin5_MOP_REPLACE = 8,
    Kin5_MOP_FAVORITE = 9,
    Kin5_MOP_SETTINGS = 10,
};

// The launcher's "-mop:" text of an operation; empty for unknown ones.
const char16_t* MenuOperationText(int operation);

// One watch on a value under HKEY_LOCAL_MACHINE. The callback runs on the
// broker's thread; Stop returns once no callback is running.
class RegistryNotify {
public:
    typedef void (*Callback)(void* context, DWORD number);

    RegistryNotify() = default;
    ~RegistryNotify() { Stop(); }
    RegistryNotify(const RegistryNotify&) = delete;
    RegistryNotify& operator=(const RegistryNotify&) = delete;

    // E_INVALIDARG without a subkey or value name.
    HRESULT Init(const char16_t* subKey, const char16_t* valueName, Callback callback, void* context);
    // Registers the watch, trying twice more 200 ms apart when the broker
    // refuses it; the last result.
    HRESULT Start();
    void Stop();
    bool IsStarted() const { return m_handle != nullptr; }

private:
    static void OnNotify(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data, UINT size);

    HREGNOTIFY m_handle = nullptr;
    HKEY m_root = nullptr;
    std::u16string m_subKey;
    std::u16string m_valueName;
    Callback m_callback = nullptr;
    void* m_context = nullptr;
    DWORD m_number = 0;
};

class NTQKinring : public corvane::ScriptTracked {
public:
    static constexpr int kFavourites = 5;

    // Throws std::exception when no UI-thread dispatcher is registered.
    NTQKinring();
    ~NTQKinring();
    NTQKinring(const NTQKinring&) = delete;
    NTQKinring& operator=(const NTQKinring&) = delete;

    void UpdateKin5DB();

    // Positions 1 to 5 address records 4 to 0, position 0 record 0; other
    // positions answer empty texts and 0.
    Bstrlib::BString GetContactName(int position);
    Bstrlib::BString GetContactPhone(int position);
    Bstrlib::BString GetContactImagePath(int position);
    int GetMissedCallCount(int position);
    int GetUnReadMessagesCount(int position);
    int GetBirthdayDaysCount(int position);
    int GetAnniversaryDayCount(int position);
    int GetNotifications(int position);

    bool GetMinimizedEnabled() const { return m_MinimizeEnabled; }
    int GetMinimizedTimerCount() const { return m_MinimizeTimerCount; }
    int GetMicroIconDuration() const { return m_MicroIconDuration; }
    int GetCarouselThreshold() const { return m_CarouselThreshold; }
    bool IsVeltraEnabled() const { return m_ShellEnabled; }
    void SetKin5GizmoActive(bool active);
    int GetWheelFilterCount();
    // The tick count as a script number that keeps its low 16 bits, signed.
    static corvane::fixed GetTickCount();
    static int ToInteger(float value);

    // Starts the launcher for the favourite and operation; Kin5_MOP_OPEN
    // acknowledges the favourite's missed calls instead.
    void NotifyKin5Service(int position, int operation);
    // The Kin5 application's contact id of the position; false when its key
    // cannot be opened.
    bool GetKin5AppContactIDByPosition(int position, int& id);

    void MainThreadKin5Update(int number);
    void MainThreadSendKeyUpdate(int number);
    void MainThreadGizmoStatus(int number);
    void MainThreadTimeDateFmt(int number);
    void MainThreadMinimizeMode(int number);

    corvane::event<void(int)> OnKin5Update;
    corvane::event<void(int)> OnSendKeyUpdate;
    corvane::event<void(int)> OnGizmoStatusUpdate;
    corvane::event<void(int)> OnTimeDateFmtUpdate;
    corvane::event<void(int)> OnMinimizeModeUpdate;

private:
    struct Favourite {
        Bstrlib::BString name;
        Bstrlib::BString phone;
        Bstrlib::BString image;
        int missedCalls = 0;
        int messages = 0;
        int birthdayDays = 0;
        int anniversaryDays = 0;
        int notifications = 0;
    };

    // The index of a position's record, -1 outside 0 to 5.
    static int IndexOf(int position);
    // The record of a position; null outside 0 to 5.
    Favourite* Record(int position);
    void AcknowledgeMissedCalls(int position);
    void ReadMinimizeEnabled();

    static void Kin5Changed(void* context, DWORD);
    static void SendKeyChanged(void* context, DWORD);
    static void GizmoChanged(void* context, DWORD);
    static void TimeDateFmtChanged(void* context, DWORD);
    static void MinimizeChanged(void* context, DWORD);

    RegistryNotify m_Watches[6];
    // Jobs the watches post; cancelled on destruction.
    JobId m_JobId;
    Bstrlib::BString m_LauncherPath;
    Favourite m_Favourites[kFavourites];
    bool m_MinimizeEnabled = false;
    int m_MinimizeTimerCount = 5;
    int m_MicroIconDuration = 4;
    int m_CarouselThreshold = 110;
    bool m_ShellEnabled = false;
};

// Positions on an ellipse for the carousel: angle 0 the leftmost point, 90
// the top, 180 the rightmost, in 16.16 arithmetic.
class Ellipse {
public:
    Ellipse(corvane::fixed radiusX, corvane::fixed radiusY);
    void SetCenter(corvane::fixed x, corvane::fixed y);
    corvane::fixed GetPosX(corvane::fixed angle) const;
    corvane::fixed GetPosY(corvane::fixed angle) const;

private:
    int32_t m_CenterX = 0;
    int32_t m_CenterY = 0;
    int32_t m_RadiusX;
    int32_t m_RadiusY;
};

}  // namespace Veltra::Operators::Kinring
