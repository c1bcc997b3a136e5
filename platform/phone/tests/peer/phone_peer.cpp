// A second process that changes the call log (the root comes from
// VELTRA_DEVICE_ROOT):
//   record <kind> <start> <end> [number]   records a call; times are file times
//   clear                                  deletes every record of the log
#include <cstdlib>
#include <string>

#include "platform/cedb.h"
#include "platform/phone.h"

namespace {

FILETIME FileTime(const char* text) {
    const unsigned long long value = std::strtoull(text, nullptr, 0);
    return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

bool Clear() {
    CEGUID volume{};
    if (!CeMountDBVolEx(&volume, platform::kCallLogVolume, nullptr, OPEN_EXISTING)) return false;
    CEOID oid = 0;
    HANDLE log =
        CeOpenDatabaseInSession(nullptr, &volume, &oid, platform::kCallLogDatabase, nullptr, 0, nullptr);
    bool cleared = log != INVALID_HANDLE_VALUE;
    while (cleared) {
        const CEOID record = CeSeekDatabaseEx(log, CEDB_SEEK_BEGINNING, 0, 0, nullptr);
        if (!record) break;
        cleared = CeDeleteRecord(log, record);
    }
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    CeUnmountDBVol(&volume);
    return cleared;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "clear") return Clear() ? 0 : 1;
    if (command == "record" && argc >= 5) {
        platform::RecordedCall call;
        call.kind = static_cast<IOM>(std::atoi(argv[2]));
        call.start = FileTime(argv[3]);
        call.end = FileTime(argv[4]);
        if (argc > 5)
            call.number = std::u16string(argv[5], argv[5] + std::char_traits<char>::length(argv[5]));
        return platform::RecordCall(call) ? 0 : 1;
    }
    return 2;
}
