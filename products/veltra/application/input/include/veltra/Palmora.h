// The swipe detector: turns a long finger drag on the touch screen, seen as
// the left button's down and up, into a swipe event in one of four
// directions. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "corvane/Log.h"
#include "corvane/event.h"
#include "platform/types.h"

namespace Veltra::Services::Palmora {

// The engine's key codes of the swipes.
enum SwipeKeyCode : int {
    KeyCode_SwipeUp = 228,
    KeyCode_SwipeDown = 229,
    KeyCode_SwipeLeft = 230,
    KeyCode_SwipeRight = 231,
};

class Palmora {
public:
    // The shortest drags that count: across (ties with the vertical distance
    // count as horizontal) and down or up (ties count as no swipe).
    static constexpr int kHorizontalDistance = 101;
    static constexpr int kVerticalDistance = 51;

    // log: the "Palmora" category.
    explicit Palmora(boost::intrusive_ptr<Log::IScopedLog> log);
    Palmora(const Palmora&) = delete;
    Palmora& operator=(const Palmora&) = delete;

    // Named after the swipe as the finger's opposite: OnLeft fires when the
    // finger moved right, OnUp when it moved down. Argument: the handled
    // flag, which native handlers set to claim the swipe.
    corvane::event<void(bool*)> OnUp;
    corvane::event<void(bool*)> OnDown;
    corvane::event<void(bool*)> OnLeft;
    corvane::event<void(bool*)> OnRight;
    // A claimed swipe: its key code and the release point; native handlers
    // only. A vertical swipe completes with the other vertical code than the
    // one its direction handlers press.
    corvane::event<void(int, int, int)> OnSwipeComplete;

    bool GetVerticalEnabled() const { return m_verticalEnabled; }
    void SetVerticalEnabled(bool enabled) { m_verticalEnabled = enabled; }
    bool GetHorizontalEnabled() const { return m_horizontalEnabled; }
    void SetHorizontalEnabled(bool enabled) { m_horizontalEnabled = enabled; }
    void DisableAll();

    // message: WM_LBUTTONDOWN or WM_LBUTTONUP with the window point; other
    // messages are not the detector's. Answers whether a handler claimed the
    // message as a swipe; a button down never is, so whoever handles the
    // down after the detector (the root movie) sees it. A claimed button up
    // ends a press that the next handler saw begin, so releasePress (when
    // given) says whether the caller must still hand it the button up.
    //
    // A button up measures from the button down recorded while a direction
    // was on; an up without one (both were off at its down) fires nothing.
    bool ProcessMouseMessage(UINT message, int x, int y, bool* releasePress = nullptr);

private:
    // Fires the direction event and, when a handler claimed it, the
    // completion with code; answers whether it was claimed.
    bool Swipe(corvane::event<void(bool*)>& direction, int code, int x, int y);

    boost::intrusive_ptr<Log::IScopedLog> m_log;
    bool m_verticalEnabled = true;
    bool m_horizontalEnabled = true;
    bool m_hasStart = false;  // a button down was recorded and its up not yet seen
    int m_startX = 0;
    int m_startY = 0;
};

}  // namespace Veltra::Services::Palmora
