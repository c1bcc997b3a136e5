// The two streams that response bodies are written into: one contiguous
// buffer in memory, capped at 5,000,000 bytes, and one file.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

#include "platform/types.h"
#include "veltra/services/http/RequestModel.h"

namespace Veltra::Services::HTTP {

class MemoryResponseBuffer : public std::streambuf {
public:
    static constexpr size_t kInitialSize = 32;
    static constexpr size_t kMaximumSize = 5000000;

    MemoryResponseBuffer();
    const char* Data() const { return m_buffer.get(); }
    size_t Size() const { return static_cast<size_t>(pptr() - pbase()); }
    size_t Capacity() const { return m_capacity; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // Doubles the buffer, at most to the cap; false at the cap.
    bool Grow();

    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity;
};

// The content runs from GetBuffer to the write position; there is no
// terminator. Seeking to 0 (or below) discards the content; a positive
// position cannot be sought. At the cap the stream goes bad and drops what
// follows.
class MemoryResponseStream : public IResponseStream {
public:
    MemoryResponseStream();
    const char* GetBuffer() const { return m_buffer.Data(); }
    size_t GetSize() const { return m_buffer.Size(); }
    size_t GetCapacity() const { return m_buffer.Capacity(); }

private:
    MemoryResponseBuffer m_buffer;
};

class FileResponseBuffer : public std::streambuf {
public:
    static constexpr size_t kBufferSize = 16384;

    FileResponseBuffer() = default;
    ~FileResponseBuffer() override;
    FileResponseBuffer(const FileResponseBuffer&) = delete;
    FileResponseBuffer& operator=(const FileResponseBuffer&) = delete;

    bool Open(const char16_t* path);
    // False when the last bytes could not be written.
    bool Close();
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    unsigned long long Written() const { return m_written; }

protected:
    int_type overflow(int_type c) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // Writes the buffered bytes to the file and flushes it; false when either
    // fails (the bytes are lost).
    bool WriteOut();

    std::u16string m_path;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::unique_ptr<char[]> m_buffer;
    unsigned long long m_written = 0;
};

// Writes a body into a file, 16,384 bytes at a time: the buffered bytes reach
// the file when the buffer is full, at Close and at destruction; flushing the
// stream writes nothing. A write that fails, or a write to a stream that is
// not open, makes the stream bad. Rewinding to 0 empties the file.
class FileResponseStream : public IResponseStream {
public:
    FileResponseStream();
    ~FileResponseStream() override;

    // Creates the file (emptying one that exists). False, creating nothing,
    // when the stream is open already, the path is empty or longer than
    // MAX_PATH characters, or the file cannot be created.
    bool Open(const char16_t* path);
    // Writes the rest and closes the file. True also when the stream was not
    // open; false when the last bytes could not be written.
    bool Close();
    bool IsOpen() const { return m_buffer.IsOpen(); }

private:
    FileResponseBuffer m_buffer;
};

}  // namespace Veltra::Services::HTTP
