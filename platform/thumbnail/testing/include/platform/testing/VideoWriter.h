// Videos written at run time for tests and benchmarks: MPEG-4 pictures in the
// container the file name's extension names (".avi", ".mp4", ".3gp").
#pragma once

#include <string_view>

namespace platform::testing {

// Writes `frames` frames of width x height, every frame of the one colour,
// at the device path; false when it cannot.
bool WriteVideo(std::u16string_view devicePath, int width, int height, int frames, unsigned char red,
                unsigned char green, unsigned char blue);

}  // namespace platform::testing
