// Numbered calls, and the call log's volume file as plain SQLite reads it,
// for tests of what the file holds whatever this library does with it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/phone.h"

namespace phone_test {

// Call n: its start time tells n, its end time the second after, and its
// number n again, so that a record mixed of two calls or cut short shows.
platform::RecordedCall NumberedCall(int64_t n);

// Calls each(n) for every whole numbered call in the log of the volume open
// as `db` (the volume's first database); false when the log cannot be read.
bool ForEachWholeCall(sqlite3* db, const std::function<void(int64_t)>& each);

// What plain SQLite finds in the volume file at `path`: its integrity check
// ("ok" for a sound file) and the numbers of its whole calls, in order.
struct VolumeContents {
    std::string integrity;
    bool read = false;  // the log was read to its end
    std::vector<int64_t> calls;
};
VolumeContents ReadVolume(const std::string& path);

}  // namespace phone_test
