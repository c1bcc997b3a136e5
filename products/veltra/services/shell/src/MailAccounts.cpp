/*
 * Lists mail accounts by walking the MAPI store table and joining the accepted names in the
 * caller's buffer, and detects Exchange mail by following registry keys. The desktop partnerships
 * P1 and P2 each yield a partner identifier, while the ActiveSync branch is enumerated for
 * partners with the right name; both routes end in the same check of the partner's mail-engine
 * key. ReadRegistryString can return true with empty text, so that check also has to turn away an
 * empty identifier. No state is kept between calls.
 */
#include "veltra/services/shell/MailAccounts.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/case_fold.h"
#include "platform/mapi.h"

namespace Veltra::Services::Shell {

namespace {

constexpr char16_t kDesktopPartnerKeys[][64] = {u"Software\\Microsoft\\Windows CE Services\\Partners\\P1",
                                                u"Software\\Microsoft\\Windows CE Services\\Partners\\P2"};
constexpr char16_t kDataSourceIdValue[] = u"DataSourceID";
constexpr char16_t kActiveSyncPartnersKey[] = u"Software\\Microsoft\\ActiveSync\\Partners";
constexpr char16_t kMailEngineKey[] = u"{C6D47067-6E92-480E-B0FC-4BA82182FAC7}";
constexpr char16_t kPartnerNameValue[] = u"Name";
constexpr char16_t kExchangePartnerName[] = u"Microsoft Exchange";
constexpr char16_t kEnabledValue[] = u"Enabled";
constexpr char16_t kNotAccounts[][16] = {u"SMS", u"ActiveSync"};
// The display name must stay first, because ReadStoreNames looks only at a row's first property.
// The count passed to SetColumns must match this array.
constexpr ULONG kStoreColumns[] = {PR_DISPLAY_NAME, PR_ENTRYID};

// The display names of the session's stores, in table order, at most `limit`
// of them (any number when negative). False when the table cannot be had.
bool ReadStoreNames(IMapiSession* session, long limit, std::vector<std::u16string>* names, long& count) {
    // The caller may pass one variable as both `limit` and `count`; `limit` is a copy, so this
    // reset does not change it.
    count = 0;
    IMapiTable* table = nullptr;
    if (FAILED(session->GetMsgStoresTable(0, &table)) || !table) return false;
    while (limit < 0 || count < limit) {
        if (FAILED(table->SetColumns(kStoreColumns, 2, 0))) break;
        MapiRowSet* rows = nullptr;
        if (FAILED(table->QueryRows(1, 0, &rows)) || !rows) break;
        // Read before FreeProws releases the rows, since the loop still needs it afterwards.
        const bool empty = rows->rows.empty();
        if (!empty && names) {
            const auto& props = rows->rows.front().props;
            // A row without a display name adds an empty string, which keeps `names` in step with
            // `count`.
            names->push_back(!props.empty() && props.front().tag == PR_DISPLAY_NAME ? props.front().text
                                                                                    : std::u16string());
        }
        FreeProws(rows);
        if (empty) break;
        ++count;
    }
    table->Release();
    // A failure partway through also ends here, with the rows read so far.
    return true;
}

// MAPIUninitialize balances the caller's MAPIInitialize and comes last, after the session is
// released.
void CloseMapiSession(IMapiSession* session) {
    session->Logoff(0, 0, 0);
    session->Release();
    MAPIUninitialize();
}

bool IsAccountName(std::u16string_view name) {
    return std::none_of(std::begin(kNotAccounts), std::end(kNotAccounts),
                        [name](const char16_t* store) { return name == store; });
}

// The partner identifier that a desktop partnership names, when its key opens.
bool DesktopPartnerMailEnabled(const char16_t* partnershipKey, bool& opened) {
    char16_t id[kRegistryStringLength] = {};
    opened = ReadRegistryString(partnershipKey, kDataSourceIdValue, id, HKEY_LOCAL_MACHINE);
    return opened && IsActiveSyncPartnerMailEnabled(id);
}

}  // namespace

int GetMailAccountNames(char16_t* buffer, int capacity) {
    const int limit = std::min(capacity, kMailAccountNamesLength);
    if (!buffer || limit <= 0) return 0;
    // Terminated before any MAPI call, so every failure below leaves an empty string.
    buffer[0] = u'\0';
    if (FAILED(MAPIInitialize(nullptr))) return 0;
    IMapiSession* session = nullptr;
    if (FAILED(MAPILogonEx(0, nullptr, nullptr, 0, &session)) || !session) {
        MAPIUninitialize();
        return 0;
    }
    long stores = 0;
    std::vector<std::u16string> names;
    // The first pass only counts; the second fetches a new table and stops at that count, even if
    // stores were added meanwhile.
    if (ReadStoreNames(session, -1, nullptr, stores)) ReadStoreNames(session, stores, &names, stores);
    CloseMapiSession(session);

    // With a limit of 10 and the stores "Work", "Personal" and "Me", "Work" needs 5 characters,
    // "Personal" would need 4+1+8+1 = 14 and is skipped, and "Me" needs 8. The result is "Work,Me"
    // and 2.
    int written = 0, accounts = 0;
    for (const std::u16string& name : names) {
        if (!IsAccountName(name)) continue;
        const size_t separator = accounts > 0 ? 1 : 0;
        // The separator, the name and the terminator must all fit.
        if (static_cast<size_t>(written) + separator + name.size() + 1 > static_cast<size_t>(limit)) continue;
        if (separator) buffer[written++] = u',';
        std::copy(name.begin(), name.end(), buffer + written);
        written += static_cast<int>(name.size());
        ++accounts;
    }
    buffer[written] = u'\0';
    return accounts;
}

bool IsExchangePartnershipEnabled() {
    bool enabled = false;
    for (const auto& partnershipKey : kDesktopPartnerKeys) {
        bool opened = false;
        if (DesktopPartnerMailEnabled(partnershipKey, opened)) enabled = true;
    }

    HKEY partners = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kActiveSyncPartnersKey, 0, nullptr, 0, KEY_READ, nullptr, &partners,
                       nullptr) != ERROR_SUCCESS)
        return false;
    for (DWORD index = 0;; ++index) {
        char16_t partner[kRegistryStringLength] = {};
        // RegEnumKeyEx overwrites the length with that of the name found, so it is set again for
        // each partner.
        DWORD length = kRegistryStringLength;
        if (RegEnumKeyEx(partners, index, partner, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        char16_t name[kRegistryStringLength] = {};
        const std::u16string partnerKey = std::u16string(kActiveSyncPartnersKey) + u"\\" + partner;
        if (ReadRegistryString(partnerKey.c_str(), kPartnerNameValue, name, HKEY_CURRENT_USER) &&
            platform::FoldedEqual(name, kExchangePartnerName) && IsActiveSyncPartnerMailEnabled(partner))
            enabled = true;
    }
    RegCloseKey(partners);
    return enabled;
}

bool IsActiveSyncPartnerMailEnabled(const char16_t* partnerId) {
    // A backslash would make the path below reach into a deeper key instead of one partner's.
    if (!partnerId || *partnerId == u'\0' ||
        std::u16string_view(partnerId).find(u'\\') != std::u16string_view::npos)
        return false;
    const std::u16string path =
        std::u16string(kActiveSyncPartnersKey) + u"\\" + partnerId + u"\\" + kMailEngineKey;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0, type = REG_NONE, size = sizeof(value);
    const LONG result =
        RegQueryValueEx(key, kEnabledValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // A missing value, or one that is not exactly four bytes long, counts as disabled.
    return result == ERROR_SUCCESS && size == sizeof(value) && value == 1;
}

// `buffer` must hold kRegistryStringLength characters, as no size is passed in.
bool ReadRegistryString(const char16_t* keyPath, const char16_t* valueName, char16_t* buffer, HKEY root) {
    if (!buffer) return false;
    buffer[0] = u'\0';
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE;
    // The registry counts bytes: 260 characters are 520.
    DWORD size = kRegistryStringLength * sizeof(char16_t);
    const LONG result =
        RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        buffer[0] = u'\0';
    } else {
        // Keep the text terminated whatever was stored.
        const size_t units = std::min<size_t>(size / sizeof(char16_t), kRegistryStringLength - 1);
        // If 520 bytes come back unterminated, `units` is 259 and the last character gives way to
        // the terminator.
        buffer[units] = u'\0';
    }
    return true;
}

}  // namespace Veltra::Services::Shell
