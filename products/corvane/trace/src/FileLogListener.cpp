/*
 * Writes each trace message to its file as one line, encoded in memory first and passed to a
 * single WriteFile call. The handle is opened in the constructor and closed in the destructor.
 */
#include <string>

#include "corvane/LogListeners.h"
#include "platform/device.h"
#include "platform/handles.h"

namespace Veltra {
namespace Log {

FileLogListener::FileLogListener(const BString& path)
    : m_file(CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

FileLogListener::~FileLogListener() {
    if (IsOpen()) CloseHandle(m_file);
}

void FileLogListener::Write(const boost::posix_time::ptime&, int, const BString& category,
                            const BString& text) {
    if (!IsOpen()) return;
    std::u16string line(category.View());
    line += u" - ";
    line += text.View();
    line += u"\r\n";
    std::string bytes;
    bytes.reserve(line.size() * 2);
    for (const char16_t unit : line) {
        // The low byte goes first: u'A' (0x0041) becomes 41 00.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    // WriteFile requires this count when no OVERLAPPED is given, though its value is not used.
    DWORD written = 0;
    WriteFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace Log
}  // namespace Veltra
