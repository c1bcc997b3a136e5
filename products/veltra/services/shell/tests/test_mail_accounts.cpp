/*
 * Exercises the mail account and registry readers against a simulated device. Each test, or each
 * row of a table, opens a ScopedDeviceRoot, seeds it with message stores or registry values, then
 * calls the function under test and compares its answer and its text. The registry helpers build
 * on one another: the partner helpers write through the string and DWORD helpers, which end in a
 * single routine that creates the key. Seeding has to come after the root is opened, and the
 * expected values assume that nothing from an earlier row remains.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/mapi.h"
#include "platform/registry.h"
#include "veltra/services/shell/MailAccounts.h"

namespace {

using namespace Veltra::Services::Shell;

constexpr char16_t kPartners[] = u"Software\\Microsoft\\ActiveSync\\Partners";
constexpr char16_t kMailEngine[] = u"{C6D47067-6E92-480E-B0FC-4BA82182FAC7}";

// Creates the key if needed and writes one value; size is in bytes. A failed ASSERT here leaves
// only this helper, so the calling test runs on with the key unseeded.
void SetValue(HKEY root, const std::u16string& path, const char16_t* name, DWORD type, const void* data,
              DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A null name leaves a key that exists without the value, which the row for P1 without an
    // identifier needs.
    if (name) {
        EXPECT_EQ(RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

void SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text) {
    // The terminator is stored too: "hello" takes (5 + 1) * 2 = 12 bytes.
    SetValue(root, path, name, REG_SZ, text.c_str(),
             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

void SetDword(HKEY root, const std::u16string& path, const char16_t* name, DWORD value) {
    SetValue(root, path, name, REG_DWORD, &value, sizeof(value));
}

struct AccountCase {
    const char* title;
    std::vector<std::u16string> stores;
    int accounts;
    std::u16string names;
};

// The expected names follow the order in which the stores are added. The test below looks up the
// row at index 4 by position, so a new row belongs after it.
std::vector<AccountCase> AccountCases() {
    const std::u16string a(120, u'a'), b(120, u'b'), c(120, u'c'), d(120, u'd'), e(120, u'e'), f(20, u'f');
    const std::u16string longName(300, u'L');
    // In the row with six names, a to d take 4 * 120 + 3 commas = 483 characters. Adding e would
    // need 604, more than the buffer holds, so it is dropped, yet f still fits at 483 + 1 + 20 =
    // 504. The rows with 511 and 512 characters sit on either side of the limit. Capital "SMS" is
    // left out while "sms" counts, so that match depends on case.
    return {
        {"no stores", {}, 0, u""},
        {"sms and activesync only", {u"SMS", u"ActiveSync"}, 0, u""},
        {"two accounts", {u"SMS", u"Work", u"Home"}, 2, u"Work,Home"},
        {"lower case sms counts", {u"sms"}, 1, u"sms"},
        {"a name that does not fit is skipped",
         {a, b, c, d, e, f},
         5,
         a + u"," + b + u"," + c + u"," + d + u"," + f},
        {"a long store name stays whole", {longName, u"ActiveSync", u"Work"}, 2, longName + u",Work"},
        {"a name past the limit is skipped", {std::u16string(512, u'x'), u"Work"}, 1, u"Work"},
        {"a name that fills the buffer with its terminator is given",
         {std::u16string(511, u'x'), u"Work"},
         1,
         std::u16string(511, u'x')},
    };
}

TEST(GetMailAccountNames, CountsAndJoinsTheAccountStores) {
    for (const AccountCase& c : AccountCases()) {
        SCOPED_TRACE(c.title);
        platform::ScopedDeviceRoot root;
        for (const auto& store : c.stores) ASSERT_TRUE(platform::mapi::AddMessageStore(store));
        std::vector<char16_t> buffer(kMailAccountNamesLength, u'\0');
        EXPECT_EQ(GetMailAccountNames(buffer.data(), kMailAccountNamesLength), c.accounts);
        EXPECT_EQ(std::u16string(buffer.data()), c.names);
    }
    // Five 120-character names and one of 20 fill 504 characters.
    EXPECT_EQ(AccountCases()[4].names.size(), 504u);
}

// A name is given when it fits with its separator and the terminator, to the
// last unit of the buffer; one that does not fit leaves its place free.
TEST(GetMailAccountNames, StaysInsideASmallerBuffer) {
    // With capacity 8, "abc" and "defg" would need 3 + 1 + 4 characters plus a terminator, 9 in
    // all, so "defg" is skipped; "x" then needs only 6 and is taken.
    struct Case {
        std::vector<const char16_t*> stores;
        int capacity;
        int accounts;
        std::u16string names;
    } cases[] = {
        {{u"Work", u"Home", u"Longer"}, 10, 2, u"Work,Home"},
        {{u"abcdef"}, 7, 1, u"abcdef"},
        {{u"abcdef"}, 6, 0, u""},
        {{u"abcdef", u"ab"}, 7, 1, u"abcdef"},
        {{u"abc", u"def"}, 8, 2, u"abc,def"},
        {{u"abc", u"defg", u"x"}, 8, 2, u"abc,x"},
    };
    for (const Case& c : cases) {
        platform::ScopedDeviceRoot root;
        for (const char16_t* store : c.stores) ASSERT_TRUE(platform::mapi::AddMessageStore(store));
        // The filler contains no zero, so even the row that expects empty text passes only if the
        // function writes its own terminator. Capacities in the table must stay at or below 16.
        std::vector<char16_t> buffer(16, u'#');
        EXPECT_EQ(GetMailAccountNames(buffer.data(), c.capacity), c.accounts) << c.capacity;
        EXPECT_EQ(std::u16string(buffer.data()), c.names);
        // Everything from the stated capacity onward must still be filler, which catches a write
        // even one unit too far.
        EXPECT_EQ(std::u16string(buffer.data() + c.capacity, 16 - c.capacity),
                  std::u16string(16 - c.capacity, u'#'));
    }
}

struct PartnershipCase {
    const char* title;
    // A plain function pointer, so the lambdas in the table cannot capture; it runs once the row's
    // device root is open.
    void (*seed)();
    bool enabled;
};

// Mail is switched per partner, by the Enabled value in the engine's subkey below that partner's
// key.
void EnableMail(const std::u16string& partner, DWORD value) {
    SetDword(HKEY_CURRENT_USER, std::u16string(kPartners) + u"\\" + partner + u"\\" + kMailEngine, u"Enabled",
             value);
}

// The key name ex1 is arbitrary; the rows vary the Name value and the Enabled number, and both
// must match for a true answer.
void ExchangePartner(const char16_t* name, DWORD enabled) {
    SetString(HKEY_CURRENT_USER, std::u16string(kPartners) + u"\\ex1", u"Name", name);
    EnableMail(u"ex1", enabled);
}

// Spans two hives: the machine key for the partnership holds an identifier, and that identifier
// names the partner key under the current user. With P1 and "1a2b", Enabled is written below
// Partners\1a2b.
void DesktopPartner(const char16_t* partnership, const char16_t* id) {
    SetString(HKEY_LOCAL_MACHINE,
              std::u16string(u"Software\\Microsoft\\Windows CE Services\\Partners\\") + partnership,
              u"DataSourceID", id);
    EnableMail(id, 1);
}

TEST(IsExchangePartnershipEnabled, FollowsPartnersWithMailEnabled) {
    const PartnershipCase cases[] = {
        {"no partnerships", [] {}, false},
        {"exchange in capitals, enabled 1", [] { ExchangePartner(u"MICROSOFT EXCHANGE", 1); }, true},
        {"exchange, enabled 2", [] { ExchangePartner(u"Microsoft Exchange", 2); }, false},
        {"another partner, enabled 1", [] { ExchangePartner(u"Desktop", 1); }, false},
        {"desktop partnership P1", [] { DesktopPartner(u"P1", u"1a2b"); }, true},
        {"desktop partnership P2", [] { DesktopPartner(u"P2", u"3c4d"); }, true},
        {"P1 without an identifier",
         [] {
             SetValue(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows CE Services\\Partners\\P1", nullptr,
                      0, nullptr, 0);
             // Enabled is set directly below Partners, with no partner level between, so a missing
             // identifier must not be taken as an empty partner name that leads here.
             SetDword(HKEY_CURRENT_USER, std::u16string(kPartners) + u"\\" + kMailEngine, u"Enabled", 1);
         },
         false},
    };
    for (const PartnershipCase& c : cases) {
        SCOPED_TRACE(c.title);
        platform::ScopedDeviceRoot root;
        c.seed();
        EXPECT_EQ(IsExchangePartnershipEnabled(), c.enabled);
    }
}

TEST(IsActiveSyncPartnerMailEnabled, NamesOnePartnerKey) {
    platform::ScopedDeviceRoot root;
    EnableMail(u"p", 1);
    EXPECT_TRUE(IsActiveSyncPartnerMailEnabled(u"p"));
    EXPECT_FALSE(IsActiveSyncPartnerMailEnabled(u"q"));
    EXPECT_FALSE(IsActiveSyncPartnerMailEnabled(u""));
    EXPECT_FALSE(IsActiveSyncPartnerMailEnabled(nullptr));
    // An identifier with a separator would reach some other key.
    EnableMail(u"x\\y", 1);
    // The value was really written one line earlier, so false here means the separator was refused
    // and not that the key was absent.
    EXPECT_FALSE(IsActiveSyncPartnerMailEnabled(u"x\\y"));
}

// The return value reports only whether the key opened. An absent value, a number and an overlong
// string all give true with empty text, so a caller has to look at the text as well.
TEST(ReadRegistryString, TellsAMissingKeyFromAMissingValue) {
    platform::ScopedDeviceRoot root;
    const std::u16string key = u"Software\\Test";
    SetString(HKEY_CURRENT_USER, key, u"Text", u"hello");
    // Expected back as empty text, not cut to the buffer's length.
    SetString(HKEY_CURRENT_USER, key, u"Long", std::u16string(300, u'z'));
    SetDword(HKEY_CURRENT_USER, key, u"Number", 7);
    struct Row {
        const char16_t* key;
        const char16_t* value;
        bool opened;
        std::u16string text;
    } rows[] = {
        {u"Software\\Missing", u"Text", false, u""}, {key.c_str(), u"Text", true, u"hello"},
        {key.c_str(), u"Absent", true, u""},         {key.c_str(), u"Number", true, u""},
        {key.c_str(), u"Long", true, u""},
    };
    for (const Row& row : rows) {
        char16_t buffer[kRegistryStringLength];
        // Filling with a non-zero character proves that the function terminates the buffer itself,
        // also when the key is missing.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(ReadRegistryString(row.key, row.value, buffer, HKEY_CURRENT_USER), row.opened);
        EXPECT_EQ(std::u16string(buffer), row.text);
    }
}

}  // namespace
