#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/device.h"
#include "platform/tpcutil.h"

namespace platform::tpcutil {
namespace {

// One request a line: the window in hexadecimal, a blank, and the number's
// UTF-16 units in hexadecimal, four digits each, so that no text needs
// escaping.
constexpr std::string_view kLogName = "tpcutil_save_number";

}  // namespace

bool RecordSaveNumberRequest(HWND window, LPCWSTR number) {
    std::ostringstream line;
    line << std::hex << reinterpret_cast<uintptr_t>(window) << ' ';
    char unit[5];
    for (const char16_t* c = number; c && *c; ++c) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(*c));
        line << unit;
    }
    line << '\n';
    const std::string text = line.str();
    const std::string path = DeviceSystemPath(kLogName);
    // One write with O_APPEND: lines of several processes never mix.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    return written == static_cast<ssize_t>(text.size());
}

std::vector<SaveNumberRequest> SaveNumberRequests() {
    std::vector<SaveNumberRequest> requests;
    std::ifstream in(DeviceSystemPath(kLogName));
    std::string window, units;
    while (in >> window) {
        SaveNumberRequest request;
        request.window = static_cast<uintptr_t>(std::stoull(window, nullptr, 16));
        if (in.peek() == ' ') in.get();
        std::getline(in, units);
        for (size_t at = 0; at + 4 <= units.size(); at += 4)
            request.number.push_back(static_cast<char16_t>(std::stoul(units.substr(at, 4), nullptr, 16)));
        requests.push_back(std::move(request));
    }
    return requests;
}

void ClearSaveNumberRequests() {
    unlink(DeviceSystemPath(kLogName).c_str());
}

}  // namespace platform::tpcutil
