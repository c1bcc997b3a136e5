/*
 * Wraps the device's Outlook contact store (POOM) in one process-wide database object. Instance
 * builds it in a fixed sequence: a message window, logon, the contacts folder, then the request
 * for folder notifications. Those arrive at NotificationProc, which passes them to OnNotification,
 * and that fires the created, changed and deleted events the query results listen to. Select hands
 * out live result lists, while the look-ups and the chooser hand out single PoomContact records.
 * Select and the writing operations hold a recursive lock. Destroy ends the script lifelines first
 * and then lets the store objects go.
 */
#include "veltra/services/contacts/PoomDatabase.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "ContactsLog.h"
#include "corvane/optional.h"
#include "platform/clock.h"
#include "platform/loader.h"
#include "platform/tpcutil.h"
#include "platform/window.h"
#include "veltra/services/database/Exception.h"

namespace Veltra::Services::Contacts {
namespace {

using Veltra::Services::Database::DatabaseOperationResult;

// These names go into Database::Exception next to a line number. The numbers at the throws are
// fixed literals, so they do not follow edits to this file.
constexpr const char* kInitializePoom = "Veltra::services::contacts::PoomDatabase::InitializePoom";
constexpr const char* kSelect = "Veltra::services::contacts::PoomDatabase::Select";
constexpr const char* kInsert = "Veltra::services::contacts::PoomDatabase::Insert";

// Set by Instance once InitializePoom has succeeded and cleared by Destroy before the delete, so
// whoever finds it non-null sees a fully initialised database.
PoomDatabase* g_Instance = nullptr;
// Receives the folder's change messages and also serves as owner window for Logon and
// SaveNumberToContact. It stays null when registering the class or creating the window fails.
HWND g_Window = nullptr;

// The ways to reach a contact the chooser lets the user pick, in its order.
constexpr ContactPropertyID kChooserProperties[] = {ContactPropertyID::MobileTelephoneNumber,
                                                    ContactPropertyID::HomeTelephoneNumber,
                                                    ContactPropertyID::BusinessTelephoneNumber,
                                                    ContactPropertyID::SMS,
                                                    ContactPropertyID::EmailAddress1,
                                                    ContactPropertyID::EmailAddress2,
                                                    ContactPropertyID::EmailAddress3,
                                                    ContactPropertyID::HomeTelephoneNumber2,
                                                    ContactPropertyID::BusinessTelephoneNumber2,
                                                    ContactPropertyID::PagerNumber,
                                                    ContactPropertyID::AssistantTelephoneNumber,
                                                    ContactPropertyID::CarTelephoneNumber,
                                                    ContactPropertyID::CompanyTelephoneNumber,
                                                    ContactPropertyID::RadioTelephoneNumber};

// Lets five value types through unchanged and turns the rest into 0: CEVT_UI4 stays CEVT_UI4,
// while CEVT_I2 becomes 0.
WORD StoreValueType(WORD valueType) {
    switch (valueType) {
        case CEVT_LPWSTR:
        case CEVT_FILETIME:
        case CEVT_STREAM:
        case CEVT_UI4:
        case CEVT_BOOL:
            return valueType;
        default:
            return 0;
    }
}

// Lets InitializePoom read as a plain sequence of steps. Success codes other than S_OK pass as
// well, because FAILED looks at the sign alone.
void Check(HRESULT hr, int32_t line) {
    if (FAILED(hr)) throw Database::Exception(hr, kInitializePoom, line);
}

// The database goes at exit when the Application did not destroy it.
void DestroyAtExit() {
    // After an earlier Destroy this deletes a null pointer, which does nothing.
    PoomDatabase::Destroy();
}

}  // namespace

// The unique_ptr owns the object until initialisation is over. If InitializePoom throws, the
// destructor takes down what was already set up, g_Instance stays null and the next call starts
// again from the beginning.
PoomDatabase* PoomDatabase::Instance() {
    if (g_Instance) return g_Instance;
    std::unique_ptr<PoomDatabase> database(new PoomDatabase);
    database->InitializePoom(GetModuleHandle(nullptr));
    // The initialiser of a local static runs once, so a database that is destroyed and built again
    // does not register a second exit handler. The comma expression yields true whatever atexit
    // answers.
    static const bool registered = (std::atexit(&DestroyAtExit), true);
    (void)registered;
    g_Instance = database.release();
    return g_Instance;
}

// Unlike Instance this does not create anything: the answer is null before the first Instance and
// after Destroy.
PoomDatabase* PoomDatabase::Existing() {
    return g_Instance;
}

void PoomDatabase::Destroy() {
    PoomDatabase* database = g_Instance;
    // Cleared before the delete so that Existing and NotificationProc find no instance while the
    // destructor runs. Messages sent by DestroyWindow then reach DefWindowProc alone.
    g_Instance = nullptr;
    delete database;
}

HWND PoomDatabase::GetNotificationWindow() {
    return g_Window;
}

PoomDatabase::PoomDatabase() = default;

PoomDatabase::~PoomDatabase() {
    // Results and records that scripts still hold skip the database from now.
    EndScriptLifeline();
    // Drops the cached favourites while the store is still logged on. A script that holds the same
    // result keeps it alive past this point.
    m_Favorites.reset();
    // Each pointer is tested because the destructor also runs on an object whose InitializePoom
    // threw halfway.
    if (m_ContactsFolder) m_ContactsFolder->Release();
    m_ContactsFolder = nullptr;
    if (m_Application) {
        m_Application->Logoff();
        m_Application->Release();
    }
    m_Application = nullptr;
    // The window was given to Logon, so it goes after Logoff. The class can be unregistered once
    // no window of it exists, hence DestroyWindow first.
    if (g_Window) {
        DestroyWindow(g_Window);
        g_Window = nullptr;
        UnregisterClass(kWindowClass, GetModuleHandle(nullptr));
    }
}

// The order matters: Logon takes the window, the default folder is asked of the logged-on
// application, and notifications are set on that folder. A failed Check leaves by exception.
void PoomDatabase::InitializePoom(HMODULE module) {
    // COM needs no initialisation here: its objects are in-process only.
    if (module) {
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = &PoomDatabase::NotificationProc;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kWindowClass;
        // A failure here is not reported. Initialisation goes on with a null window, and no change
        // message then reaches NotificationProc.
        if (RegisterClass(&windowClass))
            g_Window = CreateWindow(kWindowClass, u"", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, nullptr, nullptr, module, nullptr);
    }
    Check(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2,
                           reinterpret_cast<void**>(&m_Application)),
          319);
    Check(m_Application->Logon(g_Window), 322);
    Check(m_Application->GetDefaultFolder(olFolderContacts, &m_ContactsFolder), 325);
    // The notification setting is a property of the folder, and properties are written through
    // IItem, so the folder is asked for that interface first.
    platform::ComPtr<IItem> folderItem;
    Check(m_ContactsFolder->QueryInterface(IID_IItem, folderItem.OutVoid()), 330);
    CEPROPVAL notifications{};
    notifications.propid = PIMPR_FOLDERNOTIFICATIONS;
    notifications.val.ulVal = PIMFOLDERNOTIFICATION_ALL;
    Check(folderItem->SetProps(0, 1, &notifications), 336);
    // Without them the shell still works, without favourites.
    CreateNamedProperty(ContactPropertyID::NTQFavorite, CEVT_BOOL, true);
    // The result is dropped, so a failure does not stop initialisation. No index is requested
    // here, unlike for the favourite flag, which GetFavorite filters on.
    CreateNamedProperty(ContactPropertyID::DefaultContactMethodID, CEVT_UI4, false);
}

HRESULT PoomDatabase::CreateNamedProperty(ContactPropertyID id, WORD valueType, bool indexed) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The Contacts:: prefix selects the free function; the bare name would find this member
    // instead.
    const HRESULT hr = Contacts::CreateNamedProperty(m_Application, id, StoreValueType(valueType), indexed);
    if (SUCCEEDED(hr))
        Log::Write(ContactsLog(), 0, "Created an ID for ", GetPOOMName(id), " (", GetCEPROPID(id), ")\n");
    return hr;
}

// Starts from the folder's whole collection, narrows it by the condition, sorts what is left and
// wraps it in a result that listens to this database's events.
boost::intrusive_ptr<Veltra::Services::Database::IQueryResult<PoomContact>> PoomDatabase::Select(
    Veltra::Services::Database::IWhereCondition* where, Veltra::Services::Database::ISortBy* sortBy) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const DWORD start = GetTickCount();
    platform::ComPtr<IPOutlookItemCollection> items;
    // A missing folder takes the same path as a store error and is thrown as E_UNEXPECTED.
    const HRESULT hr = m_ContactsFolder ? m_ContactsFolder->get_Items(items.Out()) : E_UNEXPECTED;
    if (FAILED(hr)) throw Database::Exception(hr, kSelect, 64);
    // Borrowed from one of the two ComPtrs, which let go when this method returns. SetItems
    // therefore takes a reference of its own.
    IPOutlookItemCollection* chosen = items.Get();
    platform::ComPtr<IPOutlookItemCollection> restricted;
    // The cast gives null for a null condition and for one of another class; both leave the full
    // collection chosen.
    if (const auto* condition = dynamic_cast<PoomWhereCondition*>(where)) {
        // A condition that selects nothing gets no collection at all; a
        // restriction the store refuses selects every contact.
        if (condition->SelectsNothing()) {
            chosen = nullptr;
        } else if (SUCCEEDED(items->Restrict(condition->GetText(), restricted.Out())) && restricted) {
            chosen = restricted.Get();
        }
    }
    // Sorting comes before SetItems because the result's positions refer to the sorted rows. The
    // outcome of Sort is not examined.
    if (chosen && sortBy)
        chosen->Sort(sortBy->GetField(),
                     sortBy->GetDirection() == Veltra::Services::Database::SortDirection::Descending
                         ? VARIANT_TRUE
                         : VARIANT_FALSE);
    boost::intrusive_ptr<PoomQueryResult> result(new PoomQueryResult(this));
    result->SetItems(chosen);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 0x20, that is 32 ms.
    Log::Write(ContactsLog(), 0, "Select took ", GetTickCount() - start, " to process\n");
    return result;
}

// Creates an empty store item and lets the contact write itself into it. Failing to get the item
// throws, whereas a failing Save is reported through the return value.
DatabaseOperationResult PoomDatabase::Insert(PoomContact& contact) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    platform::ComPtr<IUnknown> created;
    HRESULT hr = m_Application ? m_Application->CreateItem(olContactItem, created.Out()) : E_UNEXPECTED;
    if (FAILED(hr)) throw Database::Exception(hr, kInsert, 129);
    platform::ComPtr<IItem> item;
    hr = created->QueryInterface(IID_IItem, item.OutVoid());
    if (FAILED(hr)) throw Database::Exception(hr, kInsert, 132);
    hr = contact.Save(item.Get());
    if (SUCCEEDED(hr)) return DatabaseOperationResult::Success;
    // E_FAIL from Save is read as a field the store did not take; other errors stay Unknown.
    return hr == E_FAIL ? DatabaseOperationResult::BadField : DatabaseOperationResult::Unknown;
}

DatabaseOperationResult PoomDatabase::Update(PoomContact& contact) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Save gets null because the contact already has its item, where Insert passes a new one. A
    // contact without an item is refused before Save is tried.
    if (!contact.HasItem() || FAILED(contact.Save(nullptr))) return DatabaseOperationResult::Unknown;
    return DatabaseOperationResult::Success;
}

DatabaseOperationResult PoomDatabase::Delete(PoomContact& contact) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!contact.HasItem()) return DatabaseOperationResult::DoesNotExist;
    const HRESULT hr = contact.Delete();
    if (SUCCEEDED(hr)) return DatabaseOperationResult::Success;
    // E_INVALIDARG is reported like a contact that has no item; other failures are Unknown.
    return hr == E_INVALIDARG ? DatabaseOperationResult::DoesNotExist : DatabaseOperationResult::Unknown;
}

// The query runs on the first call and later callers share the same result object, which follows
// changes through the database's events. If Select throws, nothing is cached and the next call
// queries again.
boost::intrusive_ptr<Veltra::Services::Database::IQueryResult<PoomContact>> PoomDatabase::GetFavorite() {
    if (!m_Favorites) {
        Log::Write(ContactsLog(), 0, "+++--- GetFavorite\n");
        PoomWhereCondition favorite;
        favorite.SetCondition(GetPOOMName(ContactPropertyID::NTQFavorite),
                              Veltra::Services::Database::Operator::Equals, true);
        m_Favorites = Select(&favorite, nullptr);
    }
    Log::Write(ContactsLog(), 0, "+++--- GetFavorite(2)\n");
    return m_Favorites;
}

// Gives null when the store does not know the identifier or its object is not an item. Look-ups by
// ID, the chooser and the notifications all come through here.
boost::intrusive_ptr<PoomContact> PoomDatabase::ContactFromOid(CEOID oid) {
    platform::ComPtr<IUnknown> object;
    platform::ComPtr<IItem> item;
    if (!m_Application || FAILED(m_Application->GetItemFromOid(oid, object.Out())) ||
        FAILED(object->QueryInterface(IID_IItem, item.OutVoid())))
        return nullptr;
    return boost::intrusive_ptr<PoomContact>(new PoomContact(item.Get()));
}

boost::intrusive_ptr<PoomContact> PoomDatabase::GetContactByID(const BString& id) {
    // Identifiers are written in decimal, 0 to the largest CEOID; any other
    // text, a NUL inside included, names no contact.
    const std::string text = id.ToUtf8();
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long oid = std::strtoll(begin, &end, 10);
    // Empty text stops at its beginning, "12a" stops at the a, "-1" is negative, and a number
    // beyond long long sets ERANGE. With a 32-bit CEOID, 4294967296 fails the last test.
    if (end == begin || end != begin + text.size() || errno == ERANGE || oid < 0 ||
        oid > static_cast<long long>(std::numeric_limits<CEOID>::max()))
        return nullptr;
    return ContactFromOid(static_cast<CEOID>(oid));
}

boost::intrusive_ptr<PoomContact> PoomDatabase::GetContactByNumber(const BString& number) {
    platform::ComPtr<IItem> item;
    if (!m_Application ||
        FAILED(FindMatchingContact(m_Application, number, FMCF_FINDPHONE, item.Out(), nullptr)))
        return nullptr;
    return boost::intrusive_ptr<PoomContact>(new PoomContact(item.Get()));
}

// With chooseProperty the user also selects one of the contact's numbers or addresses, and that
// choice becomes the default contact method of the returned record.
boost::intrusive_ptr<PoomContact> PoomDatabase::PickContact(bool chooseProperty) {
    CHOOSECONTACT request;
    request.hwndOwner = Services::Host::ServiceHost::GetMainWindow();
    // Declared outside the if because the request points at this array until ChooseContact has
    // returned.
    CEPROPID required[std::size(kChooserProperties)];
    if (chooseProperty) {
        for (size_t i = 0; i < std::size(kChooserProperties); ++i)
            required[i] = GetCEPROPID(kChooserProperties[i]);
        request.rgpropidRequiredProperties = required;
        request.cRequiredProperties = static_cast<UINT>(std::size(kChooserProperties));
    }
    if (FAILED(ChooseContact(&request))) return nullptr;
    boost::intrusive_ptr<PoomContact> contact = ContactFromOid(request.oidContactID);
    if (contact && chooseProperty)
        contact->SetDefaultContactMethod(GetPropertyIDFromCEPROPID(request.propidSelected));
    return contact;
}

// The function is looked up by ordinal at run time. Without the library or the export the call
// does nothing.
void PoomDatabase::SaveNumberToContact(const BString& number) {
    HMODULE library = LoadLibrary(u"tpcutil.dll");
    if (!library) return;
    if (auto save = reinterpret_cast<SAVENUMBERTOCONTACT>(
            GetProcAddress(library, MAKEINTRESOURCEW(TPCUTIL_SAVENUMBERTOCONTACT_ORDINAL))))
        save(g_Window, number);
    FreeLibrary(library);
}

void PoomDatabase::OnNotification(UINT message, CEOID oid) {
    // The record lives until the handlers return; handlers that keep it take
    // their own reference.
    const boost::intrusive_ptr<PoomContact> contact = ContactFromOid(oid);
    // Changes made on the device and changes that arrive from elsewhere are treated alike.
    switch (message) {
        case PIM_ITEM_CREATED_LOCAL:
        case PIM_ITEM_CREATED_REMOTE:
            if (contact) OnContactCreated.Fire(contact.get());
            break;
        case PIM_ITEM_DELETED_LOCAL:
        case PIM_ITEM_DELETED_REMOTE:
            // Handlers get the bare identifier, and the event fires even when ContactFromOid found
            // nothing, since a deleted item may no longer be readable.
            OnContactDeleted.Fire(static_cast<unsigned int>(oid));
            break;
        case PIM_ITEM_CHANGED_LOCAL:
        case PIM_ITEM_CHANGED_REMOTE:
            if (contact) OnContactChanged.Fire(contact.get());
            break;
        default:
            break;
    }
}

LRESULT PoomDatabase::NotificationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Relies on the created, deleted and changed messages forming one unbroken range of values.
    const bool change = message >= PIM_ITEM_CREATED_LOCAL && message <= PIM_ITEM_CHANGED_REMOTE;
    if (change && lParam == olFolderContacts && g_Instance)
        g_Instance->OnNotification(message, static_cast<CEOID>(wParam));
    // Forwarding also the messages handled above keeps default processing intact; window creation
    // itself depends on it.
    return DefWindowProc(window, message, wParam, lParam);
}

}  // namespace Veltra::Services::Contacts
