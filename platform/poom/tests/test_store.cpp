/*
 * Exercises a contact store through its COM interfaces and through the poom functions beside them,
 * and checks that both give the same answers. The fixture empties the store, creates a window,
 * logs an application on with it and takes the contacts folder; the tests then reach collections
 * and items from there. Several tests look past the interfaces at the SQLite file, either writing
 * an older layout before a logon or counting rows and bytes afterwards. Others let a second
 * process or a bare SQLite connection write, to see that open objects follow. Where a result is
 * hard to state by hand, an independent answer is worked out beside it, by comparing with each
 * stored number or by sorting the values themselves.
 */
#include <gtest/gtest.h>
#include <phonenumbers/phonenumberutil.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../src/number_key.h"
#include "FileAsOrder.h"
#include "platform/device.h"
#include "platform/poom.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/utf.h"
#include "veltra/testing/Wait.h"

namespace {

using platform::ComPtr;
namespace poom = platform::poom;

// The low 16 bits of an identifier give the type of its value, which TypeFromPropID reads, and the
// high bits tell the property. 0x001F marks UTF-16 text. In decimal this one is 8388639, the form
// in which the raw SQL of some tests writes it.
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kFirstName = 0x0082001F;
constexpr CEPROPID kMobile = 0x0096001F;
constexpr CEPROPID kHome = 0x0099001F;
// Type 0x0040 is a FILETIME, so the value is a 64-bit count of 100 ns units since 1601 and not a
// text.
constexpr CEPROPID kBirthday = 0x00F00040;
// 31 December 2008, 00:00.
constexpr uint64_t kNewYearsEve2008 = 128751552000000000ULL;

// Notifications need no case here: Posted takes them from the queue itself and does not dispatch
// them, so the default handling is enough for what the window receives while it is created and
// destroyed.
LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Deleter that gives back one COM reference. It needs no null test, because unique_ptr does not
// call its deleter for a null pointer.
struct Releaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
// Owns a reference that the caller already holds, so wrapping a raw pointer adds none. It suits
// pointers that a get_ or QueryInterface call has just handed out.
template <class T>
using Ref = std::unique_ptr<T, Releaser>;

// QueryInterface adds a reference and the returned Ref gives it back. A null object, or one
// without IItem, yields an empty Ref, which the callers can test. When called inside an
// expression, as in ItemOf(x)->Save(), the temporary lives until that statement ends.
Ref<IItem> ItemOf(IUnknown* object) {
    void* item = nullptr;
    if (object) object->QueryInterface(IID_IItem, &item);
    return Ref<IItem>(static_cast<IItem*>(item));
}

// Logs a new application on to the store of the device root as it is now.
HRESULT LogOn(ComPtr<IPOutlookApp2>* app) {
    // A failed creation is returned as it is, before the pointer is used for Logon. No window is
    // passed, so tests that wait for messages use the fixture's own session instead.
    const HRESULT hr =
        CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2, app->OutVoid());
    return SUCCEEDED(hr) ? (*app)->Logon(nullptr) : hr;
}

// A number that one query of the store file answers (-1 when it fails).
int64_t QueryNumber(const char* sql) {
    // Opens a connection of its own, so it sees what has been committed to the file and not what a
    // session may hold in memory. The first column of the first row is the answer; a query without
    // rows also gives -1.
    sqlite3* db = nullptr;
    int64_t number = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open(platform::DeviceSystemPath("contacts.db").c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        number = sqlite3_column_int64(statement, 0);
    // Finalized before the close, since sqlite3_close refuses a connection that still has
    // statements. Both calls accept null, so the path where opening or preparing failed needs no
    // branch.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return number;
}

// Bytes as unlike from picture to picture as photos are.
std::string PictureBytes(size_t size, uint32_t seed) {
    // A linear congruential generator whose arithmetic wraps at 32 bits. The top byte is taken
    // because the low bits of such a generator repeat after short periods. The same seed gives the
    // same bytes, so a stored picture can be compared later: seed 0 steps to 1013904223, which is
    // 0x3C6EF35F, and the first byte is 0x3C.
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Properties as values that compare and print.
using Values = std::vector<std::tuple<CEPROPID, std::string, uint64_t, std::string>>;
// Sorted, so that two lists compare equal whatever order their properties were given or stored in.
// Text, number and bytes are all kept for a property, which also shows a value that turned up in
// the wrong one of the three.
Values ValuesOf(const std::vector<poom::Property>& properties) {
    Values values;
    for (const poom::Property& property : properties)
        values.emplace_back(property.id, platform::Utf16ToUtf8(property.text), property.number,
                            property.bytes);
    std::sort(values.begin(), values.end());
    return values;
}

// A contact that cannot be read gives one entry with identifier 0 and the text "gone". It equals
// no real list of properties, and the failure message then says what happened.
Values StoredValues(CEOID oid) {
    std::vector<poom::Property> stored;
    if (!poom::ReadContact(oid, &stored)) return {{0, "gone", 0, ""}};
    return ValuesOf(stored);
}

// Fixture with one logged-on session for a test. The window must exist before the logon that names
// it, and the folder can be had only after that logon, so the steps of SetUp cannot change places.
class ContactStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is a file and outlives a test, so contacts left by an earlier one are removed
        // before the session starts.
        ASSERT_TRUE(poom::RemoveAllContacts());
        WNDCLASS wc{};
        wc.lpfnWndProc = &WindowProc;
        wc.lpszClassName = u"PoomTestWindow";
        // The result is not looked at here: if the class is missing, CreateWindow fails and the
        // assertion on the window reports it.
        RegisterClass(&wc);
        m_window = CreateWindow(u"PoomTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        ASSERT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2,
                                   m_app.OutVoid()),
                  S_OK);
        // The window given here is where the session posts its change messages, which Posted later
        // collects.
        ASSERT_EQ(m_app->Logon(m_window), S_OK);
        ASSERT_EQ(m_app->GetDefaultFolder(olFolderContacts, m_folder.Out()), S_OK);
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the folder before its session is logged off,
        // and the window last, after the session that posts to it.
        m_folder.Reset();
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so the application may
        // not have been created.
        if (m_app) m_app->Logoff();
        m_app.Reset();
        DestroyWindow(m_window);
        UnregisterClass(u"PoomTestWindow", nullptr);
    }

    // The collection comes back with a reference that the Ref takes over. EXPECT is used because
    // the ASSERT macros return without a value and cannot stand in a function that returns one.
    Ref<IPOutlookItemCollection> Items() {
        IPOutlookItemCollection* items = nullptr;
        EXPECT_EQ(m_folder->get_Items(&items), S_OK);
        return Ref<IPOutlookItemCollection>(items);
    }

    // The FileAs of each item, in collection order.
    static std::vector<std::string> Names(IPOutlookItemCollection* items) {
        std::vector<std::string> names;
        int count = 0;
        items->get_Count(&count);
        // Item counts from 1, so the last valid index is the count itself. Both 0 and count + 1
        // are refused, as the sorting test checks.
        for (int i = 1; i <= count; ++i) {
            ComPtr<IUnknown> object;
            EXPECT_EQ(items->Item(i, object.Out()), S_OK);
            names.push_back(FileAs(ItemOf(object.Get()).get()));
        }
        return names;
    }

    // Reads one property with the two-call pattern of GetProps: a first call without a buffer asks
    // for the size, a second one fills it. "?" stands for a call that did not answer as expected.
    // A missing FileAs and an empty one both give an empty string, so tests that must tell them
    // apart compare identifiers or stored values.
    static std::string FileAs(IItem* item) {
        const CEPROPID id = kFileAs;
        ULONG size = 0;
        CEPROPVAL* none = nullptr;
        // With a null buffer and size 0, success would be wrong too: the one accepted answer is
        // the error that carries the needed size.
        if (item->GetProps(&id, 0, 1, &none, &size, nullptr) != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            return "?";
        std::vector<unsigned char> buffer(size);
        // The text lies in the same buffer behind the CEPROPVAL that points to it, so it is
        // converted to a string of its own before the buffer goes.
        auto* values = reinterpret_cast<CEPROPVAL*>(buffer.data());
        if (item->GetProps(&id, 0, 1, &values, &size, nullptr) != S_OK) return "?";
        // GetProps returns S_OK for a missing property as well and marks it in wFlags, so the flag
        // has to be tested before the text pointer is used.
        return values[0].wFlags & CEDB_PROPNOTFOUND ? "" : platform::Utf16ToUtf8(values[0].val.lpwstr);
    }

    // The folder's notification mask is a property of the folder, reached by asking the folder for
    // IItem. It takes effect with SetProps, without a Save. A new mask replaces the one before:
    // the notification test first asks for all kinds and later for remote ones alone.
    void EnableNotifications(DWORD which) {
        ComPtr<IItem> folderItem;
        ASSERT_EQ(m_folder->QueryInterface(IID_IItem, folderItem.OutVoid()), S_OK);
        CEPROPVAL value{};
        value.propid = PIMPR_FOLDERNOTIFICATIONS;
        value.val.ulVal = which;
        ASSERT_EQ(folderItem->SetProps(0, 1, &value), S_OK);
    }

    // Messages posted to the window, until `count` came or the time passed.
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> Posted(
        size_t count, std::chrono::milliseconds wait = veltra::testing::kHangBound) {
        // Returns as soon as enough messages came, so a passing test does not wait out the bound.
        // Messages beyond the count stay queued for the next call. To check that nothing is
        // posted, ask for one message with a short wait and expect an empty result.
        std::vector<std::tuple<UINT, WPARAM, LPARAM>> posted;
        // A steady clock, so that a change of the system time can neither cut the wait short nor
        // stretch it.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        MSG msg;
        while (posted.size() < count && std::chrono::steady_clock::now() < deadline) {
            // The filter covers the whole run of item messages, from local creation to remote
            // change, with the deletions between them. Other window messages are left in the queue
            // and cannot disturb the comparison.
            if (PeekMessage(&msg, m_window, PIM_ITEM_CREATED_LOCAL, PIM_ITEM_CHANGED_REMOTE, PM_REMOVE))
                posted.emplace_back(msg.message, msg.wParam, msg.lParam);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return posted;
    }

    // Owner of the message queue that Posted reads. It stays null if SetUp stops before creating
    // it.
    HWND m_window = nullptr;
    ComPtr<IPOutlookApp2> m_app;
    ComPtr<IFolder> m_folder;
};

TEST_F(ContactStore, ItemsAreCreatedSavedReadBackAndDeleted) {
    ComPtr<IUnknown> object;
    ASSERT_EQ(m_app->CreateItem(olContactItem, object.Out()), S_OK);
    auto item = ItemOf(object.Get());
    ASSERT_TRUE(item);
    CEPROPVAL set[3] = {};
    set[0].propid = kFileAs;
    set[0].val.lpwstr = const_cast<LPWSTR>(u"Smith, Ann");
    set[1].propid = kBirthday;
    // A FILETIME holds the 64-bit count as two 32-bit halves. 128751552000000000 splits into high
    // 29977306 and low 3107815424; the low half is above 2^31, so the halves must stay unsigned.
    set[1].val.filetime = {static_cast<DWORD>(kNewYearsEve2008), static_cast<DWORD>(kNewYearsEve2008 >> 32)};
    set[2].propid = kMobile;
    set[2].val.lpwstr = const_cast<LPWSTR>(u"+31 6 1234 5678");
    ASSERT_EQ(item->SetProps(0, 3, set), S_OK);
    // Starts at 1 so that the zero expected below must have been written by get_Oid and is not
    // merely left over.
    CEOID oid = 1;
    ASSERT_EQ(item->get_Oid(&oid), S_OK);
    EXPECT_EQ(oid, 0u) << "nothing is stored before Save";
    ASSERT_EQ(item->Save(), S_OK);
    ASSERT_EQ(item->get_Oid(&oid), S_OK);
    ASSERT_NE(oid, 0u);

    // Read back through a second item: the size first, then the values.
    ComPtr<IUnknown> again;
    ASSERT_EQ(m_app->GetItemFromOid(oid, again.Out()), S_OK);
    auto reread = ItemOf(again.Get());
    // A mix on purpose: a text, a property that was not set, a value held inside the CEPROPVAL,
    // and the identifier, which is read like a property though nobody set it.
    const CEPROPID ids[] = {kFileAs, kHome, kBirthday, PIMPR_OID};
    CEPROPVAL* values = nullptr;
    ULONG size = 0;
    ASSERT_EQ(reread->GetProps(ids, 0, 4, &values, &size, nullptr),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    // Four entries and then the one text: "Smith, Ann" has ten characters and a terminator, which
    // makes 22 bytes. The missing number adds nothing, and the date and the identifier fit in
    // their entries.
    ASSERT_EQ(size, 4 * sizeof(CEPROPVAL) + sizeof(u"Smith, Ann"));
    std::vector<unsigned char> buffer(size);
    values = reinterpret_cast<CEPROPVAL*>(buffer.data());
    // The answers stand in the order of the identifiers asked for, also where one is missing, so
    // values[i] belongs to ids[i].
    ASSERT_EQ(reread->GetProps(ids, 0, 4, &values, &size, nullptr), S_OK);
    EXPECT_EQ(std::u16string(values[0].val.lpwstr), u"Smith, Ann");
    EXPECT_TRUE(values[1].wFlags & CEDB_PROPNOTFOUND);
    EXPECT_FALSE(values[2].wFlags & CEDB_PROPNOTFOUND);
    EXPECT_EQ(values[2].val.filetime.dwLowDateTime, static_cast<DWORD>(kNewYearsEve2008));
    EXPECT_EQ(values[2].val.filetime.dwHighDateTime, static_cast<DWORD>(kNewYearsEve2008 >> 32));
    EXPECT_EQ(static_cast<CEOID>(values[3].val.lVal), oid);

    // Removing a property, and deleting.
    CEPROPVAL remove{};
    remove.propid = kMobile;
    remove.wFlags = CEDB_PROPDELETE;
    ASSERT_EQ(reread->SetProps(0, 1, &remove), S_OK);
    ASSERT_EQ(reread->Save(), S_OK);
    std::vector<poom::Property> stored;
    ASSERT_TRUE(poom::ReadContact(oid, &stored));
    // FileAs and the birthday remain. The identifier is not among the stored properties, although
    // GetProps answers it.
    EXPECT_EQ(stored.size(), 2u);

    // item and reread are two objects for one contact. After the deletion item is refused like an
    // item that was not saved, while reread still carries the identifier and learns from Save that
    // the contact is not found. Saving must not bring it back.
    ASSERT_EQ(item->Delete(), S_OK);
    EXPECT_EQ(item->Delete(), E_INVALIDARG);
    EXPECT_EQ(reread->Save(), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    ComPtr<IUnknown> gone;
    EXPECT_EQ(m_app->GetItemFromOid(oid, gone.Out()), E_INVALIDARG);
    EXPECT_TRUE(poom::Contacts().empty());
}

TEST_F(ContactStore, UnknownPropertiesAndOperationsBeforeLogonAreRefused) {
    ComPtr<IUnknown> object;
    ASSERT_EQ(m_app->CreateItem(olContactItem, object.Out()), S_OK);
    CEPROPVAL value{};
    // The low half is the ordinary text type, so it is the unknown property number that gets this
    // refused, not its type.
    value.propid = 0x7777001F;
    value.val.lpwstr = const_cast<LPWSTR>(u"x");
    EXPECT_EQ(ItemOf(object.Get())->SetProps(0, 1, &value), E_INVALIDARG);
    EXPECT_EQ(ItemOf(object.Get())->Delete(), E_INVALIDARG) << "never saved";

    // Created but not logged on. Its calls fail with E_FAIL, whereas a bad argument in a logged-on
    // session gives E_INVALIDARG, so a caller can tell the two cases apart.
    ComPtr<IPOutlookApp2> other;
    ASSERT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2,
                               other.OutVoid()),
              S_OK);
    ComPtr<IFolder> folder;
    EXPECT_EQ(other->GetDefaultFolder(olFolderContacts, folder.Out()), E_FAIL);
    EXPECT_EQ(other->Logoff(), E_FAIL);
    EXPECT_EQ(m_app->Logon(nullptr), E_FAIL) << "already logged on";
    // A folder other than contacts is an argument error here, because this session is logged on.
    EXPECT_EQ(m_app->GetDefaultFolder(3, folder.Out()), E_INVALIDARG);
}

TEST_F(ContactStore, NamedPropertiesKeepTheirIdentifiers) {
    const LPCWSTR names[] = {u"NTQFavorite", u"NTQFavoriteNumber"};
    CEPROPID favorite = 0, number = 0;
    EXPECT_EQ(m_app->GetIDsFromNames(1, &names[0], CEVT_BOOL, &favorite), E_FAIL)
        << "not made without PIM_CREATE";
    // The type, PIM_CREATE and PIM_INDEXED share one flags argument. The type becomes part of the
    // new identifier, which the TypeFromPropID checks below rely on.
    ASSERT_EQ(m_app->GetIDsFromNames(1, &names[0], CEVT_BOOL | PIM_CREATE | PIM_INDEXED, &favorite), S_OK);
    ASSERT_EQ(m_app->GetIDsFromNames(1, &names[1], CEVT_UI4 | PIM_CREATE, &number), S_OK);
    EXPECT_EQ(TypeFromPropID(favorite), CEVT_BOOL);
    EXPECT_EQ(TypeFromPropID(number), CEVT_UI4);
    EXPECT_NE(favorite, number);

    // Another session (and another start) gets the same identifiers.
    ComPtr<IPOutlookApp2> other;
    ASSERT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2,
                               other.OutVoid()),
              S_OK);
    ASSERT_EQ(other->Logon(nullptr), S_OK);
    CEPROPID again = 0;
    ASSERT_EQ(other->GetIDsFromNames(1, &names[0], CEVT_BOOL | PIM_CREATE | PIM_INDEXED, &again), S_OK);
    EXPECT_EQ(again, favorite);
    EXPECT_EQ(other->GetIDsFromNames(1, &names[0], CEVT_UI4 | PIM_CREATE, &again), E_INVALIDARG)
        << "a known name of another type";
    // The name of a built-in property cannot be taken for a named one, even with the right type.
    const LPCWSTR fixed = u"FileAs";
    EXPECT_EQ(other->GetIDsFromNames(1, &fixed, CEVT_LPWSTR | PIM_CREATE, &again), E_INVALIDARG);
}

TEST_F(ContactStore, RestrictionsMatchOnlyWhatTheirTextSays) {
    const LPCWSTR name = u"NTQFavorite";
    CEPROPID favorite = 0;
    ASSERT_EQ(m_app->GetIDsFromNames(1, &name, CEVT_BOOL | PIM_CREATE | PIM_INDEXED, &favorite), S_OK);
    // Ann alone has a birthday and the flag. A comparison on a property that a contact lacks does
    // not match it, which is why neither >= nor < on the birthday selects the other two.
    ASSERT_NE(poom::AddContact({poom::Text(kFileAs, u"Smith, Ann"), poom::Number(kBirthday, kNewYearsEve2008),
                                poom::Number(favorite, 1)}),
              0u);
    ASSERT_NE(poom::AddContact({poom::Text(kFileAs, u"Jones, Bob"), poom::Text(kFirstName, u"Bob")}), 0u);
    ASSERT_NE(poom::AddContact({poom::Text(kFileAs, u"O\"Neil")}), 0u);

    // One restriction, the result expected from Restrict, and the names it selects in collection
    // order. For a refused text the names are not looked at.
    struct Case {
        const char16_t* text;
        HRESULT hr;
        std::vector<std::string> names;
    };
    // Inside a value a doubled quote stands for one quote: "O""Neil" means O"Neil. The value in
    // "x"" OR ""1"" = ""1" is therefore the single text x" OR "1" = "1, which no contact has. AND
    // and OR are accepted between parentheses, one operator to a pair; the same words without them
    // are refused, and so are a date such as 2/30/2008, an open quote and an empty text.
    const Case cases[] = {
        {u"[FileAs] = \"Smith, Ann\"", S_OK, {"Smith, Ann"}},
        {u"[fileas] = \"SMITH, ANN\"", S_OK, {"Smith, Ann"}},
        {u"[FileAs] <> \"Smith, Ann\"", S_OK, {"Jones, Bob", "O\"Neil"}},
        {u"[Birthday] >= 12/31/2008", S_OK, {"Smith, Ann"}},
        {u"[Birthday] < 12/31/2008", S_OK, {}},
        {u"[NTQFavorite] = TRUE", S_OK, {"Smith, Ann"}},
        {u"([FileAs] = \"Jones, Bob\" OR [NTQFavorite] = TRUE)", S_OK, {"Smith, Ann", "Jones, Bob"}},
        {u"(([FileAs] = \"Jones, Bob\" OR [NTQFavorite] = TRUE) AND [FirstName] = \"Bob\")",
         S_OK,
         {"Jones, Bob"}},
        {u"[FileAs] = \"O\"\"Neil\"", S_OK, {"O\"Neil"}},
        // A quote inside a value stays inside it.
        {u"[FileAs] = \"x\"\" OR \"\"1\"\" = \"\"1\"", S_OK, {}},
        {u"[OID] > 0", S_OK, {"Smith, Ann", "Jones, Bob", "O\"Neil"}},
        // A quote that ends the value early leaves text that is no restriction.
        {u"[FileAs] = \"x\" OR [FileAs] <> \"\"", E_INVALIDARG, {}},
        {u"[FileAs] = \"x\"; DELETE FROM props; --\"", E_INVALIDARG, {}},
        {u"[Nickname] = \"x\" OR 1=1", E_INVALIDARG, {}},
        {u"[NoSuchField] = 1", E_INVALIDARG, {}},
        {u"[FileAs] = \"open", E_INVALIDARG, {}},
        {u"[FileAs] =", E_INVALIDARG, {}},
        {u"[Birthday] = 2/30/2008", E_INVALIDARG, {}},
        {u"([FileAs] = \"a\" XOR [FileAs] = \"b\")", E_INVALIDARG, {}},
        {u"([FileAs] = \"a\" OR [FileAs] = \"b\"", E_INVALIDARG, {}},
        {u"", E_INVALIDARG, {}},
    };
    // One collection serves all cases. Restrict makes a new collection and leaves this one whole,
    // otherwise a later case would search the remains of an earlier one.
    auto items = Items();
    for (const Case& c : cases) {
        const std::string text = platform::Utf16ToUtf8(c.text);
        ComPtr<IPOutlookItemCollection> restricted;
        ASSERT_EQ(items->Restrict(c.text, restricted.Out()), c.hr) << text;
        // A refused restriction gives no collection, so the names are read only after success.
        if (SUCCEEDED(c.hr)) EXPECT_EQ(Names(restricted.Get()), c.names) << text;
    }
    // The three contacts are still there, so none of the texts, among them the one that spells out
    // a DELETE, changed the store.
    EXPECT_EQ(poom::Contacts().size(), 3u);
}

// Two named properties of each type hold the same values: equalities on the
// one made indexed are found by its index, and every restriction matches
// what it matches on the one made without.
TEST_F(ContactStore, AnIndexedPropertyIsFoundByItsIndexAndMatchesAsOneWithout) {
    // The device root changes for this scope, so the test logs on an application of its own: the
    // session in m_app was made before the change.
    platform::ScopedDeviceRoot root;
    ComPtr<IPOutlookApp2> app;
    ASSERT_EQ(LogOn(&app), S_OK);
    // Pairs: entries 0 and 1 are the text with and without an index, entries 2 and 3 the number
    // with and without.
    const LPCWSTR names[] = {u"IndexedText", u"PlainText", u"IndexedNumber", u"PlainNumber"};
    const ULONG flags[] = {CEVT_LPWSTR | PIM_INDEXED, CEVT_LPWSTR, CEVT_UI4 | PIM_INDEXED, CEVT_UI4};
    CEPROPID ids[4] = {};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(app->GetIDsFromNames(1, &names[i], flags[i] | PIM_CREATE, &ids[i]), S_OK);

    // A value beside the key tree, in two cases; texts that differ in ASCII
    // case, outside it, by a space; numbers and their texts.
    const std::u16string longText = u"Long " + std::u16string(300, u'z');
    const std::u16string longUpper = u"LONG " + std::u16string(300, u'Z');
    // Contact i gets texts[i] and numbers[i % 4] in both members of each pair. So 0 goes to
    // contacts 0, 4 and 8, 1 to contacts 1 and 5, 5 to contacts 2 and 6, and 4294967295 to
    // contacts 3 and 7.
    const std::u16string texts[] = {u"Ann", u"ANN",   u"ann ", u"\u00c9mile", u"\u00e9mile",
                                    u"",    longText, u"1",    u"O\"Neil"};
    const uint64_t numbers[] = {0, 1, 5, 4294967295u};
    for (size_t i = 0; i < std::size(texts); ++i) {
        const std::u16string name = u"t" + platform::Utf8ToUtf16(std::to_string(i));
        ASSERT_NE(poom::AddContact({poom::Text(kFileAs, name), poom::Text(ids[0], texts[i]),
                                    poom::Text(ids[1], texts[i]), poom::Number(ids[2], numbers[i % 4]),
                                    poom::Number(ids[3], numbers[i % 4])}),
                  0u);
    }
    // Contacts that have none of the four properties. They match nothing, but a walk through the
    // store has to pass them, which puts its step count above 300 and makes it easy to tell from
    // an index search.
    constexpr size_t kWithout = 300;
    for (size_t i = 0; i < kWithout; ++i)
        ASSERT_NE(poom::AddContact({poom::Text(kFileAs, u"x" + platform::Utf8ToUtf16(std::to_string(i)))}),
                  0u);

    ComPtr<IFolder> folder;
    ASSERT_EQ(app->GetDefaultFolder(olFolderContacts, folder.Out()), S_OK);
    IPOutlookItemCollection* all = nullptr;
    ASSERT_EQ(folder->get_Items(&all), S_OK);
    Ref<IPOutlookItemCollection> items(all);
    // A restricted collection takes over the order of the one it was made from, so both searches
    // of a pair list their names alike and can be compared as lists.
    ASSERT_EQ(items->Sort(u"FileAs", VARIANT_TRUE), S_OK);
    // The names a restriction selects, and the steps its selection took.
    const auto select = [&](const std::u16string& text) {
        ComPtr<IPOutlookItemCollection> restricted;
        EXPECT_EQ(items->Restrict(text.c_str(), restricted.Out()), S_OK) << platform::Utf16ToUtf8(text);
        // EXPECT does not leave the lambda, so a refused restriction returns here before its null
        // collection is used. The name "refused" then spoils the comparison.
        if (!restricted) return std::make_pair(std::vector<std::string>{"refused"}, uint64_t{0});
        // The count is the first call that needs the selection, so the steps are measured around
        // it alone. Names runs afterwards and its reads are not counted.
        const uint64_t before = poom::SelectionSteps();
        int count = 0;
        restricted->get_Count(&count);
        const uint64_t steps = poom::SelectionSteps() - before;
        return std::make_pair(Names(restricted.Get()), steps);
    };
    // {T} and {N} name the text and number properties.
    const struct {
        std::u16string restriction;
        // How many contacts match. Worked out for "ann" OR 5: Ann and ANN match the text, contacts
        // 2 and 6 have the number 5, which makes 4; "ann " with its space does not equal "ann".
        // For <> "ann" the other 7 of the 9 texts count, but not the 300 contacts without a text.
        size_t count;
        // Whether the search must stay below the walk's step count. False sets no demand: the long
        // value, <> and < are checked for their matches alone.
        bool byIndex;
    } cases[] = {
        {u"[{T}] = \"ann\"", 2, true},
        {u"[{T}] = \"\u00e9mile\"", 1, true},
        {u"[{T}] = \"\"", 1, true},
        {u"[{T}] = \"1\"", 1, true},
        {u"[{T}] = 1", 0, true},
        {u"[{T}] = \"O\"\"Neil\"", 1, true},
        {u"[{T}] = \"" + longUpper + u"\"", 1, false},
        {u"[{N}] = 1", 2, true},
        {u"[{N}] = TRUE", 2, true},
        {u"[{N}] = \"1\"", 0, true},
        {u"[{N}] = 4294967295", 2, true},
        {u"[{T}] <> \"ann\"", 7, false},
        {u"[{N}] < 5", 5, false},
        {u"([{T}] = \"ann\" OR [{N}] = 5)", 4, true},
        {u"(([{T}] = \"ann\" OR [{T}] = \"1\") AND [{N}] = 1)", 1, true},
        {u"([{T}] = \"ann\" AND [OID] > 0)", 2, true},
    };
    for (const auto& c : cases) {
        // Both texts start as the same pattern. The tuples below fill in the indexed names in one
        // copy and the plain names in the other, so the two restrictions differ in nothing but the
        // property.
        std::u16string indexed = c.restriction, plain = c.restriction;
        for (auto [text, token, name] :
             {std::tuple{&indexed, u"{T}", u"IndexedText"}, std::tuple{&indexed, u"{N}", u"IndexedNumber"},
              std::tuple{&plain, u"{T}", u"PlainText"}, std::tuple{&plain, u"{N}", u"PlainNumber"}}) {
            // Replaces a token wherever it occurs, as {T} stands twice in one pattern. 3 is the
            // length of the token, and the loop ends because the names put in contain no braces.
            for (size_t at; (at = text->find(token)) != std::u16string::npos;) text->replace(at, 3, name);
        }
        SCOPED_TRACE(platform::Utf16ToUtf8(indexed).substr(0, 60));
        const auto [found, steps] = select(indexed);
        const auto [walked, walkSteps] = select(plain);
        EXPECT_EQ(found, walked);
        EXPECT_EQ(found.size(), c.count);
        EXPECT_GT(walkSteps, kWithout) << "a property made without an index is looked at in every contact";
        // A walk would take more than 300 steps, so a lower count shows that the filler contacts
        // were not visited.
        if (c.byIndex) EXPECT_LT(steps, kWithout) << "the index finds the matches without a walk";
    }
    // Logged off while the changed device root still stands, as the scope of root ends right
    // after.
    app->Logoff();
}

TEST_F(ContactStore, CollectionsSortBothWaysAndFollowTheStore) {
    // Added so that store order, order by bytes and order without regard to case all differ: by
    // bytes the capital C would come first, and without regard to case it comes last.
    for (const char16_t* name : {u"b", u"C", u"a"})
        ASSERT_NE(poom::AddContact({poom::Text(kFileAs, name)}), 0u);
    auto items = Items();
    EXPECT_EQ(Names(items.get()), (std::vector<std::string>{"b", "C", "a"})) << "store order without a sort";
    ASSERT_EQ(items->Sort(u"[FileAs]", VARIANT_FALSE), S_OK);
    EXPECT_EQ(Names(items.get()), (std::vector<std::string>{"a", "b", "C"}));
    ASSERT_EQ(items->Sort(u"FileAs", VARIANT_TRUE), S_OK);
    EXPECT_EQ(Names(items.get()), (std::vector<std::string>{"C", "b", "a"}));
    // A refused sort leaves the previous order in force. The last check of this test depends on
    // it: "d" comes first because the order is still descending.
    EXPECT_EQ(items->Sort(u"[Unknown]", VARIANT_TRUE), E_INVALIDARG);

    ComPtr<IUnknown> object;
    // With three items the valid indexes are 1 to 3, so these are the first ones outside on either
    // side.
    EXPECT_EQ(items->Item(0, object.Out()), E_INVALIDARG);
    EXPECT_EQ(items->Item(4, object.Out()), E_INVALIDARG);

    // Added while the collection is open. Its count and its order must take in the new contact
    // without a new Sort or another get_Items.
    ASSERT_NE(poom::AddContact({poom::Text(kFileAs, u"d")}), 0u);
    int count = 0;
    ASSERT_EQ(items->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Names(items.get()).front(), "d");
}

// A collection and an item read again whatever commits between two of their
// calls, whoever writes: this process, another one, or a connection that
// goes round the store altogether (and so wakes nobody).
TEST_F(ContactStore, CollectionsAndItemsSeeEveryCommitBetweenTwoCallsWhoeverWrites) {
    // Three ways for a change to arrive, listed by how much the reading process could know of it.
    // The last one writes plain SQL, so a reader that waited to be told would miss it.
    enum class Writer { ThisProcess, OtherProcess, BareConnection };
    for (const Writer writer : {Writer::ThisProcess, Writer::OtherProcess, Writer::BareConnection}) {
        SCOPED_TRACE(writer == Writer::ThisProcess    ? "this process"
                     : writer == Writer::OtherProcess ? "another process"
                                                      : "a bare connection");
        // The rounds share the fixture's store, so each begins from the same three contacts.
        ASSERT_TRUE(poom::RemoveAllContacts());
        const CEOID bea = poom::AddContact({poom::Text(kFileAs, u"Bea")});
        const CEOID bob = poom::AddContact({poom::Text(kFileAs, u"Bob")});
        ASSERT_NE(poom::AddContact({poom::Text(kFileAs, u"Cleo")}), 0u);
        sqlite3* bare = nullptr;
        ASSERT_EQ(sqlite3_open(platform::DeviceSystemPath("contacts.db").c_str(), &bare), SQLITE_OK);
        // Waits up to a minute for a lock held by another connection instead of failing at once
        // with SQLITE_BUSY.
        sqlite3_busy_timeout(bare, 60000);
        // `fileAs` empty: the contact is deleted; oid 0: a new one.
        const auto write = [&](CEOID oid, const std::string& fileAs) {
            if (writer == Writer::ThisProcess) {
                if (fileAs.empty()) return poom::DeleteContact(oid);
                if (!oid) return poom::AddContact({poom::Text(kFileAs, platform::Utf8ToUtf16(fileAs))}) != 0;
                return poom::SetContactProperties(oid, {poom::Text(kFileAs, platform::Utf8ToUtf16(fileAs))});
            }
            if (writer == Writer::OtherProcess) {
                // The peer takes a command, then the identifier where there is one, then
                // properties as hexadecimal identifier and value; 0080001F is FileAs.
                const std::vector<std::string> arguments =
                    fileAs.empty() ? std::vector<std::string>{"delete", std::to_string(oid)}
                    : oid ? std::vector<std::string>{"set", std::to_string(oid), "0080001F=" + fileAs}
                          : std::vector<std::string>{"add", "0080001F=" + fileAs};
                // Waiting for the exit makes sure the peer's commit came before the reads that
                // follow. An exit code other than 0 counts as a failed write.
                return platform::testing::WaitForExit(
                           platform::testing::StartOnDeviceRoot(POOM_PEER_PATH, arguments, nullptr)) == 0;
            }
            const std::string id = std::to_string(oid), propid = std::to_string(kFileAs);
            // New and deleted contacts touch two tables, so both statements go into one
            // transaction and no reader can see a contact without its name. last_insert_rowid()
            // passes the identifier just made on to the row in props.
            const std::string sql =
                fileAs.empty() ? "BEGIN; DELETE FROM props WHERE oid = " + id +
                                     "; DELETE FROM contacts WHERE oid = " + id + "; COMMIT;"
                : oid ? "UPDATE props SET value = '" + fileAs + "' WHERE oid = " + id +
                            " AND propid = " + propid
                      : "BEGIN; INSERT INTO contacts DEFAULT VALUES; INSERT INTO props(oid, propid, value) "
                        "VALUES(last_insert_rowid(), " +
                            propid + ", '" + fileAs + "'); COMMIT;";
            return sqlite3_exec(bare, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        };

        auto all = Items();
        // Sorted before Restrict is called, so that the restricted collection lists its names in
        // this order too.
        ASSERT_EQ(all->Sort(u"FileAs", VARIANT_FALSE), S_OK);
        IPOutlookItemCollection* restricted = nullptr;
        // From "b" up to but not including "c", without regard to case: all names that begin with
        // b. Bea and Bob are inside at the start and Cleo is outside.
        ASSERT_EQ(all->Restrict(u"([FileAs] >= \"b\" AND [FileAs] < \"c\")", &restricted), S_OK);
        const Ref<IPOutlookItemCollection> bees(restricted);
        ComPtr<IUnknown> object;
        ASSERT_EQ(m_app->GetItemFromOid(bob, object.Out()), S_OK);
        const Ref<IItem> item = ItemOf(object.Get());
        // Starts at -1, which no collection answers, so a call that left the count alone would
        // show.
        const auto count = [](IPOutlookItemCollection* items) {
            int count = -1;
            EXPECT_EQ(items->get_Count(&count), S_OK);
            return count;
        };
        // Each step reads twice before the write, as a list does, and then
        // once after it.
        const auto step = [&](CEOID oid, const std::string& fileAs, const std::vector<std::string>& names,
                              const std::string& bobsName) {
            // These results are dropped. The reads are here so that whatever the objects keep from
            // them is in place before the write; an object that answered from it afterwards would
            // fail the checks below.
            for (int i = 0; i < 2; ++i) {
                count(bees.get());
                Names(bees.get());
                FileAs(item.get());
            }
            ASSERT_TRUE(write(oid, fileAs));
            EXPECT_EQ(count(bees.get()), static_cast<int>(names.size()));
            EXPECT_EQ(Names(bees.get()), names);
            // The unrestricted collection is checked against the store's own list, whose size
            // changes when a step adds or deletes a contact.
            EXPECT_EQ(count(all.get()), static_cast<int>(poom::Contacts().size()));
            EXPECT_EQ(FileAs(item.get()), bobsName);
        };
        // The steps in turn: a new contact enters the range, Bob leaves it by becoming Abel, Bea
        // stays in it under another name, Bea is deleted, and Abel comes back as Bob. The item is
        // the contact first named Bob throughout, so its name changes only in the second and the
        // last step.
        step(0, "Bella", {"Bea", "Bella", "Bob"}, "Bob");
        step(bob, "Abel", {"Bea", "Bella"}, "Abel");
        step(bea, "Bob", {"Bella", "Bob"}, "Abel");
        step(bea, "", {"Bella"}, "Abel");
        step(bob, "Bob", {"Bella", "Bob"}, "Bob");
        sqlite3_close(bare);
    }
}

TEST_F(ContactStore, NumberLookUpMatchesNumbersAsThePhoneDoes) {
    const CEOID ann =
        poom::AddContact({poom::Text(kFileAs, u"Ann"), poom::Text(kMobile, u"+31 6 1234 5678")});
    const CEOID bob = poom::AddContact({poom::Text(kFileAs, u"Bob"), poom::Text(kHome, u"(020) 555-0199")});
    ASSERT_NE(ann, 0u);
    ASSERT_NE(bob, 0u);
    struct Case {
        const char16_t* number;
        CEOID oid;
        CEPROPID propid;
    };
    // Bob's number is stored without a country code, so "+44 20 555 0199" finds him as well as
    // "+31 20 555 0199": only the national parts can be compared. The tail of a number is not
    // enough, so "12345678" does not find +31 6 1234 5678. Identifier 0 marks numbers that must
    // find nobody.
    const Case cases[] = {
        {u"+31612345678", ann, kMobile},
        {u"0612345678", ann, kMobile},
        {u"06-1234 5678", ann, kMobile},
        {u"(06) 12345678", ann, kMobile},
        {u"+31 20 555 0199", bob, kHome},
        {u"0205550199", bob, kHome},
        {u"+31 (0)6 12345678", ann, kMobile},
        {u"0031 6 1234 5678", ann, kMobile},
        {u"+31-6-1234-5678", ann, kMobile},
        {u" 0 6 1 2 3 4 5 6 7 8 ", ann, kMobile},
        {u"+31205550199", bob, kHome},
        {u"020-555-0199", bob, kHome},
        {u"+44 20 555 0199", bob, kHome},
        {u"12345678", 0, 0},
        {u"0612345679", 0, 0},
        {u"5550199", 0, 0},
        {u"112", 0, 0},
        {u"+31 112", 0, 0},
    };
    for (const Case& c : cases) {
        const std::string number = platform::Utf16ToUtf8(c.number);
        ComPtr<IItem> item;
        CEPROPID propid = 0;
        const HRESULT hr = FindMatchingContact(m_app.Get(), c.number, FMCF_FINDPHONE, item.Out(), &propid);
        if (!c.oid) {
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) << number;
            continue;
        }
        // Ends the test on a failure, because item would be null and is used next.
        ASSERT_EQ(hr, S_OK) << number;
        CEOID oid = 0;
        item->get_Oid(&oid);
        EXPECT_EQ(oid, c.oid) << number;
        EXPECT_EQ(propid, c.propid) << number;
    }
}

// The look-up reads only the numbers filed under the wanted number's keys: it
// must find what comparing the wanted number with every stored number finds.
TEST_F(ContactStore, NumberLookUpFindsWhatComparingWithEveryNumberFinds) {
    // One contact's numbers, either of which may be absent as null.
    struct Stored {
        const char16_t* mobile;
        const char16_t* home;
    };
    // Chosen to collide: the same British number is stored abroad style twice and once in national
    // form, 4711 with and without a country code, and 112 twice in one contact. A look-up that
    // found a match but not the first one would be caught by these.
    const Stored stored[] = {
        {u"+31 6 1234 5678", nullptr},  {u"(020) 555-0199", nullptr},
        {u"112", u"+31 112"},           {u"0031 20 555 0100", nullptr},
        {u"+44 20 7946 0018", nullptr}, {nullptr, u"020 7946 0018"},
        {u"+39 06 698 1234", nullptr},  {u"12345", nullptr},
        {u"+378 0549 912345", nullptr}, {u"555-0100 ext. 12", nullptr},
        {u"1-800-FLOWERS", nullptr},    {u"+1 425 555 0100", u"5550100"},
        {u"030/1234567", nullptr},      {u"4711", nullptr},
        {u"+49 4711", nullptr},         {u"+44 20 7946 0018", nullptr},
    };
    struct Entry {
        CEOID oid;
        CEPROPID propid;
        std::string number;
    };
    // In the order the phone looks: by contact, the mobile number first.
    std::vector<Entry> entries;
    for (const Stored& contact : stored) {
        std::vector<poom::Property> properties;
        if (contact.mobile) properties.push_back(poom::Text(kMobile, contact.mobile));
        if (contact.home) properties.push_back(poom::Text(kHome, contact.home));
        const CEOID oid = poom::AddContact(properties);
        ASSERT_NE(oid, 0u);
        // Added in the same order as the look-up goes, because the first entry that matches is the
        // one expected.
        if (contact.mobile) entries.push_back({oid, kMobile, platform::Utf16ToUtf8(contact.mobile)});
        if (contact.home) entries.push_back({oid, kHome, platform::Utf16ToUtf8(contact.home)});
    }
    const char* wanted[] = {
        "+31612345678",
        "0612345678",
        "06-1234 5678",
        "+31 20 555 0100",
        "0205550100",
        "0031 20 5550100",
        "112",
        "0112",
        "+31112",
        "0031112",
        "+44 112",
        "+672 312345",
        "+672 3 12345",
        "312345",
        "+378 912345",
        "0549 912345",
        "+378 0549 912345",
        "912345",
        "+1 (425) 555-0100",
        "(425) 555-0100",
        "555 0100",
        "555-0100 x12",
        "555-0100 ext. 12",
        "+44 (0)20 7946 0018",
        "0044 20 7946 0018",
        "020-7946-0018",
        "4711",
        "04711",
        "+49 4711",
        "+49 30 1234567",
        "030 1234567",
        "+39 06 6981234",
        "06 698 1234",
        "+39 6 698 1234",
        "1-800-356-9377",
        "1-800-FLOWERS",
        "12",
        "+",
        "abc",
        "5",
        "+31 6 1234 5679",
        "+31 0 6 1234 5678",
        "+310612345678",
        "+ 31 (6) 1234-5678",
        "+44 20 7946 0019",
        "+44 020 7946 0018",
        "+1 425 555 0101",
        "+49 4711 0",
    };
    using i18n::phonenumbers::PhoneNumberUtil;
    // The library serves as the judge: each wanted number is compared with the entries in turn,
    // without keys, and the first match must be what the store's look-up gives.
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    int found = 0;
    for (const char* number : wanted) {
        const Entry* expected = nullptr;
        for (const Entry& entry : entries) {
            const auto match = util.IsNumberMatchWithTwoStrings(number, entry.number);
            // Both results mean that the whole national number agrees. The library's weaker
            // SHORT_NSN_MATCH, where one number is just the end of the other, does not count as
            // found.
            if (match == PhoneNumberUtil::NSN_MATCH || match == PhoneNumberUtil::EXACT_MATCH) {
                expected = &entry;
                break;
            }
        }
        ComPtr<IItem> item;
        CEPROPID propid = 0;
        // The property is checked as well as the contact, since a contact such as the one with +1
        // 425 555 0100 and 5550100 can be found by either of its two numbers.
        const HRESULT hr = FindMatchingContact(m_app.Get(), platform::Utf8ToUtf16(number).c_str(),
                                               FMCF_FINDPHONE, item.Out(), &propid);
        if (!expected) {
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) << number;
            continue;
        }
        // Counted so that the floor at the end can show that the comparison was not made up of
        // numbers that match nothing.
        ++found;
        ASSERT_EQ(hr, S_OK) << number << " is " << expected->number;
        CEOID oid = 0;
        item->get_Oid(&oid);
        EXPECT_EQ(oid, expected->oid) << number << " is " << expected->number;
        EXPECT_EQ(propid, expected->propid) << number << " is " << expected->number;
    }
    // Most wanted numbers are some stored number written another way.
    EXPECT_GT(found, 25);
}

// A wanted number read once is compared with each stored number as the
// library compares the two texts, whatever either's form: with or without a
// country code or "+", national prefixes, punctuation, letters, extensions,
// short codes, leading zeros, codes of no region and texts that are no
// number.
TEST(NumberKeys, AWantedNumberReadOnceMatchesWhatTheLibraryMatches) {
    // The list is used on both sides: each form is the wanted number once and is compared with all
    // forms as stored ones, itself included.
    const char* const forms[] = {
        "+31 6 1234 5678", "+31612345678", "31612345678", "0031 6 1234 5678", "0612345678", "06-1234 5678",
        "(06) 1234.5678", "612345678", "+31 20 555 0100", "0205550100", "+31205550199", "020-555-0199",
        "+44 20 555 0199", "+44 (0)20 7946 0018", "0044 20 7946 0018", "020 7946 0018", "442079460018", "112",
        "0112", "+31112", "+31 112", "+44 112", "911", "+1 (425) 555-0100", "(425) 555-0100", "14255550100",
        "555 0100", "5550100", "555-0100 x12", "555-0100 ext. 12", "555-0100 ext. 13", "+1 425 555 0100 x12",
        "1-800-356-9377", "1-800-FLOWERS", "+1 800 FLOWERS", "+39 06 6981234", "06 698 1234",
        "+39 6 698 1234", "+39 006 6981234", "+225 07 12 34 56", "0712 3456", "+672 312345", "+672 3 12345",
        "312345", "+378 0549 912345", "0549 912345", "912345", "+800 1234 5678", "12345678", "+999 1234567",
        "9991234567", "+49 4711", "04711", "4711", "+49 30 1234567", "030 1234567", "030/1234567", "12", "5",
        "+", "", " ", "abc", "tel:+31612345678", "+31 6 1234 5678;x", "*31#", "#31#0612345678",
        "\uff0b31 6 1234 5678", "\xd9\xa0\xd9\xa6 1234 5678",
        // "+" and plain digits, which are compared
        // without the library where nothing of
        // them can be read otherwise.
        "  +31 (6) 1234-5678.", "+ 31 6 12 34 56 78", "+31 6 1234 5679", "+32 6 1234 5678",
        "+31 0 6 1234 5678", "+31 (0)6 1234 5678", "+310612345678", "+31 6 1234", "+31 61234", "+31 6123 45",
        "+3 1612345678", "+0031 6 1234 5678", "+31 6 1234 5678 9012 3456 78", "+31 6 1234 5678 9012 3456 7",
        "+31 6 1234 5678#", "+31 6 1234 5678 x", "+31 6 1234-5678 ext 9", "+31 6 12 FLOWERS",
        "+44 7700 100010", "+44 07700 100010", "07700 100010", "+1 425 555 0100", "+1 1 425 555 0100",
        "+7 8 912 345 6789", "+7 912 345 6789", "+55 11 91234 5678", "+55 0 11 91234 5678",
        "+54 9 11 1234 5678", "+54 11 15 1234 5678", "+52 1 55 1234 5678", "+52 55 1234 5678",
        "+800 12345678", "+979 123456789", "+882 1234 5678", "+39 06 6981234 ", "+39 3 12 345 6789",
        "+262 262 12 34 56", "+590 590 12 34 56"};
    using i18n::phonenumbers::PhoneNumberUtil;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    int matched = 0;
    int plain = 0;
    for (const char* wanted : forms) {
        // A number taken as plain is what the library reads in it.
        poom::PlainInternational reading;
        // False means that the text is not taken as plain, and it is then left to the comparison
        // below. What is taken must agree with the library in country code, national number and
        // the absence of an extension.
        if (poom::ReadPlainInternational(wanted, &reading)) {
            ++plain;
            i18n::phonenumbers::PhoneNumber parsed;
            // "ZZ" is the library's unknown region, so parsing succeeds only for a number that
            // brings its own country code.
            ASSERT_EQ(util.Parse(wanted, "ZZ", &parsed), PhoneNumberUtil::NO_PARSING_ERROR) << wanted;
            std::string national;
            // The national number is compared as text, since leading zeros, which Italian numbers
            // keep, would be lost in the integer that the library parses into.
            util.GetNationalSignificantNumber(parsed, &national);
            EXPECT_EQ(reading.countryCode, parsed.country_code()) << wanted;
            EXPECT_EQ(reading.national, national) << wanted;
            EXPECT_FALSE(parsed.has_extension()) << wanted;
        }
        // Built once outside the inner loop and used for all stored forms, so a match must leave
        // no state behind that alters the next one.
        poom::WantedNumber read(wanted);
        for (const char* stored : forms) {
            const auto match = util.IsNumberMatchWithTwoStrings(wanted, stored);
            const bool expected =
                match == PhoneNumberUtil::NSN_MATCH || match == PhoneNumberUtil::EXACT_MATCH;
            EXPECT_EQ(read.Matches(stored), expected) << wanted << " against " << stored;
            // A bool adds 0 or 1, which makes this the number of matching pairs.
            matched += expected;
        }
    }
    // Most forms are another's number written another way.
    EXPECT_GT(matched, 150);
    // Floor for the number of forms that took the plain path, without which the checks on the
    // reading could pass by not running.
    EXPECT_GT(plain, 20);
}

// A store written before numbers had look-up keys gets them when opened.
// A store file as the layout before kept it: every value, pictures
// included, in the key tree of props and again in props_value.
constexpr const char* kStoreOfTheLayoutBefore = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE contacts(oid INTEGER PRIMARY KEY AUTOINCREMENT);
CREATE TABLE props(oid INTEGER NOT NULL, propid INTEGER NOT NULL, value, number_tail, number_short,
    PRIMARY KEY(oid, propid)) WITHOUT ROWID;
CREATE INDEX props_value ON props(propid, value);
CREATE INDEX props_number_tail ON props(number_tail) WHERE number_tail IS NOT NULL;
CREATE INDEX props_number_short ON props(number_short) WHERE number_short IS NOT NULL;
INSERT INTO contacts(oid) VALUES(7), (9), (12), (15);
DELETE FROM contacts WHERE oid = 15;
PRAGMA user_version = 1;
)sql";

// Writes a file in the older layout by hand, opens it by logging on, and expects the same
// contacts, values, orders and search results as before. Contact 15 was inserted and deleted again
// in that file, so the highest identifier in use is 12 while the last one given out is 15.
TEST_F(ContactStore, AStoreOfTheLayoutBeforeKeepsEveryValueAndAnswerWhenConverted) {
    constexpr CEPROPID kWebPage = 0x00A7001F;
    platform::ScopedDeviceRoot root;
    const std::u16string longText = u"R\u00e9sum\u00e9 " + std::u16string(400, u'z');
    // Serves twice, as the source of the rows written below and as the expected result after the
    // conversion. It covers a large picture, an empty one, a date, and a long and a short text.
    const std::map<CEOID, std::vector<poom::Property>> contacts = {
        {7,
         {poom::Text(kFileAs, u"bob"), poom::Text(kMobile, u"+31 6 1234 5678"),
          poom::Stream(PIMPR_PICTURE, PictureBytes(30000, 7)), poom::Text(kWebPage, longText)}},
        {9,
         {poom::Text(kFileAs, u"Carl"), poom::Number(kBirthday, kNewYearsEve2008),
          poom::Text(kWebPage, u"a")}},
        {12, {poom::Text(kFileAs, u"ann"), poom::Stream(PIMPR_PICTURE, "")}},
    };
    {
        // The block closes its connection before the logon, so the store opens a finished file and
        // finds no lock on it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(platform::DeviceSystemPath("contacts.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, kStoreOfTheLayoutBefore, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        // The fourth column is the key by which numbers are looked up; the fifth is left NULL for
        // all rows.
        ASSERT_EQ(
            sqlite3_prepare_v2(db, "INSERT INTO props VALUES(?1, ?2, ?3, ?4, NULL)", -1, &insert, nullptr),
            SQLITE_OK);
        for (const auto& [oid, properties] : contacts) {
            for (const poom::Property& property : properties) {
                sqlite3_bind_int64(insert, 1, oid);
                sqlite3_bind_int64(insert, 2, property.id);
                const std::string text = platform::Utf16ToUtf8(property.text);
                // The value is bound by the type in its identifier, so that text, blob and integer
                // have the storage class the layout expects. The empty picture becomes a blob of
                // length 0 and not NULL, because data() of an empty string is still a valid
                // pointer.
                if (TypeFromPropID(property.id) == CEVT_LPWSTR)
                    sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
                else if (TypeFromPropID(property.id) == CEVT_STREAM)
                    sqlite3_bind_blob(insert, 3, property.bytes.data(),
                                      static_cast<int>(property.bytes.size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_int64(insert, 3, static_cast<int64_t>(property.number));
                // The mobile number's key: its last five digits, last first.
                if (property.id == kMobile)
                    sqlite3_bind_text(insert, 4, "87654", -1, SQLITE_STATIC);
                else
                    sqlite3_bind_null(insert, 4);
                ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
                // Makes the statement ready for the next row. A reset keeps the bindings, which is
                // why the key is set to NULL explicitly for other properties: otherwise the mobile
                // number's key would stay bound for the rows after it.
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    ComPtr<IPOutlookApp2> app;
    // The logon opens the file, so from here on the test sees the converted store.
    ASSERT_EQ(LogOn(&app), S_OK);
    EXPECT_EQ(poom::Contacts(), (std::vector<CEOID>{7, 9, 12}));
    for (const auto& [oid, properties] : contacts) EXPECT_EQ(StoredValues(oid), ValuesOf(properties)) << oid;
    // Cast to a blob because length() counts characters in a text and bytes in a blob. The bound
    // of 1000 bytes is far below the 30000 of the picture and above the 409 of the web page, so it
    // is the picture that this query is about.
    EXPECT_EQ(QueryNumber("SELECT count(*) FROM props WHERE length(CAST(value AS BLOB)) > 1000"), 0)
        << "the picture is out of the key tree";

    ComPtr<IFolder> folder;
    ASSERT_EQ(app->GetDefaultFolder(olFolderContacts, folder.Out()), S_OK);
    IPOutlookItemCollection* all = nullptr;
    ASSERT_EQ(folder->get_Items(&all), S_OK);
    Ref<IPOutlookItemCollection> items(all);
    ASSERT_EQ(items->Sort(u"FileAs", VARIANT_FALSE), S_OK);
    EXPECT_EQ(Names(items.get()), (std::vector<std::string>{"ann", "bob", "Carl"}));
    // Contact "ann" has no web page and comes first in ascending order, then "a", then the long
    // text.
    ASSERT_EQ(items->Sort(u"WebPage", VARIANT_FALSE), S_OK);
    EXPECT_EQ(Names(items.get()), (std::vector<std::string>{"ann", "Carl", "bob"}));
    ComPtr<IPOutlookItemCollection> restricted;
    // An equality on the long value must still compare it in full, wherever the conversion has put
    // it.
    ASSERT_EQ(items->Restrict((u"[WebPage] = \"" + longText + u"\"").c_str(), restricted.Out()), S_OK);
    EXPECT_EQ(Names(restricted.Get()), (std::vector<std::string>{"bob"}));
    ComPtr<IItem> found;
    CEPROPID propid = 0;
    // Found through the key written into the old file, with a number in national form against a
    // stored one with +31.
    ASSERT_EQ(FindMatchingContact(app.Get(), u"06-12345678", FMCF_FINDPHONE, found.Out(), &propid), S_OK);
    CEOID oid = 0;
    found->get_Oid(&oid);
    EXPECT_EQ(oid, 7u);
    EXPECT_EQ(propid, kMobile);
    EXPECT_EQ(poom::AddContact({poom::Text(kFileAs, u"dan")}), 16u) << "identifiers go on from the last one";
    app->Logoff();
}

// An earlier layout still: props has no key columns and the file carries no user_version. The
// store must make the keys from the texts when it opens the file, or the two numbers in it could
// not be found.
TEST_F(ContactStore, NumberLookUpWorksInAStoreWrittenWithoutKeys) {
    platform::ScopedDeviceRoot root;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(platform::DeviceSystemPath("contacts.db").c_str(), &db), SQLITE_OK);
    // The identifiers are the constants above in decimal: 8388639 is kFileAs, 9830431 is kMobile
    // and 10027039 is kHome.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE contacts(oid INTEGER PRIMARY KEY AUTOINCREMENT);"
                           "CREATE TABLE props(oid INTEGER NOT NULL, propid INTEGER NOT NULL, value,"
                           " PRIMARY KEY(oid, propid)) WITHOUT ROWID;"
                           "CREATE INDEX props_value ON props(propid, value);"
                           "INSERT INTO contacts(oid) VALUES(7), (9);"
                           "INSERT INTO props VALUES(7, 8388639, 'Ann'), (7, 9830431, '+31 6 1234 5678'),"
                           " (9, 10027039, '(020) 555-0199');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ComPtr<IPOutlookApp2> app;
    ASSERT_EQ(LogOn(&app), S_OK);
    // A contact added after the conversion, so the cases cover keys made on opening as well as
    // keys made on writing. The last case differs from this number in its final digit and must
    // find nobody.
    const CEOID added = poom::AddContact({poom::Text(kMobile, u"+31 6 9876 5432")});
    ASSERT_NE(added, 0u);
    const struct {
        const char16_t* number;
        CEOID oid;
        CEPROPID propid;
    } cases[] = {
        {u"06-12345678", 7, kMobile},
        {u"+31 20 5550199", 9, kHome},
        {u"0698765432", added, kMobile},
        {u"0698765431", 0, 0},
    };
    for (const auto& c : cases) {
        ComPtr<IItem> item;
        CEPROPID propid = 0;
        const HRESULT hr = FindMatchingContact(app.Get(), c.number, FMCF_FINDPHONE, item.Out(), &propid);
        if (!c.oid) {
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) << platform::Utf16ToUtf8(c.number);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << platform::Utf16ToUtf8(c.number);
        CEOID oid = 0;
        item->get_Oid(&oid);
        EXPECT_EQ(oid, c.oid) << platform::Utf16ToUtf8(c.number);
        EXPECT_EQ(propid, c.propid) << platform::Utf16ToUtf8(c.number);
    }
    app->Logoff();
}

// Checks that the messages tell apart who made a change, and that they come in the order of the
// changes. wParam carries the contact's identifier and lParam the folder.
TEST_F(ContactStore, ChangesOfThisAndOtherProcessesArePostedToTheLogonWindow) {
    EnableNotifications(PIMFOLDERNOTIFICATION_ALL);
    ComPtr<IUnknown> object;
    ASSERT_EQ(m_app->CreateItem(olContactItem, object.Out()), S_OK);
    auto item = ItemOf(object.Get());
    // The first Save of an item creates the contact and the second one changes it, so the same
    // call leads to two different messages.
    ASSERT_EQ(item->Save(), S_OK);
    CEOID local = 0;
    item->get_Oid(&local);
    CEPROPVAL value{};
    value.propid = kFileAs;
    value.val.lpwstr = const_cast<LPWSTR>(u"Ann");
    ASSERT_EQ(item->SetProps(0, 1, &value), S_OK);
    ASSERT_EQ(item->Save(), S_OK);
    ASSERT_EQ(item->Delete(), S_OK);
    using Message = std::tuple<UINT, WPARAM, LPARAM>;
    // These messages are removed from the queue here, so the second comparison begins with an
    // empty one.
    EXPECT_EQ(Posted(3), (std::vector<Message>{{PIM_ITEM_CREATED_LOCAL, local, olFolderContacts},
                                               {PIM_ITEM_CHANGED_LOCAL, local, olFolderContacts},
                                               {PIM_ITEM_DELETED_LOCAL, local, olFolderContacts}}));

    // Another process writes the same store.
    int output = -1;
    // The peer prints the identifier of the contact it added, and the test reads it from the pipe
    // in output. Without it the expected remote messages could not be written down.
    const pid_t peer = platform::testing::StartOnDeviceRoot(POOM_PEER_PATH, {"add", "0080001F=Bob"}, &output);
    ASSERT_GT(peer, 0);
    char text[32] = {};
    // One byte less than the buffer is read and the buffer starts zeroed, so the text is
    // terminated whatever arrives.
    const ssize_t got = read(output, text, sizeof text - 1);
    close(output);
    ASSERT_EQ(platform::testing::WaitForExit(peer), 0);
    ASSERT_GT(got, 0);
    // stoul stops at the first character that is no digit, so a line end after the number does no
    // harm.
    const CEOID remote = static_cast<CEOID>(std::stoul(text));
    ASSERT_EQ(platform::testing::WaitForExit(platform::testing::StartOnDeviceRoot(
                  POOM_PEER_PATH, {"set", std::to_string(remote), "0082001F=Bobby"}, nullptr)),
              0);
    ASSERT_EQ(platform::testing::WaitForExit(platform::testing::StartOnDeviceRoot(
                  POOM_PEER_PATH, {"delete", std::to_string(remote)}, nullptr)),
              0);
    EXPECT_EQ(Posted(3), (std::vector<Message>{{PIM_ITEM_CREATED_REMOTE, remote, olFolderContacts},
                                               {PIM_ITEM_CHANGED_REMOTE, remote, olFolderContacts},
                                               {PIM_ITEM_DELETED_REMOTE, remote, olFolderContacts}}));

    // Only the kinds the folder asks for are posted.
    EnableNotifications(PIMFOLDERNOTIFICATION_REMOTE);
    // (The store looks for changes every 50 ms.)
    ASSERT_NE(poom::AddContact({}), 0u);
    // The contact above was added by this process, which makes it a local change that the mask no
    // longer covers. 400 ms spans eight rounds of the store's 50 ms check, enough for a wrongly
    // posted message to arrive.
    EXPECT_TRUE(Posted(1, std::chrono::milliseconds(400)).empty());
}

TEST_F(ContactStore, PicturesRoundTripThroughStreams) {
    ComPtr<IUnknown> object;
    ASSERT_EQ(m_app->CreateItem(olContactItem, object.Out()), S_OK);
    auto item = ItemOf(object.Get());
    // The length is given for the first part because the text is binary; the whole picture has
    // 5004 bytes.
    const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(5000, '\x01');
    {
        // The block releases the stream before the item is saved. The bytes go to the item first,
        // and Save brings them to the store.
        ComPtr<IStream> stream;
        ASSERT_EQ(item->OpenProperty(PIMPR_PICTURE, GENERIC_WRITE, stream.Out()), S_OK);
        ASSERT_EQ(stream->Write(picture.data(), static_cast<ULONG>(picture.size()), nullptr), S_OK);
        ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    }
    ASSERT_EQ(item->Save(), S_OK);
    CEOID oid = 0;
    item->get_Oid(&oid);

    ComPtr<IUnknown> again;
    ASSERT_EQ(m_app->GetItemFromOid(oid, again.Out()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(ItemOf(again.Get())->OpenProperty(PIMPR_PICTURE, GENERIC_READ, stream.Out()), S_OK);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    // Seeking to the end with offset 0 reports the length without reading. The position must then
    // go back to the start, or the read below would find nothing left.
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_END, &end), S_OK);
    ASSERT_EQ(end.QuadPart, picture.size());
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::string read(picture.size(), '\0');
    ULONG count = 0;
    ASSERT_EQ(stream->Read(read.data(), static_cast<ULONG>(read.size()), &count), S_OK);
    EXPECT_EQ(read, picture);

    // Writing opens an empty value: a shorter picture leaves no tail.
    ComPtr<IStream> writer;
    // Opened for writing over the 5004 bytes stored before. ItemOf yields the same object each
    // time here, so the Save below stores what this stream wrote.
    ASSERT_EQ(ItemOf(again.Get())->OpenProperty(PIMPR_PICTURE, GENERIC_WRITE, writer.Out()), S_OK);
    ASSERT_EQ(writer->Write("ab", 2, nullptr), S_OK);
    // This time the stream is neither committed nor released before the Save, and its two bytes
    // are expected in the store all the same.
    ASSERT_EQ(ItemOf(again.Get())->Save(), S_OK);
    std::vector<poom::Property> stored;
    ASSERT_TRUE(poom::ReadContact(oid, &stored));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].bytes, "ab");
    // A text property cannot be opened as a stream.
    EXPECT_EQ(ItemOf(again.Get())->OpenProperty(kFileAs, GENERIC_READ, writer.Out()), E_INVALIDARG);
}

// The identifier of each item, in collection order.
std::vector<int64_t> OidsOf(IPOutlookItemCollection* items) {
    // An item that cannot be fetched adds 0, which no saved contact has. The list keeps its length
    // and the comparison shows the position that failed.
    std::vector<int64_t> oids;
    int count = 0;
    items->get_Count(&count);
    for (int i = 1; i <= count; ++i) {
        ComPtr<IUnknown> object;
        CEOID oid = 0;
        if (items->Item(i, object.Out()) == S_OK) ItemOf(object.Get())->get_Oid(&oid);
        oids.push_back(oid);
    }
    return oids;
}

// The list sorted by FileAs either way, and its search (a FileAs range for
// each keystroke), against the order of the values themselves, over names
// that differ in ASCII case, in accented and other letters, in the signs
// between ASCII's capitals and small letters, in length (values beside the
// key tree), empty and missing names and equal ones; then through renames,
// removals and deletes.
TEST_F(ContactStore, TheListsOrderAndItsSearchAreThoseOfTheValuesWhateverTheNames) {
    // The expected order is worked out from the file at this path, apart from the collections
    // under test.
    const std::string path = platform::DeviceSystemPath("contacts.db");
    const std::u16string longName = u"Long " + std::u16string(300, u'z');
    // Added in this order: a tie keeps it where case is no matter ("ann"
    // first), and "\u00e9mile" comes before "\u00c9mile", whose bytes sort
    // first.
    const std::optional<std::u16string> names[] = {
        u"ann",
        u"Ann",
        u"ANN",
        u"ann",
        u"\u00e9mile",
        u"\u00c9mile",
        u"Emile",
        u"emile",
        u"Zo\u00eb",
        u"zoe",
        u"_under",
        u"[bracket",
        u"`tick",
        u"~tilde",
        u"",
        std::nullopt,
        u"a",
        u"A",
        u"ab",
        u"a b",
        u"aB",
        u"10",
        u"9",
        u"1",
        longName,
        u"LONG " + std::u16string(300, u'Z'),
        u"Long",
        u"Ann ",
        std::nullopt,
        u"",
        u"\u0141ukasz",
        u"\u4e2d\u6587",
        u"Name K12",
        u"name k1",
        u"Name K120",
        u"Name L",
    };
    std::vector<CEOID> oids;
    for (const auto& name : names) {
        // The first name gives a contact without a FileAs something to store, so a missing name is
        // not the same as an empty contact.
        std::vector<poom::Property> properties = {poom::Text(kFirstName, u"someone")};
        if (name) properties.push_back(poom::Text(kFileAs, *name));
        // Kept in step with names: oids[i] is the contact of names[i], which the renames below
        // rely on.
        oids.push_back(poom::AddContact(properties));
        ASSERT_NE(oids.back(), 0u);
    }
    // Names the searches below do not reach: found by the key's index, a
    // search takes fewer steps than there are of them.
    constexpr uint64_t kOthers = 400;
    // Names x0 to x399. None of the searches begins with x, so a search by range passes them by
    // while a walk would count them.
    for (uint64_t i = 0; i < kOthers; ++i)
        ASSERT_NE(poom::AddContact({poom::Text(kFileAs, u"x" + platform::Utf8ToUtf16(std::to_string(i)))}),
                  0u);

    const char16_t* searches[] = {u"Name K12", u"ann", u"\u00c9mi", u"Long", u"_u", u"1", u"A b", u"[", u"~"};
    // Checks both orders and all searches against the values as they are now. It is a lambda so
    // that it can run again after the changes, with a fresh collection each time.
    const auto check = [&] {
        auto items = Items();
        for (bool descending : {false, true}) {
            ASSERT_EQ(items->Sort(u"[FileAs]", descending ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
            EXPECT_EQ(OidsOf(items.get()), poom::testing::FileAsOrderOfTheValues(path, descending))
                << (descending ? "descending" : "ascending");
        }
        ASSERT_EQ(items->Sort(u"[FileAs]", VARIANT_FALSE), S_OK);
        for (const std::u16string search : searches) {
            // Goes through the search as it is typed: "ann" is tried as "a", "an" and "ann". It
            // starts at 1 because the upper end is made from the last character, which an empty
            // text does not have.
            for (size_t typed = 1; typed <= search.size(); ++typed) {
                const std::u16string from = search.substr(0, typed);
                std::u16string below = from;
                // Raising the last character gives the first text beyond the prefix. "Name K1"
                // gives "Name K2", and the range holds "name k1", "Name K12" and "Name K120" but
                // not "Name L".
                ++below.back();
                SCOPED_TRACE(platform::Utf16ToUtf8(from));
                ComPtr<IPOutlookItemCollection> found;
                ASSERT_EQ(items->Restrict(
                              (u"([FileAs] >= \"" + from + u"\" AND [FileAs] < \"" + below + u"\")").c_str(),
                              found.Out()),
                          S_OK);
                // Taken after Restrict and before the count, so the difference covers the
                // selection that get_Count makes.
                const uint64_t before = poom::SelectionSteps();
                int count = 0;
                found->get_Count(&count);
                EXPECT_LT(poom::SelectionSteps() - before, kOthers)
                    << "the range is read from the key's index";
                // The same two limits go to the independent order, so a name wrongly let in or
                // left out at either end shows up as well as a wrong sequence.
                EXPECT_EQ(OidsOf(found.Get()),
                          poom::testing::FileAsOrderOfTheValues(
                              path, false, {platform::Utf16ToUtf8(from), platform::Utf16ToUtf8(below)}));
            }
        }
    };
    check();

    // A name grows long and a long one short, one goes, a missing one comes,
    // one empties, a contact goes.
    ASSERT_TRUE(
        poom::SetContactProperties(oids[0], {poom::Text(kFileAs, u"ann " + std::u16string(300, u'b'))}));
    // Index 24 was the long name and becomes short. Index 15 had no name and gets one, index 4
    // keeps a name but an empty one, and index 2 goes as a whole contact.
    ASSERT_TRUE(poom::SetContactProperties(oids[24], {poom::Text(kFileAs, u"Bob")}));
    ASSERT_TRUE(poom::SetContactProperties(oids[15], {poom::Text(kFileAs, u"ANN")}));
    ASSERT_TRUE(poom::SetContactProperties(oids[4], {poom::Text(kFileAs, u"")}));
    ASSERT_TRUE(poom::DeleteContact(oids[2]));
    // Contacts "Ann" and the long one in capitals lose their FileAs. SetContactProperties is used
    // here to set values, so the removal goes through an item with CEDB_PROPDELETE. The second of
    // them removes a long value, the first a short one.
    for (CEOID oid : {oids[1], oids[25]}) {
        ComPtr<IUnknown> object;
        ASSERT_EQ(m_app->GetItemFromOid(oid, object.Out()), S_OK);
        auto item = ItemOf(object.Get());
        CEPROPVAL remove{};
        remove.propid = kFileAs;
        remove.wFlags = CEDB_PROPDELETE;
        ASSERT_EQ(item->SetProps(0, 1, &remove), S_OK);
        ASSERT_EQ(item->Save(), S_OK);
    }
    // Run again on the changed store: an order or index entry left over from an old name would
    // differ from the values now.
    check();
}

TEST_F(ContactStore, LongValuesAnswerReadsRestrictionsAndSortsAsShortOnes) {
    constexpr CEPROPID kWebPage = 0x00A7001F;
    const std::u16string longText = u"R\u00e9sum\u00e9 " + std::u16string(400, u'z');
    const std::string picture = PictureBytes(30000, 1);
    const CEOID ann = poom::AddContact(
        {poom::Text(kFileAs, u"ann"), poom::Text(kWebPage, longText), poom::Stream(PIMPR_PICTURE, picture)});
    const CEOID bob = poom::AddContact({poom::Text(kFileAs, u"Bob"), poom::Text(kWebPage, u"a")});
    ASSERT_NE(ann, 0u);
    ASSERT_NE(bob, 0u);
    auto items = Items();
    const struct {
        // The comparisons with "r" show that case is ignored for long values too: the long text
        // begins with a capital R, which by its byte would come before "r", yet it is expected to
        // be greater.
        std::u16string restriction;
        std::vector<std::string> names;
    } restrictions[] = {
        {u"[WebPage] = \"" + longText + u"\"", {"ann"}},
        {u"[WebPage] > \"r\"", {"ann"}},
        {u"[WebPage] < \"r\"", {"Bob"}},
    };
    for (const auto& c : restrictions) {
        ComPtr<IPOutlookItemCollection> restricted;
        ASSERT_EQ(items->Restrict(c.restriction.c_str(), restricted.Out()), S_OK);
        EXPECT_EQ(Names(restricted.Get()), c.names) << platform::Utf16ToUtf8(c.restriction).substr(0, 20);
    }
    // Descending, so the long text comes before "a".
    ASSERT_EQ(items->Sort(u"WebPage", VARIANT_TRUE), S_OK);
    EXPECT_EQ(Names(items.get()), (std::vector<std::string>{"ann", "Bob"}));

    // A value that grows long, turns short, changes and goes: each read
    // answers the last one written, and no value is left behind unseen.
    const struct {
        // Properties written in one call; those not named keep their values.
        std::vector<poom::Property> set;
        std::vector<CEPROPID> removed;  // after the set
    } steps[] = {
        {{poom::Text(kFileAs, longText)}, {}},
        {{poom::Text(kFileAs, u"Bob"), poom::Stream(PIMPR_PICTURE, picture)}, {}},
        {{poom::Stream(PIMPR_PICTURE, PictureBytes(20000, 2))}, {}},
        {{poom::Stream(PIMPR_PICTURE, "ab")}, {}},
        {{poom::Stream(PIMPR_PICTURE, picture)}, {PIMPR_PICTURE}},
    };
    // What Bob should hold, kept up to date beside the store. It starts from the contact as added,
    // and each step below is applied to both.
    std::map<CEPROPID, poom::Property> expected = {{kFileAs, poom::Text(kFileAs, u"Bob")},
                                                   {kWebPage, poom::Text(kWebPage, u"a")}};
    for (size_t step = 0; step < std::size(steps); ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(poom::SetContactProperties(bob, steps[step].set));
        for (const poom::Property& property : steps[step].set) expected[property.id] = property;
        if (!steps[step].removed.empty()) {
            ComPtr<IUnknown> object;
            // Removal needs an item. It is fetched after the set, so it starts from the values
            // this step has just written.
            ASSERT_EQ(m_app->GetItemFromOid(bob, object.Out()), S_OK);
            auto item = ItemOf(object.Get());
            for (CEPROPID id : steps[step].removed) {
                CEPROPVAL remove{};
                remove.propid = id;
                remove.wFlags = CEDB_PROPDELETE;
                ASSERT_EQ(item->SetProps(0, 1, &remove), S_OK);
                expected.erase(id);
            }
            ASSERT_EQ(item->Save(), S_OK);
        }
        std::vector<poom::Property> properties;
        for (const auto& entry : expected) properties.push_back(entry.second);
        // The whole contact is compared after each step, so a write that disturbed one of the
        // other properties is noticed too.
        EXPECT_EQ(StoredValues(bob), ValuesOf(properties));
    }
    // Bob's values passed through this table while they were long. Two rows mean that turning
    // short, being replaced and being removed each took the old row away.
    EXPECT_EQ(QueryNumber("SELECT count(*) FROM props_large"), 2) << "ann's picture and web page";
    ASSERT_TRUE(poom::DeleteContact(ann));
    ASSERT_TRUE(poom::DeleteContact(bob));
    // Deleting a contact must take its large values with it, since they stand in a table apart
    // from props.
    EXPECT_EQ(QueryNumber("SELECT count(*) FROM props_large"), 0) << "values of no property";
}

TEST_F(ContactStore, APictureIsStoredOnce) {
    // A root for this test alone, so that the file size measured below comes from these contacts
    // and not from space used by earlier tests.
    platform::ScopedDeviceRoot root;
    constexpr int kContacts = 40;
    constexpr size_t kPicture = 30 * 1024;
    // The index is the seed, so the pictures differ from each other and none could be saved by
    // being shared.
    for (int i = 0; i < kContacts; ++i)
        ASSERT_NE(poom::AddContact({poom::Text(kFileAs, u"Name " + platform::Utf8ToUtf16(std::to_string(i))),
                                    poom::Stream(PIMPR_PICTURE, PictureBytes(kPicture, i))}),
                  0u);
    // Moves the write-ahead log into the main file and empties it; without this the size below
    // would miss pages still in the log. The first column of the answer is 0 when nothing blocked
    // the checkpoint.
    ASSERT_EQ(QueryNumber("PRAGMA wal_checkpoint(TRUNCATE)"), 0);
    struct stat file {};
    ASSERT_EQ(stat(platform::DeviceSystemPath("contacts.db").c_str(), &file), 0);
    // The pictures make 40 * 30720 = 1228800 bytes and the limit is 1536000. A second copy of each
    // would need 2457600, so the quarter on top leaves room for names and pages but not for that.
    EXPECT_LT(static_cast<size_t>(file.st_size), kContacts * kPicture * 5 / 4);
}

// A list reads many items, and GetProps must be able to say whether there is a picture without
// reading it. StreamBytesLoaded counts what was loaded, and the count should rise with
// OpenProperty alone.
TEST_F(ContactStore, ReadingAnItemsPropertiesLoadsNoPicture) {
    const std::string picture = PictureBytes(30000, 3);
    const CEOID with = poom::AddContact({poom::Text(kFileAs, u"Ann"), poom::Stream(PIMPR_PICTURE, picture)});
    const CEOID empty = poom::AddContact({poom::Text(kFileAs, u"Bob"), poom::Stream(PIMPR_PICTURE, "")});
    for (CEOID oid : {with, empty}) {
        SCOPED_TRACE(oid);
        ComPtr<IUnknown> object;
        ASSERT_EQ(m_app->GetItemFromOid(oid, object.Out()), S_OK);
        auto item = ItemOf(object.Get());
        // Taken after the item is fetched, so the differences below belong to GetProps and
        // OpenProperty.
        const uint64_t before = poom::StreamBytesLoaded();
        // The size, then the values, as a caller reads them.
        const CEPROPID ids[] = {kFileAs, PIMPR_PICTURE};
        CEPROPVAL* values = nullptr;
        ULONG size = 0;
        ASSERT_EQ(item->GetProps(ids, 0, 2, &values, &size, nullptr),
                  HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        std::vector<unsigned char> buffer(size);
        values = reinterpret_cast<CEPROPVAL*>(buffer.data());
        ASSERT_EQ(item->GetProps(ids, 0, 2, &values, &size, nullptr), S_OK);
        // An empty picture is reported as not found, like a missing one, although the property was
        // stored.
        EXPECT_EQ(values[1].wFlags & CEDB_PROPNOTFOUND, oid == with ? 0 : CEDB_PROPNOTFOUND);
        EXPECT_EQ(poom::StreamBytesLoaded(), before);
        ComPtr<IStream> stream;
        ASSERT_EQ(item->OpenProperty(PIMPR_PICTURE, GENERIC_READ, stream.Out()), S_OK);
        // Opening for reading loads the 30000 bytes. For the empty picture the stream opens too
        // and there is nothing to load.
        EXPECT_EQ(poom::StreamBytesLoaded() - before, oid == with ? picture.size() : 0u);
    }
}

// A caller learns the size with a first GetProps and reads with a second one.
TEST_F(ContactStore, AReadAfterItsSizeTakesTheValuesTheSizeReadUnlessTheStoreChangedBetween) {
    const CEOID ann = poom::AddContact({poom::Text(kFileAs, u"Ann"), poom::Text(kFirstName, u"Ann")});
    ComPtr<IUnknown> object;
    ASSERT_EQ(m_app->GetItemFromOid(ann, object.Out()), S_OK);
    auto item = ItemOf(object.Get());
    const CEPROPID ids[] = {kFileAs, kFirstName};
    // The buffer the first call asked for; what the second answers with it.
    std::vector<uint64_t> buffer;
    const auto size = [&] {
        CEPROPVAL* none = nullptr;
        ULONG bytes = 0;
        EXPECT_EQ(item->GetProps(ids, 0, 2, &none, &bytes, nullptr),
                  HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        // Rounds the size up to whole words: 70 bytes give (70 + 7) / 8 = 9 words, which is 72
        // bytes. The few bytes gained are far fewer than the longer name needs below.
        buffer.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    };
    const auto read = [&](std::string* fileAs) {
        auto* values = reinterpret_cast<CEPROPVAL*>(buffer.data());
        ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof(uint64_t));
        const HRESULT hr = item->GetProps(ids, 0, 2, &values, &bytes, nullptr);
        // The text is copied out only after success; after another result the caller's string
        // keeps what it had.
        if (hr == S_OK) *fileAs = platform::Utf16ToUtf8(values[0].val.lpwstr);
        return hr;
    };
    const uint64_t before = poom::ValuesRead();
    std::string fileAs;
    size();
    ASSERT_EQ(read(&fileAs), S_OK);
    EXPECT_EQ(fileAs, "Ann");
    // Two properties read over two GetProps calls. Four would mean that the second call had gone
    // to the store again although nothing changed.
    EXPECT_EQ(poom::ValuesRead() - before, 2u) << "each value read once";

    // A longer name written between the two calls, by this process and by
    // another: the second call reads it and asks for more room.
    const std::string longer = "Annabel Smith-Jones";
    for (const bool here : {true, false}) {
        SCOPED_TRACE(here ? "written here" : "written by another process");
        // Back to the short name, so that in both rounds the size is learned from a value smaller
        // than the one written next.
        ASSERT_TRUE(poom::SetContactProperties(ann, {poom::Text(kFileAs, u"Ann")}));
        size();
        if (here) {
            ASSERT_TRUE(
                poom::SetContactProperties(ann, {poom::Text(kFileAs, platform::Utf8ToUtf16(longer))}));
        } else {
            ASSERT_EQ(platform::testing::WaitForExit(platform::testing::StartOnDeviceRoot(
                          POOM_PEER_PATH, {"set", std::to_string(ann), "0080001F=" + longer}, nullptr)),
                      0);
        }
        // "Annabel Smith-Jones" is 16 characters longer than "Ann" and needs 32 bytes more than
        // the buffer was made for. Answering with the short name here would mean that values from
        // the first call were used after the store had changed.
        EXPECT_EQ(read(&fileAs), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        // Asking for the size again and reading once more is how a caller recovers from a change
        // between its two calls.
        size();
        ASSERT_EQ(read(&fileAs), S_OK);
        EXPECT_EQ(fileAs, longer);
    }
}

// No dialog is worked by hand here: the test sets beforehand what the chooser answers, then looks
// at the result and at the record of what was asked.
TEST_F(ContactStore, ChooserAnswersAndShownItemsAreRecorded) {
    const CEOID ann = poom::AddContact({poom::Text(kFileAs, u"Ann"), poom::Text(kMobile, u"0612345678")});
    const CEPROPID required[] = {kMobile, kHome};
    CHOOSECONTACT request;
    request.hwndOwner = m_window;
    // Both numbers are asked for and Ann has just the mobile one. The first answer shows that a
    // contact need not have all of them, as long as it has the property that was picked.
    request.rgpropidRequiredProperties = required;
    request.cRequiredProperties = 2;

    poom::SetChooserCancels();
    EXPECT_EQ(ChooseContact(&request), HRESULT_FROM_WIN32(ERROR_CANCELLED));
    poom::SetChooserAnswer(ann, kMobile);
    ASSERT_EQ(ChooseContact(&request), S_OK);
    EXPECT_EQ(request.oidContactID, ann);
    EXPECT_EQ(request.propidSelected, kMobile);
    poom::SetChooserAnswer(ann, kHome);
    EXPECT_EQ(ChooseContact(&request), E_FAIL) << "Ann has no home number to pick";
    // An identifier far beyond the one contact added here, so it belongs to no one.
    poom::SetChooserAnswer(ann + 100, kMobile);
    EXPECT_EQ(ChooseContact(&request), E_FAIL) << "no such contact";
    const auto requests = poom::ChooserRequests();
    ASSERT_FALSE(requests.empty());
    // The last request is the one looked at, as the calls above and earlier tests in the same
    // process may have left others before it.
    EXPECT_EQ(requests.back().owner, m_window);
    EXPECT_EQ(requests.back().required, std::vector<CEPROPID>(std::begin(required), std::end(required)));

    ComPtr<IUnknown> object;
    ASSERT_EQ(m_app->GetItemFromOid(ann, object.Out()), S_OK);
    ASSERT_EQ(ItemOf(object.Get())->Display(m_window), S_OK);
    ASSERT_EQ(ItemOf(object.Get())->Edit(nullptr), S_OK);
    const auto shown = poom::ShownItems();
    // At least two and not exactly two, since the record may hold items shown earlier. The last
    // two entries are those of Display and then Edit, told apart by the edit flag.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2].oid, ann);
    EXPECT_FALSE(shown[shown.size() - 2].edit);
    EXPECT_EQ(shown[shown.size() - 2].parent, m_window);
    EXPECT_TRUE(shown.back().edit);
}

}  // namespace
