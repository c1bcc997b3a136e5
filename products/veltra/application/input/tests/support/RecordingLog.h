// The input tests' name for the shared recording log.
#pragma once

#include "veltra/testing/RecordingLog.h"

namespace input_test {
using veltra::testing::RecordingLog;
}  // namespace input_test
