#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "corvane/FileStream.h"
#include "nuvex/Debug.h"
#include "nuvex/LuaBind.h"
#include "platform/device.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"

namespace nuvex {

namespace {

constexpr unsigned char kUnicodeMark[2] = {0xFF, 0xFE};

// Script files by case-folded path, for the life of the process. The whole path is the key: two paths
// whose hashes collide must never share one file's code.
struct ScriptCache {
    std::mutex mutex;
    std::map<std::u16string, std::string> files;
};

ScriptCache& Cache() {
    static ScriptCache cache;
    return cache;
}

bool ReadScriptFile(const char16_t* path, std::string& bytes) {
    corvane::FileStream file;
    if (!file.Open(path, 0)) {
        Debug::Trace(u"External Lua file \"%s\" not found\n", path);
        return false;
    }
    const int size = file.GetSize();
    if (size <= 0) return false;
    bytes.resize(static_cast<size_t>(size));
    return file.Read(bytes.data(), size) == size;
}

bool StartsWith(const std::string& bytes, const void* prefix, size_t count) {
    return bytes.size() >= count && std::memcmp(bytes.data(), prefix, count) == 0;
}

}  // namespace

bool LuaLoadFile(lua_State* L, const char16_t* path) {
    if (!L || !path) return false;
    const std::u16string key = platform::FoldCase(path);
    // Entries are never removed, so the bytes stay put once the lock is gone.
    // The file is read outside the lock: its failure trace runs handlers.
    ScriptCache& cache = Cache();
    const std::string* cached = nullptr;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        const auto found = cache.files.find(key);
        if (found != cache.files.end()) cached = &found->second;
    }
    if (!cached) {
        std::string read;
        if (!ReadScriptFile(path, read)) return false;
        std::lock_guard<std::mutex> lock(cache.mutex);
        cached = &cache.files.emplace(key, std::move(read)).first->second;
    }
    const std::string& bytes = *cached;

    if (!StartsWith(bytes, kUnicodeMark, sizeof(kUnicodeMark)) &&
        !StartsWith(bytes, platform::kPrecompiledSignature, sizeof(platform::kPrecompiledSignature))) {
        Debug::Trace(u"External Lua file \"%s\" is not a valid unicode file type\n", path);
        return false;
    }
    const std::string chunkName = platform::Utf16ToUtf8(path);
    if (platform::LoadScriptBuffer(L, bytes, chunkName.c_str()) != 0) {
        const char* message = lua_tostring(L, -1);
        Debug::Trace("Lua Compile Error: %s\n", message ? message : "(null)");
        lua_pop(L, 1);
        return false;
    }
    return true;
}

}  // namespace nuvex
