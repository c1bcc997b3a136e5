// Drives a dispatcher from a window's message loop: every post sends the
// window one kRunJobMessage and the window procedure runs one job for each.
#pragma once

#include <boost/signals2/connection.hpp>

#include "corvane/ThreadDispatcher.h"
#include "platform/window.h"

namespace corvane {

constexpr UINT kRunJobMessage = 1026;

// Posts kRunJobMessage (wParam 0, lParam 0) to the window on every post to the
// dispatcher; disconnect the returned connection before the window goes.
boost::signals2::connection ConnectDispatcherToWindow(CThreadDispatcher& dispatcher, HWND hwnd);

// The window procedure's side: runs one job for kRunJobMessage and returns
// true; returns false for any other message.
bool HandleDispatcherMessage(CThreadDispatcher& dispatcher, UINT message);

}  // namespace corvane
