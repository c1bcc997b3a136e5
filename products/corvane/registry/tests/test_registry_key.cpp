/*
 * Checks RegistryKey and BinaryRegistryData on keys under HKEY_CURRENT_USER, which the tests fill
 * both through the class and through direct API calls. The direct calls change the registry
 * without touching the state an object under test has remembered, which is how a remembered failed
 * open becomes visible. Outputs are often preset to a known value, so that a refused read can be
 * seen to leave them alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvane/RegistryKey.h"

using Bstrlib::BString;

namespace {

class RegistryKeyTest : public ::testing::Test {
protected:
    // Asks the API directly and read-only, so the check itself can't create the key.
    static bool KeyExists(LPCWSTR path) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    // Creates the key if needed and stores the given type and bytes, including a form RegistryKey
    // does not create, such as an empty binary value. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    static void SetRaw(LPCWSTR path, LPCWSTR name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyEx(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static void SetRawString(LPCWSTR path, LPCWSTR name, const std::u16string& text) {
        // Two bytes a unit, with the terminator: 4095 characters make 8192 bytes.
        SetRaw(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    }

    // As a fixture member it is built before each test body and destroyed after it, when the keys
    // local to the body are already closed.
    platform::ScopedDeviceRoot m_root;
};

TEST_F(RegistryKeyTest, AFailedOpenIsNotRetriedUntilForced) {
    RegistryKey key(HKEY_CURRENT_USER, BString(u"Software\\NTQ\\Status"));
    DWORD value = 7;
    // This first read makes the one unforced attempt to open the key and fails, as the key does
    // not exist yet.
    EXPECT_FALSE(key.ReadDWORD(BString(u"Level"), value));
    EXPECT_EQ(value, 7u);

    const DWORD stored = 42;
    SetRaw(u"Software\\NTQ\\Status", u"Level", REG_DWORD, &stored, sizeof stored);
    // The key exists now, but the earlier failure stands.
    EXPECT_FALSE(key.ReadDWORD(BString(u"Level"), value));
    EXPECT_FALSE(key.ValueExists(BString(u"Level")));
    EXPECT_FALSE(key.Open(false));
    EXPECT_TRUE(key.Open(true));
    // The handle from the forced call is kept, so an unforced call now succeeds too.
    EXPECT_TRUE(key.Open(false));
    // Value names match without regard to case.
    EXPECT_TRUE(key.ReadDWORD(BString(u"LEVEL"), value));
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(key.GetRoot(), HKEY_CURRENT_USER);
    EXPECT_EQ(key.GetPath(), u"Software\\NTQ\\Status");
}

TEST_F(RegistryKeyTest, WritesCreateTheKeyAndReadBack) {
    {
        RegistryKey key(HKEY_CURRENT_USER, BString(u"Software\\NTQ\\New"));
        EXPECT_FALSE(key.Open(false));
        // The write creates the key despite the failed open above and keeps its handle, so the
        // read below needs no forced open.
        ASSERT_TRUE(key.WriteDWORD(BString(u"Count"), 0xFFFFFFFEu));
        ASSERT_TRUE(key.WriteString(BString(u"Name"), BString(u"Veltra ✓")));
        ASSERT_TRUE(key.WriteString(BString(u"Empty"), BString()));
        DWORD count = 0;
        ASSERT_TRUE(key.ReadDWORD(BString(u"Count"), count));
        EXPECT_EQ(count, 0xFFFFFFFEu);
    }
    // A new object with the path in lower case has to open the stored key itself, which shows that
    // the values don't depend on the first object.
    RegistryKey fresh(HKEY_CURRENT_USER, BString(u"software\\ntq\\new"));
    BString name;
    ASSERT_TRUE(fresh.ReadString(BString(u"name"), name));
    EXPECT_EQ(name, u"Veltra ✓");
    BString empty(u"unchanged");
    // An empty string is stored as its terminator alone, so the read succeeds and replaces the
    // preset text.
    ASSERT_TRUE(fresh.ReadString(BString(u"Empty"), empty));
    EXPECT_EQ(empty.length(), 0);
    EXPECT_TRUE(fresh.ValueExists(BString(u"Count")));
    EXPECT_FALSE(fresh.ValueExists(BString(u"Missing")));

    // Reads are typed: a string is no DWORD and a DWORD no string.
    DWORD number = 5;
    EXPECT_FALSE(fresh.ReadDWORD(BString(u"Name"), number));
    EXPECT_EQ(number, 5u);
    BString text(u"kept");
    EXPECT_FALSE(fresh.ReadString(BString(u"Count"), text));
    EXPECT_EQ(text, u"kept");
}

TEST_F(RegistryKeyTest, BinaryValuesAreOnlyReadAndOverwrittenWhenTheyExist) {
    const BYTE bytes[] = {1, 2, 3, 4, 5};
    const BinaryRegistryData data(bytes, sizeof bytes);

    // A missing key stays missing.
    RegistryKey missing(HKEY_CURRENT_USER, BString(u"Software\\Binary"));
    EXPECT_FALSE(missing.WriteBinary(BString(u"Blob"), data));
    EXPECT_FALSE(KeyExists(u"Software\\Binary"));

    SetRawString(u"Software\\Binary", u"Text", u"not binary");
    SetRaw(u"Software\\Binary", u"EmptyBlob", REG_BINARY, nullptr, 0);
    const BYTE old[] = {9, 9};
    SetRaw(u"Software\\Binary", u"Blob", REG_BINARY, old, sizeof old);

    // A second object is needed: the first one remembers that its key could not be opened.
    RegistryKey key(HKEY_CURRENT_USER, BString(u"Software\\Binary"));
    EXPECT_FALSE(key.WriteBinary(BString(u"NewBlob"), data));
    EXPECT_FALSE(key.ValueExists(BString(u"NewBlob")));
    EXPECT_FALSE(key.WriteBinary(BString(u"Text"), data));
    EXPECT_FALSE(key.WriteBinary(BString(u"EmptyBlob"), data));

    // One byte of value 9 stands in the output, so the three refused reads below can be shown to
    // keep both size and content.
    BinaryRegistryData read(old, 1);
    EXPECT_FALSE(key.ReadBinary(BString(u"Text"), read));
    EXPECT_FALSE(key.ReadBinary(BString(u"EmptyBlob"), read));
    EXPECT_FALSE(key.ReadBinary(BString(u"Missing"), read));
    ASSERT_EQ(read.size, 1u);
    EXPECT_EQ(read.data[0], 9);

    // The new value may differ in length from the old: 2 bytes become 5.
    ASSERT_TRUE(key.WriteBinary(BString(u"blob"), data));
    ASSERT_TRUE(key.ReadBinary(BString(u"Blob"), read));
    ASSERT_EQ(read.size, sizeof bytes);
    EXPECT_EQ(std::memcmp(read.data, bytes, sizeof bytes), 0);
}

TEST_F(RegistryKeyTest, LongStringsNeverOverrunTheReadBuffer) {
    // 4095 characters and the terminator fill the 4096-unit buffer exactly; one character more no
    // longer fits.
    SetRawString(u"Long", u"Fits", std::u16string(4095, u'a'));
    SetRawString(u"Long", u"TooLong", std::u16string(4096, u'b'));
    SetRawString(u"Long", u"Huge", std::u16string(20000, u'c'));

    RegistryKey key(HKEY_CURRENT_USER, BString(u"Long"));
    BString value;
    ASSERT_TRUE(key.ReadString(BString(u"Fits"), value));
    EXPECT_EQ(value.length(), 4095);
    value = u"kept";
    EXPECT_FALSE(key.ReadString(BString(u"TooLong"), value));
    EXPECT_FALSE(key.ReadString(BString(u"Huge"), value));
    EXPECT_EQ(value, u"kept");
}

TEST(BinaryRegistryData, CopiesOwnTheirBytes) {
    const BYTE bytes[] = {7, 8, 9};
    BinaryRegistryData original(bytes, sizeof bytes);
    BinaryRegistryData copy(original);
    // Two objects sharing one buffer would both delete it.
    ASSERT_NE(copy.data, original.data);
    copy.data[0] = 1;
    EXPECT_EQ(original.data[0], 7);

    BinaryRegistryData empty;
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.data, nullptr);
    BinaryRegistryData emptyCopy(empty);
    EXPECT_EQ(emptyCopy.data, nullptr);

    // Assignment replaces the byte changed to 1 above with the original's 7.
    copy = original;
    EXPECT_EQ(copy.data[0], 7);
    copy = empty;
    EXPECT_EQ(copy.size, 0u);
    EXPECT_EQ(copy.data, nullptr);
}

}  // namespace
