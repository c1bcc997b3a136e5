// A logon of the application, which its folder and the notifier share.
#pragma once

#include <atomic>

#include "platform/poom.h"

namespace platform::poom {

// What a logon shares with the notifier: where change messages go and which.
struct Session {
    HWND window = nullptr;
    std::atomic<DWORD> notifications{0};
};

}  // namespace platform::poom
