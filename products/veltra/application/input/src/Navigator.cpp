/*
 * Turns the navigation driver's window messages into events and sets the driver's mode. The window
 * must be known before OpenDriver or SetMode can reach the driver. A slide message fires one of
 * four direction events and then blocks further slides until OnWMSlideEnd; wheel messages are
 * unpacked by WheelEvent::Decode, and button messages report back whether a handler took them. The
 * Push at the end gives a script its own copy of a wheel event.
 */
#include "veltra/Navigator.h"

#include <memory>

#include "Trace.h"
#include "platform/navdriver.h"

namespace Veltra::Services::Navigator {

using Input::Trace;

void* WheelEvent::s_pvSwigType = nullptr;

// Unpacks bytes: wParam 0x0805 is clockwise at speed 5, and lParam 0x00031420 starts at 32, stands
// at 20 and has moved 3. Every direction byte other than 8 counts as counter-clockwise.
WheelEvent WheelEvent::Decode(WPARAM wParam, LPARAM lParam) {
    const auto params = static_cast<uint32_t>(lParam);
    WheelEvent e;
    e.direction = ((wParam >> 8) & 0xFF) == 0x08 ? WheelDirection_Clockwise : WheelDirection_CounterClockwise;
    e.speed = static_cast<int>(wParam & 0xFF);
    e.startPosition = static_cast<int>(params & 0xFF);
    e.currentPosition = static_cast<int>((params >> 8) & 0xFF);
    e.totalMovement = static_cast<uint16_t>(params >> 16);
    return e;
}

Navigator::Navigator(boost::intrusive_ptr<Log::IScopedLog> log) : m_log(std::move(log)) {}

bool Navigator::OpenDriver() {
    if (!m_window || !NTQNavOpen(m_window, 1)) return false;
    NTQNavGetMode(m_window);
    return NTQNavSetMode(m_window, kDriverOn) != FALSE;
}

// A refused request, be it zero, wheel together with a slide, or one made before the window is
// set, returns before the driver or m_mode is touched. m_mode holds the driver's bits, not the
// flags passed in.
void Navigator::SetMode(uint32_t flags) {
    if (flags == 0) {
        Trace(m_log, 3, "Cannot disable Navigator this way for now.");
        return;
    }
    const bool slide = (flags & (NavigatorMode_VerticalSwipe | NavigatorMode_HorizontalSwipe)) != 0;
    if ((flags & NavigatorMode_Wheel) && slide) {
        Trace(m_log, 3, "Cannot enable slide and wheel at the same time.");
        return;
    }
    if (!m_window) {
        Trace(m_log, 3, "Calling SetMode before hWnd is initialized with SetHWND()");
        return;
    }
    uint32_t value = kDriverOn;
    if (flags & NavigatorMode_VerticalSwipe) value |= kDriverVerticalSlide;
    if (flags & NavigatorMode_HorizontalSwipe) value |= kDriverHorizontalSlide;
    if (flags & NavigatorMode_Wheel) value |= kDriverWheel;
    NTQNavSetMode(m_window, value);
    m_mode = value;
}

void Navigator::OnWMSlide(WPARAM wParam, LPARAM) {
    if (m_slideInProgress) {
        Trace(m_log, 0, "OnWMSlide - blocking to avoid multiple slide message");
        return;
    }
    // Set before the event fires, so a slide message arriving while a handler runs is blocked too.
    m_slideInProgress = true;
    // The direction is the second byte: wParam 0x0400 gives 4, a slide to the left.
    const auto direction = static_cast<int8_t>((wParam >> 8) & 0xFF);
    const struct {
        int8_t direction;
        const char* name;
        corvane::event<void(bool*)> Navigator::*event;
    } slides[] = {{0, "Slide Right", &Navigator::OnSwipeRight},
                  {2, "Slide Down", &Navigator::OnSwipeDown},
                  {4, "Slide Left", &Navigator::OnSwipeLeft},
                  {6, "Slide Up", &Navigator::OnSwipeUp}};
    for (const auto& slide : slides) {
        if (slide.direction != direction) continue;
        Trace(m_log, 0, slide.name);
        bool handled = false;
        (this->*slide.event).Fire(&handled);
        return;
    }
    // The slide stays in progress: its end comes all the same.
    Trace(m_log, 2, "Slide with unknown direction: ", static_cast<int>(direction));
}

void Navigator::OnWMSlideEnd() {
    Trace(m_log, 0, "OnWMSlideEnd");
    m_slideInProgress = false;
}

void Navigator::OnWMWheel(WPARAM wParam, LPARAM lParam) {
    Trace(m_log, 0, "OnWMWheel");
    OnWheel.Fire(WheelEvent::Decode(wParam, lParam));
}

void Navigator::OnWMWheelEnd(WPARAM wParam, LPARAM lParam) {
    Trace(m_log, 0, "OnWMWheelEnd");
    OnWheelEnd.Fire(WheelEvent::Decode(wParam, lParam));
}

// A wParam other than 1 or 2 fires nothing and answers false.
bool Navigator::OnWMButton(WPARAM wParam, LPARAM lParam) {
    const auto code = static_cast<unsigned int>(lParam);
    Trace(m_log, 0, "OnWMButton ", code);
    bool handled = false;
    if (wParam == 1)
        OnButtonDown.Fire(code, &handled);
    else if (wParam == 2)
        OnButtonUp.Fire(code, &handled);
    return handled;
}

}  // namespace Veltra::Services::Navigator

namespace corvane {

void LuaEventArg<Veltra::Services::Navigator::WheelEvent>::Push(
    const LuaStateData& d, const Veltra::Services::Navigator::WheelEvent& value) {
    using Veltra::Services::Navigator::WheelEvent;
    // The copy is freed here if the push fails; once it succeeds the script object owns it.
    auto copy = std::make_unique<WheelEvent>(value);
    if (SwigScriptObject(WheelEvent::s_pvSwigType, copy.get(), 1).Push(d.L)) copy.release();
}

}  // namespace corvane
