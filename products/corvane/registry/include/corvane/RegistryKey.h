// RegistryKey is the system's handle on one registry key: it remembers a root
// key and a subkey path, opens the key only when first needed, and offers
// typed reads and writes that report success as a boolean.
#pragma once

#include "corvane/BString.h"
#include "platform/registry.h"

// The bytes of a binary registry value; owns its buffer.
struct BinaryRegistryData {
    BinaryRegistryData() = default;
    BinaryRegistryData(const BYTE* bytes, DWORD count);
    BinaryRegistryData(const BinaryRegistryData& other);
    BinaryRegistryData(BinaryRegistryData&& other) noexcept;
    BinaryRegistryData& operator=(BinaryRegistryData other) noexcept;
    ~BinaryRegistryData();

    DWORD size = 0;
    BYTE* data = nullptr;
};

class RegistryKey {
public:
    RegistryKey(HKEY root, Bstrlib::BString path);
    virtual ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // True when the key is open. After a failed attempt only a forced call
    // tries again.
    bool Open(bool force);

    bool ReadString(Bstrlib::BString name, Bstrlib::BString& value);
    bool ReadDWORD(Bstrlib::BString name, DWORD& value);
    // Only a binary value of non-zero size is read.
    bool ReadBinary(Bstrlib::BString name, BinaryRegistryData& value);
    bool ValueExists(Bstrlib::BString name);

    // Writes create the key when it cannot be opened, and flush it.
    bool WriteString(Bstrlib::BString name, Bstrlib::BString value);
    bool WriteDWORD(Bstrlib::BString name, DWORD value);
    // Overwrites an existing binary value of non-zero size only; creates no
    // value and no key.
    bool WriteBinary(Bstrlib::BString name, const BinaryRegistryData& value);

    HKEY GetRoot() const { return m_root; }
    const Bstrlib::BString& GetPath() const { return m_path; }

private:
    bool OpenOrCreate();
    bool WriteValue(Bstrlib::BString& name, DWORD type, const BYTE* data, DWORD size);

    bool m_triedOpen = false;
    HKEY m_root;
    HKEY m_key = nullptr;
    Bstrlib::BString m_path;
};
