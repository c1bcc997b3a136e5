/*
 * Carries out the platform's file calls on the Linux file system. Calls that name a device file
 * resolve it to a host path, look at the entry there, and touch it only when the platform's rules
 * allow; host failures become a last error. An open file is a DeviceFile behind a handle: it owns
 * the descriptor, whose host offset serves as the handle's file position. A search is a list taken
 * whole by FindFirstFile and used up by FindNextFile. Attribute bits are split between the host
 * mode and an extended attribute, and the helpers at the top keep both halves in step.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "device_internal.h"
#include "platform/case_fold.h"
#include "platform/path_redirect.h"
#include "platform/stream_device.h"
#include "platform/utf.h"
#include "platform/whole_store_file.h"

#ifndef ERROR_TOO_MANY_OPEN_FILES
// Defined here only where the platform header has no such name, so that ErrorFromErrno can return
// it either way.
#define ERROR_TOO_MANY_OPEN_FILES 4L
#endif
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31L
#endif

namespace platform::device {

namespace {

// Hidden, system, archive and temporary have no place in host modes, nor has
// read-only on folders: they are kept in an extended attribute of the entry,
// which renames carry along and deletion removes.
constexpr const char* kAttributeName = "user.veltra.attributes";
// Read-only is left out on purpose: a file shows it by its mode bits, and the code for folders
// adds it to the stored value separately.
constexpr DWORD kExtendedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
// A FILETIME counts in steps of 100 nanoseconds, ten million to the second.
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
// FILETIME starts at 1601 and host time at 1970; this is the distance between the two in seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
// Making a file read-only clears all three bits, while the test for read-only looks at the owner's
// bit alone.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The value is kept as decimal text, as StoreAttributes writes it. An entry without the attribute,
// or on a file system that has none, counts as having no stored bits.
DWORD StoredAttributes(const std::string& hostPath) {
    char text[16] = {};
    // One byte is held back so that the zeroed buffer stays terminated for strtoul. A 32-bit value
    // has at most ten digits and fits; a longer text makes getxattr fail, which reads as 0.
    const ssize_t n = getxattr(hostPath.c_str(), kAttributeName, text, sizeof text - 1);
    if (n <= 0) return 0;
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

}  // namespace

// The descriptor lives exactly as long as this object. Whoever holds a shared pointer to it can go
// on using the descriptor, and nobody else may close it.
DeviceFile::~DeviceFile() {
    close(fd);
}

// Knows the errno value alone, not the path. For ENOENT, callers that hold a ResolvedPath ask
// MissingEntryError instead, which can tell a missing folder from a missing file.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            // OpenByDisposition handles EEXIST itself for CREATE_NEW, where the platform reports
            // ERROR_FILE_EXISTS.
            return ERROR_ALREADY_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EBUSY:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Looks at the host again, so it overwrites errno; a caller that still needs the old value must
// save it first. A parent that exists but is no folder counts as a missing path.
DWORD MissingEntryError(const ResolvedPath& path) {
    struct stat st {};
    if (stat(path.parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// `st` decides which half is asked: folders carry the flag in the extended attribute, everything
// else in the owner's write bit. A symbolic link looked at with lstat has mode 0777 on Linux, so
// it does not count as read-only.
bool IsReadOnly(const std::string& hostPath, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return (StoredAttributes(hostPath) & FILE_ATTRIBUTE_READONLY) != 0;
    return (st.st_mode & S_IWUSR) == 0;
}

DWORD AttributesOf(const std::string& hostPath, const struct stat& st) {
    // The stored attributes are read once: a folder's read-only is among them.
    const DWORD stored = StoredAttributes(hostPath);
    // The mask drops stray bits of the stored number, a read-only bit on a file among them, since
    // a file's mode is what counts.
    DWORD attributes = stored & kExtendedAttributes;
    if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY | (stored & FILE_ATTRIBUTE_READONLY);
    } else if ((st.st_mode & S_IWUSR) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // NORMAL stands for "no other attribute" and is never combined with one: a writable file with
    // nothing stored reports NORMAL, a read-only one READONLY alone.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Replaces the whole set of attributes: a bit that is not in `attributes` is cleared. The mode is
// changed before the extended attribute, so a failure at the second step leaves the new mode in
// place.
bool StoreAttributes(const std::string& hostPath, DWORD attributes) {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // Bits the device layer does not keep, NORMAL and DIRECTORY among them, are dropped here
    // without an error.
    DWORD stored = attributes & kExtendedAttributes;
    if (S_ISDIR(st.st_mode)) {
        stored |= attributes & FILE_ATTRIBUTE_READONLY;
    } else {
        const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        // Clearing read-only gives back the owner's bit only: a file of mode 0666 becomes 0444
        // when made read-only and 0644 when made writable again.
        const mode_t mode = readOnly ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
        // The mode is written only when it changes. chmod is allowed to the owner alone, so a call
        // that changes nothing must not fail on someone else's file.
        if ((mode & 07777) != (st.st_mode & 07777) && chmod(hostPath.c_str(), mode & 07777) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
    }
    // With nothing to keep, the attribute is removed instead of being stored as 0. That it was not
    // there, or that the file system knows no such attributes, is no failure, as the result is the
    // same.
    if (stored == 0) {
        if (removexattr(hostPath.c_str(), kAttributeName) != 0 && errno != ENODATA && errno != ENOTSUP) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        return true;
    }
    const std::string text = std::to_string(stored);
    // Here ENOTSUP is a failure, unlike above: there are bits to keep and no place for them.
    if (setxattr(hostPath.c_str(), kAttributeName, text.data(), text.size(), 0) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Splits the count into two 32-bit halves. The host's time 0 gives 11644473600 * 10000000 =
// 116444736000000000 units, that is high 0x019DB1DE and low 0xD53E8000.
FILETIME ToFileTime(const struct timespec& ts) {
    const int64_t seconds = static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601To1970;
    // A time before 1601 cannot be expressed and becomes 0. Nanoseconds are cut to whole units, so
    // 199 ns counts as 1 unit.
    const uint64_t units = seconds < 0 ? 0
                                       : static_cast<uint64_t>(seconds) * kFileTimeUnitsPerSecond +
                                             static_cast<uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

// The inverse of ToFileTime, exact to 100 ns.
struct timespec FromFileTime(const FILETIME& ft) {
    const uint64_t units = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts {};
    // The distance is subtracted as a signed number, so times before 1970 come out negative: 0
    // units gives -11644473600 seconds.
    ts.tv_sec =
        static_cast<time_t>(static_cast<int64_t>(units / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970);
    // The remainder is never negative, so tv_nsec stays within 0 to 999999900 for times before
    // 1970 too, as the host demands.
    ts.tv_nsec = static_cast<long>(units % kFileTimeUnitsPerSecond) * 100;
    return ts;
}

namespace {

FILETIME CreationTimeAt(int dirfd, const char* path, int flags, const struct stat& st) {
    struct statx sx {};
    // statx can succeed without a creation time, so the returned mask must be tested as well;
    // without it stx_btime would be a meaningless zero.
    if (statx(dirfd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts {};
        ts.tv_sec = sx.stx_btime.tv_sec;
        ts.tv_nsec = sx.stx_btime.tv_nsec;
        return ToFileTime(ts);
    }
    // The last write time stands in where the file system keeps no creation time or the path can
    // no longer be looked at.
    return ToFileTime(st.st_mtim);
}

}  // namespace

FILETIME CreationTimeOf(const std::string& hostPath, const struct stat& st) {
    return CreationTimeAt(AT_FDCWD, hostPath.c_str(), 0, st);
}

int OpenSeenRegular(const std::string& hostPath, int flags, unsigned mode, struct stat& st) {
    // The entry can be replaced after it was looked at: the open does not
    // wait for a FIFO's writer, and what it opened is looked at again.
    const int fd =
        open(hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    // `st` is filled from the descriptor, not from the path, so it describes the very file that is
    // returned.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Starts at the current offsets of both descriptors and leaves them, and whatever was written so
// far, to the caller, also on failure.
DWORD CopyContents(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A failed read is reported as a write fault too, since the result knows only the errors
        // listed at the declaration.
        if (n < 0) return ERROR_WRITE_FAULT;
        if (n == 0) return ERROR_SUCCESS;
        ssize_t done = 0;
        // write may take less than it was given, so the rest of the buffer is offered again: of
        // 65536 bytes with 4096 taken, the next call starts at offset 4096.
        while (done < n) {
            const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            // Past the process's file size limit or the user's quota there
            // is no room, as on a full disk: as WriteFile tells it.
            if (w <= 0) {
                // A write that takes nothing without an error sets no errno, so it is treated as a
                // full disk.
                const DWORD error = ErrorFromErrno(w < 0 ? errno : ENOSPC);
                return error == ERROR_DISK_FULL ? error : ERROR_WRITE_FAULT;
            }
            done += w;
        }
    }
}

}  // namespace platform::device

int platform::OpenRegularHostFile(const std::string& hostPath, int flags, unsigned mode) {
    // An entry seen to be something else is not opened at all: opening a
    // device can act on it.
    struct stat st {};
    // A name that cannot be looked at goes on to the open, which either creates the file or sets
    // the errno for the failure.
    if (stat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    const int fd = device::OpenSeenRegular(hostPath, flags, mode, st);
    if (fd < 0) return -1;
    // Reads and writes of a regular file never wait, but the descriptor goes
    // out blocking as every other, for those who look at its flags.
    const int status = fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is taken away; the other status flags, such as O_APPEND, stay as the caller
    // asked.
    if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

using namespace platform::device;

namespace {

// A search started by FindFirstFile: the matches, taken when it started.
struct FindSearch : platform::KernelObject {
    // Holds what FindNextFile has yet to return, in order. The first match is taken off before the
    // handle is given out.
    std::deque<WIN32_FIND_DATA> entries;
};

// The shared pointer keeps the DeviceFile, and so its descriptor, alive for the length of a call
// even if the handle is closed on another thread meanwhile.
std::shared_ptr<DeviceFile> LookupFile(HANDLE handle) {
    auto file = platform::LookupHandleAs<DeviceFile>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Opens the resolved path by the platform's creation rules; the last error is
// set to ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file.
// Only regular files open: a folder, a FIFO or a device is refused.
int OpenByDisposition(const ResolvedPath& path, int accessFlags, DWORD disposition, bool& created) {
    created = false;
    const char* host = path.host.c_str();
    struct stat st {};
    // Follows links, so a link to a regular file opens that file, and a link that leads nowhere
    // counts as missing.
    const bool exists = stat(host, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // Creation rules that empty the file need write permission even when the caller asked only to
    // read.
    const bool wantsWrite = (accessFlags & O_ACCMODE) != O_RDONLY;
    const bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    // CREATE_NEW is excepted so that an existing read-only file reports that it exists, not that
    // access is denied.
    if (exists && (wantsWrite || replaces) && disposition != CREATE_NEW && IsReadOnly(path.host, st)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    int flags = accessFlags | O_CLOEXEC;
    switch (disposition) {
        case CREATE_NEW:
            // O_EXCL leaves the decision to the host in one step: a file that appears between the
            // look above and the open still makes CREATE_NEW fail.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
    }
    // Tested for each disposition that may create, so OPEN_ALWAYS refuses an invalid name even
    // where the host has such a file.
    if ((flags & O_CREAT) && !IsValidLeafName(path.leaf)) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    int fd = platform::OpenRegularHostFile(path.host, flags);
    if (fd < 0) {
        // Saved at once, because MissingEntryError looks at the host and would overwrite errno.
        const int error = errno;
        if (error == EEXIST && disposition == CREATE_NEW) {
            SetLastError(ERROR_FILE_EXISTS);
        } else if (error == ENOENT) {
            SetLastError(MissingEntryError(path));
        } else {
            SetLastError(ErrorFromErrno(error));
        }
        return -1;
    }
    // A replaced file counts as created, so CreateFileAt gives it the attributes of this call in
    // place of its old ones.
    created = !exists || disposition == CREATE_ALWAYS;
    // Success also sets the last error, which is how callers learn that the file was there before.
    // CreateFileAt must therefore keep this value across its own later calls.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return fd;
}

// Matches without recursion by remembering only the last `*`. On a mismatch that star takes one
// more character and matching resumes behind it. For `*.txt` and `a.b.txt`, the first dot matches,
// `t` fails against `b`, the star grows to `a.b`, and the rest then fits. Comparison is exact, so
// both sides must be folded beforehand.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // The star starts out matching nothing; starN marks where the text it covers ends.
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            // Going back to an earlier star is never needed: whatever it could gain, the last star
            // can take up as well.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // The name is used up, so the pattern matches only if nothing but stars was left of it.
    return p == pattern.size();
}

// Caseless match with the platform's rule that a pattern ending in ".*" also
// matches names without an extension ("*.*" matches everything).
bool MatchesName(const std::u16string& foldedPattern, const std::u16string& foldedName) {
    // The plain match comes first, and the extra rule only adds to it. `*.*` fails on `readme`,
    // which has no dot, and then matches `readme.`; `a.*` finds `a` the same way.
    if (Matches(foldedPattern, foldedName)) return true;
    const bool dotStar =
        foldedPattern.size() >= 2 && foldedPattern.compare(foldedPattern.size() - 2, 2, u".*") == 0;
    return dotStar && foldedName.find(u'.') == std::u16string::npos &&
           Matches(foldedPattern, foldedName + u".");
}

// What stat() tells of an entry of the folder, and its creation time (its
// last write where the file system keeps none), in one look that starts at
// the folder; false when the entry cannot be looked at.
bool LookAt(int folder, const char* name, struct stat& st, FILETIME& created) {
    struct statx sx {};
    // With flags 0 a link is followed, so the data is that of the file it leads to. A link that
    // leads nowhere fails here, and FindFirstFile leaves it out.
    if (statx(folder, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    const auto time = [](const statx_timestamp& t) {
        struct timespec ts {};
        ts.tv_sec = t.tv_sec;
        ts.tv_nsec = t.tv_nsec;
        return ts;
    };
    st = {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_atim = time(sx.stx_atime);
    st.st_mtim = time(sx.stx_mtime);
    st.st_ctim = time(sx.stx_ctime);
    // The mask tells whether a creation time was delivered; the basic fields above are part of
    // what the call asked for.
    created = ToFileTime((sx.stx_mask & STATX_BTIME) ? time(sx.stx_btime) : st.st_mtim);
    return true;
}

void FillFindData(const std::string& hostPath, const struct stat& st, FILETIME created,
                  const std::u16string& name, WIN32_FIND_DATA& data) {
    // Zeroing the whole record also supplies the terminator of cFileName, as the copy below writes
    // none. The name must be shorter than MAX_PATH, which FindFirstFile sees to.
    data = WIN32_FIND_DATA{};
    data.dwFileAttributes = AttributesOf(hostPath, st);
    data.ftCreationTime = created;
    data.ftLastAccessTime = ToFileTime(st.st_atim);
    data.ftLastWriteTime = ToFileTime(st.st_mtim);
    // Folders report size 0, whatever the host says its directory takes up.
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    // The object's identity in the store: two names of one folder (a link to
    // it) share it.
    data.dwOID = static_cast<DWORD>(st.st_ino);
    name.copy(data.cFileName, name.size());
}

}  // namespace

static HANDLE CreateFileAt(LPCWSTR fileName, DWORD desiredAccess, DWORD creationDisposition,
                           DWORD flagsAndAttributes) {
    ResolvedPath path;
    if (!Resolve(fileName, path)) return INVALID_HANDLE_VALUE;
    if (path.isRoot) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const bool canRead = (desiredAccess & GENERIC_READ) != 0;
    const bool canWrite = (desiredAccess & GENERIC_WRITE) != 0;
    // TRUNCATE_EXISTING changes the file, so without write access it is a contradiction in the
    // arguments and is refused before anything is looked up.
    if (creationDisposition == TRUNCATE_EXISTING && !canWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const int accessFlags = canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    bool created = false;
    const int fd = OpenByDisposition(path, accessFlags, creationDisposition, created);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    // OpenByDisposition has left the result here, perhaps ERROR_ALREADY_EXISTS. StoreAttributes
    // may overwrite it, so it is kept and put back.
    const DWORD lastError = GetLastError();
    if (created) {
        const DWORD requested = flagsAndAttributes & (kExtendedAttributes | FILE_ATTRIBUTE_READONLY);
        // Applied after the open: the host checks permission when a file is opened, so a new file
        // made read-only can still be written through this descriptor. A failure to store
        // attributes does not fail the open.
        StoreAttributes(path.host, requested);
    }
    SetLastError(lastError);
    return platform::RegisterHandle(std::make_shared<DeviceFile>(fd, canRead, canWrite, path.host));
}

HANDLE CreateFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    // Stream devices come first, as their names are no files of the device root. Next the
    // redirected path is tried, and only when that fails the name as given, whose error is then
    // the one the caller sees.
    if (fileName && platform::IsStreamDeviceName(fileName)) return platform::OpenStreamDevice(fileName);
    std::u16string redirected;
    if (fileName && platform::RedirectDevicePath(fileName, redirected)) {
        const HANDLE file =
            CreateFileAt(redirected.c_str(), desiredAccess, creationDisposition, flagsAndAttributes);
        if (file != INVALID_HANDLE_VALUE) return file;
    }
    return CreateFileAt(fileName, desiredAccess, creationDisposition, flagsAndAttributes);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    // Cleared before the checks, so the count is 0 on each early failure.
    if (bytesRead) *bytesRead = 0;
    auto f = LookupFile(file);
    if (!f) return FALSE;
    if (overlapped || (!buffer && bytesToRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!f->canRead) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    // The host may deliver less than asked, so reading goes on until the buffer is full or the
    // file ends. 100 bytes asked with 30 left gives TRUE and a count of 30; at the end of the file
    // it gives TRUE and 0.
    while (done < bytesToRead) {
        const ssize_t n = read(f->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
            // What was read before the fault stays in the buffer and is counted, and the file
            // position has moved past it.
            if (bytesRead) *bytesRead = done;
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (bytesRead) *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    auto f = LookupFile(file);
    if (!f) return FALSE;
    if (overlapped || (!buffer && bytesToWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!f->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    // Goes on after a partial write, so TRUE means that all bytes were taken. Asking for 0 bytes
    // succeeds without a call to the host.
    while (done < bytesToWrite) {
        const ssize_t n = write(f->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Quota and file size limit count as a full disk, as in CopyContents.
            SetLastError(error == ENOSPC || error == EDQUOT || error == EFBIG ? ERROR_DISK_FULL
                                                                              : ERROR_WRITE_FAULT);
            if (bytesWritten) *bytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten) *bytesWritten = done;
    return TRUE;
}

// Works out the absolute target first and checks it, then seeks once, so a refused move leaves the
// position where it was.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    auto f = LookupFile(file);
    if (!f) return INVALID_SET_FILE_POINTER;
    int64_t move = distance;
    if (distanceHigh) {
        // With a high part, both halves form one signed 64-bit distance and the low half is
        // unsigned. Low -1 with high 0 moves 4294967295 bytes forward, low -1 with high -1 one
        // byte back; without a high part, -1 is simply one back.
        move = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                    static_cast<uint32_t>(distance));
    }
    int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
        base = lseek(f->fd, 0, SEEK_CUR);
    } else if (moveMethod == FILE_END) {
        struct stat st {};
        base = fstat(f->fd, &st) == 0 ? st.st_size : -1;
    } else if (moveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Both ways of finding the base give -1 on failure with errno set by the host.
    if (base < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    // base is not negative here, so the first sum cannot overflow: from 10, a move of -11 is
    // refused. The second test avoids computing a sum past the 64-bit range.
    if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    const int64_t target = base + move;
    if (lseek(f->fd, target, SEEK_SET) < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    // Written only on success. The same variable carried the distance in and now carries the upper
    // half of the new position out.
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    // A position whose low part is 0xFFFFFFFF is told from a failure by this.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    auto f = LookupFile(file);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    // The size is split into halves: 5 GiB, 5368709120 bytes, gives high 1 and low 1073741824.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
    // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, and only the cleared last error tells
    // such a size from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = LookupFile(file);
    if (!f) return FALSE;
    if (!f->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The new end is the handle's position, so callers set it with SetFilePointer first. Beyond
    // the present end the file grows, and the added part reads as zeros.
    const off_t position = lseek(f->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(f->fd, position) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = LookupFile(file);
    if (!f) return FALSE;
    if (!f->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(f->fd) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    auto f = LookupFile(file);
    if (!f) return FALSE;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    // Looked up by the path kept at opening, while the other two times come from the descriptor.
    if (creation) *creation = CreationTimeOf(f->hostPath, st);
    if (lastAccess) *lastAccess = ToFileTime(st.st_atim);
    if (lastWrite) *lastWrite = ToFileTime(st.st_mtim);
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
    auto f = LookupFile(file);
    if (!f) return FALSE;
    if (!f->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct timespec times[2];
    // UTIME_OMIT tells futimens to leave that time alone and ignore its seconds, so a null
    // argument keeps the old value.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) times[0] = FromFileTime(*lastAccess);
    if (lastWrite) times[1] = FromFileTime(*lastWrite);
    if (futimens(f->fd, times) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFile(LPCWSTR fileName) {
    ResolvedPath path;
    if (!Resolve(fileName, path)) return FALSE;
    struct stat st {};
    // lstat looks at the entry itself, so a link is deleted and not what it leads to, and a link
    // that leads nowhere can still be deleted.
    if (lstat(path.host.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT ? MissingEntryError(path) : ErrorFromErrno(errno));
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || IsReadOnly(path.host, st)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A store does not go through plain unlink, because SQLite keeps further files beside it that
    // have to go along.
    if (S_ISREG(st.st_mode) && platform::IsStoreFile(path.host)) return DeleteStoreFile(path.host, st);
    if (unlink(path.host.c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFile(LPCWSTR existingName, LPCWSTR newName) {
    return MoveFileEx(existingName, newName, 0);
}

BOOL MoveFileEx(LPCWSTR existingName, LPCWSTR newName, DWORD flags) {
    ResolvedPath from;
    ResolvedPath to;
    if (!Resolve(existingName, from) || !Resolve(newName, to)) return FALSE;
    struct stat source {};
    if (from.isRoot || to.isRoot) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (lstat(from.host.c_str(), &source) != 0) {
        SetLastError(errno == ENOENT ? MissingEntryError(from) : ErrorFromErrno(errno));
        return FALSE;
    }
    if (!IsValidLeafName(to.leaf)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    std::string target = to.host;
    struct stat existing {};
    const struct stat* replaced = nullptr;
    // The name is looked up caselessly, so `to.host` may be an existing entry spelled otherwise.
    if (lstat(to.host.c_str(), &existing) == 0) {
        // A new spelling of the same entry renames it; a file may replace a
        // file when the caller asks; anything else is in the way.
        const bool sameEntry = existing.st_dev == source.st_dev && existing.st_ino == source.st_ino;
        if (sameEntry) {
            // Moving `readme.txt` to `README.TXT` resolves both to the host's `readme.txt`. The
            // target is therefore rebuilt from the caller's own spelling, otherwise the rename
            // would change nothing.
            target = to.parent + "/" + platform::Utf16ToUtf8(to.leaf);
        } else if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        } else if (S_ISDIR(source.st_mode) || S_ISDIR(existing.st_mode) || IsReadOnly(to.host, existing)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        } else {
            // Set only when another entry is really to be replaced; it stays null for a free name
            // and for a mere respelling.
            replaced = &existing;
        }
    }
    // A link is moved itself, never the file it leads to, which keeps its
    // name and the files beside it. Moved onto that very file, it would
    // take the file's place and lead to itself: the file would be gone.
    if (replaced && S_ISLNK(source.st_mode)) {
        struct stat led {};
        // stat follows the link to its end, and device and inode together identify the file found
        // there.
        if (stat(from.host.c_str(), &led) == 0 && led.st_dev == replaced->st_dev &&
            led.st_ino == replaced->st_ino) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    const bool movesStore = S_ISREG(source.st_mode) && platform::IsStoreFile(from.host);
    const bool replacesStore = replaced && S_ISREG(replaced->st_mode) && platform::IsStoreFile(to.host);
    if (movesStore || replacesStore)
        return MoveStoreFile(from, to, target, source, replaced, movesStore, replacesStore);
    // One rename: a replaced file is never missing in between.
    if (rename(from.host.c_str(), target.c_str()) != 0) {
        // The source was seen just before, so a missing entry is put down to the target's folder.
        SetLastError(errno == ENOENT ? MissingEntryError(to) : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFile(LPCWSTR existingName, LPCWSTR newName, BOOL failIfExists) {
    ResolvedPath from;
    ResolvedPath to;
    if (!Resolve(existingName, from) || !Resolve(newName, to)) return FALSE;
    // A copy follows a link at either end, as the platform's CopyFile does:
    // it reads the file the link leads to, and writes over the file the
    // link leads to. A store so reached is read and replaced at its own
    // name: SQLite keeps a store's last commits beside that name, and
    // nothing beside the link's.
    if (!FollowLinkToStore(from) || !FollowLinkToStore(to)) return FALSE;
    // A store's file is read only through SQLite: what the store committed
    // lies partly beside it, and closing a descriptor of the file opened
    // here would let go the locks this process's connections hold on it.
    if (!to.isRoot && platform::IsStoreFile(from.host)) {
        // An empty result means that the file could not be read as a store, and the copy goes on
        // below byte for byte.
        if (const std::optional<BOOL> copied = CopyStoreFile(from, to, failIfExists != FALSE)) return *copied;
    }
    const int in = platform::OpenRegularHostFile(from.host, O_RDONLY);
    if (in < 0) {
        SetLastError(errno == ENOENT ? MissingEntryError(from) : ErrorFromErrno(errno));
        return FALSE;
    }
    struct stat source {};
    if (fstat(in, &source) != 0 || S_ISDIR(source.st_mode) || to.isRoot) {
        close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat target {};
    const bool found = stat(to.host.c_str(), &target) == 0;
    // Has to come before the target is opened: CREATE_ALWAYS truncates, and on one and the same
    // file that would empty the source before it is read.
    if (found && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        close(in);
        SetLastError(failIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    // A store at the name is replaced whole, as a store's copy replaces it,
    // never written over where it lies.
    if (found && S_ISREG(target.st_mode) && platform::IsStoreFile(to.host)) {
        const BOOL copied = CopyOntoStoreFile(in, from.host, source, to, target, failIfExists != FALSE);
        close(in);
        return copied;
    }
    bool created = false;
    // CREATE_NEW carries out failIfExists in the open itself. Both choices also bring the checks
    // for read-only targets and invalid names.
    const int out = OpenByDisposition(to, O_WRONLY, failIfExists ? CREATE_NEW : CREATE_ALWAYS, created);
    if (out < 0) {
        close(in);
        return FALSE;
    }
    const DWORD copyError = CopyContents(in, out);
    // Set after the contents, since each write moves the target's last write time. Access and
    // write time are carried over, and a failure to do so does not fail the copy.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    futimens(out, times);
    close(out);
    close(in);
    if (copyError != ERROR_SUCCESS) {
        SetLastError(copyError);
        return FALSE;
    }
    // Comes last because it may make the target read-only. Unlike the times, attributes that
    // cannot be stored fail the call, though the contents are already in place.
    if (!StoreAttributes(to.host, AttributesOf(from.host, source))) return FALSE;
    // Clears the ERROR_ALREADY_EXISTS that opening an existing target with CREATE_ALWAYS leaves
    // behind.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CreateDirectory(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) {
    ResolvedPath path;
    if (!Resolve(pathName, path)) return FALSE;
    struct stat st {};
    // The lookup is caseless, so a folder or file that differs only in case also blocks the name.
    if (path.isRoot || lstat(path.host.c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (!IsValidLeafName(path.leaf)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (mkdir(path.host.c_str(), 0777) != 0) {
        // For mkdir a missing entry is the folder above, hence the path error and not the file
        // error.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectory(LPCWSTR pathName) {
    ResolvedPath path;
    if (!Resolve(pathName, path)) return FALSE;
    if (path.isRoot) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat st {};
    if (lstat(path.host.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT ? MissingEntryError(path) : ErrorFromErrno(errno));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (IsReadOnly(path.host, st)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (rmdir(path.host.c_str()) != 0) {
        // POSIX lets rmdir report a folder that is not empty as either EEXIST or ENOTEMPTY.
        // ErrorFromErrno covers the second, but would turn the first into ERROR_ALREADY_EXISTS.
        SetLastError(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

static DWORD GetFileAttributesAt(LPCWSTR fileName) {
    ResolvedPath path;
    if (!Resolve(fileName, path)) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (stat(path.host.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT ? MissingEntryError(path) : ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(path.host, st);
}

DWORD GetFileAttributes(LPCWSTR fileName) {
    std::u16string redirected;
    // Same order as CreateFile, so both calls agree on which file a name means: the redirected one
    // if it is there, else the name itself.
    if (fileName && platform::RedirectDevicePath(fileName, redirected)) {
        const DWORD attributes = GetFileAttributesAt(redirected.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    }
    return GetFileAttributesAt(fileName);
}

BOOL SetFileAttributes(LPCWSTR fileName, DWORD attributes) {
    ResolvedPath path;
    if (!Resolve(fileName, path)) return FALSE;
    struct stat st {};
    if (stat(path.host.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT ? MissingEntryError(path) : ErrorFromErrno(errno));
        return FALSE;
    }
    if (path.isRoot) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return StoreAttributes(path.host, attributes) ? TRUE : FALSE;
}

HANDLE FindFirstFile(LPCWSTR fileName, LPWIN32_FIND_DATA findData) {
    std::string folder;
    std::u16string pattern;
    if (!ResolveFolder(fileName, folder, pattern)) return INVALID_HANDLE_VALUE;
    if (!findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The system folder is hidden only directly below the root; a folder of that name further down
    // is an ordinary one and is listed.
    const bool atRoot = folder == platform::DeviceRoot();
    const std::u16string foldedPattern = platform::FoldCase(pattern);
    struct Match {
        std::u16string folded;
        std::u16string name;
    };
    std::vector<Match> matches;
    while (const dirent* entry = readdir(dir)) {
        const std::string hostName = entry->d_name;
        if (hostName == "." || hostName == "..") continue;
        std::u16string name = platform::Utf8ToUtf16(hostName);
        // Names of MAX_PATH units or more are skipped, as they would not fit into cFileName with a
        // terminator.
        if ((atRoot && IsSystemFolderName(name)) || name.size() >= MAX_PATH) continue;
        std::u16string folded = platform::FoldCase(name);
        if (!MatchesName(foldedPattern, folded)) continue;
        matches.push_back({std::move(folded), std::move(name)});
    }
    // readdir gives no fixed order, so matches are sorted by folded name. The name as written
    // settles ties between entries that differ only in case, which keeps the order the same from
    // run to run.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });

    // Each entry is looked at from the open folder, so that only its own name
    // is looked up.
    auto search = std::make_shared<FindSearch>();
    for (const Match& match : matches) {
        const std::string hostName = platform::Utf16ToUtf8(match.name);
        struct stat st {};
        FILETIME created{};
        // An entry that vanished since the listing, or a link that leads nowhere, is left out
        // without failing the search.
        if (!LookAt(dirfd(dir), hostName.c_str(), st, created)) continue;
        WIN32_FIND_DATA data;
        FillFindData(folder + "/" + hostName, st, created, match.name, data);
        search->entries.push_back(data);
    }
    // Not before this point, as the loop above uses the directory's descriptor.
    closedir(dir);
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *findData = search->entries.front();
    // The first match goes out with this call, so it is removed here and FindNextFile begins with
    // the second.
    search->entries.pop_front();
    return platform::RegisterHandle(search);
}

BOOL FindNextFile(HANDLE findFile, LPWIN32_FIND_DATA findData) {
    auto search = platform::LookupHandleAs<FindSearch>(findFile);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Running out is the normal end of a search. The handle stays valid until FindClose, and
    // further calls give the same error.
    if (search->entries.empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *findData = search->entries.front();
    search->entries.pop_front();
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    // Checked here because CloseHandle is not told which kind of handle it gets; a handle that is
    // no search is refused and stays open.
    if (!platform::LookupHandleAs<FindSearch>(findFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(findFile);
}

namespace platform {

HANDLE OpenMemoryFile(std::string_view bytes) {
    // The file exists only in memory and has no name in the device root; the host frees it once
    // its last descriptor is closed.
    const int fd = memfd_create("veltra-memory-file", MFD_CLOEXEC);
    if (fd < 0) {
        SetLastError(device::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(ERROR_DISK_FULL);
            // No DeviceFile owns the descriptor yet, so it has to be closed by hand on this way
            // out.
            close(fd);
            return INVALID_HANDLE_VALUE;
        }
        done += static_cast<size_t>(n);
    }
    // Writing left the offset at the end; without the rewind the first ReadFile would find
    // nothing.
    lseek(fd, 0, SEEK_SET);
    // Registered for reading only, so WriteFile, SetEndOfFile and SetFileTime refuse the handle.
    return RegisterHandle(std::make_shared<device::DeviceFile>(fd, true, false, std::string()));
}

}  // namespace platform
