/*
 * Answers protection queries from two sources: marks kept in this process's memory, and wrapped
 * bytes on the device whose identifier names a file holding a count of display rights. A query
 * looks at the marks first, then at the stored header. Opening a wrapped file checks the count and
 * hands out the unwrapped bytes but spends nothing; a later commit on that handle does. The mutex
 * in the state covers marks, requests and open records, while a file lock covers each count, so
 * that processes can share it.
 */
#include "platform/drm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "platform/case_fold.h"
#include "platform/handles.h"

namespace platform {
namespace {

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

// The wrapped form: "VDRM", version, content identifier, content size, then
// the content scrambled with a key drawn from the identifier.
constexpr char kMagic[4] = {'V', 'D', 'R', 'M'};
constexpr uint32_t kVersion = 1;
// 4 bytes of magic, 4 of version, 8 of identifier and 4 of content size, so the size stands at
// offset 16.
constexpr size_t kHeaderSize = 20;

// A file FileDrmCreateFile opened: its handle, the object behind it (so that
// a handle value used again by another object is not taken for it), and the
// content identifier of a file stored protected.
struct OpenContent {
    HANDLE handle;
    std::weak_ptr<KernelObject> object;
    bool stored;
    uint64_t contentId;
};

struct DrmState {
    std::mutex mutex;
    std::map<std::u16string, DrmProtection> files;
    std::vector<DrmVerifyRequest> requests;
    std::vector<OpenContent> open;
};

// Never deleted, so calls made while static objects are destroyed still find it.
DrmState& State() {
    static DrmState* state = new DrmState;
    return *state;
}

// Brings the spellings of a path to one map key, so marks must be set and looked up through it:
// Pictures/A.jpg and \pictures\a.jpg become equal.
std::u16string Key(std::u16string_view path) {
    std::u16string key = FoldCase(path);
    for (char16_t& c : key) {
        if (c == u'/') c = u'\\';
    }
    if (key.empty() || key[0] != u'\\') key.insert(0, u"\\");
    return key;
}

// XOR undoes itself, so wrapping and unwrapping use the same byte. For identifier
// 0x1122334455667788, index 0 gives 0x88 ^ 0x00 ^ 0x5A = 0xD2 and index 1 gives 0x77 ^ 0x83 ^ 0x5A
// = 0xAE.
uint8_t KeyByte(uint64_t contentId, size_t index) {
    return static_cast<uint8_t>((contentId >> ((index % 8) * 8)) ^ (index * 131u) ^ 0x5Au);
}

// Low byte first whatever the host's order: the version 1 in four bytes is 01 00 00 00.
void PutWord(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller must make sure that offset + bytes lies inside the view. The cast to uint8_t keeps a
// byte such as 0x88 from being sign-extended over the higher ones.
uint64_t GetWord(std::string_view in, size_t offset, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{static_cast<uint8_t>(in[offset + i])} << (8 * i);
    return value;
}

// The length test comes first because the reads after it rely on 20 bytes. The size field is left
// to UnwrapDrmContent, so the header alone is enough here.
bool ReadHeader(std::string_view header, uint64_t& contentId) {
    if (header.size() < kHeaderSize || std::memcmp(header.data(), kMagic, sizeof kMagic) != 0 ||
        GetWord(header, 4, 4) != kVersion)
        return false;
    contentId = GetWord(header, 8, 8);
    return true;
}

// The content identifier of a file stored protected.
bool StoredContentId(LPCWSTR file, uint64_t& contentId) {
    const HANDLE handle = CreateFile(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    char header[kHeaderSize];
    DWORD read = 0;
    const bool ok = ReadFile(handle, header, sizeof header, &read, nullptr) && read == sizeof header;
    CloseHandle(handle);
    return ok && ReadHeader(std::string_view(header, read), contentId);
}

// The display rights of a content, in a file of the device's system folder
// that every process locks while it reads or changes the count. change gets
// the count and answers whether to store it.
template <class Change>
bool WithDisplayRights(uint64_t contentId, Change change) {
    // Named by content, not by path, so a byte-for-byte copy of a protected file draws on the same
    // count.
    char name[40];
    std::snprintf(name, sizeof name, "drm-rights-%016llx", static_cast<unsigned long long>(contentId));
    const int fd = open(DeviceSystemPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Each call has its own open descriptor, so the lock also keeps threads of one process apart.
    flock(fd, LOCK_EX);
    char text[24] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    // A file just created is empty and reads as no rights.
    uint32_t count = n > 0 ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
    bool ok = true;
    if (change(count)) {
        const int length = std::snprintf(text, sizeof text, "%u", count);
        // Without the cut, going from 10 to 9 would leave "90".
        ok = ftruncate(fd, 0) == 0 && pwrite(fd, text, static_cast<size_t>(length), 0) == length;
    }
    close(fd);  // lets the lock go
    return ok;
}

uint32_t DisplayRightsOf(uint64_t contentId) {
    uint32_t left = 0;
    WithDisplayRights(contentId, [&](uint32_t& count) {
        left = count;
        return false;
    });
    return left;
}

// The file's protection for the right, or the error its query answers.
HRESULT Protection(LPCWSTR file, DWORD right, DrmProtection& protection) {
    // A missing file is reported even when it is marked; protection is then left unset, so callers
    // test the result before reading it.
    if (GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES) return kFileNotFound;
    DrmState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A mark wins over the stored form, even the mark None.
        auto found = state.files.find(Key(file));
        if (found != state.files.end()) {
            protection = found->second;
            return protection == DrmProtection::QueryFails ? E_FAIL : S_OK;
        }
    }
    uint64_t contentId = 0;
    if (!StoredContentId(file, contentId)) {
        protection = DrmProtection::None;
        return S_OK;
    }
    const bool usable = right == FDRRF_DISPLAY && DisplayRightsOf(contentId) > 0;
    protection = usable ? DrmProtection::WithRights : DrmProtection::WithoutRights;
    return S_OK;
}

void RememberOpen(HANDLE handle, bool stored, uint64_t contentId) {
    DrmState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Drops records whose object is gone, so the list does not grow with each open.
    std::erase_if(state.open, [](const OpenContent& c) { return c.object.expired(); });
    state.open.push_back({handle, LookupHandle(handle), stored, contentId});
}

}  // namespace

void SetDrmProtection(std::u16string_view devicePath, DrmProtection protection) {
    DrmState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.files[Key(devicePath)] = protection;
}

std::vector<DrmVerifyRequest> DrmVerifyRequests() {
    DrmState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.requests;
}

// Records of open files, wrapped bytes and their counts stay as they are.
void ResetDrm() {
    DrmState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.files.clear();
    state.requests.clear();
}

std::string WrapDrmContent(std::string_view content, uint64_t contentId) {
    std::string stored(kMagic, sizeof kMagic);
    PutWord(stored, kVersion, 4);
    PutWord(stored, contentId, 8);
    PutWord(stored, content.size(), 4);
    for (size_t i = 0; i < content.size(); ++i)
        stored.push_back(static_cast<char>(static_cast<uint8_t>(content[i]) ^ KeyByte(contentId, i)));
    return stored;
}

bool UnwrapDrmContent(std::string_view stored, std::string& content, uint64_t& contentId) {
    // ReadHeader has made sure of 20 bytes, so the subtraction cannot wrap. A failure here may
    // already have set contentId, but leaves content alone.
    if (!ReadHeader(stored, contentId) || GetWord(stored, 16, 4) != stored.size() - kHeaderSize) return false;
    content.resize(stored.size() - kHeaderSize);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(static_cast<uint8_t>(stored[kHeaderSize + i]) ^ KeyByte(contentId, i));
    return true;
}

bool ProtectDrmFile(std::u16string_view devicePath, uint32_t displayRights) {
    std::string bytes;
    if (!ReadDeviceFile(devicePath, bytes)) return false;
    std::string content;
    uint64_t contentId = 0;
    // An already wrapped file keeps its identifier, and with it its count file; wrapping again
    // would need two unwraps.
    if (!UnwrapDrmContent(bytes, content, contentId)) {
        std::random_device device;
        contentId = (uint64_t{device()} << 32) ^ device() ^
                    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        if (!WriteDeviceFile(devicePath, WrapDrmContent(bytes, contentId))) return false;
    }
    return WithDisplayRights(contentId, [&](uint32_t& count) {
        count = displayRights;
        return true;
    });
}

bool SetDrmDisplayRights(std::u16string_view devicePath, uint32_t displayRights) {
    uint64_t contentId = 0;
    if (!StoredContentId(std::u16string(devicePath).c_str(), contentId)) return false;
    return WithDisplayRights(contentId, [&](uint32_t& count) {
        count = displayRights;
        return true;
    });
}

int64_t DrmDisplayRights(std::u16string_view devicePath) {
    uint64_t contentId = 0;
    if (!StoredContentId(std::u16string(devicePath).c_str(), contentId)) return -1;
    return DisplayRightsOf(contentId);
}

}  // namespace platform

HRESULT FileDrmIsDRM(LPCWSTR file, BOOL* isDRM) {
    if (!file || !isDRM) return E_INVALIDARG;
    *isDRM = FALSE;
    platform::DrmProtection protection;
    const HRESULT result = platform::Protection(file, FDRRF_DISPLAY, protection);
    if (FAILED(result)) return result;
    *isDRM = protection != platform::DrmProtection::None ? TRUE : FALSE;
    return S_OK;
}

HRESULT FileDrmVerifyRights(HWND window, LPCWSTR file, DWORD right, DWORD flags, DWORD* status) {
    if (!file) return E_INVALIDARG;
    if (status) *status = 0;
    {
        auto& state = platform::State();
        // The lock must end with this block: Protection takes the same mutex, which is not
        // recursive. Recording first keeps failed queries in the list too.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.requests.push_back({window, file, right, flags});
    }
    platform::DrmProtection protection;
    const HRESULT result = platform::Protection(file, right, protection);
    if (FAILED(result)) return result;
    return protection == platform::DrmProtection::WithoutRights ? platform::kAccessDenied : S_OK;
}

HANDLE FileDrmCreateFile(LPCWSTR file, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD creation, DWORD flags, HANDLE templateFile) {
    if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    uint64_t contentId = 0;
    if (!platform::StoredContentId(file, contentId)) {
        const HANDLE handle = CreateFile(file, access, share, security, creation, flags, templateFile);
        if (handle != INVALID_HANDLE_VALUE) platform::RememberOpen(handle, false, 0);
        return handle;
    }
    // CREATE_ALWAYS and TRUNCATE_EXISTING would destroy the wrapped bytes, so only modes that keep
    // an existing file pass.
    const bool opensExisting = creation == OPEN_EXISTING || creation == OPEN_ALWAYS;
    if ((access & GENERIC_WRITE) || !opensExisting || platform::DisplayRightsOf(contentId) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string stored;
    std::string content;
    if (!platform::ReadDeviceFile(file, stored) || !platform::UnwrapDrmContent(stored, content, contentId)) {
        SetLastError(ERROR_FILE_INVALID);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = platform::OpenMemoryFile(content);
    if (handle != INVALID_HANDLE_VALUE) platform::RememberOpen(handle, true, contentId);
    return handle;
}

HRESULT FileDrmCommitRights(HANDLE file, DWORD right, DWORD flags) {
    auto& state = platform::State();
    platform::OpenContent opened{};
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto object = platform::LookupHandle(file);
        auto found = std::find_if(state.open.begin(), state.open.end(), [&](const platform::OpenContent& c) {
            // Without the test of object, a failed lookup would equal an expired record, as both
            // give null.
            return c.handle == file && object && c.object.lock() == object;
        });
        if (found == state.open.end()) return E_INVALIDARG;
        // Copied, because the record may move or go once the lock is released.
        opened = *found;
    }
    if (!opened.stored) return S_OK;
    if (right != FDRRF_DISPLAY) return platform::kAccessDenied;
    bool spent = false;
    // Test and decrement run under one file lock, so two processes cannot both spend the last
    // right. At zero nothing is stored, which still counts as success; spent tells the cases
    // apart.
    const bool stored = platform::WithDisplayRights(opened.contentId, [&](uint32_t& count) {
        if (count == 0) return false;
        --count;
        spent = true;
        return true;
    });
    if (!stored) return E_FAIL;
    return spent ? S_OK : platform::kAccessDenied;
}
