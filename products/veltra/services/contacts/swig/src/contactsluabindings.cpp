// The contacts_database_svc module. Contacts are counted: a contact a look-up
// hands out holds a reference of the script's own; contacts read from a result
// or a generator are parts of it and go stale when it drops them. The
// database singleton and its events are borrowed and go stale when the
// Application destroys the database. Types it only passes through take their
// classes from the core and engine modules.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "corvane/Rect.h"
#include "nuvex/GLESTexture.h"
#include "nuvex/swig/ItemLists.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/contacts/ContactsScriptModule.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/contacts/PoomQuery.h"
#include "veltra/services/database/QueryResultClass.h"

namespace Veltra::Services::Contacts::swig {
// A tag that is declared but not defined here: as a template argument it keeps this module's
// binder and type records apart from those of other modules.
struct ContactsModule;
}  // namespace Veltra::Services::Contacts::swig

// A contact a look-up hands over with a reference of its own: the script
// object takes a reference, which it drops when it is collected.
template <>
struct nuvex::swig::Result<Veltra::Services::Contacts::swig::ContactsModule,
                           boost::intrusive_ptr<Veltra::Services::Contacts::PoomContact>> {
    using Contact = Veltra::Services::Contacts::PoomContact;
    // Script objects keep their target as a plain pointer, so the type has to be restored before
    // the reference can be dropped.
    static void ReleaseContact(void* contact) { intrusive_ptr_release(static_cast<Contact*>(contact)); }
    static int Push(lua_State* L, const boost::intrusive_ptr<Contact>& value) {
        // A look-up that found nothing reaches the script as nil.
        if (!value) {
            lua_pushnil(L);
            return 1;
        }
        // Taken for the script object and matched by ReleaseContact. The caller's intrusive_ptr
        // still drops its own reference afterwards, so without this one the contact could be gone
        // while the script holds it.
        intrusive_ptr_add_ref(value.get());
        SWIG_Lua_NewPointerObj(L, value.get(),
                               Type<Veltra::Services::Contacts::swig::ContactsModule, Contact>::record, 1,
                               &ReleaseContact, value.get());
        return 1;
    }
};

// A generator's handlers borrow its records, which carry their lifelines.
template <>
struct corvane::LuaEventArg<const Veltra::Services::Contacts::PoomContact*> {
    // The binder takes non-const pointers, hence the cast. No reference is added, so a handler
    // that wants the contact later cannot rely on this handle alone to keep it alive.
    static void Push(const LuaStateData& d, const Veltra::Services::Contacts::PoomContact* contact) {
        nuvex::swig::Binder<Veltra::Services::Contacts::swig::ContactsModule>::Push(
            d.L, const_cast<Veltra::Services::Contacts::PoomContact*>(contact));
    }
};
// The same arrangement for generators that run over properties.
template <>
struct corvane::LuaEventArg<const Veltra::Services::Contacts::ContactProperty*> {
    static void Push(const LuaStateData& d, const Veltra::Services::Contacts::ContactProperty* property) {
        nuvex::swig::Binder<Veltra::Services::Contacts::swig::ContactsModule>::Push(
            d.L, const_cast<Veltra::Services::Contacts::ContactProperty*>(property));
    }
};

namespace Veltra::Services::Contacts::swig {

namespace {

using B = nuvex::swig::Binder<ContactsModule>;
using nuvex::swig::Counted;
using nuvex::swig::Dependent;
using nuvex::swig::Owned;
using nuvex::swig::To;
using nuvex::swig::TypeEntry;
using Veltra::Services::Database::IQueryResult;
using Veltra::Services::Database::ISortBy;
using Veltra::Services::Database::IWhereCondition;
using OptionalString = corvane::optional<BString>;
using OptionalDate = corvane::optional<boost::gregorian::date>;
using OptionalPicture = corvane::optional<ContactPicture>;
using ContactDatabaseBase = Veltra::Services::Database::IDatabase<PoomContact>;
using Contacts = nuvex::swig::lists::ItemList<ContactsModule, PoomContact>;
using Properties = nuvex::swig::lists::ItemList<ContactsModule, ContactProperty>;
using PropertyList = Collections::SimplePtrCollection<ContactProperty>;

// SWIG reads its tables up to a row of nulls, so a class without members still needs that one row.
// These three are shared by the classes below that have nothing to list.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// A class with neither methods nor attributes, for types that scripts only
// pass on.
template <class T>
struct BareClass {
    // Being static members of a template, the bases array and the type slot exist once for each T,
    // so two bare classes do not share them.
    static inline swig_lua_class* bases[] = {nullptr};
    static inline void* swigType = nullptr;
    // A null destructor suits types whose values scripts do not own; ByteArray and date pass one
    // because scripts can own copies of them.
    static swig_lua_class Make(const char* name, swig_destructor_func destructor) {
        return {name,          B::Slot<T>, nullptr,      destructor, kNoMethods,
                kNoAttributes, bases,      kNoBaseNames, &swigType};
    }
};

// Fills the setter slot with RefuseAssignment, so a script that assigns to the attribute is turned
// away there.
template <auto Getter>
constexpr swig_lua_attribute ReadOnly(const char* name) {
    return {name, B::Fn<Getter>, Veltra::Services::Database::swig::RefuseAssignment};
}

// A value (an HRESULT, an optional date): a copy the script owns and the
// collector frees with the script object.
template <class T>
int PushValue(lua_State* L, const T& value) {
    // The value is copied byte by byte into the script object and no destructor of T runs later,
    // so T has to be a type that survives both. A type with a pointer it frees must not go through
    // here.
    SWIG_Lua_NewPackedObj(L, &value, sizeof value, B::TypeOf<T>());
    return 1;
}

// Written by hand instead of through B::Fn because the optional date must go through PushValue.
// ReadSelf reports a wrong or stale self through failed, and nothing is pushed in that case.
template <auto Getter>
int GetDate(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        PoomContact* self = nuvex::swig::detail::ReadSelf<ContactsModule, PoomContact>(L, failed);
        if (failed) return 0;
        return PushValue(L, (self->*Getter)());
    });
}

// ContactDatabase, IDatabasePoomContact

PoomDatabase* Instance() {
    // The first script call builds the database, so an exception from its initialisation comes out
    // of this call.
    return PoomDatabase::Instance();
}

// Handed out as Counted and not as Owned: the collection's class gives it back through
// ReleaseCollection, not through a delete.
Counted<ContactPropertyCollection> CreateCollection() {
    return {new ContactPropertyCollection};
}

// The member pointer as template argument yields one getter function for each event. Dependent
// marks the event as part of the database, which it cannot outlive.
template <auto Event>
Dependent<corvane::detail::ILuaEvent> GetEvent(PoomDatabase& database) {
    return {&(database.*Event)};
}

// The general database class comes from a template shared with other record types; ContactDatabase
// names it as its base and lists its own additions itself.
swig_lua_class g_databaseBaseClass =
    Veltra::Services::Database::swig::DatabaseClass<ContactsModule, PoomContact>::Class(
        "IDatabasePoomContact");

// SaveNumberToContact answers nothing, and the look-ups give nil when there is no contact.
// GetFavorite hands out the shared cached result, not a new one.
const swig_lua_method kDatabaseMethods[] = {
    {"GetFavorite", B::Fn<&PoomDatabase::GetFavorite>},
    {"GetContactByID", B::Fn<&PoomDatabase::GetContactByID>},
    {"GetContactByNumber", B::Fn<&PoomDatabase::GetContactByNumber>},
    {"PickContact", B::Fn<&PoomDatabase::PickContact>},
    {"SaveNumberToContact", B::Fn<&PoomDatabase::SaveNumberToContact>},
    {nullptr, nullptr},
};
// Scripts reach the events to connect handlers and cannot put another object in their place.
const swig_lua_attribute kDatabaseAttributes[] = {
    ReadOnly<&GetEvent<&PoomDatabase::OnContactCreated>>("OnContactCreated"),
    ReadOnly<&GetEvent<&PoomDatabase::OnContactChanged>>("OnContactChanged"),
    ReadOnly<&GetEvent<&PoomDatabase::OnContactDeleted>>("OnContactDeleted"),
    {nullptr, nullptr, nullptr},
};
// SWIG finds a base class by this text, so it has to match the type string of the IDatabase entry
// in kEntries character for character.
const char* const kDatabaseBaseNames[] = {
    "Veltra::database::IDatabase< Veltra::services::contacts::PoomContact > *", nullptr};
// One slot for the single base, which SWIG fills when the module is opened, and the null that ends
// the list.
swig_lua_class* g_databaseBases[] = {nullptr, nullptr};
void* g_pvDatabaseSwigType = nullptr;
// The Application owns the database: scripts only borrow it.
swig_lua_class g_databaseClass = {
    "ContactDatabase", B::Slot<PoomDatabase>, nullptr,
    nullptr,           kDatabaseMethods,      kDatabaseAttributes,
    g_databaseBases,   kDatabaseBaseNames,    &g_pvDatabaseSwigType,
};

// PoomContact

// Text setters answer nothing to scripts.
template <auto Setter>
void SetText(PoomContact& contact, const BString& value) {
    (contact.*Setter)(value);
}

// Drops the setter's answer as SetText does. Scripts pass a plain date here, although the matching
// getter hands out an optional one.
template <auto Setter>
void SetDate(PoomContact& contact, boost::gregorian::date value) {
    (contact.*Setter)(value);
}

// Calls the contact directly and not PoomDatabase::Delete, so the script gets the raw HRESULT as
// an object, which it reads with Succeeded, Failed or ToString.
int DeleteContact(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        PoomContact* self = nuvex::swig::detail::ReadSelf<ContactsModule, PoomContact>(L, failed);
        if (failed) return 0;
        return PushValue(L, self->Delete());
    });
}

// The event lives inside the contact, so the script's handle on it is good for as long as the
// contact is.
Dependent<corvane::detail::ILuaEvent> GetContactChanged(PoomContact& contact) {
    return {&contact.ContactChanged};
}

// The text fields: stem, attribute name.
#define VELTRA_CONTACT_TEXTS(X)                           \
    X(Title, Title)                                       \
    X(FirstName, FirstName)                               \
    X(MiddleName, MiddleName)                             \
    X(LastName, LastName)                                 \
    X(NickName, NickName)                                 \
    X(Suffix, Suffix)                                     \
    X(CompanyName, CompanyName)                           \
    X(Department, Department)                             \
    X(JobTitle, JobTitle)                                 \
    X(FileAs, FileAs)                                     \
    X(BusinessTelephoneNumber, BusinessTelephoneNumber)   \
    X(BusinessFaxNumber, BusinessFaxNumber)               \
    X(BusinessAddress, BusinessAddress)                   \
    X(BusinessAddressStreet, BusinessAddressStreet)       \
    X(BusinessAddressCity, BusinessAddressCity)           \
    X(BusinessAddressState, BusinessAddressState)         \
    X(BusinessAddressPostalCode, BusinessPostalCode)      \
    X(BusinessAddressCountry, BusinessAddressCountry)     \
    X(IM1Address, IMAddress1)                             \
    X(Email1Address, EmailAddress1)                       \
    X(MobileTelephoneNumber, MobileTelephoneNumber)       \
    X(RingTone, RingTone)                                 \
    X(WebPage, WebPage)                                   \
    X(OfficeLocation, OfficeLocation)                     \
    X(HomeTelephoneNumber, HomeTelephoneNumber)           \
    X(HomeAddress, HomeAddress)                           \
    X(HomeAddressStreet, HomeAddressStreet)               \
    X(HomeAddressCity, HomeAddressCity)                   \
    X(HomeAddressState, HomeAddressState)                 \
    X(HomeAddressPostalCode, HomeAddressPostalCode)       \
    X(HomeAddressCountry, HomeAddressCountry)             \
    X(Categories, Categories)                             \
    X(OtherAddress, OtherAddress)                         \
    X(OtherAddressStreet, OtherAddressStreet)             \
    X(OtherAddressCity, OtherAddressCity)                 \
    X(OtherAddressState, OtherAddressState)               \
    X(OtherAddressPostalCode, OtherAddressPostalCode)     \
    X(OtherAddressCountry, OtherAddressCountry)           \
    X(PagerNumber, PagerNumber)                           \
    X(CarTelephoneNumber, CarTelephoneNumber)             \
    X(HomeFaxNumber, HomeFaxNumber)                       \
    X(CompanyTelephoneNumber, CompanyTelephoneNumber)     \
    X(Business2TelephoneNumber, BusinessTelephoneNumber2) \
    X(Home2TelephoneNumber, HomeTelephoneNumber2)         \
    X(RadioTelephoneNumber, RadioTelephoneNumber)         \
    X(IM2Address, IMAddress2)                             \
    X(IM3Address, IMAddress3)                             \
    X(Email2Address, EmailAddress2)                       \
    X(Email3Address, EmailAddress3)                       \
    X(AssistantName, AssistantName)                       \
    X(AssistantTelephoneNumber, AssistantTelephoneNumber) \
    X(Manager, Manager)                                   \
    X(GovernmentID, GovernmentID)                         \
    X(AccountName, AccountName)                           \
    X(CustomerID, CustomerID)
// After the two dates.
#define VELTRA_CONTACT_LATER_TEXTS(X) \
    X(Spouse, Spouse)                 \
    X(Children, Children)             \
    X(YomiFirstName, YomiFirstName)   \
    X(YomiLastName, YomiLastName)     \
    X(YomiCompany, YomiCompany)       \
    X(YomiFileAs, YomiFileAs)

// Makes a getter and a setter row from the stem: IM1Address gives GetIM1Address and SetIM1Address.
// The attribute name is not used here but must be accepted, because the same lists feed both
// macros.
#define VELTRA_TEXT_METHODS(Stem, Attribute) \
    {"Get" #Stem, B::Fn<&PoomContact::Get##Stem>}, {"Set" #Stem, B::Fn<&SetText<&PoomContact::Set##Stem>>},
// Joins the script's attribute name to the accessors of the stem, which can differ:
// BusinessPostalCode reads through GetBusinessAddressPostalCode, and IMAddress1 through
// GetIM1Address.
#define VELTRA_TEXT_ATTRIBUTE(Stem, Attribute) \
    {#Attribute, B::Fn<&PoomContact::Get##Stem>, B::Fn<&SetText<&PoomContact::Set##Stem>>},

// clang-format off
const swig_lua_method kContactMethods[] = {
    {"GetIDForLua", B::Fn<&PoomContact::GetIDForLua>},
    VELTRA_CONTACT_TEXTS(VELTRA_TEXT_METHODS)
    {"GetBirthday", GetDate<&PoomContact::GetBirthday>},
    {"SetBirthday", B::Fn<&SetDate<&PoomContact::SetBirthday>>},
    {"GetAnniversary", GetDate<&PoomContact::GetAnniversary>},
    {"SetAnniversary", B::Fn<&SetDate<&PoomContact::SetAnniversary>>},
    VELTRA_CONTACT_LATER_TEXTS(VELTRA_TEXT_METHODS)
    {"GetSMS", B::Fn<&PoomContact::GetSMS>},
    {"GetMMS", B::Fn<&PoomContact::GetMMS>},
    {"GetDisplayName", B::Fn<&PoomContact::GetDisplayName>},
    {"GetDefaultContactMethodID", B::Fn<&PoomContact::GetDefaultContactMethodID>},
    {"SetDefaultContactMethod", B::Fn<&PoomContact::SetDefaultContactMethod>},
    {"IsNTQFavoriteScript", B::Fn<&PoomContact::IsNTQFavoriteScript>},
    {"SetNTQFavorite", B::Fn<&PoomContact::SetNTQFavorite>},
    {"GetPicture", B::Fn<&PoomContact::GetPicture>},
    {"SetPictureByPath", B::Fn<&PoomContact::SetPictureByPath>},
    {"GetProps", B::Fn<&PoomContact::GetProps>},
    {"SetProps", B::Fn<&PoomContact::SetProps>},
    {"ConnectVia", B::Fn<&PoomContact::ConnectVia>},
    {"ShowDetails", B::Fn<&PoomContact::ShowDetails>},
    {"EditDetails", B::Fn<&PoomContact::EditDetails>},
    {"Delete", DeleteContact},
    {nullptr, nullptr},
};
// The attributes go through the same accessors as the methods above, so both ways of access behave
// alike. The identifier, SMS, MMS, the display name and the change event refuse assignment. Adding
// a text field to the lists above extends both tables at once.
const swig_lua_attribute kContactAttributes[] = {
    ReadOnly<&PoomContact::GetIDForLua>("ID"),
    VELTRA_CONTACT_TEXTS(VELTRA_TEXT_ATTRIBUTE)
    {"Birthday", GetDate<&PoomContact::GetBirthday>, B::Fn<&SetDate<&PoomContact::SetBirthday>>},
    {"Anniversay", GetDate<&PoomContact::GetAnniversary>, B::Fn<&SetDate<&PoomContact::SetAnniversary>>},
    VELTRA_CONTACT_LATER_TEXTS(VELTRA_TEXT_ATTRIBUTE)
    ReadOnly<&PoomContact::GetSMS>("SMS"),
    ReadOnly<&PoomContact::GetMMS>("MMS"),
    ReadOnly<&PoomContact::GetDisplayName>("DisplayName"),
    {"DefaultContactMethodID", B::Fn<&PoomContact::GetDefaultContactMethodID>,
     B::Fn<&PoomContact::SetDefaultContactMethod>},
    {"IsNTQFavorite", B::Fn<&PoomContact::IsNTQFavoriteScript>, B::Fn<&PoomContact::SetNTQFavorite>},
    ReadOnly<&GetContactChanged>("ContactChanged"),
    {nullptr, nullptr, nullptr},
};

// clang-format on

#undef VELTRA_TEXT_ATTRIBUTE
#undef VELTRA_TEXT_METHODS
#undef VELTRA_CONTACT_LATER_TEXTS
#undef VELTRA_CONTACT_TEXTS

// A contact has no script base class, so the list consists of its end marker.
swig_lua_class* g_contactBases[] = {nullptr};
// Counted handles release their reference through their callback; the
// others borrow.
swig_lua_class g_contactClass = {
    "PoomContact",  B::Slot<PoomContact>, nullptr,
    nullptr,        kContactMethods,      kContactAttributes,
    g_contactBases, kNoBaseNames,         &PoomContact::s_pvSwigType,
};

// ContactProperty

ByteArray GetByteArray(ContactProperty& property) {
    // Returns by value, so the script gets a ByteArray object of its own, which the class's
    // B::Delete frees.
    return property.GetByteArray();
}

// Tests and getters without a setter: from a script, a property's value can be looked at but not
// changed through this class.
const swig_lua_method kPropertyMethods[] = {
    {"GetPropertyID", B::Fn<&ContactProperty::GetPropertyID>},
    {"IsUnsignedLong", B::Fn<&ContactProperty::IsUnsignedLong>},
    {"IsLong", B::Fn<&ContactProperty::IsLong>},
    {"IsDate", B::Fn<&ContactProperty::IsDate>},
    {"IsString", B::Fn<&ContactProperty::IsString>},
    {"IsByteArray", B::Fn<&ContactProperty::IsByteArray>},
    {"IsBool", B::Fn<&ContactProperty::IsBool>},
    {"HasValue", B::Fn<&ContactProperty::HasValue>},
    {"GetUnsignedLong", B::Fn<&ContactProperty::GetUnsignedLong>},
    {"GetLong", B::Fn<&ContactProperty::GetLong>},
    {"GetBool", B::Fn<&ContactProperty::GetBool>},
    {"GetString", B::Fn<&ContactProperty::GetString>},
    {"GetDate", B::Fn<&ContactProperty::GetDate>},
    {"GetByteArray", B::Fn<&GetByteArray>},
    {nullptr, nullptr},
};
swig_lua_class* g_propertyBases[] = {nullptr};
void* g_pvPropertySwigType = nullptr;
// Scripts can create a property from one of the ContactPropertyID constants. B::Delete frees those
// the script owns; properties listed in a collection are borrowed.
swig_lua_class g_propertyClass = {
    "ContactProperty",
    B::Slot<ContactProperty>,
    B::Ctor<ContactProperty, ContactPropertyID>,
    B::Delete<ContactProperty>,
    kPropertyMethods,
    kNoAttributes,
    g_propertyBases,
    kNoBaseNames,
    &g_pvPropertySwigType,
};

// ContactPropertyCollection, simpleptrcollection_contactproperty,
// icollection_contactproperty

// Borrowed: the property carries its own lifeline.
ContactProperty* GetListedProperty(PropertyList& list, int index) {
    return list.GetItem(index);
}

// The cast is not checked at run time. It holds as long as the lists pushed to scripts are
// ContactPropertyCollection objects, so another kind of list would need an AddItem of its own.
void AddListed(PropertyList& list, ContactProperty* property) {
    // Every collection scripts reach is a property collection.
    static_cast<ContactPropertyCollection&>(list).AddProperty(property);
}

// ContactPropertyCollection gets these three as well, because it names this class as its base.
const swig_lua_method kListMethods[] = {
    {"GetCount", B::Fn<&PropertyList::GetCount>},
    {"GetItem", B::Fn<&GetListedProperty>},
    {"AddItem", B::Fn<&AddListed>},
    {nullptr, nullptr},
};
// Second link of the chain from ContactPropertyCollection over the pointer list to ICollection.
// The text must match the type string given to Properties::CollectionEntry in kEntries.
const char* const kListBaseNames[] = {"ICollection< Veltra::services::contacts::ContactProperty > *",
                                      nullptr};
swig_lua_class* g_listBases[] = {nullptr, nullptr};
void* g_pvListSwigType = nullptr;
// There is no constructor, so scripts do not create the bare list. Its destructor slot gives back
// a reference, since the object may still be in use elsewhere.
swig_lua_class g_listClass = {
    "simpleptrcollection_contactproperty",
    B::Slot<PropertyList>,
    nullptr,
    &nuvex::swig::lists::ReleaseCollection<PropertyList>,
    kListMethods,
    kNoAttributes,
    g_listBases,
    kListBaseNames,
    &g_pvListSwigType,
};

// Counting, reading and AddItem are not repeated here; they are reached through the base class.
const swig_lua_method kCollectionMethods[] = {
    {"AddProperty", B::Fn<&ContactPropertyCollection::AddProperty>},
    {"ClearEmptyProperties", B::Fn<&ContactPropertyCollection::ClearEmptyProperties>},
    {nullptr, nullptr},
};
// Must equal the type string of the PropertyList entry in kEntries, or the list's methods are
// missing on this class.
const char* const kCollectionBaseNames[] = {
    "Veltra::SimplePtrCollection< Veltra::services::contacts::ContactProperty > *", nullptr};
swig_lua_class* g_collectionBases[] = {nullptr, nullptr};
void* g_pvCollectionSwigType = nullptr;
// The constructor slot is empty because scripts obtain collections from
// ContactPropertyCollection_CreateInstance, which hands over a counted object.
swig_lua_class g_collectionClass = {
    "ContactPropertyCollection",
    B::Slot<ContactPropertyCollection>,
    nullptr,
    &nuvex::swig::lists::ReleaseCollection<ContactPropertyCollection>,
    kCollectionMethods,
    kNoAttributes,
    g_collectionBases,
    kCollectionBaseNames,
    &g_pvCollectionSwigType,
};

// ContactPicture, optionalcontactpicture

Owned<nuvex::SPTextureResource> GetTexture(ContactPicture& picture) {
    // Puts a copy of the shared pointer on the heap for the script to own, so the texture stays
    // alive even when the picture is collected first.
    return {new nuvex::SPTextureResource(picture.m_Texture)};
}

// Passes the four edges on in the order left, top, right, bottom, as a rectangle independent of
// the picture.
nuvex::RectF GetUV(ContactPicture& picture) {
    return {picture.m_Left, picture.m_Top, picture.m_Right, picture.m_Bottom};
}

const swig_lua_method kPictureMethods[] = {
    {"GetTexture", B::Fn<&GetTexture>},
    {"GetUV", B::Fn<&GetUV>},
    {nullptr, nullptr},
};
// The same two getters as the methods, offered as attributes; each read of Texture makes a new
// handle that the script owns.
const swig_lua_attribute kPictureAttributes[] = {
    ReadOnly<&GetTexture>("Texture"),
    ReadOnly<&GetUV>("UV"),
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_pictureBases[] = {nullptr};
void* g_pvPictureSwigType = nullptr;
swig_lua_class g_pictureClass = {
    "ContactPicture",   B::Slot<ContactPicture>, nullptr,      B::Delete<ContactPicture>, kPictureMethods,
    kPictureAttributes, g_pictureBases,          kNoBaseNames, &g_pvPictureSwigType,
};

// Needed as a free function so that B::Fn can bind it for a given T.
template <class T>
bool HasValue(corvane::optional<T>& optional) {
    return optional.has_value();
}

// Callers ask HasValue first. The result is a copy, so it stays usable after the optional has been
// collected.
template <class T>
T GetValue(corvane::optional<T>& optional) {
    return optional.value();
}

// The templates are bound here for pictures alone; the optional string and the optional date have
// entries below without a class from this module.
const swig_lua_method kOptionalPictureMethods[] = {
    {"HasValue", B::Fn<&HasValue<ContactPicture>>},
    {"GetValue", B::Fn<&GetValue<ContactPicture>>},
    {nullptr, nullptr},
};
swig_lua_class* g_optionalPictureBases[] = {nullptr};
void* g_pvOptionalPictureSwigType = nullptr;
swig_lua_class g_optionalPictureClass = {
    "optionalcontactpicture",
    B::Slot<OptionalPicture>,
    nullptr,
    B::Delete<OptionalPicture>,
    kOptionalPictureMethods,
    kNoAttributes,
    g_optionalPictureBases,
    kNoBaseNames,
    &g_pvOptionalPictureSwigType,
};

// ContactWhereCondition, ContactSortBy

const char* const kConditionBaseNames[] = {"Veltra::database::IWhereCondition *", nullptr};
swig_lua_class* g_conditionBases[] = {nullptr, nullptr};
void* g_pvConditionSwigType = nullptr;
// Scripts create an empty condition here and fill it through the base interface, which is why the
// method table is empty. When it is given to a query, the To conversion in kEntries turns it into
// an IWhereCondition.
swig_lua_class g_conditionClass = {
    "ContactWhereCondition",
    B::Slot<PoomWhereCondition>,
    B::Ctor<PoomWhereCondition>,
    B::Delete<PoomWhereCondition>,
    kNoMethods,
    kNoAttributes,
    g_conditionBases,
    kConditionBaseNames,
    &g_pvConditionSwigType,
};

const char* const kSortByBaseNames[] = {"Veltra::database::ISortBy *", nullptr};
swig_lua_class* g_sortByBases[] = {nullptr, nullptr};
void* g_pvSortBySwigType = nullptr;
// Unlike the condition it has no constructor in this table. It passes as an ISortBy wherever a
// query takes a sort order.
swig_lua_class g_sortByClass = {
    "ContactSortBy", B::Slot<PoomSortBy>, nullptr,          B::Delete<PoomSortBy>, kNoMethods,
    kNoAttributes,   g_sortByBases,       kSortByBaseNames, &g_pvSortBySwigType,
};

// IQueryResultPoomContact, ICollectionPoomContact, generators

Veltra::Services::Database::swig::RecordListClasses<ContactsModule, PoomContact> g_contactLists(
    "PoomContact", "Veltra::services::contacts::PoomContact", "Veltra__services__contacts__PoomContact");
// Collection, generator and library generator classes for properties come from the same list
// template. The contacts' counterparts are built together in g_contactLists above.
swig_lua_class g_propertyCollectionClass = Properties::CollectionClass("icollection_contactproperty");
swig_lua_class g_propertyGeneratorClass = Properties::GeneratorClass("ItemGeneratorBaseContactProperty");
// The second text names the base and must equal the type string given to
// Properties::GeneratorEntry in kEntries.
swig_lua_class g_propertyLibraryClass = Properties::LibraryGeneratorClass(
    "LibraryGeneratorContactProperty",
    "nuvex::ItemGeneratorBase< Veltra::services::contacts::ContactProperty > *");

// Classes without members: their values are the module's constants or pass
// back into the module.
swig_lua_class g_propertyIdClass = BareClass<ContactPropertyID>::Make("ContactPropertyID", nullptr);
// Results of property access are enumeration values, so there is nothing to free and no
// destructor.
swig_lua_class g_getResultClass = BareClass<GetPropertyResult>::Make("GetPropertyResult", nullptr);
swig_lua_class g_setResultClass = BareClass<SetPropertyResult>::Make("SetPropertyResult", nullptr);
// Scripts own the byte arrays they get from GetByteArray, hence the destructor.
swig_lua_class g_byteArrayClass = BareClass<ByteArray>::Make("ByteArray", B::Delete<ByteArray>);
// Dates likewise can belong to a script, which needs no members on them to pass them to a date
// setter.
swig_lua_class g_dateClass =
    BareClass<boost::gregorian::date>::Make("date", B::Delete<boost::gregorian::date>);

// HRESULT: what a contact's Delete answered, readable by scripts. Its code does
// not fit a script number, so it reads as text ("0x80070057").
template <class Read>
int ReadHresult(lua_State* L, Read read) {
    // Shared by the three readers below: ReadSelf finds the copy that PushValue stored, read turns
    // it into something the binder can push, and a bad self pushes nothing.
    return nuvex::swig::Guarded(L, [L, read](int& failed) {
        const HRESULT* self = nuvex::swig::detail::ReadSelf<ContactsModule, HRESULT>(L, failed);
        if (failed) return 0;
        return B::Push(L, read(*self));
    });
}

int ResultSucceeded(lua_State* L) {
    // Warning-like success codes such as S_FALSE also count as success.
    return ReadHresult(L, [](HRESULT hr) { return SUCCEEDED(hr); });
}

int ResultFailed(lua_State* L) {
    return ReadHresult(L, [](HRESULT hr) { return FAILED(hr); });
}

int ResultText(lua_State* L) {
    return ReadHresult(L, [](HRESULT hr) {
        // The text takes 11 characters: two for 0x, eight digits and the closing NUL.
        char text[16];
        // The cast shows the bit pattern and not a negative number: E_INVALIDARG, which is
        // -2147024809 as a signed value, prints as 0x80070057.
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        return BString::__ASCIIToBString(text);
    });
}

const swig_lua_method kHresultMethods[] = {
    {"Succeeded", ResultSucceeded},
    {"Failed", ResultFailed},
    {"ToString", ResultText},
    {nullptr, nullptr},
};
swig_lua_class* g_hresultBases[] = {nullptr};
void* g_pvHresultSwigType = nullptr;
// No destructor, because the value sits inside the script object itself and disappears with it.
swig_lua_class g_hresultClass = {
    "HRESULT",    B::Slot<HRESULT>,     nullptr, nullptr, kHresultMethods, kNoAttributes, g_hresultBases,
    kNoBaseNames, &g_pvHresultSwigType,
};

// One row ties a C++ type to its mangled name, its readable type string and its script class. The
// To arguments name the bases a pointer may be converted to, which matters where a class has
// several bases at different addresses. The readable strings are what the base name tables above
// refer to, so a string changed here has to change there too.
const TypeEntry kEntries[] = {
    B::Entry<PoomDatabase, To<ContactDatabaseBase>>("_p_Veltra__services__contacts__PoomDatabase",
                                                    "Veltra::services::contacts::PoomDatabase *",
                                                    &g_databaseClass),
    B::Entry<ContactDatabaseBase>("_p_Veltra__database__IDatabaseT_Veltra__services__contacts__PoomContact_t",
                                  "Veltra::database::IDatabase< Veltra::services::contacts::PoomContact > *",
                                  &g_databaseBaseClass),
    B::Entry<PoomContact>("_p_Veltra__services__contacts__PoomContact",
                          "Veltra::services::contacts::PoomContact *", &g_contactClass),
    B::Entry<ContactProperty>("_p_Veltra__services__contacts__ContactProperty",
                              "Veltra::services::contacts::ContactProperty *", &g_propertyClass),
    B::Entry<ContactPropertyCollection, To<PropertyList>, To<ICollection<ContactProperty>>,
             To<ICollectionNotify>>("_p_Veltra__services__contacts__ContactPropertyCollection",
                                    "Veltra::services::contacts::ContactPropertyCollection *",
                                    &g_collectionClass),
    B::Entry<PropertyList, To<ICollection<ContactProperty>>, To<ICollectionNotify>>(
        "_p_Veltra__SimplePtrCollectionT_Veltra__services__contacts__ContactProperty_t",
        "Veltra::SimplePtrCollection< Veltra::services::contacts::ContactProperty > *", &g_listClass),
    Properties::CollectionEntry("_p_ICollectionT_Veltra__services__contacts__ContactProperty_t",
                                "ICollection< Veltra::services::contacts::ContactProperty > *",
                                &g_propertyCollectionClass),
    B::Entry<ContactPicture>("_p_Veltra__services__contacts__ContactPicture",
                             "Veltra::services::contacts::ContactPicture *", &g_pictureClass),
    B::Entry<OptionalPicture>("_p_corvane__optionalT_Veltra__services__contacts__ContactPicture_t",
                              "corvane::optional< Veltra::services::contacts::ContactPicture > *",
                              &g_optionalPictureClass),
    B::Entry<ByteArray>("_p_Veltra__services__contacts__ByteArray", "Veltra::services::contacts::ByteArray *",
                        &g_byteArrayClass),
    B::Entry<boost::gregorian::date>("_p_boost__gregorian__date", "boost::gregorian::date *", &g_dateClass),
    B::Entry<PoomWhereCondition, To<IWhereCondition>>("_p_Veltra__services__contacts__PoomWhereCondition",
                                                      "Veltra::services::contacts::PoomWhereCondition *",
                                                      &g_conditionClass),
    B::Entry<PoomSortBy, To<ISortBy>>("_p_Veltra__services__contacts__PoomSortBy",
                                      "Veltra::services::contacts::PoomSortBy *", &g_sortByClass),
    Properties::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_Veltra__services__contacts__ContactProperty_t",
                               "nuvex::ItemGeneratorBase< Veltra::services::contacts::ContactProperty > *",
                               &g_propertyGeneratorClass),
    Properties::LibraryGeneratorEntry(
        "_p_nuvex__LibraryGeneratorT_Veltra__services__contacts__ContactProperty_t",
        "nuvex::LibraryGenerator< Veltra::services::contacts::ContactProperty > *", &g_propertyLibraryClass),
    nuvex::swig::OutParamBoolClass<ContactsModule>::Entry(),
    B::Entry<ContactPropertyID>("_p_Veltra__services__contacts__ContactPropertyID",
                                "Veltra::services::contacts::ContactPropertyID *", &g_propertyIdClass),
    B::Entry<GetPropertyResult>("_p_Veltra__services__contacts__GetPropertyResult",
                                "Veltra::services::contacts::GetPropertyResult *", &g_getResultClass),
    B::Entry<SetPropertyResult>("_p_Veltra__services__contacts__SetPropertyResult",
                                "Veltra::services::contacts::SetPropertyResult *", &g_setResultClass),
    B::Entry<HRESULT>("_p_HRESULT", "HRESULT *", &g_hresultClass),
    // Types whose classes, where there are any, come from other modules.
    B::Entry<OptionalString>("_p_corvane__optionalT_Veltra__string_t", "corvane::optional<Veltra::string > *",
                             nullptr),
    B::Entry<OptionalDate>("_p_corvane__optionalT_boost__gregorian__date_t",
                           "corvane::optional< boost::gregorian::date > *", nullptr),
    B::Entry<IWhereCondition>("_p_Veltra__database__IWhereCondition", "Veltra::database::IWhereCondition *",
                              nullptr),
    B::Entry<ISortBy>("_p_Veltra__database__ISortBy", "Veltra::database::ISortBy *", nullptr),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
    B::Entry<nuvex::RectF>("_p_nuvex__RectF", "nuvex::RectF *", nullptr),
    B::Entry<nuvex::SPTextureResource>("_p_boost__shared_ptrT_nuvex__TextureResource_t",
                                       "nuvex::SPTextureResource *", nullptr),
};

// The classes' own entries and those of the contacts' lists.
std::vector<TypeEntry> MakeEntries() {
    // The fixed rows come first; the rows for the contact lists are supplied by g_contactLists at
    // run time and so cannot stand in the array.
    std::vector<TypeEntry> entries(std::begin(kEntries), std::end(kEntries));
    const auto lists = g_contactLists.Entries();
    entries.insert(entries.end(), lists.begin(), lists.end());
    return entries;
}

// Objects in one source file are initialised from top to bottom, so g_contactLists and kEntries
// are ready by now. Moving this line above them would copy rows that do not exist yet.
const std::vector<TypeEntry> kAllEntries = MakeEntries();

// Points into the vector's storage, so it has to come after the vector, and the vector must not
// grow afterwards. Its const type rules that out.
const nuvex::swig::TypeTable kTypes = {kAllEntries.data(), kAllEntries.size()};
// The null ends the list of tables; a further type table would go before it.
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

// The script's two ways in: the database, from which contacts, results and events are reached, and
// a new property collection to fill.
const swig_lua_method kFunctions[] = {
    {"ContactPropertyCollection_CreateInstance", B::Fn<&CreateCollection>},
    {"ContactDatabase_Instance", B::Fn<&Instance>},
    {nullptr, nullptr},
};

// Title becomes ContactPropertyID_Title with the integer value of ContactPropertyID::Title, so the
// script name follows the enumerator's spelling.
#define VELTRA_PROPERTY_CONSTANT(name) \
    SWIG_Lua_IntConstant("ContactPropertyID_" #name, static_cast<int32_t>(ContactPropertyID::name))

// Scripts hand these numbers back where a ContactPropertyID is expected, for example to create a
// ContactProperty. The list is kept by hand: a new enumerator is not visible to scripts until it
// gets a row here. NumProperties takes its value from Count and follows the enumeration by itself.
// The zero row ends the table.
const swig_lua_const_info kConstants[] = {
    VELTRA_PROPERTY_CONSTANT(ID),
    VELTRA_PROPERTY_CONSTANT(Title),
    VELTRA_PROPERTY_CONSTANT(FirstName),
    VELTRA_PROPERTY_CONSTANT(MiddleName),
    VELTRA_PROPERTY_CONSTANT(LastName),
    VELTRA_PROPERTY_CONSTANT(NickName),
    VELTRA_PROPERTY_CONSTANT(Suffix),
    VELTRA_PROPERTY_CONSTANT(Picture),
    VELTRA_PROPERTY_CONSTANT(CompanyName),
    VELTRA_PROPERTY_CONSTANT(Department),
    VELTRA_PROPERTY_CONSTANT(JobTitle),
    VELTRA_PROPERTY_CONSTANT(FileAs),
    VELTRA_PROPERTY_CONSTANT(BusinessTelephoneNumber),
    VELTRA_PROPERTY_CONSTANT(BusinessFaxNumber),
    VELTRA_PROPERTY_CONSTANT(BusinessAddress),
    VELTRA_PROPERTY_CONSTANT(BusinessAddressStreet),
    VELTRA_PROPERTY_CONSTANT(BusinessAddressCity),
    VELTRA_PROPERTY_CONSTANT(BusinessAddressState),
    VELTRA_PROPERTY_CONSTANT(BusinessAddressPostalCode),
    VELTRA_PROPERTY_CONSTANT(BusinessAddressCountry),
    VELTRA_PROPERTY_CONSTANT(IMAddress1),
    VELTRA_PROPERTY_CONSTANT(EmailAddress1),
    VELTRA_PROPERTY_CONSTANT(MobileTelephoneNumber),
    VELTRA_PROPERTY_CONSTANT(Ringtone),
    VELTRA_PROPERTY_CONSTANT(WebPage),
    VELTRA_PROPERTY_CONSTANT(OfficeLocation),
    VELTRA_PROPERTY_CONSTANT(HomeTelephoneNumber),
    VELTRA_PROPERTY_CONSTANT(HomeAddress),
    VELTRA_PROPERTY_CONSTANT(HomeAddressStreet),
    VELTRA_PROPERTY_CONSTANT(HomeAddressCity),
    VELTRA_PROPERTY_CONSTANT(HomeAddressState),
    VELTRA_PROPERTY_CONSTANT(HomeAddressPostalCode),
    VELTRA_PROPERTY_CONSTANT(HomeAddressCountry),
    VELTRA_PROPERTY_CONSTANT(Categories),
    VELTRA_PROPERTY_CONSTANT(OtherAddress),
    VELTRA_PROPERTY_CONSTANT(OtherAddressStreet),
    VELTRA_PROPERTY_CONSTANT(OtherAddressCity),
    VELTRA_PROPERTY_CONSTANT(OtherAddressState),
    VELTRA_PROPERTY_CONSTANT(OtherAddressPostalCode),
    VELTRA_PROPERTY_CONSTANT(OtherAddressCountry),
    VELTRA_PROPERTY_CONSTANT(PagerNumber),
    VELTRA_PROPERTY_CONSTANT(CarTelephoneNumber),
    VELTRA_PROPERTY_CONSTANT(HomeFaxNumber),
    VELTRA_PROPERTY_CONSTANT(CompanyTelephoneNumber),
    VELTRA_PROPERTY_CONSTANT(BusinessTelephoneNumber2),
    VELTRA_PROPERTY_CONSTANT(HomeTelephoneNumber2),
    VELTRA_PROPERTY_CONSTANT(RadioTelephoneNumber),
    VELTRA_PROPERTY_CONSTANT(IMAddress2),
    VELTRA_PROPERTY_CONSTANT(IMAddress3),
    VELTRA_PROPERTY_CONSTANT(EmailAddress2),
    VELTRA_PROPERTY_CONSTANT(EmailAddress3),
    VELTRA_PROPERTY_CONSTANT(AssistantName),
    VELTRA_PROPERTY_CONSTANT(AssistantTelephoneNumber),
    VELTRA_PROPERTY_CONSTANT(Manager),
    VELTRA_PROPERTY_CONSTANT(GovernmentID),
    VELTRA_PROPERTY_CONSTANT(AccountName),
    VELTRA_PROPERTY_CONSTANT(CustomerID),
    VELTRA_PROPERTY_CONSTANT(Birthday),
    VELTRA_PROPERTY_CONSTANT(Anniversary),
    VELTRA_PROPERTY_CONSTANT(Spouse),
    VELTRA_PROPERTY_CONSTANT(Children),
    VELTRA_PROPERTY_CONSTANT(YomiFirstName),
    VELTRA_PROPERTY_CONSTANT(YomiLastName),
    VELTRA_PROPERTY_CONSTANT(YomiCompany),
    VELTRA_PROPERTY_CONSTANT(YomiFileAs),
    VELTRA_PROPERTY_CONSTANT(SMS),
    VELTRA_PROPERTY_CONSTANT(MMS),
    VELTRA_PROPERTY_CONSTANT(DisplayName),
    VELTRA_PROPERTY_CONSTANT(DefaultContactMethodID),
    VELTRA_PROPERTY_CONSTANT(NTQFavorite),
    SWIG_Lua_IntConstant("ContactPropertyID_NumProperties", static_cast<int32_t>(ContactPropertyID::Count)),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

#undef VELTRA_PROPERTY_CONSTANT

// Holds pointers to the three tables, which must stay in place for as long as a Lua state may open
// the module; at namespace scope they do.
nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Services::Contacts::swig

// States opened one after another share the same g_module, and through ContactDatabase_Instance
// they also share the one database.
int luaopen_contacts_database_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Services::Contacts::swig::g_module);
}
