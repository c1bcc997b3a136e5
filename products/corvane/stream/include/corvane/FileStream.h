// A stream over a device file opened for reading: the plain file stream of the
// loaders. Failures are reported through the assertion report and results.
#pragma once

#include <cstdint>

#include "corvane/Stream.h"
#include "platform/types.h"

namespace corvane {

class FileStream : public Stream {
public:
    FileStream() = default;
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens an existing file for reading, shared for reading; the mode is not
    // used. Any file open before is closed first.
    bool Open(const char16_t* path, int mode);

    int GetSize() override;
    int GetPosition() override;
    int ReadAt(void* buffer, int position, int bytes) override;
    int Read(void* buffer, int bytes) override;
    int Seek(int offset, int origin) override;
    // Files are opened for reading only, so writes fail.
    int Write(const void* buffer, int bytes) override;
    void Close() override;

private:
    int32_t m_size = 0;
    int32_t m_position = 0;
    HANDLE m_file = nullptr;
};

}  // namespace corvane
