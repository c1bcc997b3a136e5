// Where the device's icons are kept: the device root's icon store, which
// every process reads by itself, never asking the process that made an icon.
// Each process takes ids in blocks of 1,024 from a counter file ("next") that
// every process locks while it takes one, and keeps a block's icons in one
// file of the store's system folder, "<first id>.icons": at its head an index
// of the block's icons (each one's state, place and size), and after it their
// pixels, written once each. Every process reads and writes the index with
// pread and pwrite, never through a mapping: a block file cut short by
// another process, or a disk without room, is then an error to answer, never
// a fault. An icon is every process's once its maker has set its state, after
// writing its pixels, and lives until DestroyIcon whatever becomes of its
// maker: the system's page cache holds it for all. The maker keeps a copy of
// its own icons for itself, and holds a lock on its block while it may add to
// it; a block whose maker has let go (or is gone) is removed with its last
// icon, or, when it has none left, by the next process that takes a block.
// Reads take no lock. A lock another process holds (stopped by a debugger
// while it changes the store, say) is waited for 2 seconds at most, as the
// device's store files wait for a store in use: then a destroy is refused,
// an add that needs a new block makes no icon, and housekeeping (removing a
// block left without icons) is left to a later maker. Only regular files are
// read as icons. An icon that the build before stored has a file of its own,
// "<id>.icon" ({width, height} as two 32-bit words, then the pixels), read
// and removed as then.
#pragma once

#include <memory>

#include "platform/shell_icons.h"

namespace platform::icons {

using Pixels = std::shared_ptr<const IconPixels>;

// A new icon of the pixels; null when a side is not positive or larger than a
// system icon's, the pixels do not match the size, or the store cannot be
// written (nor the counter of ids locked, when a new block is needed).
HICON Add(IconPixels pixels);
// The icon's pixels; null for a handle that names no icon, and for damaged
// icon data.
Pixels Find(HICON icon);
// What came of ending an icon.
enum class Removed {
    kRemoved,
    kNone,   // the handle names no icon
    kInUse,  // its block's index stayed locked by another process: the icon stays as it was
};

// Ends the icon.
Removed Remove(HICON icon);

}  // namespace platform::icons
