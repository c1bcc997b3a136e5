#include "corvane/DispatcherWindow.h"

namespace corvane {

boost::signals2::connection ConnectDispatcherToWindow(CThreadDispatcher& dispatcher, HWND hwnd) {
    // Posting only: the job runs when the window's thread reads the message.
    return dispatcher.jobPosted.connect([hwnd] { PostMessage(hwnd, kRunJobMessage, 0, 0); });
}

bool HandleDispatcherMessage(CThreadDispatcher& dispatcher, UINT message) {
    if (message != kRunJobMessage) return false;
    dispatcher.RunPending();
    return true;
}

}  // namespace corvane
