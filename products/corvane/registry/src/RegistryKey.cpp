/*
 * Wraps the registry API so that a key is opened on first use and results come back as booleans.
 * Reads and the overwriting of binary values go through Open, which remembers a failure; string
 * and DWORD writes go through OpenOrCreate, which gets past that failure by creating the key. The
 * read methods work on local copies and assign the caller's output only once the type and size
 * have been accepted. BinaryRegistryData owns its buffer and hands it over by swapping or moving.
 */
#include "corvane/RegistryKey.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The longest string value read is 4095 units and its terminator.
constexpr DWORD kStringBufferUnits = 4096;

}  // namespace

BinaryRegistryData::BinaryRegistryData(const BYTE* bytes, DWORD count) : size(count) {
    // A zero count leaves data null, so copying an empty object neither allocates nor reads from
    // bytes.
    if (size == 0) return;
    data = new BYTE[size];
    std::memcpy(data, bytes, size);
}

BinaryRegistryData::BinaryRegistryData(const BinaryRegistryData& other)
    : BinaryRegistryData(other.data, other.size) {}

BinaryRegistryData::BinaryRegistryData(BinaryRegistryData&& other) noexcept
    : size(std::exchange(other.size, 0)), data(std::exchange(other.data, nullptr)) {}

// The parameter is already a separate object, so after the swap its destructor frees the old
// buffer, and self-assignment does no harm.
BinaryRegistryData& BinaryRegistryData::operator=(BinaryRegistryData other) noexcept {
    std::swap(size, other.size);
    std::swap(data, other.data);
    return *this;
}

BinaryRegistryData::~BinaryRegistryData() {
    delete[] data;
}

RegistryKey::RegistryKey(HKEY root, Bstrlib::BString path) : m_root(root), m_path(std::move(path)) {}

RegistryKey::~RegistryKey() {
    if (m_triedOpen && m_key) RegCloseKey(m_key);
}

bool RegistryKey::Open(bool force) {
    if (m_key) return true;
    if (m_triedOpen && !force) return false;
    m_triedOpen = true;
    HKEY key = nullptr;
    if (RegOpenKeyEx(m_root, m_path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    m_key = key;
    return true;
}

bool RegistryKey::OpenOrCreate() {
    if (Open(false)) return true;
    // Also reached when an earlier open failed, since Open(false) then returns at once;
    // RegCreateKeyEx opens the key if it has appeared meanwhile.
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(m_root, m_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                       &disposition) != ERROR_SUCCESS)
        return false;
    m_triedOpen = true;
    m_key = key;
    return true;
}

bool RegistryKey::ReadString(Bstrlib::BString name, Bstrlib::BString& value) {
    if (!Open(false)) return false;
    std::vector<char16_t> buffer(kStringBufferUnits);
    DWORD type = REG_NONE;
    // The API counts bytes: 4096 units are 8192.
    DWORD size = kStringBufferUnits * sizeof(char16_t);
    if (RegQueryValueEx(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    // The text ends at its terminator, which must lie inside the buffer.
    const auto units = buffer.begin() + std::min<DWORD>(size / sizeof(char16_t), kStringBufferUnits);
    // The search covers only the units returned. Shorter data without a terminator ends where the
    // data ends; only a completely filled buffer without one yields buffer.end() and is refused.
    const auto end = std::find(buffer.begin(), units, u'\0');
    if (end == buffer.end()) return false;
    value = Bstrlib::BString(std::u16string_view(buffer.data(), static_cast<size_t>(end - buffer.begin())));
    return true;
}

bool RegistryKey::ReadDWORD(Bstrlib::BString name, DWORD& value) {
    if (!Open(false)) return false;
    DWORD read = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof read;
    if (RegQueryValueEx(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof read)
        return false;
    value = read;
    return true;
}

bool RegistryKey::ReadBinary(Bstrlib::BString name, BinaryRegistryData& value) {
    if (!Open(false)) return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The null buffer asks for type and size alone, so the allocation below fits the value.
    if (RegQueryValueEx(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY ||
        size == 0)
        return false;
    BinaryRegistryData read;
    read.size = size;
    read.data = new BYTE[size];
    // read.size goes in as the capacity and comes back as the count stored. A value that grew
    // since the first query fails here, and the destructor of read frees the buffer.
    if (RegQueryValueEx(m_key, name, nullptr, &type, read.data, &read.size) != ERROR_SUCCESS ||
        type != REG_BINARY)
        return false;
    value = std::move(read);
    return true;
}

bool RegistryKey::ValueExists(Bstrlib::BString name) {
    if (!Open(false)) return false;
    return RegQueryValueEx(m_key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool RegistryKey::WriteValue(Bstrlib::BString& name, DWORD type, const BYTE* data, DWORD size) {
    // The flush runs only after a successful set, so false can also mean that the value was set
    // but not flushed.
    return RegSetValueEx(m_key, name, 0, type, data, size) == ERROR_SUCCESS &&
           RegFlushKey(m_key) == ERROR_SUCCESS;
}

bool RegistryKey::WriteString(Bstrlib::BString name, Bstrlib::BString value) {
    if (!OpenOrCreate()) return false;
    const char16_t* text = value;
    // The terminator is part of the stored size: "ab" takes 3 units, 6 bytes.
    const DWORD size = static_cast<DWORD>((static_cast<size_t>(value.length()) + 1) * sizeof(char16_t));
    return WriteValue(name, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
}

bool RegistryKey::WriteDWORD(Bstrlib::BString name, DWORD value) {
    if (!OpenOrCreate()) return false;
    return WriteValue(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool RegistryKey::WriteBinary(Bstrlib::BString name, const BinaryRegistryData& value) {
    // Without a key there is no binary value to overwrite: nothing is created.
    if (!Open(false)) return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueEx(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY ||
        size == 0)
        return false;
    return WriteValue(name, REG_BINARY, value.data, value.size);
}
