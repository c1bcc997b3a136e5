// The system's byte-stream interface, read by the XML loader, the package
// readers and the script and string-table loaders; files and memory
// implement it. The order of the virtual members is part of the interface.
#pragma once

#include <cstdint>

#include "corvane/BString.h"

namespace corvane {

class Stream {
public:
    virtual ~Stream();
    virtual int GetSize() = 0;
    virtual int GetPosition() = 0;
    // Reads from an absolute position; -1 on bad arguments or failure.
    virtual int ReadAt(void* buffer, int position, int bytes) = 0;
    // Bytes read (0 at the end), or -1.
    virtual int Read(void* buffer, int bytes) = 0;
    // Origin 1 is the current position, 2 the end, anything else the start.
    // Returns the new position, or 0 on failure.
    virtual int Seek(int offset, int origin) = 0;
    // Bytes written, or -1.
    virtual int Write(const void* buffer, int bytes) = 0;
    virtual bool WriteByte(uint8_t value);
    virtual bool WriteInt32(int32_t value);
    virtual bool WriteInt32(uint32_t value);
    // A long was 32 bits on the phone: its low 32 bits are written.
    virtual bool WriteInt32(long value);
    // The length in UTF-16 units as 4 little-endian bytes, then the units.
    virtual bool WriteString(Bstrlib::BString s);
    virtual void Close() = 0;
};

}  // namespace corvane
