/*
 * Formats an album trace message, stamps it with the local time and sends it to the debug output
 * as one line; TraceText makes wide text, null included, fit for its %s.
 */
#include "veltra/services/camera_album/AlbumTrace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"
#include "platform/locale.h"
#include "platform/utf.h"

namespace Veltra::Services::CameraAlbum {

namespace {

constexpr size_t kMessageUnits = 256;

}  // namespace

void AlbumTrace(const char* format, ...) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.wHour, now.wMinute, now.wSecond);
    char message[kMessageUnits * 4];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    // When formatting fails, the bare format string is traced in place of the message.
    std::u16string text = platform::Utf8ToUtf16(written < 0 ? format : message);
    // The limit counts UTF-16 units of the message alone; stamp, prefix and line end come on top.
    if (text.size() > kMessageUnits) text.resize(kMessageUnits);
    std::u16string line = platform::Utf8ToUtf16(stamp) + u"Album Gizmo: " + text + u"\n";
    OutputDebugString(line.c_str());
}

std::string TraceText(const char16_t* text) {
    return text ? platform::Utf16ToUtf8(text) : std::string("(null)");
}

}  // namespace Veltra::Services::CameraAlbum
