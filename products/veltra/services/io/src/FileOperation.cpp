/*
 * Wraps the platform's file calls for scripts and turns their outcomes into a bool or a size.
 * Deleting and moving both clear a read-only bit that would block them, and Move asks FindFile
 * first whether there is a target to prepare.
 */
#include "veltra/services/io/FileOperation.h"

#include <string>

#include "platform/debug_output.h"
#include "platform/device.h"

namespace Veltra::Services::IO {

namespace {

void Trace(const std::string& text) {
    OutputDebugStringA(text.c_str());
}

// INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would count
// as read-only.
bool IsReadOnly(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

bool FileOperation::FindFile(const char16_t* path) {
    if (!path || !*path) return false;
    // Cleared first, because the error code decides the answer and one left by an earlier call
    // could read as a missing file.
    SetLastError(ERROR_SUCCESS);
    const HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Read before CloseHandle, which may change it.
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // Anything else (opened, in use, a folder) means something is there.
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool FileOperation::DelDir(const char16_t* path) {
    return RemoveDirectory(path) != FALSE;
}

bool FileOperation::DelFile(const char16_t* path) {
    if (IsReadOnly(GetFileAttributes(path))) SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFile(path) != FALSE;
}

bool FileOperation::Move(const char16_t* source, const char16_t* target) {
    // The target is replaced in the same step as the move, never deleted
    // before it: a move that fails leaves it, read-only bit included.
    const DWORD targetAttributes = FindFile(target) ? GetFileAttributes(target) : INVALID_FILE_ATTRIBUTES;
    const bool readOnly = IsReadOnly(targetAttributes);
    if (readOnly) SetFileAttributes(target, FILE_ATTRIBUTE_NORMAL);
    if (MoveFileEx(source, target, MOVEFILE_REPLACE_EXISTING)) return true;
    // Puts back all the saved attributes, not just the read-only bit, since FILE_ATTRIBUTE_NORMAL
    // wiped the others as well.
    if (readOnly) SetFileAttributes(target, targetAttributes);
    return false;
}

int FileOperation::FileSize(const char16_t* path) {
    const HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Trace("file handle is invalid NULL \r\n");
        return -1;
    }
    int size = static_cast<int>(GetFileSize(file, nullptr));
    // INVALID_FILE_SIZE is also a possible low half of a real size, so the last error has to
    // confirm the failure.
    if (static_cast<DWORD>(size) == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        Trace("Error when getting file size: " + std::to_string(GetLastError()) + "\r\n");
        size = -1;
    }
    Trace("File Size: " + std::to_string(size) + "\r\n");
    CloseHandle(file);
    return size;
}

}  // namespace Veltra::Services::IO
