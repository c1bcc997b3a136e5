/*
 * Checks which package files CheckPackageTrailer accepts under the built-in key, a key passed as
 * an argument and a key stored in the registry. Package builds the bytes, WriteDeviceFile puts
 * them into the device root, and the check gets only the path. Without a key argument the stored
 * setting applies, so the last test depends on the order of its StoreKey calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/PackageTrailerKey.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "veltra/PackageTrailer.h"

namespace {

using Bstrlib::BString;
using Veltra::CheckPackageTrailer;

constexpr char16_t kPackage[] = u"\\Windows\\Veltra.nuvex";

// size bytes of a package body, sealed with key when sealed is set (and the
// file is long enough to carry a trailer).
std::string Package(size_t size, bool sealed, const corvane::PackageTrailerKey& key) {
    // The bytes depend on the index alone, so equal sizes give equal bodies. Values wrap at 256:
    // index 7 gives 270, stored as 14.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
    if (sealed) corvane::SealPackageTrailer(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), key);
    return bytes;
}

// A failed ASSERT returns from this helper only; the calling test carries on.
void StoreKey(const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, corvane::kPackageTrailerKeyPath, 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, corvane::kPackageTrailerKeyName, 0, REG_BINARY,
                            static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class PackageTrailerTest : public ::testing::Test {
protected:
    platform::ScopedDeviceRoot m_root;
};

TEST_F(PackageTrailerTest, FilesPassByLengthAndTrailer) {
    struct Case {
        size_t size;
        bool sealed;
        bool passes;
    };
    // The limit is 32 bytes: an unsealed file of 31 passes, one of 32 fails.
    const Case cases[] = {
        {0, false, true}, {31, false, true}, {32, false, false}, {63, false, false},   {64, false, false},
        {64, true, true}, {65, true, true},  {4096, true, true}, {4096, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.sealed ? " sealed" : ""));
        ASSERT_TRUE(platform::WriteDeviceFile(kPackage,
                                              Package(c.size, c.sealed, corvane::kDefaultPackageTrailerKey)));
        EXPECT_EQ(CheckPackageTrailer(BString(kPackage)), c.passes);
    }
    // One byte changed in either block breaks the seal.
    for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
        // Built afresh each time, so exactly one byte differs. The offsets are the first and last
        // bytes of the two 32-byte blocks.
        std::string bytes = Package(64, true, corvane::kDefaultPackageTrailerKey);
        bytes[at] ^= 0x40;
        ASSERT_TRUE(platform::WriteDeviceFile(kPackage, bytes));
        EXPECT_FALSE(CheckPackageTrailer(BString(kPackage))) << at;
    }
}

TEST_F(PackageTrailerTest, UnreadablePathsFail) {
    // Writing a file inside it makes "\Windows\Folder" exist, so that path below names a folder
    // and not a missing file.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Folder\\inside.txt", "x"));
    for (const char16_t* path :
         {u"\\Windows\\missing.nuvex", u"\\Windows\\Folder", u"", u"\\..\\..\\etc\\passwd"}) {
        EXPECT_FALSE(CheckPackageTrailer(BString(path)));
    }
}

TEST_F(PackageTrailerTest, TheKeyIsASettingWithTheBuiltInValueAsDefault) {
    corvane::PackageTrailerKey own{};
    for (size_t i = 0; i < own.size(); ++i) own[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_TRUE(platform::WriteDeviceFile(kPackage, Package(100, true, own)));
    // The file is sealed with own, so it fails until that key is passed in or stored.
    EXPECT_FALSE(CheckPackageTrailer(BString(kPackage)));
    EXPECT_TRUE(CheckPackageTrailer(BString(kPackage), own));

    // A value of another length is no key: the built-in one stays.
    StoreKey(own.data(), 16);
    EXPECT_EQ(corvane::ReadPackageTrailerKey(), corvane::kDefaultPackageTrailerKey);
    EXPECT_FALSE(CheckPackageTrailer(BString(kPackage)));

    // Replaces the 16-byte value; the next check picks it up without any reload.
    StoreKey(own.data(), static_cast<DWORD>(own.size()));
    EXPECT_EQ(corvane::ReadPackageTrailerKey(), own);
    EXPECT_TRUE(CheckPackageTrailer(BString(kPackage)));
}

}  // namespace
