// A small state file of the device root's system folder, held under an
// exclusive lock from opening to closing, so that a read and the write after
// it happen as one step for every process of the device.
#pragma once

#include <string>

namespace platform {

class LockedSystemFile {
public:
    // Opens (creating it empty) and locks the file `name` of the system folder.
    explicit LockedSystemFile(const char* name);
    ~LockedSystemFile();
    LockedSystemFile(const LockedSystemFile&) = delete;
    LockedSystemFile& operator=(const LockedSystemFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // The whole file; empty when it is not open.
    std::string Read() const;
    // Replaces the whole file.
    bool Write(const std::string& text);

private:
    int m_fd;
};

}  // namespace platform
