/*
 * Keeps the list of shown notifications in a text file under the device's system path. Adding and
 * removing both read the whole file, change the list in memory and write it back under one mutex,
 * and the query returns what the file holds at that moment. Nothing is cached between calls.
 */
#include "platform/notification.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/broker.h"
#include "platform/device.h"

namespace {

// One line per notification: the class's fields in hexadecimal, then the
// number.
constexpr char kListFile[] = "shown-notifications";

// Read and Write do not lock it themselves; callers hold it from the read to the write, or two
// threads could start from the same list and one change would be lost.
std::mutex g_mutex;

// A missing file gives an empty list.
std::vector<platform::ShownNotification> Read() {
    std::vector<platform::ShownNotification> shown;
    std::ifstream in(platform::DeviceSystemPath(kListFile));
    std::string line;
    while (std::getline(in, line)) {
        platform::ShownNotification entry{};
        unsigned data1 = 0, data2 = 0, data3 = 0, id = 0;
        unsigned bytes[8] = {};
        // A line that does not yield all 12 values is skipped, and so disappears at the next
        // Write.
        if (std::sscanf(line.c_str(), "%x %x %x %x %x %x %x %x %x %x %x %u", &data1, &data2, &data3,
                        &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5], &bytes[6],
                        &bytes[7], &id) != 12)
            continue;
        entry.clsid.Data1 = data1;
        entry.clsid.Data2 = static_cast<WORD>(data2);
        entry.clsid.Data3 = static_cast<WORD>(data3);
        for (int i = 0; i < 8; ++i) entry.clsid.Data4[i] = static_cast<BYTE>(bytes[i]);
        entry.id = id;
        shown.push_back(entry);
    }
    return shown;
}

// Readers in other processes see the old list or the new one, never half.
void Write(const std::vector<platform::ShownNotification>& shown) {
    const std::string path = platform::DeviceSystemPath(kListFile);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const platform::ShownNotification& entry : shown) {
            // The longest line is 32 hexadecimal digits, 11 spaces, 10 decimal digits and a
            // newline: 54 characters.
            char line[128];
            const GUID& c = entry.clsid;
            std::snprintf(line, sizeof line, "%x %x %x %x %x %x %x %x %x %x %x %u\n", c.Data1, c.Data2,
                          c.Data3, c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5],
                          c.Data4[6], c.Data4[7], entry.id);
            out << line;
        }
        // After a failed write the rename is not reached, so the old list stays.
        if (!out.flush()) return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

HRESULT SHNotificationAdd(const SHNOTIFICATIONDATA* notification) {
    if (!notification) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<platform::ShownNotification> shown = Read();
    const platform::ShownNotification added{notification->clsid, notification->dwID};
    // Removing an equal entry first keeps the list free of duplicates and moves a repeated
    // notification to the end.
    std::erase(shown, added);
    shown.push_back(added);
    Write(shown);
    return S_OK;
}

HRESULT SHNotificationRemove(const CLSID* clsid, DWORD id) {
    if (!clsid) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<platform::ShownNotification> shown = Read();
    // When nothing matched, the file is not rewritten.
    if (std::erase(shown, platform::ShownNotification{*clsid, id}) == 0)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    Write(shown);
    return S_OK;
}

namespace platform {

std::vector<ShownNotification> ShownNotifications() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Read();
}

}  // namespace platform
