// The phone's contact store: an application object that logs on with a window
// for change messages, the contacts folder, its items with typed properties
// and picture streams, restricted and sorted item collections, named
// properties, the number look-up and the contact chooser. The contacts live
// in one SQLite database of the device root ("contacts.db") that every
// process of the system shares; restrictions are parsed here and run with
// every value bound as an SQL parameter.
//
// Change messages: after Logon with a window and the folder's notification
// property (PIMPR_FOLDERNOTIFICATIONS) set, the store's own thread posts
// PIM_ITEM_CREATED_LOCAL .. PIM_ITEM_CHANGED_LOCAL for changes this process
// made and PIM_ITEM_CREATED_REMOTE .. PIM_ITEM_CHANGED_REMOTE for changes of
// other processes to that window, with the object identifier in wParam and
// olFolderContacts in lParam. Changes are noticed within about 50 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cedb.h"
#include "platform/com.h"
#include "platform/window.h"

typedef short VARIANT_BOOL;
#ifndef VARIANT_TRUE
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#endif

#ifndef E_UNEXPECTED
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#endif
#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif
#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif
#ifndef ERROR_FILE_CORRUPT
#define ERROR_FILE_CORRUPT 1392L
#endif
#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122L
#endif
#ifndef STG_E_ACCESSDENIED
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#endif

// Value types beyond the database engine's: a stream (the picture) and an
// object identifier.
#define CEVT_STREAM 100
#define CEVT_RECID 102

#define olFolderContacts 10
#define olContactItem 2

// Flags of GetIDsFromNames beside the value type in the low 16 bits: make the
// name when it is not known yet; index its values.
#define PIM_CREATE 0x010000u
#define PIM_INDEXED 0x200000u

// The folder's notification property and its values.
#define PIMPR_FOLDERNOTIFICATIONS 0x10010013u
#define PIMFOLDERNOTIFICATION_LOCAL 0x1u
#define PIMFOLDERNOTIFICATION_REMOTE 0x2u
#define PIMFOLDERNOTIFICATION_ALL 0x3u

#define PIM_ITEM_CREATED_LOCAL 0x8100u
#define PIM_ITEM_DELETED_LOCAL 0x8101u
#define PIM_ITEM_CHANGED_LOCAL 0x8102u
#define PIM_ITEM_CREATED_REMOTE 0x8105u
#define PIM_ITEM_DELETED_REMOTE 0x8106u
#define PIM_ITEM_CHANGED_REMOTE 0x8107u

// Properties of a contact that the store itself knows (the restriction names
// of the others are in the store's name table).
#define PIMPR_OID 0x10000066u
#define PIMPR_PICTURE 0x00FF0064u

// Flag of the number look-up: match telephone numbers.
#define FMCF_FINDPHONE 0x1u

class IItem : public IUnknown {
public:
    // Reads the properties. With *values null, or *bufferSize below what the
    // values take, the size is stored in *bufferSize and the call fails with
    // HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER); otherwise *values is
    // filled: the property values first, then their texts. A property the
    // item lacks comes back with CEDB_PROPNOTFOUND in wFlags. flags and heap
    // must be 0 and null.
    virtual HRESULT GetProps(const CEPROPID* ids, ULONG flags, WORD count, CEPROPVAL** values,
                             ULONG* bufferSize, HANDLE heap) = 0;
    // Sets properties on the item; Save stores them. CEDB_PROPDELETE removes a
    // property. A stream property's value is ignored: its stream carries it.
    virtual HRESULT SetProps(ULONG flags, WORD count, CEPROPVAL* values) = 0;
    // Stores the item (a new one gets its object identifier).
    virtual HRESULT Save() = 0;
    // E_INVALIDARG for an item that was never saved or is gone.
    virtual HRESULT Delete() = 0;
    // The system's card and editor: recorded with the parent window
    // (platform::poom::ShownItems).
    virtual HRESULT Display(HWND parent) = 0;
    virtual HRESULT Edit(HWND parent) = 0;
    // 0 for an item that was never saved.
    virtual HRESULT get_Oid(CEOID* oid) = 0;
    // A stream over a stream property: GENERIC_READ for a copy of what is
    // stored, GENERIC_WRITE for a new, empty value that Save stores.
    virtual HRESULT OpenProperty(CEPROPID id, DWORD mode, IStream** stream) = 0;

protected:
    ~IItem() = default;
};

class IPOutlookItemCollection : public IUnknown {
public:
    // A new collection of the items that match the text, e.g.
    // ([FileAs] = "Smith" OR [Birthday] >= 12/31/2008). E_INVALIDARG for
    // malformed text or unknown names.
    virtual HRESULT Restrict(LPCWSTR restriction, IPOutlookItemCollection** result) = 0;
    // Orders this collection by the property ("[FileAs]" or "FileAs").
    virtual HRESULT Sort(LPCWSTR property, VARIANT_BOOL descending) = 0;
    // Counts and items follow the store as it changes.
    virtual HRESULT get_Count(int* count) = 0;
    // 1-based; the object answers IID_IItem.
    virtual HRESULT Item(int index, IUnknown** item) = 0;

protected:
    ~IPOutlookItemCollection() = default;
};

// Also answers IID_IItem, whose SetProps and GetProps take
// PIMPR_FOLDERNOTIFICATIONS.
class IFolder : public IUnknown {
public:
    virtual HRESULT get_Items(IPOutlookItemCollection** items) = 0;

protected:
    ~IFolder() = default;
};

class IPOutlookApp2 : public IUnknown {
public:
    // Change messages go to the window (null: none). E_FAIL when logged on.
    // HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT) when the store's file is there
    // but cannot be read (empty, not a store, cut short): it is left as it
    // is, and every call that reads a damaged part of it answers the same.
    // A store of an older layout is converted at the first logon that has
    // room for it (another process's logon meanwhile waits for as long as
    // that process converts); without the room it is used as it is. A write
    // that finds no room fails with HRESULT_FROM_WIN32(ERROR_DISK_FULL) and
    // changes nothing.
    virtual HRESULT Logon(HWND window) = 0;
    virtual HRESULT Logoff() = 0;
    // Only olFolderContacts, and only while logged on.
    virtual HRESULT GetDefaultFolder(int folder, IFolder** result) = 0;
    // Only olContactItem: a new item that Save stores.
    virtual HRESULT CreateItem(int type, IUnknown** item) = 0;
    // E_INVALIDARG when no such item exists.
    virtual HRESULT GetItemFromOid(CEOID oid, IUnknown** item) = 0;
    // The identifiers of named properties, the same in every process and
    // across restarts. flags: the value type, PIM_CREATE to make unknown
    // names, PIM_INDEXED to make a new name whose equalities in restrictions
    // are found by an index of its values. E_FAIL for an unknown name without
    // PIM_CREATE, E_INVALIDARG for a known one of another type.
    virtual HRESULT GetIDsFromNames(ULONG count, const LPCWSTR* names, ULONG flags, CEPROPID* ids) = 0;

protected:
    ~IPOutlookApp2() = default;
};

extern const CLSID CLSID_Application;
extern const IID IID_IPOutlookApp2;
extern const IID IID_IFolder;
extern const IID IID_IItem;
extern const IID IID_IPOutlookItemCollection;

// The number look-up: the first contact (by object identifier) that has a
// telephone number matching `number` as the phone matches them (spaces,
// dashes and brackets ignored, a national form matching an international
// one, never a part of a number). flags must be FMCF_FINDPHONE.
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when none does; *propid, when given,
// receives the matching property.
HRESULT FindMatchingContact(IPOutlookApp2* app, LPCWSTR number, DWORD flags, IItem** item, CEPROPID* propid);

struct CHOOSECONTACT {
    UINT cbStruct = sizeof(CHOOSECONTACT);
    HWND hwndOwner = nullptr;
    DWORD dwFlags = 0;
    // The chooser offers only contacts with one of these properties and lets
    // the user pick one of them.
    const CEPROPID* rgpropidRequiredProperties = nullptr;
    UINT cRequiredProperties = 0;
    LPCWSTR pszTitle = nullptr;
    // Out: the chosen contact and property.
    CEOID oidContactID = 0;
    CEPROPID propidSelected = 0;
};

// The contact chooser: answers what platform::poom::SetChooserAnswer set
// (recording the request); HRESULT_FROM_WIN32(ERROR_CANCELLED) when the user
// cancels, E_FAIL when the answer is not one the chooser could give.
HRESULT ChooseContact(CHOOSECONTACT* request);

// Seeding and inspection for tests. Changes made here are the calling
// process's changes, and notify as such.
namespace platform::poom {

// One value of a contact: text for CEVT_LPWSTR, bytes for CEVT_STREAM, number
// for the others (a FILETIME as its 100-ns count).
struct Property {
    CEPROPID id = 0;
    std::u16string text;
    uint64_t number = 0;
    std::string bytes;
};

Property Text(CEPROPID id, std::u16string_view text);
Property Number(CEPROPID id, uint64_t number);
Property Stream(CEPROPID id, std::string bytes);

// A new contact with the properties; 0 on failure.
CEOID AddContact(const std::vector<Property>& properties);
bool SetContactProperties(CEOID oid, const std::vector<Property>& properties);
bool DeleteContact(CEOID oid);
bool RemoveAllContacts();
// Object identifiers of every contact, ascending.
std::vector<CEOID> Contacts();
// The contact's stored properties, by identifier; false when it is gone.
bool ReadContact(CEOID oid, std::vector<Property>* properties);

// IItem::GetProps calls made on contacts' items in this process, for tests
// of how often a caller reads the store.
uint64_t ItemGetPropsCalls();
// Bytes of stream values (pictures) this process loaded from the store, for
// tests of what a read loads.
uint64_t StreamBytesLoaded();
// Property values (a stream's, or only its size) this process looked up in
// the store, for tests of how often a caller reads each value.
uint64_t ValuesRead();
// Steps of SQLite's machine that item collections in this process took to
// select their contacts, for tests of how much of the store a selection
// walks.
uint64_t SelectionSteps();

// For tests of a store converted from an older layout when it is opened:
// how long a store opened from now on waits for another process's write to
// end (10,000 ms unless set); and what a process that converts a store, adds
// the indexes of named properties that it lacks, or names an indexed
// property, runs inside that transaction, before it commits (empty:
// nothing).
void SetStoreBusyTimeout(int milliseconds);
void SetConversionPause(std::function<void()> pause);

// The chooser's next answers: a contact and property, or a cancel.
void SetChooserAnswer(CEOID oid, CEPROPID propid);
void SetChooserCancels();

struct ChooserRequest {
    HWND owner = nullptr;
    std::vector<CEPROPID> required;
};
std::vector<ChooserRequest> ChooserRequests();

// Display and Edit calls, oldest first.
struct ShownItem {
    CEOID oid = 0;
    bool edit = false;
    HWND parent = nullptr;
};
std::vector<ShownItem> ShownItems();

}  // namespace platform::poom
