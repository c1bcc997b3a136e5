// What the device layer's sources share: the file object behind a file
// handle, the split of device paths, host error translation and attributes.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"
#include "platform/handles.h"

namespace platform::device {

struct DeviceFile : KernelObject {
    DeviceFile(int fd, bool canRead, bool canWrite, std::string hostPath)
        : fd(fd), canRead(canRead), canWrite(canWrite), hostPath(std::move(hostPath)) {}
    ~DeviceFile() override;

    const int fd;
    const bool canRead;
    const bool canWrite;
    const std::string hostPath;
};

// A device path resolved to the host: the folder that holds the last
// component, and the last component as the caller wrote it.
struct ResolvedPath {
    std::string host;     // full host path (last component matched caselessly)
    std::string parent;   // host path of the folder that holds it
    std::u16string leaf;  // last component as the caller wrote it (empty for the root)
    bool isRoot = false;
};

// Resolves a device path; sets ERROR_ACCESS_DENIED (outside the root or the
// system folder), ERROR_PATH_NOT_FOUND (empty) or ERROR_INVALID_PARAMETER
// (null) and returns false on failure.
bool Resolve(LPCWSTR devicePath, ResolvedPath& resolved);
// The same for a path whose last component is a search pattern: the folder is
// resolved and the pattern returned as written.
bool ResolveFolder(LPCWSTR devicePath, std::string& folderHost, std::u16string& pattern);

// True when a name can be created: no control characters and none of <>:"/\|?*.
bool IsValidLeafName(std::u16string_view name);

// The platform error for a host errno value.
DWORD ErrorFromErrno(int error);
// ERROR_PATH_NOT_FOUND when the folder of a missing entry is missing too, else
// ERROR_FILE_NOT_FOUND.
DWORD MissingEntryError(const ResolvedPath& path);

// The attributes of an entry as the platform reports them.
DWORD AttributesOf(const std::string& hostPath, const struct stat& st);
// Stores attributes; false with the last error set when the host refuses.
bool StoreAttributes(const std::string& hostPath, DWORD attributes);
bool IsReadOnly(const std::string& hostPath, const struct stat& st);

// Opens an entry already seen to be a regular file, non-blocking, and looks
// at what it opened (into `st`): -1 with errno EACCES when that is no
// regular file.
int OpenSeenRegular(const std::string& hostPath, int flags, unsigned mode, struct stat& st);

// Copies what is left to read of `from` to `to`: ERROR_SUCCESS, or
// ERROR_DISK_FULL or ERROR_WRITE_FAULT as CopyFile fails.
DWORD CopyContents(int from, int to);

FILETIME ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(const FILETIME& ft);
FILETIME CreationTimeOf(const std::string& hostPath, const struct stat& st);

// The file calls on a store file, which take the files SQLite keeps beside
// it along (see store_files.cpp). A store in use elsewhere is refused with
// ERROR_SHARING_VIOLATION.
// `found` is what lstat found at its name.
BOOL DeleteStoreFile(const std::string& host, const struct stat& found);
// Moves `from` to `target` (to.host as the caller spells it) where either is
// a store; `replaced` is the file at the target, if any.
BOOL MoveStoreFile(const ResolvedPath& from, const ResolvedPath& to, const std::string& target,
                   const struct stat& source, const struct stat* replaced, bool movesStore,
                   bool replacesStore);
// Where the entry at `path` is a symbolic link that leads to a store, the
// store's own path takes its place: SQLite keeps the files beside a store
// under the store's own name, and a link's name has none. False, with
// ERROR_ACCESS_DENIED, where that store lies outside the device (outside its
// root, or in its system folder); any other entry is left as it is.
bool FollowLinkToStore(ResolvedPath& path);
// Copies a store as one committed state of it; nothing when it cannot be read
// as a store, and its bytes are copied as they are.
std::optional<BOOL> CopyStoreFile(const ResolvedPath& from, const ResolvedPath& to, bool failIfExists);
// Copies the bytes of a file that is no store (or cannot be read as one),
// open at `in` and looked at as `source`, onto the store found at `to` (as
// `target`): the copy takes the store's place as a store's copy does.
BOOL CopyOntoStoreFile(int in, const std::string& from, const struct stat& source, const ResolvedPath& to,
                       const struct stat& target, bool failIfExists);

// True when a host entry at the root level is the hidden system folder.
bool IsSystemFolderName(std::u16string_view name);

}  // namespace platform::device
