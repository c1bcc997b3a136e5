/*
 * Loads host shared libraries by device path behind the Windows library calls. A name becomes one
 * or two candidate device paths, the first that is a regular file on the host goes to dlopen, and
 * the dlopen handle itself serves as the HMODULE. One process-wide table counts the loads of each
 * handle, so that DllMain runs on the first load and the last free. Exports are found by symbol,
 * by the library's ordinal table or by its table of export names.
 */
#include "platform/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/case_fold.h"
#include "platform/utf.h"

namespace {

struct Module {
    std::u16string devicePath;  // folded
    // Loads not yet freed; the table entry goes when this falls to 0.
    int loads = 0;
};

struct Modules {
    std::recursive_mutex lock;  // an entry may load or free libraries itself
    std::map<void*, Module> loaded;
};

Modules& Table() {
    static Modules* modules = new Modules;  // outlives static destructors
    return *modules;
}

// The device paths a library name stands for.
std::vector<std::u16string> Candidates(std::u16string_view name) {
    std::u16string path(name);
    for (char16_t& c : path)
        if (c == u'/') c = u'\\';
    // A bare name is taken from \Windows. From here on the path holds a backslash, so leaf is a
    // valid position.
    if (path.find(u'\\') == std::u16string::npos) path = u"\\Windows\\" + path;
    std::vector<std::u16string> candidates{path};
    const size_t leaf = path.find_last_of(u'\\');
    // The dot is sought in the last part only, so one in a folder name does not count: "counting"
    // also yields "\Windows\counting.dll", while "libc.so.6" gets no second candidate.
    if (path.find(u'.', leaf) == std::u16string::npos) candidates.push_back(path + u".dll");
    return candidates;
}

// The first candidate that is a file, as a host path, with its folded device path.
bool Resolve(std::u16string_view name, std::string& host, std::u16string& device) {
    for (const std::u16string& candidate : Candidates(name)) {
        std::string hostPath;
        struct stat info {};
        // stat follows links, so a symlink made by InstallLibrary counts as the file it points to.
        if (platform::DevicePathToHost(candidate, hostPath) && stat(hostPath.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode)) {
            host = hostPath;
            device = platform::FoldCase(candidate);
            return true;
        }
    }
    return false;
}

DLLMAIN EntryOf(void* handle) {
    return reinterpret_cast<DLLMAIN>(dlsym(handle, "DllMain"));
}

// The symbol that the library's table of export names gives for name.
void* ExportByAlias(void* handle, const std::string& name) {
    const auto* names = static_cast<const DllExportName*>(dlsym(handle, "DllExportNames"));
    for (const DllExportName* entry = names; entry && entry->name; ++entry) {
        if (name == entry->name) return entry->symbol ? dlsym(handle, entry->symbol) : nullptr;
    }
    return nullptr;
}

}  // namespace

HMODULE LoadLibrary(LPCWSTR fileName) {
    std::string host;
    std::u16string device;
    if (!fileName || !Resolve(fileName, host, device)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Modules& modules = Table();
    // Held until DllMain returns, so no other thread gets the handle of a library that is still
    // being set up.
    std::lock_guard<std::recursive_mutex> lock(modules.lock);
    void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Module& module = modules.loaded[handle];
    // Counted before DllMain runs, so a DllMain that loads its own library again only raises the
    // count and is not entered twice.
    if (module.loads++ == 0) {
        module.devicePath = device;
        DLLMAIN entry = EntryOf(handle);
        if (entry && !entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
            modules.loaded.erase(handle);
            dlclose(handle);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    } else {
        // dlopen counted this load as well; one count per module is enough.
        dlclose(handle);
    }
    return handle;
}

BOOL FreeLibrary(HMODULE module) {
    Modules& modules = Table();
    std::lock_guard<std::recursive_mutex> lock(modules.lock);
    auto found = modules.loaded.find(module);
    if (found == modules.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--found->second.loads > 0) return TRUE;
    // The entry goes before DllMain runs, so freeing the same handle from inside it fails with
    // ERROR_INVALID_HANDLE instead of detaching twice.
    modules.loaded.erase(found);
    if (DLLMAIN entry = EntryOf(module)) entry(module, DLL_PROCESS_DETACH, nullptr);
    dlclose(module);
    return TRUE;
}

HMODULE GetModuleHandle(LPCWSTR moduleName) {
    if (!moduleName) return dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
    Modules& modules = Table();
    std::lock_guard<std::recursive_mutex> lock(modules.lock);
    const std::vector<std::u16string> candidates = Candidates(moduleName);
    for (const auto& [handle, module] : modules.loaded) {
        for (const std::u16string& candidate : candidates)
            if (platform::FoldCase(candidate) == module.devicePath) return handle;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCWSTR procName) {
    const uintptr_t ordinal = reinterpret_cast<uintptr_t>(procName);
    if (!module || ordinal == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::string name;
    // A pointer value up to 0xFFFF is an ordinal and must not be read as text; the DllOrdinals
    // table, ended by ordinal 0, turns it into a symbol name.
    if (ordinal <= 0xFFFF) {
        const auto* ordinals = static_cast<const DllOrdinal*>(dlsym(module, "DllOrdinals"));
        for (const DllOrdinal* entry = ordinals; entry && entry->ordinal != 0; ++entry) {
            if (entry->ordinal == ordinal && entry->name) {
                name = entry->name;
                break;
            }
        }
        if (name.empty()) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    } else {
        name = platform::Utf16ToUtf8(procName);
    }
    void* symbol = dlsym(module, name.c_str());
    if (!symbol) symbol = ExportByAlias(module, name);
    if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
}

// Nothing needs switching off: DllMain is called here only for process attach and detach.
BOOL DisableThreadLibraryCalls(HMODULE module) {
    return module ? TRUE : FALSE;
}

namespace platform {

bool InstallLibrary(std::u16string_view devicePath, const std::string& hostFile) {
    std::string host;
    if (!DevicePathToHost(devicePath, host)) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    // create_symlink fails on an existing path, so an earlier install has to go first.
    std::filesystem::remove(host, ec);
    // A relative target would be read from the link's own folder, hence the absolute path. Each
    // call resets ec, so this last step alone decides the result.
    std::filesystem::create_symlink(std::filesystem::absolute(hostFile), host, ec);
    return !ec;
}

}  // namespace platform
