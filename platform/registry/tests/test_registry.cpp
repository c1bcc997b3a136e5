/*
 * Exercises a Win32-style registry API and the platform's change-tracking extensions against a
 * real SQLite file in a temporary device root. Each test builds its own tree through the fixture's
 * helpers, then checks results through return codes, fresh handles or enumeration. The later tests
 * watch the change sequences and the value log, which report writes to a caller holding an earlier
 * position. Some go under the API and use SQLite directly, to measure allocations, read the log
 * table or damage it. Handles from Create and Open belong to the test, which closes them with
 * RegCloseKey.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

// GoogleTest constructs a new fixture for each test, so each one starts with its own device root
// and keys made by one test are not seen by the next. The helpers are static because they need
// nothing from the fixture except that its root exists.
class Registry : public ::testing::Test {
protected:
    // Returns a handle the caller must close. A failure is recorded with EXPECT, since ASSERT
    // needs a function returning void, so the test goes on with whatever handle came back, null if
    // the call never set one.
    static HKEY Create(HKEY root, LPCWSTR path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        DWORD ignored = 0;
        EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                 &key, disposition ? disposition : &ignored),
                  ERROR_SUCCESS);
        return key;
    }

    // Hands the result code back unchecked, because many callers expect a particular failure.
    static LONG Open(HKEY root, LPCWSTR path, HKEY& key) {
        return RegOpenKeyEx(root, path, 0, KEY_READ, &key);
    }

    // The registry counts bytes, terminator included: "abcdef" is passed as (6 + 1) * 2 = 14.
    static LONG SetString(HKEY key, LPCWSTR name, const std::u16string& text) {
        return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2));
    }

    static LONG SetDword(HKEY key, LPCWSTR name, DWORD value) {
        return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

    // Asks for neither type nor size, so a caller learns only the result code and the four bytes.
    // The value should be one written by SetDword.
    static LONG GetDword(HKEY key, LPCWSTR name, DWORD& value) {
        DWORD size = sizeof value;
        return RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    }

    // Walks the indexes upward until ERROR_NO_MORE_ITEMS, so the result shows the enumeration
    // order as well as the names.
    static std::vector<std::u16string> SubkeyNames(HKEY key) {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // Must be set again on each pass: it goes in as the buffer's capacity with room for
            // the terminator and comes out as the name's length without it. Left alone, a short
            // name would shrink the room for the next one.
            DWORD length = 256;
            const LONG result = RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(result, ERROR_SUCCESS);
            names.emplace_back(name, length);
        }
        return names;
    }

    // Same walk as SubkeyNames, over value names; the null type and data arguments leave the
    // contents unread.
    static std::vector<std::u16string> ValueNames(HKEY key) {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD length = 256;
            const LONG result = RegEnumValue(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(result, ERROR_SUCCESS);
            names.emplace_back(name, length);
        }
        return names;
    }

    // Holds the device root whose registry the test uses. It has to outlive every registry call of
    // the test, and does so as a fixture member.
    platform::ScopedDeviceRoot m_root;
};

TEST_F(Registry, ValuesRoundTripByType) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra");
    const DWORD dword = 0xDEADBEEF;
    const std::u16string text = u"Grüße 東京";
    const char16_t multi[] = u"one\0two\0";  // terminated twice by the literal's own terminator
    const BYTE binary[] = {0, 1, 2, 0xFF, 0};
    struct Case {
        LPCWSTR name;
        DWORD type;
        const void* data;
        DWORD size;
    };
    // Sizes are in bytes and include terminators. The multi-string is nine units, "one", "two", a
    // terminator after each and the final one, so 18 bytes; "default" is eight units, so 16. The
    // empty name addresses the key's default value.
    const Case cases[] = {
        {u"Dword", REG_DWORD, &dword, sizeof dword},
        {u"Text", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2)},
        {u"Multi", REG_MULTI_SZ, multi, sizeof multi},
        {u"Binary", REG_BINARY, binary, sizeof binary},
        {u"Nothing", REG_NONE, nullptr, 0},
        {u"", REG_SZ, u"default", 16},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RegSetValueEx(key, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size),
                  ERROR_SUCCESS);
    }
    // The handle is closed and the key opened again, so the values are read back through a handle
    // that did not write them.
    RegCloseKey(key);

    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra", key), ERROR_SUCCESS);
    for (const Case& c : cases) {
        // Copies the name unit by unit into a narrow string for the failure message, which suits
        // these names because they are plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        BYTE buffer[64];
        // The fill and the type of 99 are values no case expects, so a query that succeeds without
        // writing its outputs is noticed. With zeros instead, an unwritten REG_NONE or a zero byte
        // of the binary value would pass.
        std::memset(buffer, 0xCC, sizeof buffer);
        DWORD type = 99;
        DWORD size = sizeof buffer;
        ASSERT_EQ(RegQueryValueEx(key, c.name, nullptr, &type, buffer, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.size);
        // The empty value has a null data pointer, which memcmp must not be given even for a
        // length of zero.
        if (c.size) {
            EXPECT_EQ(std::memcmp(buffer, c.data, c.size), 0);
        }
    }
    // The default value answers to a null name as well.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 16u);
    RegCloseKey(key);
}

TEST_F(Registry, SizeQueriesAndShortBuffers) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Sizes");
    ASSERT_EQ(SetString(key, u"Name", u"abcdef"), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    // A null buffer with a size pointer asks for the size alone, so the zero passed in is no
    // error.
    ASSERT_EQ(RegQueryValueEx(key, u"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 14u);  // six units and the terminator, in bytes

    char16_t small[3] = {u'x', u'x', u'x'};
    // The size goes in as the buffer's capacity, here 6 bytes against the 14 needed. The call must
    // report 14 so that a caller can allocate and retry, and must not leave part of the string in
    // the buffer.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(small[0], u'x');

    // With neither buffer nor size the query just tests that the value exists. A buffer without a
    // size is refused, as its capacity would be unknown.
    EXPECT_EQ(RegQueryValueEx(key, u"Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, u"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueEx(key, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // A string written without its terminator is stored with one.
    const char16_t bare[] = {u'h', u'i'};
    ASSERT_EQ(RegSetValueEx(key, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare), sizeof bare),
              ERROR_SUCCESS);
    // Four bytes were written and six come back: the two units and the terminator added on
    // storing.
    char16_t read[8] = {};
    size = sizeof read;
    ASSERT_EQ(RegQueryValueEx(key, u"Bare", nullptr, nullptr, reinterpret_cast<BYTE*>(read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::u16string(read), u"hi");
    // Null data is accepted only along with a size of zero, as the REG_NONE case of the round trip
    // shows.
    EXPECT_EQ(RegSetValueEx(key, u"Bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

    // A size past the largest value is refused before the data is read (the
    // buffer here is far smaller than the size claims).
    const BYTE four[4] = {1, 2, 3, 4};
    // 0x80000000 is 2^31, one more than a signed 32-bit length can express.
    EXPECT_EQ(RegSetValueEx(key, u"Huge", 0, REG_BINARY, four, 0x80000000u), ERROR_INVALID_PARAMETER);
    // The refused write must not have left a value behind, not even an empty one.
    EXPECT_EQ(RegQueryValueEx(key, u"Huge", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    DWORD disposition = 0;
    // One call creates all three levels, and the leading backslash adds no empty component.
    HKEY key = Create(HKEY_CURRENT_USER, u"\\Software\\ÄÖÜ\\Ωmega", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(SetDword(key, u"Größe", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"GRÖSSE", 2), ERROR_SUCCESS);  // ß has no one-unit capital: a different name
    // Differs from the first name only in case, so it overwrites that value, taking it from 1 to
    // 3, and adds no third name.
    ASSERT_EQ(SetDword(key, u"GRÖßE", 3), ERROR_SUCCESS);
    RegCloseKey(key);

    // Case folding has to cover umlauts and Greek as well as ASCII for this to find the existing
    // key; otherwise the disposition would report a new one.
    HKEY again = Create(HKEY_CURRENT_USER, u"software\\äöü\\ωMEGA", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    DWORD value = 0;
    ASSERT_EQ(GetDword(again, u"größe", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    // Values are listed under the spelling of their first write, although the first was later
    // rewritten as "GRÖßE".
    EXPECT_EQ(ValueNames(again), (std::vector<std::u16string>{u"Größe", u"GRÖSSE"}));
    RegCloseKey(again);

    HKEY software = nullptr;
    // A trailing backslash is ignored, like the leading one above.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"SOFTWARE\\", software), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(software), (std::vector<std::u16string>{u"ÄÖÜ"}));
    RegCloseKey(software);
    // The roots are separate trees.
    HKEY other = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\ÄÖÜ", other), ERROR_FILE_NOT_FOUND);
}

// Subkeys are listed sorted by name whatever order they were created in, while values keep the
// order in which they were first written.
TEST_F(Registry, EnumerationOrder) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Order");
    for (LPCWSTR name : {u"delta", u"Alpha", u"charlie", u"Bravo"}) RegCloseKey(Create(key, name));
    for (LPCWSTR name : {u"zulu", u"Yankee", u"xray"}) ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"ZULU", 2), ERROR_SUCCESS);  // rewriting keeps the place

    EXPECT_EQ(SubkeyNames(key), (std::vector<std::u16string>{u"Alpha", u"Bravo", u"charlie", u"delta"}));
    EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"zulu", u"Yankee", u"xray"}));

    // "xray" needs room for its terminator as well.
    WCHAR name[5];
    // Four units hold the letters of "xray" but not its terminator. The subkey at index 2 is
    // "charlie", which is longer still, so both calls must report that the buffer is too small.
    DWORD length = 4;
    EXPECT_EQ(RegEnumKeyEx(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumValue(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Five units are an exact fit, so the same call now succeeds and also delivers type and data.
    length = 5;
    DWORD type = 0;
    BYTE data[8];
    DWORD size = sizeof data;
    ASSERT_EQ(RegEnumValue(key, 2, name, &length, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"xray");
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);

    // Name lengths are reported in units without the terminator: 7 is "charlie" and 6 is "Yankee".
    // The longest data is in bytes, 4 for a DWORD. A caller sizing a name buffer from these must
    // add one.
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                              &maxValueName, &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(maxSubKey, 7u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxValueName, 6u);
    EXPECT_EQ(maxValue, 4u);
    RegCloseKey(key);
}

TEST_F(Registry, DeletingValuesAndWholeSubtrees) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Tree\\Branch\\Leaf");
    ASSERT_EQ(SetDword(key, u"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, u"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, u"V"), ERROR_FILE_NOT_FOUND);
    // The value is put back so that the subtree is deleted with something in it; the check on the
    // recreated key below would prove nothing otherwise.
    ASSERT_EQ(SetDword(key, u"v", 1), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"Tree\\Missing"), ERROR_FILE_NOT_FOUND);
    // Branch still contains Leaf, and deleting it takes the whole subtree. The open handle refers
    // to Leaf, so it is invalidated by the removal of its parent.
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"TREE\\branch"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Tree\\Branch", gone), ERROR_FILE_NOT_FOUND);
    // A handle to a deleted key fails instead of reaching a new key.
    EXPECT_EQ(SetDword(key, u"v", 2), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    // A handle to a deleted key is still held by the caller and has to be closed like any other.
    RegCloseKey(key);
    // The same path now names a new key, which must not inherit the value of the deleted one.
    HKEY recreated = Create(HKEY_CURRENT_USER, u"Tree\\Branch\\Leaf");
    EXPECT_EQ(RegQueryValueEx(recreated, u"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(recreated);

    // A null subkey would mean the root itself, which may not be deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, nullptr), ERROR_ACCESS_DENIED);
    // The handle was closed just above, so a second close is an error, whereas closing a
    // predefined root succeeds.
    EXPECT_EQ(RegCloseKey(recreated), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, OpenAndCreateEdges) {
    HKEY key = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Missing\\Key", key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    // An arbitrary number that no create or open call returned must be recognised as no handle,
    // not followed as a pointer.
    EXPECT_EQ(Open(reinterpret_cast<HKEY>(0x1234), u"x", key), ERROR_INVALID_HANDLE);
    // One path component of 256 units is refused. That is one more than SubkeyNames' buffer can
    // hold beside a terminator.
    const std::u16string tooLong(256, u'k');
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, tooLong.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);

    // An empty subkey opens the key itself; writes go through a key opened for reading.
    HKEY created = Create(HKEY_LOCAL_MACHINE, u"Edge");
    ASSERT_EQ(Open(created, u"", key), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key, u"Written", 5), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    DWORD value = 0;
    // Both handles refer to the same key, so a write through one is read through the other, here
    // also in different case.
    EXPECT_EQ(GetDword(created, u"written", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    RegCloseKey(key);
    RegCloseKey(created);
}

// With false the sequence covers the key's own values and subkey names, with true its whole
// subtree. If the global sequence stands at 10, writing the child's value moves it to 11, together
// with the child's own sequence and the tree sequences of the parent and the root. The parent's
// own sequence stays put until a second subkey is created, which takes it to 12.
TEST_F(Registry, ChangeSequencesMarkTheKeyAndItsAncestors) {
    HKEY parent = Create(HKEY_CURRENT_USER, u"Watch");
    HKEY child = Create(parent, u"Child");
    uint64_t parentOwn = 0, parentTree = 0, childOwn = 0;
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(parent, false, parentOwn));
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(parent, true, parentTree));
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(child, false, childOwn));
    // Read after both keys are created, so that the sums below count just the writes that follow.
    const uint64_t global = platform::RegistryChangeSequence();

    ASSERT_EQ(SetDword(child, u"v", 1), ERROR_SUCCESS);
    uint64_t now = 0;
    EXPECT_EQ(platform::RegistryChangeSequence(), global + 1);
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(child, false, now));
    EXPECT_EQ(now, global + 1);
    // The write was below the parent, so its own sequence must not move; a watcher of that key
    // alone would be woken for nothing.
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(parent, false, now));
    EXPECT_EQ(now, parentOwn);
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(parent, true, now));
    EXPECT_EQ(now, global + 1);
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(HKEY_CURRENT_USER, true, now));
    EXPECT_EQ(now, global + 1);

    // A new subkey is a change of its parent's own names.
    RegCloseKey(Create(parent, u"Second"));
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(parent, false, now));
    EXPECT_EQ(now, global + 2);

    RegDeleteKey(parent, u"Child");
    // The handle is still open but its key is gone, so there is no sequence to report and the call
    // returns false.
    EXPECT_FALSE(platform::RegistryKeyChangeSequence(child, false, now));
    RegCloseKey(child);
    RegCloseKey(parent);
}

// A write holds the store's write lock against every other process while
// it runs, so it must not build anything large meanwhile: a block of tens
// of kilobytes made and freed at each write has the heap grown and given
// back to the system at every commit, which keeps the lock held many times
// as long as the write needs. Once the store is open and its pages cached,
// no kind of write asks SQLite for a block of more than a few pages.
TEST_F(Registry, AWriteAsksForNoLargeBlockWhileItHoldsTheStore) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Deep\\Under\\Here");
    const std::string data(200, 'd');
    // One round does each kind of write: setting binary and DWORD values, deleting a value,
    // creating a subkey, and deleting a subkey with a value inside. It removes what it adds except
    // "count", so the store does not grow from round to round and the rounds stay comparable.
    const auto writeAll = [&](int round) {
        const std::u16string name = round % 2 ? u"odd" : u"even";
        EXPECT_EQ(RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        EXPECT_EQ(SetDword(key, u"count", static_cast<DWORD>(round)), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteValue(key, name.c_str()), ERROR_SUCCESS);
        HKEY sub = Create(key, u"Sub");
        EXPECT_EQ(SetDword(sub, u"inside", static_cast<DWORD>(round)), ERROR_SUCCESS);
        RegCloseKey(sub);
        EXPECT_EQ(RegDeleteKey(key, u"Sub"), ERROR_SUCCESS);
    };
    // Warm-up rounds, so that allocations made once for opening the store and filling the page
    // cache fall outside the measurement.
    for (int round = 0; round < 20; ++round) writeAll(round);
    sqlite3_int64 current = 0;
    sqlite3_int64 largest = 0;
    // The final argument of 1 resets SQLite's high-water mark, making the later reading cover just
    // the 200 rounds between the two calls. The counter is process-wide, so other SQLite use in
    // that span would count too.
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MALLOC_SIZE, &current, &largest, 1), SQLITE_OK);
    for (int round = 0; round < 200; ++round) writeAll(round);
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MALLOC_SIZE, &current, &largest, 0), SQLITE_OK);
    EXPECT_LT(largest, 32 * 1024) << "the largest block SQLite was asked for, in bytes";
    RegCloseKey(key);
}

TEST_F(Registry, LivesInTheDeviceRootsSystemFolder) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Persisted");
    ASSERT_EQ(SetDword(key, u"v", 7), ERROR_SUCCESS);
    RegCloseKey(key);
    std::string host;
    // The file exists on the host, yet the device path to it does not resolve, so code going
    // through device paths cannot open the registry's own storage.
    EXPECT_FALSE(platform::DevicePathToHost(u"\\.system\\registry.db", host));
    EXPECT_TRUE(std::filesystem::is_regular_file(m_root.Path() + "/.system/registry.db"));

    // Another root has a registry of its own.
    {
        // While this second root exists, registry calls go to it; when it is destroyed at the end
        // of the block, the fixture's root is in force again and its key is found.
        platform::ScopedDeviceRoot other;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Persisted", key), ERROR_FILE_NOT_FOUND);
    }
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Persisted", key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, TheValueLogKeepsEachChangingWriteOnce) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Log");
    HKEY child = Create(key, u"Child");
    platform::RegistryValueAddress value, nested;
    // Addresses compare without case, and a leading backslash is no component.
    ASSERT_TRUE(platform::RegistryAddressOf(HKEY_CURRENT_USER, u"\\SOFTWARE\\log", u"V", value));
    ASSERT_TRUE(platform::RegistryAddressOf(key, u"child", u"w", nested));
    platform::RegistryValueAddress same;
    // A null subkey means the key itself, so this must equal the address built from the full path.
    ASSERT_TRUE(platform::RegistryAddressOf(key, nullptr, u"v", same));
    EXPECT_EQ(same, value);
    // An address can be formed for a key that does not exist, which lets a watcher name a value
    // before it is created.
    ASSERT_TRUE(platform::RegistryAddressOf(HKEY_CURRENT_USER, u"Software\\Log\\Missing", u"v", same));
    EXPECT_NE(same, value);

    const uint64_t start = platform::RegistryValueLogPosition();
    ASSERT_EQ(SetDword(key, u"v", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"V", 1), ERROR_SUCCESS);  // unchanged: not logged
    // The new value differs in type as well as data, so it counts as a change.
    ASSERT_EQ(SetString(key, u"v", u"1"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(key, u"v"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(key, u"v"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetDword(child, u"w", 2), ERROR_SUCCESS);
    // Deleting the tree logs a deletion for "w" in the child. "v" was already deleted and gets no
    // second entry, and the keys themselves get none, so the log gains five entries in all.
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"Software\\Log"), ERROR_SUCCESS);

    std::vector<platform::RegistryValueChange> changes;
    ASSERT_TRUE(platform::RegistryValueChangesAfter(start, 100, changes));
    struct Expected {
        const platform::RegistryValueAddress* address;
        bool deleted;
        DWORD type;
    };
    const Expected expected[] = {{&value, false, REG_DWORD},
                                 {&value, false, REG_SZ},
                                 {&value, true, REG_NONE},
                                 {&nested, false, REG_DWORD},
                                 {&nested, true, REG_NONE}};
    ASSERT_EQ(changes.size(), std::size(expected));
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // Positions run without gaps from start + 1 to start + 5; the rewrite with equal data and
        // the failed delete used none up.
        EXPECT_EQ(changes[i].position, start + i + 1);
        EXPECT_EQ(changes[i].address, *expected[i].address);
        EXPECT_EQ(changes[i].deleted, expected[i].deleted);
        if (!expected[i].deleted) {
            EXPECT_EQ(changes[i].type, expected[i].type);
        }
    }
    // The string "1" is stored as little-endian UTF-16 with its terminator, the bytes 31 00 00 00.
    // The explicit length of 4 is needed because a plain literal would end at the first zero.
    EXPECT_EQ(changes[1].data, std::string("1\0\0\0", 4));
    EXPECT_EQ(platform::RegistryValueLogPosition(), start + changes.size());
    RegCloseKey(child);
    RegCloseKey(key);
}

TEST_F(Registry, TheValueLogKeepsItsNewestChangesAndSaysWhenOlderOnesAreGone) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Busy");
    const uint64_t start = platform::RegistryValueLogPosition();
    // The bound is inclusive, so this makes one change more than the log holds, and each value
    // differs from the last so that none is skipped. The entry at start + 1 is pushed out: asking
    // from start must fail, while asking from start + 1 misses nothing and begins at start + 2.
    for (DWORD i = 0; i <= platform::kRegistryValueLogLength; ++i)
        ASSERT_EQ(SetDword(key, u"v", i), ERROR_SUCCESS);
    std::vector<platform::RegistryValueChange> changes;
    EXPECT_FALSE(platform::RegistryValueChangesAfter(start, 10, changes));
    // On failure no partial list is handed out, which a watcher could mistake for the full set of
    // changes.
    EXPECT_TRUE(changes.empty());
    ASSERT_TRUE(platform::RegistryValueChangesAfter(start + 1, 10, changes));
    ASSERT_EQ(changes.size(), 10u);
    EXPECT_EQ(changes[0].position, start + 2);
    RegCloseKey(key);
}

// The value log's positions, oldest first, as plain SQLite reads the file.
std::vector<int64_t> LoggedPositions() {
    std::vector<int64_t> positions;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2(platform::DeviceSystemPath("registry.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT id FROM value_log ORDER BY id", -1, &select, nullptr) == SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) positions.push_back(sqlite3_column_int64(select, 0));
    }
    // The statement has to be finalized before the close, as sqlite3_close refuses while one is
    // outstanding. Both calls accept the null pointers left by an earlier failure, in which case
    // the returned list is empty.
    sqlite3_finalize(select);
    sqlite3_close(db);
    return positions;
}

// A file damaged by hand may leave the value log no position after its
// newest change: the newest is at the largest position there is, or is
// negative (a watcher holds positions unsigned, so it lies past every
// position a change can have). A watcher at the largest position has missed
// nothing, and nothing comes after it. A write that would log a change fails
// as on a damaged file and writes nothing, where SQLite would have logged it
// at a position no watcher reads from there.
TEST_F(Registry, TheValueLogReadsOnFromTheLargestPosition) {
    struct Case {
        const char* name;
        const char* damage;  // run on the file by plain SQLite
        // The ids expected after the damage, in ascending order, so the last element is the newest
        // change.
        std::vector<int64_t> positions;
    };
    const Case cases[] = {
        {"newest at the largest position", "UPDATE value_log SET id = 9223372036854775807", {INT64_MAX}},
        {"only the smallest position", "UPDATE value_log SET id = -9223372036854775807 - 1", {INT64_MIN}},
        {"negative positions",
         "UPDATE value_log SET id = -1; INSERT INTO value_log(id, root, key, folded, type, data) "
         "SELECT -5, root, key, folded, type, data FROM value_log",
         {-5, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a registry file of its own, leaving the fixture's and those of the
        // other cases alone.
        platform::ScopedDeviceRoot root;
        HKEY key = Create(HKEY_CURRENT_USER, u"Log");
        // A single write gives the log exactly one row, which the damage statements then move or
        // copy.
        ASSERT_EQ(SetDword(key, u"v", 1), ERROR_SUCCESS);
        RegCloseKey(key);
        sqlite3* db = nullptr;
        const bool damaged = sqlite3_open_v2(platform::DeviceSystemPath("registry.db").c_str(), &db,
                                             SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                             sqlite3_exec(db, c.damage, nullptr, nullptr, nullptr) == SQLITE_OK;
        // Closed before the outcome is asserted, so the connection does not stay open on the file
        // if the damage failed.
        ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
        ASSERT_TRUE(damaged);
        // Confirms that the damage reached the file, so that the results below come from it.
        ASSERT_EQ(LoggedPositions(), c.positions);

        const uint64_t newest = platform::RegistryValueLogPosition();
        if (c.positions.back() == INT64_MAX) {
            ASSERT_EQ(newest, static_cast<uint64_t>(INT64_MAX));
            std::vector<platform::RegistryValueChange> changes;
            EXPECT_TRUE(platform::RegistryValueChangesAfter(newest, 10, changes));
            EXPECT_TRUE(changes.empty());
            // Reading from one position earlier must still deliver the change at the largest
            // position, without the arithmetic running past the end.
            ASSERT_TRUE(platform::RegistryValueChangesAfter(newest - 1, 10, changes));
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].position, newest);
        }

        key = nullptr;
        ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Log", key), ERROR_SUCCESS);
        EXPECT_EQ(SetDword(key, u"v", 2), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(RegDeleteValue(key, u"v"), ERROR_REGISTRY_CORRUPT);
        DWORD value = 0;
        // The value is still 1, so neither the refused write nor the refused delete took effect: a
        // value and its log entry are changed together or not at all.
        EXPECT_EQ(GetDword(key, u"v", value), ERROR_SUCCESS);
        EXPECT_EQ(value, 1u);
        RegCloseKey(key);
        EXPECT_EQ(platform::RegistryValueLogPosition(), newest);
        // The rows are compared directly as well, since an entry logged at some other free
        // position might not show in the newest position.
        EXPECT_EQ(LoggedPositions(), c.positions);
    }
}

// A position past the log's end, up to the largest a watcher can hold, has
// nothing after it, however it compares as a signed number.
TEST_F(Registry, NoChangeLiesPastTheValueLogsEnd) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Past");
    for (DWORD i = 0; i < 3; ++i) ASSERT_EQ(SetDword(key, u"v", i), ERROR_SUCCESS);
    RegCloseKey(key);
    const uint64_t newest = platform::RegistryValueLogPosition();
    // As signed numbers the last three are INT64_MIN, INT64_MIN + 1 and -1. A signed comparison
    // would place them before the logged positions and return all three changes again.
    for (const uint64_t past : {newest, newest + 1, uint64_t{1} << 63, (uint64_t{1} << 63) + 1, UINT64_MAX}) {
        SCOPED_TRACE(past);
        std::vector<platform::RegistryValueChange> changes;
        EXPECT_TRUE(platform::RegistryValueChangesAfter(past, 10, changes));
        EXPECT_TRUE(changes.empty());
    }
}

}  // namespace
