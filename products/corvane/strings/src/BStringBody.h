// The body record behind BString handles and the core routines that work on
// it, shared by the string's implementation files.
#pragma once

#include <cstdint>

#include "corvane/BString.h"

namespace Bstrlib {

struct BString::Body {
    tagbstring t;
    int32_t refs;
};

namespace core {

// Longest text a body can hold: its capacity must still fit an int.
constexpr int64_t kMaxLength = 2147483646;
// The smallest body a reading member gives an empty handle.
constexpr int kInitialCapacity = 8;
// What a failed three-way comparison returns.
constexpr int kCompareFailure = -32768;

// Writes one failure line to the debug output.
void Fail(const char* text);

// A body of the given capacity holding the empty text; its buffer is null
// (capacity 0) when the buffer could not be allocated.
BString::Body* NewBody(int64_t capacity);
void FreeBody(BString::Body* body);

bool IsValid(const BString::Body* body);

// Capacity for a request of n units: the smallest power of two above n, at
// least 8.
int64_t GrowthCapacity(int64_t n);
// Ensures room for n units; false when no buffer of that size can be had.
bool Grow(BString::Body* body, int64_t n);

// A body of the given capacity holding a copy of len units of s (a body
// without a buffer when none could be had).
BString::Body* BodyWithUnits(const char16_t* s, int64_t len, int64_t capacity);

// The text of a handle, read without giving it a body: a handle with no body
// reads as the empty text, a body without a buffer as invalid.
struct Units {
    const char16_t* data;
    int length;
    bool valid;
};

inline Units UnitsOf(const BString::Body* body) {
    if (!body) return {u"", 0, true};
    if (!IsValid(body)) return {u"", 0, false};
    return {body->t.data, body->t.slen, true};
}

// True when p points into the body's buffer.
bool PointsInto(const BString::Body* body, const char16_t* p);

}  // namespace core
}  // namespace Bstrlib
