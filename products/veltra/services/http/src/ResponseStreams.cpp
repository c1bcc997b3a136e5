/*
 * Provides the two sinks a response body can be written to, each a stream over its own buffer. The
 * memory buffer grows as bytes arrive, up to a fixed maximum; the file buffer gathers a block and
 * writes it out when full or closed. Both can seek only to the start, which discards what was
 * received so that a body can be written afresh.
 */
#include "veltra/services/http/ResponseStreams.h"

#include <algorithm>
#include <cstring>

#include "platform/device.h"
#include "platform/utf.h"

namespace Veltra::Services::HTTP {

MemoryResponseBuffer::MemoryResponseBuffer() : m_buffer(new char[kInitialSize]), m_capacity(kInitialSize) {
    setp(m_buffer.get(), m_buffer.get() + m_capacity);
}

// Doubles the capacity up to kMaximumSize and returns false once there, leaving the contents
// intact. The size is read first because setp moves the write position back to the start; pbump
// then restores it.
bool MemoryResponseBuffer::Grow() {
    if (m_capacity >= kMaximumSize) return false;
    const size_t size = Size();
    const size_t capacity = std::min(m_capacity * 2, kMaximumSize);
    std::unique_ptr<char[]> grown(new char[capacity]);
    std::memcpy(grown.get(), m_buffer.get(), size);
    m_buffer = std::move(grown);
    m_capacity = capacity;
    setp(m_buffer.get(), m_buffer.get() + m_capacity);
    pbump(static_cast<int>(size));
    return true;
}

// An eof argument carries no character, so it succeeds without storing anything. When the buffer
// is full and cannot grow, eof tells the stream that the write failed.
MemoryResponseBuffer::int_type MemoryResponseBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (pptr() == epptr() && !Grow()) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

// Copies in pieces: with 4 bytes free, a write of 10 stores 4, grows, then goes on with the other
// 6. At the maximum size it returns the smaller count actually stored.
std::streamsize MemoryResponseBuffer::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        if (pptr() == epptr() && !Grow()) break;
        const std::streamsize room = std::min<std::streamsize>(epptr() - pptr(), n - done);
        std::memcpy(pptr(), s + done, static_cast<size_t>(room));
        pbump(static_cast<int>(room));
        done += room;
    }
    return done;
}

MemoryResponseBuffer::pos_type MemoryResponseBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                             std::ios_base::openmode which) {
    // Only offsets from the beginning are taken, so tellp, which seeks by 0 from the current
    // place, gets -1.
    if (dir == std::ios_base::beg) return seekpos(pos_type(off), which);
    return pos_type(off_type(-1));
}

MemoryResponseBuffer::pos_type MemoryResponseBuffer::seekpos(pos_type pos, std::ios_base::openmode) {
    if (off_type(pos) > 0) return pos_type(off_type(-1));
    // Rewinding forgets the contents but keeps the memory already grown.
    setp(m_buffer.get(), m_buffer.get() + m_capacity);
    return pos_type(0);
}

MemoryResponseStream::MemoryResponseStream() : IResponseStream(&m_buffer) {}

FileResponseBuffer::~FileResponseBuffer() {
    Close();
}

bool FileResponseBuffer::Open(const char16_t* path) {
    if (IsOpen() || !path || !*path) return false;
    // The whole path or nothing: a file under a cut path would be another file.
    if (platform::U16Length(path) > MAX_PATH) return false;
    // An existing file is emptied, and share mode 0 keeps others from opening it until Close.
    m_file = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return false;
    m_path = path;
    m_written = 0;
    if (!m_buffer) m_buffer.reset(new char[kBufferSize]());
    setp(m_buffer.get(), m_buffer.get() + kBufferSize);
    return true;
}

// Success needs every byte written and the file flushed. The count is taken before setp empties
// the buffer; on failure those bytes are dropped and m_written stays unchanged. An empty buffer
// succeeds without a disk access.
bool FileResponseBuffer::WriteOut() {
    const size_t count = static_cast<size_t>(pptr() - pbase());
    setp(m_buffer.get(), m_buffer.get() + kBufferSize);
    if (count == 0) return true;
    DWORD written = 0;
    const bool ok = WriteFile(m_file, m_buffer.get(), static_cast<DWORD>(count), &written, nullptr) &&
                    written == count && FlushFileBuffers(m_file);
    std::memset(m_buffer.get(), 0, kBufferSize);
    if (ok) m_written += count;
    return ok;
}

// Returns whether the remaining bytes were written. A file already closed gives true, so only the
// call that really closes it carries that news.
bool FileResponseBuffer::Close() {
    if (!IsOpen()) return true;
    const bool written = WriteOut();
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    // With no put area left, a later write lands in overflow, which refuses it because the file is
    // closed.
    setp(nullptr, nullptr);
    return written;
}

FileResponseBuffer::int_type FileResponseBuffer::overflow(int_type c) {
    if (!IsOpen()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // WriteOut leaves the buffer empty, so there is room for c at its start.
    if (!WriteOut()) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

FileResponseBuffer::pos_type FileResponseBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which) {
    if (dir == std::ios_base::beg) return seekpos(pos_type(off), which);
    return pos_type(off_type(-1));
}

// Starting over: the buffered bytes go and the file is emptied.
FileResponseBuffer::pos_type FileResponseBuffer::seekpos(pos_type pos, std::ios_base::openmode) {
    if (off_type(pos) != 0 || !IsOpen()) return pos_type(off_type(-1));
    setp(m_buffer.get(), m_buffer.get() + kBufferSize);
    // SetEndOfFile cuts at the current file pointer, so the pointer must move to 0 first.
    if (SetFilePointer(m_file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(m_file))
        return pos_type(off_type(-1));
    m_written = 0;
    return pos_type(0);
}

FileResponseStream::FileResponseStream() : IResponseStream(&m_buffer) {}

FileResponseStream::~FileResponseStream() {
    m_buffer.Close();
}

bool FileResponseStream::Open(const char16_t* path) {
    if (!m_buffer.Open(path)) return false;
    // Drops error flags left from an earlier use, such as the badbit set by a failed Close, so the
    // stream can write again.
    clear();
    return true;
}

bool FileResponseStream::Close() {
    const bool written = m_buffer.Close();
    // Lets code that checks the stream's state, not this result, see the failed write too.
    if (!written) setstate(std::ios_base::badbit);
    return written;
}

}  // namespace Veltra::Services::HTTP
