#include "veltra/Palmora.h"

#include <cstdlib>

#include "Trace.h"
#include "platform/window.h"

namespace Veltra::Services::Palmora {

using Input::Trace;

Palmora::Palmora(boost::intrusive_ptr<Log::IScopedLog> log) : m_log(std::move(log)) {}

void Palmora::DisableAll() {
    m_verticalEnabled = false;
    m_horizontalEnabled = false;
}

bool Palmora::Swipe(corvane::event<void(bool*)>& direction, int code, int x, int y) {
    bool handled = false;
    direction.Fire(&handled);
    if (!handled) return false;
    Trace(m_log, 0, "Swipe complete ", code);
    OnSwipeComplete.Fire(code, x, y);
    return true;
}

bool Palmora::ProcessMouseMessage(UINT message, int x, int y, bool* releasePress) {
    if (releasePress) *releasePress = false;
    if (message == WM_LBUTTONUP) {
        // The recorded down is used once, whether or not a direction is on now.
        const bool hadStart = m_hasStart;
        m_hasStart = false;
        if (!hadStart) return false;
    }
    if (!m_horizontalEnabled && !m_verticalEnabled) return false;
    if (message == WM_LBUTTONDOWN) {
        m_startX = x;
        m_startY = y;
        m_hasStart = true;
        return false;
    }
    if (message != WM_LBUTTONUP) return false;

    const long long dx = std::llabs(static_cast<long long>(m_startX) - x);
    const long long dy = std::llabs(static_cast<long long>(m_startY) - y);
    bool handled = false;
    if (m_horizontalEnabled && dx >= kHorizontalDistance && dy <= dx) {
        handled =
            x > m_startX ? Swipe(OnLeft, KeyCode_SwipeRight, x, y) : Swipe(OnRight, KeyCode_SwipeLeft, x, y);
    }
    // A horizontal swipe nobody claimed is tried as a vertical one; a handler
    // may have turned the vertical direction off meanwhile.
    if (!handled && m_verticalEnabled && dy >= kVerticalDistance && dy > dx) {
        handled = y > m_startY ? Swipe(OnDown, KeyCode_SwipeUp, x, y) : Swipe(OnUp, KeyCode_SwipeDown, x, y);
    }
    if (releasePress) *releasePress = handled;
    return handled;
}

}  // namespace Veltra::Services::Palmora
