/*
 * Lists the message stores that MAPI knows as mail accounts, and answers one separate yes-or-no
 * question from the registry. Each Select fills m_Accounts anew through PopulateAccounts, which
 * opens a MAPI session, reads the store table row by row and decides by name which stores count.
 * The ActiveSync store counts only when IsActiveSyncPartnerEnabled finds a mail provider enabled
 * both for the machine and for one of the user's partners. Small owner classes close registry keys
 * and end the session on every way out, exceptions included.
 */
#include <string>

#include "corvane/RegistryKey.h"
#include "platform/case_fold.h"
#include "platform/mapi.h"
#include "platform/registry.h"
#include "veltra/services/database/Exception.h"
#include "veltra/services/messaging/MailAccount.h"
#include "veltra/services/messaging/MessageType.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

namespace {

constexpr char kPopulateAccounts[] = "Veltra::database::MailAccountDatabase::PopulateAccounts";
// These fixed numbers go into the exceptions and tell which MAPI call failed.
constexpr int kInitializeLine = 112;
constexpr int kLogonLine = 120;
constexpr int kStoresTableLine = 125;
constexpr int kSetColumnsLine = 134;

// The order here is the order of props in each row: 0 is the name, 1 the entry ID, 2 the transport
// provider. PopulateAccounts relies on it.
constexpr ULONG kStoreColumns[] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_CE_TRANSPORT_PROVIDER};

constexpr char16_t kEnginesKey[] = u"System\\ActiveSync\\Engines";
constexpr char16_t kPartnersKey[] = u"Software\\Microsoft\\ActiveSync\\Partners";
constexpr char16_t kMailProvider[] = u"{c6d47067-6e92-480e-b0fc-4ba82182fac7}";
constexpr char16_t kEnabledValue[] = u"Enabled";
constexpr DWORD kSubkeyNameLength = 256;  // 255 characters and the terminator

// An open registry key, closed when it goes.
class Key {
public:
    Key(HKEY root, const std::u16string& path) {
        if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &m_key) != ERROR_SUCCESS) m_key = nullptr;
    }
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool Ok() const { return m_key != nullptr; }

    // The subkey names, enumerated from 0 until enumeration fails.
    std::vector<std::u16string> Subkeys() const {
        std::vector<std::u16string> names;
        for (DWORD index = 0;; ++index) {
            char16_t name[kSubkeyNameLength] = {};
            // RegEnumKeyEx overwrites length with the size of the name it found, so it must be set
            // back to the full size on each pass.
            DWORD length = kSubkeyNameLength;
            if (RegEnumKeyEx(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        return names;
    }

    // A DWORD that cannot be read counts as 0.
    DWORD ReadDword(const char16_t* name) const {
        // The type is checked too, so a value stored as text or binary also gives 0.
        DWORD value = 0, type = 0, size = sizeof(value);
        if (RegQueryValueEx(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD)
            return 0;
        return value;
    }

private:
    HKEY m_key = nullptr;
};

// The session, the store table and the initialisation, undone in reverse
// whatever happens.
class MapiListing {
public:
    // The table goes before the session it came from, and MAPIUninitialize comes last. Each step
    // runs only if its counterpart succeeded, so this also works after a failure halfway.
    ~MapiListing() {
        if (m_table) m_table->Release();
        if (m_session) {
            m_session->Logoff(0, 0, 0);
            m_session->Release();
        }
        if (m_initialized) MAPIUninitialize();
    }

    bool m_initialized = false;
    IMapiSession* m_session = nullptr;
    IMapiTable* m_table = nullptr;
};

}  // namespace

// The pointer leads into m_Accounts and must not outlive this result. An index outside 0 to
// GetCount() - 1 gives null.
MailAccount* MailAccountQueryResult::GetItem(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_Accounts[static_cast<size_t>(index)];
}

// Both arguments are ignored: the result holds all listed accounts, in the order of the store
// table.
boost::intrusive_ptr<Database::IQueryResult<MailAccount>> MailAccountDatabase::Select(
    Database::IWhereCondition*, Database::ISortBy*) {
    PopulateAccounts();
    return boost::intrusive_ptr<Database::IQueryResult<MailAccount>>(
        new MailAccountQueryResult(m_Accounts, m_Log));
}

void MailAccountDatabase::PopulateAccounts() {
    // Clearing first means that a MAPI failure leaves an empty list and not the previous one.
    m_Accounts.clear();
    MapiListing mapi;
    Log::Write(m_Log, 0, u"Initializing MAPI.");
    HRESULT hr = MAPIInitialize(nullptr);
    if (FAILED(hr)) throw Database::Exception(hr, kPopulateAccounts, kInitializeLine);
    // Set only after success, so that a failed MAPIInitialize is not paired with MAPIUninitialize.
    mapi.m_initialized = true;
    Log::Write(m_Log, 0, u"Logging into MAPI.");
    hr = MAPILogonEx(0, nullptr, nullptr, 0, &mapi.m_session);
    if (FAILED(hr)) throw Database::Exception(hr, kPopulateAccounts, kLogonLine);
    Log::Write(m_Log, 0, u"Getting table of MAPI tables.");
    hr = mapi.m_session->GetMsgStoresTable(0, &mapi.m_table);
    if (FAILED(hr)) throw Database::Exception(hr, kPopulateAccounts, kStoresTableLine);
    Log::Write(m_Log, 0, u"Setting metatable columns.");
    hr = mapi.m_table->SetColumns(kStoreColumns, 3, 0);
    if (FAILED(hr)) throw Database::Exception(hr, kPopulateAccounts, kSetColumnsLine);

    for (;;) {
        MapiRowSet* rows = nullptr;
        // Each call moves on by one row. Past the last one the set comes back empty, which the
        // size test below takes as the end. A failing query also ends the list without an
        // exception and keeps the accounts found so far.
        if (FAILED(mapi.m_table->QueryRows(1, 0, &rows)) || !rows) break;
        if (rows->rows.size() != 1) {
            FreeProws(rows);
            break;
        }
        const auto& props = rows->rows.front().props;
        // A row with fewer than three properties is logged and skipped, and the listing goes on.
        // This must be settled before props[0] and props[2] are read.
        bool broken = props.size() < 3;
        for (size_t i = 0; i < props.size() && i < 3; ++i) broken = broken || props[i].tag == PT_ERROR;
        if (broken) {
            Log::Write(m_Log, 2, u"Found invalid row in CEMAPI table list.");
        } else {
            const BString name(props[0].text);
            const BString provider(props[2].text);
            Log::Write(m_Log, 0, u"Found new CEMAPI table - Name: ", name, u" Transport Provider: ",
                       provider);
            // The SMS store is never listed, the ActiveSync store only with an enabled partner,
            // and other stores always. The names must match exactly, case included.
            const bool listed = props[0].text == kActiveSyncStoreName ? IsActiveSyncPartnerEnabled()
                                                                      : props[0].text != kSmsStoreName;
            if (listed) m_Accounts.emplace_back(name, -1, provider);
        }
        FreeProws(rows);
    }
    Log::Write(m_Log, 0, u"End of CEMAPI table list.");
}

// Works in two passes: first it collects the mail provider from each machine engine that has it
// enabled, then it looks for that provider under the user's partners. A key that cannot be opened
// counts as not enabled.
bool MailAccountDatabase::IsActiveSyncPartnerEnabled() {
    const Key engines(HKEY_LOCAL_MACHINE, kEnginesKey);
    if (!engines.Ok()) return false;
    std::vector<std::u16string> providers;
    for (const std::u16string& engine : engines.Subkeys()) {
        const std::u16string providersPath = std::u16string(kEnginesKey) + u"\\" + engine + u"\\Providers";
        const Key engineProviders(HKEY_LOCAL_MACHINE, providersPath);
        if (!engineProviders.Ok()) continue;
        for (const std::u16string& provider : engineProviders.Subkeys()) {
            if (!platform::FoldedEqual(provider, kMailProvider)) continue;
            const Key enabled(HKEY_LOCAL_MACHINE, providersPath + u"\\" + provider);
            if (enabled.Ok() && enabled.ReadDword(kEnabledValue) != 0) {
                // Two engines with the provider enabled add it twice, which only repeats a check
                // below.
                providers.push_back(provider);
                break;  // once per engine
            }
        }
    }
    if (providers.empty()) return false;

    const Key partners(HKEY_CURRENT_USER, kPartnersKey);
    if (!partners.Ok()) return false;
    for (const std::u16string& partner : partners.Subkeys()) {
        const std::u16string partnerPath = std::u16string(kPartnersKey) + u"\\" + partner;
        const Key partnerKey(HKEY_CURRENT_USER, partnerPath);
        if (!partnerKey.Ok()) continue;
        // One enabled partner is enough; a disabled one does not stop the search.
        for (const std::u16string& subkey : partnerKey.Subkeys()) {
            for (const std::u16string& provider : providers) {
                if (!platform::FoldedEqual(subkey, provider)) continue;
                const Key enabled(HKEY_CURRENT_USER, partnerPath + u"\\" + subkey);
                if (enabled.Ok() && enabled.ReadDword(kEnabledValue) != 0) return true;
            }
        }
    }
    return false;
}

// A nonzero machine value settles the answer. If it is 0 or cannot be read, the user's locale
// decides, so "de-DE" still gives true; without a readable locale the answer is false.
bool TSpecialMsgClient::IsVistoSupport() {
    RegistryKey machine(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra");
    DWORD supported = 0;
    if (machine.ReadDWORD(u"VistoSupported", supported) && supported != 0) return true;
    RegistryKey user(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra");
    BString locale;
    return user.ReadString(u"Locale", locale) && platform::FoldedEqual(locale.View(), u"de-de");
}

}  // namespace Veltra::Services::Messaging
