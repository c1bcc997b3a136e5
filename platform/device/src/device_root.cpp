#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "device_internal.h"
#include "platform/case_fold.h"
#include "platform/path_redirect.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr std::u16string_view kSystemFolder = u".system";
constexpr const char* kRootVariable = "VELTRA_DEVICE_ROOT";

struct RootState {
    std::mutex mutex;
    bool overridden = false;
    std::string root;
    // The default root, worked out at first use and again after a reset, so
    // that path lookups read no environment and ask for no working folder.
    bool defaultKnown = false;
    std::string defaultRoot;
    bool moduleSet = false;
    std::u16string modulePath;
};

RootState& State() {
    static RootState* state = new RootState;  // outlives static destructors
    return *state;
}

std::string ExecutablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string DefaultRoot() {
    const char* fromEnvironment = std::getenv(kRootVariable);
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    const std::string exe = ExecutablePath();
    if (exe.empty()) return (fs::current_path() / "device").string();
    return (fs::path(exe).parent_path() / "device").string();
}

// Without trailing separators, so that prefixes compare cleanly.
std::string Normalized(std::string path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    std::string text = (ec ? fs::path(path) : absolute).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

void SplitComponents(std::u16string_view path, std::vector<std::u16string_view>& parts) {
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
}

// The entry of `folder` whose name equals `name` without regard to case: the
// exact spelling first, else the first match in byte order.
bool FindCaseless(const std::string& folder, std::u16string_view name, std::string& found) {
    const std::string exact = Utf16ToUtf8(name);
    struct stat st {};
    if (lstat((folder + "/" + exact).c_str(), &st) == 0) {
        found = exact;
        return true;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    const std::u16string folded = FoldCase(name);
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (FoldCase(Utf8ToUtf16(candidate)) != folded) continue;
        if (!any || candidate < found) found = candidate;
        any = true;
    }
    closedir(dir);
    return any;
}

struct MappedPath {
    std::string host;
    std::string parent;
    std::u16string leaf;
    bool isRoot = true;
    // The entry's own type (not followed) when the path was found spelled
    // as written, else 0.
    mode_t mode = 0;
};

// True when the path's first folder below the root is the system folder.
bool IsInSystemFolder(std::u16string_view devicePath) {
    std::vector<std::u16string_view> parts;
    SplitComponents(devicePath, parts);
    for (std::u16string_view part : parts)
        if (part != u".") return device::IsSystemFolderName(part);
    return false;
}

bool MapPath(std::u16string_view devicePath, MappedPath& out) {
    if (devicePath.find(u'\0') != std::u16string_view::npos) return false;
    std::vector<std::u16string_view> parts;
    SplitComponents(devicePath, parts);
    std::vector<std::u16string_view> names;
    for (std::u16string_view part : parts) {
        if (part == u".") continue;
        if (part == u"..") {
            if (names.empty()) return false;
            names.pop_back();
            continue;
        }
        if (names.empty() && device::IsSystemFolderName(part)) return false;
        names.push_back(part);
    }
    const std::string root = DeviceRoot();
    out.isRoot = names.empty();
    out.mode = 0;
    if (out.isRoot) {
        out.host = out.parent = root;
        out.leaf.clear();
        return true;
    }
    out.leaf = std::u16string(names.back());

    // Most paths are spelled as the entries are: one look at the whole path
    // finds every folder on the way spelled so too, as the walk below would.
    std::string exact = root;
    size_t parentEnd = 0;
    for (std::u16string_view name : names) {
        parentEnd = exact.size();
        exact += '/';
        exact += Utf16ToUtf8(name);
    }
    struct stat st {};
    if (lstat(exact.c_str(), &st) == 0) {
        out.parent = exact.substr(0, parentEnd);
        out.host = std::move(exact);
        out.mode = st.st_mode;
        return true;
    }

    // Else each level in turn, without regard to case.
    std::string host = root;
    bool folderExists = true;
    for (std::u16string_view part : names) {
        std::string name;
        folderExists = folderExists && FindCaseless(host, part, name);
        if (!folderExists) name = Utf16ToUtf8(part);
        out.parent = host;
        host += '/';
        host += name;
    }
    out.host = std::move(host);
    return true;
}

}  // namespace

std::string DeviceRoot() {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.overridden) return s.root;
    if (!s.defaultKnown) {
        s.defaultRoot = Normalized(DefaultRoot());
        s.defaultKnown = true;
    }
    return s.defaultRoot;
}

void SetDeviceRoot(const std::string& hostPath) {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overridden = true;
    s.root = Normalized(hostPath);
}

void ResetDeviceRoot() {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overridden = false;
    s.root.clear();
    s.defaultKnown = false;
}

std::string DeviceSystemPath(std::string_view name) {
    const std::string folder = DeviceRoot() + "/" + Utf16ToUtf8(kSystemFolder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    return name.empty() ? folder : folder + "/" + std::string(name);
}

ScopedDeviceRoot::ScopedDeviceRoot() {
    RootState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        m_hadPrevious = s.overridden;
        m_previous = s.root;
    }
    const char* base = std::getenv("VELTRA_TEST_TMP");
    const fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string pattern = (parent / "device-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    m_path = Normalized(pattern);
    SetDeviceRoot(m_path);
}

ScopedDeviceRoot::~ScopedDeviceRoot() {
    if (m_hadPrevious) {
        SetDeviceRoot(m_previous);
    } else {
        ResetDeviceRoot();
    }
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

bool DevicePathToHost(std::u16string_view devicePath, std::string& hostPath) {
    MappedPath mapped;
    if (!MapPath(devicePath, mapped)) return false;
    hostPath = mapped.host;
    return true;
}

std::u16string HostPathToDevice(const std::string& hostPath) {
    const std::string root = DeviceRoot();
    const std::string path = Normalized(hostPath);
    if (path == root) return u"\\";
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return std::u16string();
    std::u16string device = Utf8ToUtf16(path.substr(root.size()));
    for (char16_t& unit : device) {
        if (unit == u'/') unit = u'\\';
    }
    const size_t end = device.find(u'\\', 1);
    if (device::IsSystemFolderName(
            std::u16string_view(device).substr(1, end == std::u16string::npos ? end : end - 1)))
        return std::u16string();
    return device;
}

namespace {

// Closes the descriptor however the read ends, a growing buffer that
// throws among its ends.
struct OpenFd {
    int fd;
    ~OpenFd() {
        if (fd >= 0) close(fd);
    }
};

// Opens a file to read it whole and close it. An entry just seen to be a
// regular file is opened at once (what is opened is looked at again); the
// descriptor is never handed on, so it may stay non-blocking, which a
// regular file's reads do not heed. `size` is the file's size when it was
// opened, where that was looked at, else -1.
int OpenToReadWhole(const std::string& host, mode_t seen, off_t& size) {
    size = -1;
    if (!S_ISREG(seen)) return OpenRegularHostFile(host, O_RDONLY);
    struct stat st {};
    const int fd = device::OpenSeenRegular(host, O_RDONLY, 0, st);
    if (fd >= 0) size = st.st_size;
    return fd;
}

bool ReadHostFile(const std::string& host, std::string& bytes, mode_t seen = 0) {
    off_t size = -1;
    const OpenFd file{OpenToReadWhole(host, seen, size)};
    if (file.fd < 0) return false;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        // A regular file's read gives less than was asked only at its end:
        // one that ends where the file's size said is the whole file, with
        // no further read to find that out. A file that grew or shrank
        // meanwhile is read on until a read gives nothing.
        if (static_cast<size_t>(n) < sizeof buffer && static_cast<off_t>(content.size()) == size) break;
    }
    bytes = std::move(content);
    return true;
}

bool ReadDeviceFileAt(std::u16string_view devicePath, std::string& bytes) {
    MappedPath mapped;
    return MapPath(devicePath, mapped) && ReadHostFile(mapped.host, bytes, mapped.mode);
}

}  // namespace

bool ReadDeviceFile(std::u16string_view devicePath, std::string& bytes) {
    std::u16string redirected;
    if (RedirectDevicePath(devicePath, redirected) && ReadDeviceFileAt(redirected, bytes)) return true;
    return ReadDeviceFileAt(devicePath, bytes);
}

bool WriteDeviceFile(std::u16string_view devicePath, std::string_view bytes) {
    MappedPath mapped;
    if (!MapPath(devicePath, mapped) || mapped.isRoot) return false;
    std::error_code ec;
    fs::create_directories(mapped.parent, ec);
    struct stat st {};
    if (stat(mapped.host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || device::IsReadOnly(mapped.host, st)))
        return false;
    const int fd = open(mapped.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

bool CopyHostFolderToDevice(const std::string& hostFolder, std::u16string_view deviceFolder,
                            std::string_view skipExtension) {
    std::error_code ec;
    fs::recursive_directory_iterator entries(hostFolder, ec);
    if (ec) return false;
    for (; entries != fs::recursive_directory_iterator(); entries.increment(ec)) {
        const fs::directory_entry& entry = *entries;
        std::u16string device(deviceFolder);
        if (device.empty() || (device.back() != u'\\' && device.back() != u'/')) device += u'\\';
        device += Utf8ToUtf16(fs::relative(entry.path(), hostFolder).string());
        // A device root copied whole holds the system folder of whatever ran
        // on it; that folder is never a device path, and this root has its own.
        if (IsInSystemFolder(device)) {
            if (entry.is_directory()) entries.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file()) continue;
        if (!skipExtension.empty() && entry.path().extension() == skipExtension) continue;
        std::string bytes;
        if (!ReadHostFile(entry.path().string(), bytes) || !WriteDeviceFile(device, bytes)) return false;
    }
    return !ec;
}

void SetModuleFileName(std::u16string_view devicePath) {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.moduleSet = true;
    s.modulePath = std::u16string(devicePath);
}

namespace device {

bool IsSystemFolderName(std::u16string_view name) {
    return FoldCase(name) == kSystemFolder;
}

bool Resolve(LPCWSTR devicePath, ResolvedPath& resolved) {
    if (!devicePath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // An empty path names no file; the root is "\\".
    if (!*devicePath) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    MappedPath mapped;
    if (!MapPath(devicePath, mapped)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    resolved.host = std::move(mapped.host);
    resolved.parent = std::move(mapped.parent);
    resolved.leaf = std::move(mapped.leaf);
    resolved.isRoot = mapped.isRoot;
    return true;
}

bool ResolveFolder(LPCWSTR devicePath, std::string& folderHost, std::u16string& pattern) {
    if (!devicePath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::u16string_view path(devicePath);
    const size_t cut = path.find_last_of(u"\\/");
    const std::u16string_view folder =
        cut == std::u16string_view::npos ? std::u16string_view() : path.substr(0, cut);
    pattern = std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
    MappedPath mapped;
    if (!MapPath(folder, mapped)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    folderHost = std::move(mapped.host);
    return true;
}

bool IsValidLeafName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t unit : name) {
        if (unit < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(unit) != std::u16string_view::npos)
            return false;
    }
    return true;
}

}  // namespace device

}  // namespace platform

DWORD GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size) {
    if (module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::u16string path;
    {
        platform::RootState& s = platform::State();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.moduleSet) path = s.modulePath;
    }
    const char* started = std::getenv(platform::kModulePathVariable);
    if (path.empty() && started && *started) path = platform::Utf8ToUtf16(started);
    if (path.empty()) {
        const std::string exe = platform::ExecutablePath();
        path = u"\\Windows\\" + platform::Utf8ToUtf16(fs::path(exe).filename().string());
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {
        path.copy(fileName, size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(fileName, path.size());
    fileName[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}
