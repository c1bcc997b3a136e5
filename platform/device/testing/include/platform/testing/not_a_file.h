// Entries under the device root that are no regular files, named as pictures
// are: a FIFO that nobody writes to, character devices (links to /dev/null
// and /dev/zero) and a folder, each with a picture's extension and with one
// that no picture format has. A loader handed one of them must refuse it at
// once; Returns runs a load where a hang fails the test instead of holding it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/utf.h"

namespace platform::testing {

class EntriesThatAreNoFiles {
public:
    struct Entry {
        std::u16string path;  // device path
        std::string host;
    };

    // Made in the device folder `deviceFolder` ("\\" for the root), which
    // exists.
    explicit EntriesThatAreNoFiles(std::u16string_view deviceFolder = u"\\") {
        std::string folder;
        if (!DevicePathToHost(deviceFolder, folder)) return;
        std::u16string prefix(deviceFolder);
        if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
        for (const char* extension : {".jpg", ".png", ".xyz"}) {
            const std::string stem = std::string("no file") + extension;
            Add(prefix, folder, "fifo " + stem,
                [](const std::string& host) { return mkfifo(host.c_str(), 0600) == 0; });
            for (const char* device : {"/dev/null", "/dev/zero"}) {
                Add(prefix, folder, std::string(device + 5) + " " + stem, [device](const std::string& host) {
                    std::error_code ec;
                    std::filesystem::create_symlink(device, host, ec);
                    return !ec;
                });
            }
            Add(prefix, folder, "folder " + stem, [](const std::string& host) {
                std::error_code ec;
                return std::filesystem::create_directory(host, ec);
            });
        }
    }

    const std::vector<Entry>& Entries() const { return m_entries; }

    // Runs the load on a thread of its own; true when it returned. A load
    // still waiting after a minute (for the other end of a FIFO) is let go
    // by a reader and a writer that open the FIFO and leave, and gives false.
    template <class Load>
    static bool Returns(const Entry& entry, Load&& load) {
        auto done = std::async(std::launch::async, std::forward<Load>(load));
        if (done.wait_for(std::chrono::minutes(1)) == std::future_status::ready) {
            done.get();
            return true;
        }
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) Release(entry);
        done.get();
        return false;
    }

    // Lets go of whatever waits in an open of the entry, if it is a FIFO:
    // a reader and a writer come and go.
    static void Release(const Entry& entry) {
        for (const int end : {O_RDONLY, O_WRONLY}) {
            const int fd = open(entry.host.c_str(), end | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    }

private:
    template <class Make>
    void Add(const std::u16string& prefix, const std::string& folder, const std::string& name, Make make) {
        const std::string host = folder + "/" + name;
        if (make(host)) m_entries.push_back({prefix + Utf8ToUtf16(name), host});
    }

    std::vector<Entry> m_entries;
};

}  // namespace platform::testing
