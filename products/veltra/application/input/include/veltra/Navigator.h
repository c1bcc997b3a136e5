// The navigation hardware as scripts see it: the driver's mode, and its
// wheel, slide and button messages turned into events. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "corvane/Log.h"
#include "corvane/event.h"
#include "platform/window.h"

namespace Veltra::Services::Navigator {

enum WheelDirection : int { WheelDirection_Clockwise = 0, WheelDirection_CounterClockwise = 1 };

// One wheel report, fired by value.
struct WheelEvent {
    WheelDirection direction = WheelDirection_Clockwise;
    int speed = 0;
    int startPosition = 0;
    int currentPosition = 0;
    uint16_t totalMovement = 0;

    // The script type record, filled by the binding module that registers
    // the class; null before, and script handlers then receive nil.
    static void* s_pvSwigType;

    // The fields packed in the wheel messages' parameters.
    static WheelEvent Decode(WPARAM wParam, LPARAM lParam);
};

enum NavigatorMode : int {
    NavigatorMode_VerticalSwipe = 1,
    NavigatorMode_HorizontalSwipe = 2,
    NavigatorMode_Wheel = 4
};

class Navigator {
public:
    // Driver mode bits.
    static constexpr uint32_t kDriverOn = 0x20;
    static constexpr uint32_t kDriverVerticalSlide = 0x40;
    static constexpr uint32_t kDriverHorizontalSlide = 0x80;
    static constexpr uint32_t kDriverWheel = 0x04;

    // log: the "navigator" category.
    explicit Navigator(boost::intrusive_ptr<Log::IScopedLog> log);
    Navigator(const Navigator&) = delete;
    Navigator& operator=(const Navigator&) = delete;

    corvane::event<void(WheelEvent)> OnWheel;
    corvane::event<void(WheelEvent)> OnWheelEnd;
    // Argument: the handled flag, which native handlers set to claim the slide.
    corvane::event<void(bool*)> OnSwipeUp;
    corvane::event<void(bool*)> OnSwipeDown;
    corvane::event<void(bool*)> OnSwipeLeft;
    corvane::event<void(bool*)> OnSwipeRight;
    // Button code and handled flag; native handlers only.
    corvane::event<void(unsigned int, bool*)> OnButtonDown;
    corvane::event<void(unsigned int, bool*)> OnButtonUp;

    // The main window, once it exists; the driver reports to it.
    void SetHWND(HWND window) { m_window = window; }
    HWND GetHWND() const { return m_window; }

    // Opens the driver for the window set with SetHWND and turns it on with no
    // slide or wheel; the mode is not stored. False when there is no window or
    // the driver refused it.
    bool OpenDriver();

    // flags: NavigatorMode bits; others are ignored. Refuses 0, the wheel
    // together with a slide, and any call before SetHWND; a refusal leaves
    // the mode as it was.
    void SetMode(uint32_t flags);
    // The last driver value set by SetMode; 0 before the first.
    uint32_t GetMode() const { return m_mode; }

    // Slide (one at a time until its end) and slide end.
    void OnWMSlide(WPARAM wParam, LPARAM lParam);
    void OnWMSlideEnd();
    bool IsSlideInProgress() const { return m_slideInProgress; }

    void OnWMWheel(WPARAM wParam, LPARAM lParam);
    void OnWMWheelEnd(WPARAM wParam, LPARAM lParam);
    // wParam 1 down, 2 up; lParam the button code. Answers whether a handler
    // claimed the button.
    bool OnWMButton(WPARAM wParam, LPARAM lParam);

private:
    boost::intrusive_ptr<Log::IScopedLog> m_log;
    bool m_slideInProgress = false;
    HWND m_window = nullptr;
    uint32_t m_mode = 0;
};

}  // namespace Veltra::Services::Navigator

namespace corvane {

// A script handler gets a copy of the report as a script object of its own,
// which it may keep.
template <>
struct LuaEventArg<Veltra::Services::Navigator::WheelEvent> {
    static void Push(const LuaStateData& d, const Veltra::Services::Navigator::WheelEvent& value);
};

}  // namespace corvane
