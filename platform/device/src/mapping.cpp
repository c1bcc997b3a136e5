/*
 * Implements Windows-style file mappings on POSIX descriptors and mmap. CreateFileMapping builds a
 * Mapping that owns one descriptor: an anonymous memfd, a named backing file, or a duplicate of an
 * open file's descriptor. MapViewOfFile maps a range of it and records the address in a
 * process-wide table, which UnmapViewOfFile consults to undo the work. Each view shares ownership
 * of its Mapping, so the descriptor and any name outlive a closed handle while a view remains. For
 * named memory the folder lock is taken first and the lock on the backing file second.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "device_internal.h"
#include "platform/utf.h"

#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif

using namespace platform::device;

namespace {

// View offsets must be multiples of 64 KiB, which is stricter than the page alignment mmap itself
// asks for.
constexpr uint64_t kAllocationGranularity = 65536;
// Counts the "m-" prefix and the escapes, so 198 plain characters fit but only 66 escaped bytes,
// at three characters each. This stays below the usual 255-byte limit on a file name.
constexpr size_t kLongestEncodedName = 200;
// Keeps the page protection and drops the section flags above it: PAGE_READWRITE | SEC_COMMIT is
// compared as plain PAGE_READWRITE.
constexpr DWORD kProtectionMask = 0xFF;

// Shared memory by name: every process of the device root opens the same
// backing file under the system folder. Each open mapping holds a shared lock
// on it; the last one to close (the only one that can take the exclusive
// lock) removes the file, so a name that nobody holds starts out zeroed, as
// it does on the platform. The folder lock makes open and release atomic.
// The folder and its files belong to the user alone: another user can
// neither read nor write a mapping, nor plant one under a name.
struct NamedMappingFolder {
    std::string folder;
    std::string lockPath;
};

NamedMappingFolder MappingFolder() {
    NamedMappingFolder result;
    result.folder = platform::DeviceSystemPath("mappings");
    // mkdir also fails when the folder already exists, the normal case after first use; a folder
    // of this user with wider permissions is then narrowed to 0700.
    if (mkdir(result.folder.c_str(), 0700) != 0) {
        struct stat st {};
        if (stat(result.folder.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
            chmod(result.folder.c_str(), 0700);
    }
    // An encoded name starts with "m-", so no mapping can collide with the lock file.
    result.lockPath = result.folder + "/.lock";
    return result;
}

// Exclusive lock over the mapping folder for the lifetime of the object. Each instance opens the
// lock file itself, and flock belongs to the open file, so two threads of one process exclude each
// other just as two processes do. Acquisition blocks; Held() tells whether it succeeded.
class FolderLock {
public:
    explicit FolderLock(const std::string& lockPath)
        : m_fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd < 0) return;
        // A signal can interrupt the wait, so EINTR retries; another error leaves m_fd at -1,
        // which Held() reports.
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FolderLock() {
        // Closing the descriptor also drops the flock.
        if (m_fd >= 0) close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

struct Mapping : platform::KernelObject {
    ~Mapping() override {
        if (!backingPath.empty()) {
            // Declared before the descriptor is closed and destroyed after it, so no opener
            // holding the folder lock sees the file between the test, the unlink and the close.
            FolderLock lock(lockPath);
            // Tries to turn this mapping's shared lock into an exclusive one without waiting; it
            // fails while another mapping holds the file, and the name then stays.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(backingPath.c_str());
            close(fd);
            return;
        }
        close(fd);
    }

    // Owned by this object and closed in the destructor.
    int fd = -1;
    uint64_t size = 0;
    bool writable = false;
    // Set only for named memory; being non-empty is what selects the lock-and-unlink path on
    // release.
    std::string backingPath;
    std::string lockPath;
};

struct View {
    // munmap needs the length, but the caller of UnmapViewOfFile passes only the address.
    size_t length;
    std::shared_ptr<Mapping> mapping;
};

struct ViewTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, View> views;
};

ViewTable& Views() {
    static ViewTable* table = new ViewTable;  // outlives static destructors
    return *table;
}

// Object names are case-sensitive; the file name keeps letters and digits and
// escapes every other byte, so no name can reach outside the folder.
std::string EncodedName(std::u16string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    // The percent sign is escaped too, so different UTF-8 names give different file names. For
    // example, Local\A becomes m-Local%5CA.
    std::string encoded = "m-";
    for (unsigned char byte : platform::Utf16ToUtf8(name)) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
        if (plain) {
            encoded.push_back(static_cast<char>(byte));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0xF]);
        }
    }
    return encoded;
}

HANDLE Register(std::shared_ptr<Mapping> mapping, DWORD lastError) {
    HANDLE handle = platform::RegisterHandle(std::move(mapping));
    // Set after registration so that nothing done there can overwrite the code the caller is meant
    // to read, such as ERROR_ALREADY_EXISTS beside a valid handle.
    SetLastError(lastError);
    return handle;
}

HANDLE OpenNamedMemory(LPCWSTR name, uint64_t size, bool writable) {
    const std::string encoded = EncodedName(name);
    if (encoded.size() > kLongestEncodedName) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    const NamedMappingFolder folder = MappingFolder();
    FolderLock lock(folder.lockPath);
    if (!lock.Held()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::string backingPath = folder.folder + "/" + encoded;
    bool existed = false;
    // O_EXCL separates creating the name from finding it; only the EEXIST case needs the ownership
    // and holder checks below.
    int fd = open(backingPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = open(backingPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        struct stat owner {};
        if (fd >= 0 && (fstat(fd, &owner) != 0 || owner.st_uid != geteuid() || fchmod(fd, 0600) != 0)) {
            close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // A file that nobody holds was left by a process that ended without
        // closing: it starts over as a new mapping.
        existed = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        // Cutting the file to zero discards the old bytes, and the later ftruncate to the
        // requested size grows it with zeros.
        if (fd >= 0 && !existed && ftruncate(fd, 0) != 0) {
            close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    uint64_t mappedSize = size;
    struct stat st {};
    const bool sized =
        existed ? fstat(fd, &st) == 0 && st.st_size > 0 : ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!sized) {
        // Removes only a file this call created or reset; one held by others keeps its name.
        if (!existed) unlink(backingPath.c_str());
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The existing size wins over the requested one: asking for 8192 bytes of a 4096-byte mapping
    // yields 4096.
    if (existed) mappedSize = static_cast<uint64_t>(st.st_size);
    // Marks this mapping as a holder, and downgrades the exclusive lock taken on a leftover file.
    // The folder lock is still held, so no release can slip in before it.
    flock(fd, LOCK_SH);
    // Only now does the object own the name: its release takes the folder lock.
    auto mapping = std::make_shared<Mapping>();
    mapping->fd = fd;
    mapping->size = mappedSize;
    mapping->writable = writable;
    mapping->backingPath = backingPath;
    mapping->lockPath = folder.lockPath;
    return Register(std::move(mapping), existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

}  // namespace

HANDLE CreateFileForMapping(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                            LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                            DWORD flagsAndAttributes, HANDLE templateFile) {
    return CreateFile(fileName, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes,
                      templateFile);
}

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCWSTR name) {
    const DWORD protection = protect & kProtectionMask;
    if (protection != PAGE_READONLY && protection != PAGE_READWRITE && protection != PAGE_WRITECOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool writable = protection == PAGE_READWRITE;
    // Joins the two halves: high 1 and low 0 give 4 GiB.
    uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;

    if (file == INVALID_HANDLE_VALUE) {
        // Without a file there is no size to fall back on, and off_t is signed, which sets the
        // upper bound.
        if (size == 0 || size > static_cast<uint64_t>(INT64_MAX)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (name && *name) return OpenNamedMemory(name, size, writable);
        auto mapping = std::make_shared<Mapping>();
        mapping->fd = memfd_create("veltra-mapping", MFD_CLOEXEC);
        if (mapping->fd < 0 || ftruncate(mapping->fd, static_cast<off_t>(size)) != 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        mapping->size = size;
        mapping->writable = writable;
        return Register(std::move(mapping), ERROR_SUCCESS);
    }

    auto deviceFile = platform::LookupHandleAs<DeviceFile>(file);
    if (!deviceFile) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!deviceFile->canRead || (writable && !deviceFile->canWrite)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat st {};
    if (fstat(deviceFile->fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
        if (fileSize == 0) {
            SetLastError(ERROR_FILE_INVALID);
            return nullptr;
        }
        size = fileSize;
    }
    if (size > fileSize) {
        // Only a writable mapping may grow its file; a view past the end of
        // the file would fault.
        if (!writable || size > static_cast<uint64_t>(INT64_MAX) ||
            ftruncate(deviceFile->fd, static_cast<off_t>(size)) != 0) {
            SetLastError(writable ? ERROR_DISK_FULL : ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    auto mapping = std::make_shared<Mapping>();
    // The duplicate lets the mapping outlive the file handle it was made from.
    mapping->fd = fcntl(deviceFile->fd, F_DUPFD_CLOEXEC, 0);
    if (mapping->fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    mapping->size = size;
    mapping->writable = writable;
    return Register(std::move(mapping), ERROR_SUCCESS);
}

LPVOID MapViewOfFile(HANDLE fileMappingObject, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap) {
    auto mapping = platform::LookupHandleAs<Mapping>(fileMappingObject);
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const uint64_t offset = (static_cast<uint64_t>(fileOffsetHigh) << 32) | fileOffsetLow;
    if (offset % kAllocationGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= mapping->size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Cannot wrap, since offset is below the size here. With size 100000 and offset 65536, 34464
    // bytes remain, and a requested length of zero maps them all.
    const uint64_t available = mapping->size - offset;
    const uint64_t length = numberOfBytesToMap ? numberOfBytesToMap : available;
    if (length > available) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Compared for equality because FILE_MAP_ALL_ACCESS contains the copy bit as well; a bit test
    // would make such views private.
    const bool copy = desiredAccess == FILE_MAP_COPY;
    const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    if (write && !copy && !mapping->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A copy view may be written even on a read-only mapping, since MAP_PRIVATE keeps the changes
    // out of the file.
    const int protection = PROT_READ | (write || copy ? PROT_WRITE : 0);
    void* address = mmap(nullptr, static_cast<size_t>(length), protection, copy ? MAP_PRIVATE : MAP_SHARED,
                         mapping->fd, static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ViewTable& table = Views();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.views[reinterpret_cast<uintptr_t>(address)] = View{static_cast<size_t>(length), std::move(mapping)};
    return address;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    // Declared outside the locked block so that the last reference to a Mapping is dropped after
    // the table mutex is released; its destructor may wait for the folder lock.
    View view;
    {
        ViewTable& table = Views();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Only the exact address returned by MapViewOfFile matches, not one inside the view.
        auto it = table.views.find(reinterpret_cast<uintptr_t>(baseAddress));
        if (it == table.views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        // The entry must go before munmap: once the range is free, another thread may be given the
        // same address and record it, and a later erase would remove that new view.
        table.views.erase(it);
    }
    munmap(const_cast<void*>(baseAddress), view.length);
    return TRUE;
}
