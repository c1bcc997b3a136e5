// The platform's registry: keys and typed values in one SQLite database in the
// device root's system folder, shared by every process of the system. Names
// compare without regard to case; access masks are accepted, not enforced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/store_changes.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef FILETIME* PFILETIME;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000000u))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000002u))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000003u))))

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0u
#define REG_OPTION_VOLATILE 1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#ifndef ERROR_REGISTRY_CORRUPT
#define ERROR_REGISTRY_CORRUPT 1015L
#endif
#ifndef ERROR_REGISTRY_IO_FAILED
#define ERROR_REGISTRY_IO_FAILED 1016L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

// All functions return an error code (ERROR_SUCCESS on success) and leave the
// thread's last error alone. A registry file that is there but cannot be read
// (empty, not a database, cut short) gives ERROR_REGISTRY_CORRUPT and is left
// as it is; the damage is traced once, and the file tried again only once it
// has changed. A new registry is made only where there is no file. A null or empty value name is the key's
// default value; a null or empty subkey opens the key itself again.
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                    LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// Every write is committed when it returns; flushing also checkpoints the
// database file.
LONG RegFlushKey(HKEY key);

// Sizes are in bytes. With a null data pointer only the type and size are
// reported; a buffer that is too small gives ERROR_MORE_DATA and the size.
LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD dataSize);
// String types are stored with their terminator (one is added when missing).
LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValue(HKEY key, LPCWSTR valueName);
// Deletes the subkey with all its subkeys and values.
LONG RegDeleteKey(HKEY key, LPCWSTR subKey);

// Subkeys come in caseless name order; values in the order they were created.
LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR keyClass,
                  LPDWORD classLength, PFILETIME lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                  LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegQueryInfoKey(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                     LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                     LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                     PFILETIME lastWriteTime);

namespace platform {

// The change signal of the current device root's registry, raised after every
// committed write of any process; inert when the registry cannot be opened.
StoreChangeSignal RegistryChangeSignal();

// Change sequences for watchers in any process. Every change is committed
// together with a new value of one registry-wide counter; the key whose values
// or direct subkeys changed takes that value as its own sequence, and it and
// all its ancestors take it as their subtree sequence. A watcher compares a
// sequence it saw earlier with the current one.
uint64_t RegistryChangeSequence();
// False when the key is not open or was deleted.
bool RegistryKeyChangeSequence(HKEY key, bool subtree, uint64_t& sequence);

// Where a value lives, whether or not its key exists: the predefined root and
// the key path and value name as the registry compares them.
struct RegistryValueAddress {
    int64_t root = 0;
    std::string key;
    std::string name;
    bool operator==(const RegistryValueAddress&) const = default;
};

// `root` is a predefined key or an open one. False for an unknown or deleted
// key, or a path component longer than a key name may be.
bool RegistryAddressOf(HKEY root, LPCWSTR subKey, LPCWSTR valueName, RegistryValueAddress& address);

// The value change log. Every write that changes a value (a new value, another
// type or other data, a deletion, also with its key) is logged in the write's
// own transaction, in commit order, so that watchers in any process see each
// such write once. The log keeps the newest kRegistryValueLogLength changes.
constexpr uint64_t kRegistryValueLogLength = 4096;

struct RegistryValueChange {
    uint64_t position = 0;
    RegistryValueAddress address;
    bool deleted = false;
    DWORD type = REG_NONE;
    std::string data;
};

// The position of the newest logged change, 0 before the first.
uint64_t RegistryValueLogPosition();
// Appends the changes after `position`, oldest first, at most `limit`. False,
// appending nothing, when the log cannot be read or no longer holds every
// change after `position` (the oldest were dropped meanwhile).
bool RegistryValueChangesAfter(uint64_t position, size_t limit, std::vector<RegistryValueChange>& changes);

}  // namespace platform
