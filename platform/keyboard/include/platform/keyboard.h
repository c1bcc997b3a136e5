// The keyboard driver "KBD1:". Programs open it with CreateFile and inject a
// key press or release with the control IOCTL_KBD_INJECT_KEY, whose 4-byte
// input is (virtual key << 16) | state, state 1 pressed and 0 released. There
// is no keyboard to drive here: each injection is recorded in the device root,
// where tests of any process of the system read it.
#pragma once

#include <vector>

#include "platform/stream_device.h"

#define IOCTL_KBD_INJECT_KEY 0x000B201Cu

namespace platform {

struct InjectedKey {
    WORD key;
    WORD state;
};

// Every key injected on this device root, oldest first.
std::vector<InjectedKey> InjectedKeys();

}  // namespace platform
