/*
 * Looks up the GNU build-id of an ELF image and folds it into the signature, age and GUID of an
 * ImageIdentity. A loaded image is read through its mapped program headers, a file through pread,
 * and both hand their PT_NOTE blocks to the same note parser until one yields a build-id. The
 * identity is written only on success and its path is left alone, so after false it still holds
 * what the caller put in.
 */
#include "ImageIdentity.h"

#include <elf.h>
#include <unistd.h>

#include <cstring>

namespace Veltra {
namespace crash_detail {

namespace {

constexpr uint32_t kBuildIdNoteType = NT_GNU_BUILD_ID;
// Notes are small; a note block larger than this is not searched past it.
constexpr size_t kNoteReadLimit = 4096;
constexpr size_t kHeaderReadLimit = 64;
// The ElfW structures have this process's layout, so a file of the other class cannot be read
// through them.
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// Rounds up to a multiple of 4, as note names and descriptors are padded: 5 gives 8, 20 stays 20.
uint64_t Align4(uint64_t value) {
    return (value + 3) & ~uint64_t{3};
}

// Read this way, the GUID's digits print in the build-id's own byte order.
uint32_t BigEndian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Continues after short reads and fails at end of file as well as on an error; pread leaves the
// file's own position alone.
bool ReadAt(int file, void* buffer, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(file, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool FindBuildId(const uint8_t* notes, size_t size, ImageIdentity& identity) {
    uint64_t at = 0;
    while (at + 12 <= size) {
        uint32_t nameSize, descSize, type;
        std::memcpy(&nameSize, notes + at, 4);
        std::memcpy(&descSize, notes + at + 4, 4);
        std::memcpy(&type, notes + at + 8, 4);
        const uint64_t name = at + 12;
        const uint64_t desc = name + Align4(nameSize);
        const uint64_t next = desc + Align4(descSize);
        // This also bounds the name, which ends at or before desc; the 32-bit sizes are summed in
        // 64 bits, so large ones cannot wrap.
        if (desc + descSize > size) return false;
        if (type == kBuildIdNoteType && nameSize == 4 && std::memcmp(notes + name, "GNU", 4) == 0 &&
            descSize > 0) {
            // A 20-byte build-id gives age 20 and a GUID of its first 16 bytes; a shorter one is
            // padded with zeros.
            uint8_t id[16] = {};
            std::memcpy(id, notes + desc, descSize < sizeof(id) ? descSize : sizeof(id));
            identity.signature = kBuildIdSignature;
            identity.age = descSize;
            identity.guid.data1 = BigEndian(id, 4);
            identity.guid.data2 = static_cast<uint16_t>(BigEndian(id + 4, 2));
            identity.guid.data3 = static_cast<uint16_t>(BigEndian(id + 6, 2));
            std::memcpy(identity.guid.data4, id + 8, 8);
            return true;
        }
        at = next;
    }
    return false;
}

// Whether a note block lies inside a loaded segment, so reading it cannot fault.
bool IsLoaded(const ElfW(Phdr) & note, const ElfW(Phdr) * headers, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_LOAD && note.p_vaddr >= headers[i].p_vaddr &&
            note.p_vaddr + note.p_memsz <= headers[i].p_vaddr + headers[i].p_memsz)
            return true;
    }
    return false;
}

bool LoadedImageIdentity(ElfW(Addr) base, const ElfW(Phdr) * headers, size_t count, ImageIdentity& identity) {
    for (size_t i = 0; i < count; ++i) {
        if (headers[i].p_type != PT_NOTE || !IsLoaded(headers[i], headers, count)) continue;
        const auto* notes = reinterpret_cast<const uint8_t*>(base + headers[i].p_vaddr);
        if (FindBuildId(notes, headers[i].p_memsz, identity)) return true;
    }
    return false;
}

bool FileImageIdentity(int file, ImageIdentity& identity) {
    ElfW(Ehdr) header;
    if (!ReadAt(file, &header, sizeof(header), 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != kNativeClass || header.e_phentsize != sizeof(ElfW(Phdr)))
        return false;
    const size_t count = header.e_phnum < kHeaderReadLimit ? header.e_phnum : kHeaderReadLimit;
    ElfW(Phdr) headers[kHeaderReadLimit];
    if (!ReadAt(file, headers, count * sizeof(ElfW(Phdr)), header.e_phoff)) return false;
    uint8_t notes[kNoteReadLimit];
    for (size_t i = 0; i < count; ++i) {
        if (headers[i].p_type != PT_NOTE) continue;
        const size_t size = headers[i].p_filesz < sizeof(notes) ? headers[i].p_filesz : sizeof(notes);
        if (ReadAt(file, notes, size, headers[i].p_offset) && FindBuildId(notes, size, identity)) return true;
    }
    return false;
}

}  // namespace crash_detail
}  // namespace Veltra
