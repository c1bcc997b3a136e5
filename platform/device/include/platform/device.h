// The device file layer: the phone's file system lives in a device root
// directory on the host, and the platform's file, find, attribute and mapping
// functions work on device paths (\Windows\veltra.xml) inside that root.
#pragma once

#include <string>
#include <string_view>

#include "platform/case_fold.h"  // device paths match by the platform's caseless rule
#include "platform/clock.h"
#include "platform/handles.h"
#include "platform/types.h"

typedef size_t SIZE_T;
typedef void* HMODULE;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Overlapped I/O is not supported; the parameter must be null.
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;  // the object's identity: equal for two names of one object
    WCHAR cFileName[MAX_PATH];
};
typedef WIN32_FIND_DATA WIN32_FIND_DATAW;
typedef WIN32_FIND_DATA* LPWIN32_FIND_DATA;

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif
#ifndef ERROR_WRITE_FAULT
#define ERROR_WRITE_FAULT 29L
#endif
#ifndef ERROR_READ_FAULT
#define ERROR_READ_FAULT 30L
#endif
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif
#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006L
#endif
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif

// Files. Share modes are accepted and not enforced. Read-only files refuse
// writing, truncation and deletion with ERROR_ACCESS_DENIED.
HANDLE CreateFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
// The host keeps no settable creation time: that argument is accepted and ignored.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);

BOOL DeleteFile(LPCWSTR fileName);
BOOL MoveFile(LPCWSTR existingName, LPCWSTR newName);
// With MOVEFILE_REPLACE_EXISTING a file takes the place of an existing file
// in one step, unless that file is read-only (ERROR_ACCESS_DENIED); without
// it, as MoveFile.
BOOL MoveFileEx(LPCWSTR existingName, LPCWSTR newName, DWORD flags);
BOOL CopyFile(LPCWSTR existingName, LPCWSTR newName, BOOL failIfExists);
BOOL CreateDirectory(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectory(LPCWSTR pathName);
DWORD GetFileAttributes(LPCWSTR fileName);
BOOL SetFileAttributes(LPCWSTR fileName, DWORD attributes);

// Wildcards * and ? match without regard to case; entries come in name order.
HANDLE FindFirstFile(LPCWSTR fileName, LPWIN32_FIND_DATA findData);
BOOL FindNextFile(HANDLE findFile, LPWIN32_FIND_DATA findData);
BOOL FindClose(HANDLE findFile);

// File mappings. A mapping of INVALID_HANDLE_VALUE is shared memory; a named
// one is shared by every process of the same device root.
HANDLE CreateFileForMapping(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                            LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                            DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE fileMappingObject, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

// The program's own device path (module null): the one SetModuleFileName
// set, else the device path the launch table started it as (CreateProcess
// passes it in kModulePathVariable), else "\Windows\" and the name of its
// executable. Other modules are not known.
DWORD GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size);

namespace platform {

// The device root: VELTRA_DEVICE_ROOT when set, else the folder "device"
// beside the running executable, unless a program or test set one. The
// default is worked out at first use and again after ResetDeviceRoot.
std::string DeviceRoot();
void SetDeviceRoot(const std::string& hostPath);
// Forgets a root set by SetDeviceRoot, so that the default applies again.
void ResetDeviceRoot();

// A host folder of the device root that device paths never reach: the
// registry, named mappings and other cross-process state live there. The
// folder is created on demand; the result is the host path of `name` in it.
std::string DeviceSystemPath(std::string_view name);

// A fresh, empty device root for the lifetime of the object (a folder under
// VELTRA_TEST_TMP or the system's temporary folder), removed afterwards. The
// previous root is restored.
class ScopedDeviceRoot {
public:
    ScopedDeviceRoot();
    ~ScopedDeviceRoot();
    ScopedDeviceRoot(const ScopedDeviceRoot&) = delete;
    ScopedDeviceRoot& operator=(const ScopedDeviceRoot&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_hadPrevious;
};

// Maps a device path (\ or / separators) to the host path under the root.
// Each component matches an existing entry without regard to case; missing
// components keep the caller's case. False when the path would leave the
// root or reach the system folder.
bool DevicePathToHost(std::u16string_view devicePath, std::string& hostPath);
// The device path of a host path under the root ("\" for the root itself);
// empty when the host path lies outside the root.
std::u16string HostPathToDevice(const std::string& hostPath);

// Opens a host file (under the root) with the open flags given, only when it
// is a regular file: the phone's file system holds files and folders, and a
// FIFO, a device or a folder placed under the root is refused without
// blocking (a FIFO without a writer would hold a plain open for ever, a device
// can give bytes for ever). The descriptor, close-on-exec and blocking; or -1
// with errno set, EACCES for an entry that is no regular file.
int OpenRegularHostFile(const std::string& hostPath, int flags, unsigned mode = 0666);

// Whole-file helpers for loaders and for tests that seed the device. Only a
// regular file is read.
bool ReadDeviceFile(std::u16string_view devicePath, std::string& bytes);
// Creates missing folders on the way; replaces an existing file.
bool WriteDeviceFile(std::u16string_view devicePath, std::string_view bytes);
// Copies a host folder's files, sub-folders included, under a device folder,
// leaving out files whose extension is `skipExtension` (".py", say) and what
// would land in the system folder (a device root copied whole has one). False
// when the host folder cannot be read or a file cannot be written.
bool CopyHostFolderToDevice(const std::string& hostFolder, std::u16string_view deviceFolder,
                            std::string_view skipExtension = {});

// A read-only file handle over a copy of the bytes: ReadFile, SetFilePointer
// and GetFileSize work on it as on a file of the device, CloseHandle closes
// it. For layers that hand out a file's content in another form than it is
// stored in. INVALID_HANDLE_VALUE when the host has no room for it.
HANDLE OpenMemoryFile(std::string_view bytes);

// Sets the device path that GetModuleFileName reports for the program.
void SetModuleFileName(std::u16string_view devicePath);

// The environment variable in which a started program finds the device path
// it was started as.
inline constexpr char kModulePathVariable[] = "VELTRA_MODULE_PATH";

}  // namespace platform
