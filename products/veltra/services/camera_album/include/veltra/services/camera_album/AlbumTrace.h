// The album's trace: the local time, "Album Gizmo: " and the message (at most
// 256 units), to the debug output.
#pragma once

#include <string>

namespace Veltra::Services::CameraAlbum {

void AlbumTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A path as UTF-8, for the trace's "%s".
std::string TraceText(const char16_t* text);

}  // namespace Veltra::Services::CameraAlbum
