// The debug identity of an ELF image, read from its GNU build-id note either
// in this process's memory or from the image file. Safe in a signal handler.
#pragma once

#include <link.h>

#include <cstddef>
#include <cstdint>

#include "veltra/CrashDump.h"

namespace Veltra {
namespace crash_detail {

struct ImageIdentity {
    uint32_t signature = 0;
    uint32_t age = 0;
    CrashGuid guid;
    const char* path = "";  // borrowed: the image's path when identified
};

// Looks through a block of ELF notes for the GNU build-id.
bool FindBuildId(const uint8_t* notes, size_t size, ImageIdentity& identity);

// An image loaded in this process, from its program headers.
bool LoadedImageIdentity(ElfW(Addr) base, const ElfW(Phdr) * headers, size_t count, ImageIdentity& identity);

// The image in an open file (an executable of another process).
bool FileImageIdentity(int file, ImageIdentity& identity);

}  // namespace crash_detail
}  // namespace Veltra
