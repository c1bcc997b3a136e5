// Where the device's icons are kept. An icon that a process makes for itself
// stays in that process's memory until another process asks for its handle;
// only then is it written to the device root's icon store, where every
// process reads it: one file "<id>.icon" in the store's system folder
// ({width, height} as two 32-bit words, then the pixels), written aside and
// renamed, living until DestroyIcon. The icons a process still holds when it
// ends normally go to the store then. No two icons of a device root share an
// id: each process takes ids in blocks from a counter file that every process
// locks while it takes one.
#pragma once

#include <memory>

#include "platform/shell_icons.h"

namespace platform::icons {

using Pixels = std::shared_ptr<const IconPixels>;

// A new icon that this process holds until another process asks for it; null
// when no id can be had.
HICON Keep(IconPixels pixels);
// A new icon written to the store at once; null when it cannot be written.
HICON Store(const IconPixels& pixels);
// The icon's pixels wherever it is kept (asking the other processes of the
// device root for a handle that is neither here nor in the store); null for a
// handle that names no icon.
Pixels Find(HICON icon);
// Ends the icon wherever it is kept; false for a handle that names none.
bool Remove(HICON icon);

}  // namespace platform::icons
