// The input method's key translation: for a key the input method processed
// (VK_PROCESSKEY), the real virtual key behind it. No input method runs here;
// tests set what it translated.
#pragma once

#include "platform/types.h"
#include "platform/window.h"

#define VK_PROCESSKEY 0xE5u

// The virtual key the input method processed for the window; VK_PROCESSKEY
// when it holds none.
UINT ImmGetVirtualKey(HWND window);

namespace platform {

// The key the input method translated for a window (VK_PROCESSKEY: none).
void SetImeVirtualKey(HWND window, UINT key);

}  // namespace platform
