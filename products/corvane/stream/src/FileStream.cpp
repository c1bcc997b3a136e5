/*
 * Wraps one device file handle and keeps the size and position beside it. Open fills all three and
 * Close resets them, so a null handle means closed, and reading, seeking and writing test it
 * before touching the file. ReadAt is a Seek followed by a Read and so moves the same position
 * they use. Failures in those calls send a fixed line number to the assertion report before
 * returning their failure value, while Open only returns false.
 */
#include "corvane/FileStream.h"

#include <cstdint>

#include "corvane/AssertHandler.h"
#include "platform/device.h"

namespace corvane {

namespace {

// The source and lines that identify each failure in the assertion report.
constexpr const char16_t* kSource = u".\\src\\FileStream";
constexpr int kReadArgumentsLine = 87;
constexpr int kReadFailureLine = 96;
constexpr int kReadAtArgumentsLine = 108;
constexpr int kSeekClosedLine = 124;
constexpr int kSeekFailureLine = 140;
constexpr int kWriteArgumentsLine = 152;
constexpr int kWriteFailureLine = 161;

void Fail(int line) {
    ReportAssertFailure(u"false", kSource, line);
}

}  // namespace

FileStream::~FileStream() {
    Close();
}

bool FileStream::Open(const char16_t* path, int mode) {
    Close();
    if (!path) return false;
    HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    // A size the 32-bit fields cannot hold counts as one that cannot be taken.
    if ((size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || high != 0 || size > INT32_MAX) {
        CloseHandle(file);
        return false;
    }
    // The members are set only after the checks have passed, so a rejected file leaves the stream
    // closed, as the Close at the top left it.
    m_file = file;
    m_size = static_cast<int32_t>(size);
    m_position = 0;
    return true;
}

int FileStream::GetSize() {
    return m_size;
}

int FileStream::GetPosition() {
    return m_position;
}

int FileStream::Read(void* buffer, int bytes) {
    if (!m_file || !buffer || bytes < 0) {
        Fail(kReadArgumentsLine);
        return -1;
    }
    DWORD read = 0;
    if (!ReadFile(m_file, buffer, static_cast<DWORD>(bytes), &read, nullptr)) {
        Fail(kReadFailureLine);
        return -1;
    }
    // A read near the end can deliver fewer bytes than asked, so the position moves by the
    // delivered count.
    m_position += static_cast<int32_t>(read);
    return static_cast<int>(read);
}

int FileStream::ReadAt(void* buffer, int position, int bytes) {
    if (!m_file || !buffer || bytes < 0 || position < 0) {
        Fail(kReadAtArgumentsLine);
        return -1;
    }
    // The earlier position is not restored: reading 2 bytes at 8 leaves the stream at 10.
    Seek(position, 0);
    return Read(buffer, bytes);
}

int FileStream::Seek(int offset, int origin) {
    if (!m_file) {
        Fail(kSeekClosedLine);
        return 0;
    }
    const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    const DWORD position = SetFilePointer(m_file, offset, nullptr, method);
    // The marker value alone does not prove a failure; the last error has to agree.
    if (position == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
        Fail(kSeekFailureLine);
        return 0;
    }
    m_position = static_cast<int32_t>(position);
    return m_position;
}

int FileStream::Write(const void* buffer, int bytes) {
    if (!m_file || !buffer || bytes < 0) {
        Fail(kWriteArgumentsLine);
        return -1;
    }
    DWORD written = 0;
    if (!WriteFile(m_file, buffer, static_cast<DWORD>(bytes), &written, nullptr)) {
        Fail(kWriteFailureLine);
        return -1;
    }
    m_position += static_cast<int32_t>(written);
    return static_cast<int>(written);
}

void FileStream::Close() {
    if (m_file) CloseHandle(m_file);
    // Clearing the handle lets Close run again, as when the destructor follows an explicit Close.
    m_file = nullptr;
    m_size = 0;
    m_position = 0;
}

}  // namespace corvane
