// The module loader. A library is a file on the device: LoadLibrary of a name
// without a folder looks in \Windows, and a name without an extension also
// as ".dll" (the build installs its shared objects there under such names).
// Loading the same file again counts; the first load calls the library's
// exported entry `DllMain` with DLL_PROCESS_ATTACH, and refuses the library
// when that answers FALSE; the last FreeLibrary calls it with
// DLL_PROCESS_DETACH. A library stays mapped after its last FreeLibrary (a
// thread or a callback of it may still run), and its entry sets it up anew
// on the next load.
//
// Only libraries installed on the device load: a name never reaches the
// host's library search path. Exports are found by name, or by ordinal when
// the library exports its table of ordinals, `DllOrdinals` (extern "C" and
// extern const): pairs of an ordinal and the name of an export, ended by
// ordinal 0. An export whose name is no symbol of the host (a decorated
// member name of a class library) is found through the library's table of
// export names, `DllExportNames` (extern "C" and extern const): pairs of the
// export's name and the extern "C" symbol that implements it, ended by a null
// name.
#pragma once

#include "platform/device.h"
#include "platform/types.h"

typedef HMODULE HINSTANCE_MODULE;
// A function of any type (cast it to the export's own).
typedef void (*FARPROC)();

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif
#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif

// An entry of a library's `DllOrdinals` table.
struct DllOrdinal {
    WORD ordinal;
    const char* name;
};

// An entry of a library's `DllExportNames` table.
struct DllExportName {
    const char* name;
    const char* symbol;
};

// An ordinal passed where a name goes.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))

// The entry a library may export (extern "C", named DllMain).
typedef BOOL (*DLLMAIN)(HANDLE module, DWORD reason, LPVOID reserved);

// Null with ERROR_MOD_NOT_FOUND when no such file exists or it cannot be
// loaded, ERROR_DLL_INIT_FAILED when its entry refused.
HMODULE LoadLibrary(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
// A loaded library by name (null: the program itself); null with
// ERROR_MOD_NOT_FOUND when it is not loaded.
HMODULE GetModuleHandle(LPCWSTR moduleName);
// An export by name (a symbol, else an entry of the library's
// `DllExportNames`), or by ordinal (MAKEINTRESOURCEW) through the library's
// `DllOrdinals`; null with ERROR_PROC_NOT_FOUND when it has none such.
FARPROC GetProcAddress(HMODULE module, LPCWSTR procName);
inline HMODULE LoadLibraryW(LPCWSTR fileName) {
    return LoadLibrary(fileName);
}
inline FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
    return GetProcAddress(module, procName);
}
// Thread attach and detach calls are never made here; accepted.
BOOL DisableThreadLibraryCalls(HMODULE module);

namespace platform {

// Installs a host shared object as a library of the device (a link at the
// device path, "\Windows\VeltraToday.dll" say), for builds and tests.
bool InstallLibrary(std::u16string_view devicePath, const std::string& hostFile);

}  // namespace platform
