// An object that writes itself into a byte buffer and reads itself back, so
// that pages can hand data to each other through a page URL.
#pragma once

#include "corvane/RegistryKey.h"

class IBinarySerializable {
public:
    virtual ~IBinarySerializable() = default;
    // Writes the length into out's size and a new copy of the bytes into its
    // data, replacing out's previous buffer.
    virtual void ToBinaryData(BinaryRegistryData& out) = 0;
    // True when the object took the bytes.
    virtual bool FromBinaryData(const BinaryRegistryData& in) = 0;
};
