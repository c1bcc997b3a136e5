// One contact as the shell sees it: typed reads and writes of its fields
// (read from the store once and then served from a cache, written and saved
// at once), its picture as a texture, and what a people page does with it:
// call or write to one of its numbers and addresses, show or edit it in the
// system's card, delete it. Made by the contact database's look-ups and
// notifications and by query results. UI thread only.
#pragma once

#include <atomic>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/event.h"
#include "corvane/fixed.h"
#include "corvane/optional.h"
#include "platform/poom.h"
#include "veltra/services/contacts/ContactProperty.h"

namespace nuvex {
class Image;
class TextureResource;
}  // namespace nuvex

namespace Veltra::Services::Contacts {

class PoomContact;
class PoomDatabase;

// The contact's picture as a texture, with the part of the texture that the
// picture fills (16.16 numbers).
struct ContactPicture {
    boost::shared_ptr<nuvex::TextureResource> m_Texture;
    corvane::fixed m_Left, m_Top, m_Right, m_Bottom;
};

enum GetPropertyResult { GetPropertyResult_Success = 0, GetPropertyResult_ReadFailed = 1 };
enum SetPropertyResult {
    SetPropertyResult_Success = 0,
    SetPropertyResult_SaveFailed = 2,
    SetPropertyResult_NullProperty = 3,
};

}  // namespace Veltra::Services::Contacts

namespace corvane {

// Handlers get the contact as a script object the script does not own, stale
// once the contact has gone.
template <>
struct LuaEventArg<Veltra::Services::Contacts::PoomContact*> {
    static void Push(const LuaStateData& d, Veltra::Services::Contacts::PoomContact* contact);
};

}  // namespace corvane

namespace Veltra::Services::Contacts {

// Getter and setter of a text field.
#define VELTRA_CONTACT_TEXT(Name, Id)                         \
    corvane::optional<BString> Get##Name() {                  \
        return GetTextProperty(ContactPropertyID::Id);        \
    }                                                         \
    SetPropertyResult Set##Name(const BString& value) {       \
        return SetTextProperty(ContactPropertyID::Id, value); \
    }

class PoomContact : public corvane::ScriptTracked {
public:
    // The script type of a contact, filled by the contacts module.
    static void* s_pvSwigType;

    // Keeps a reference to the item (which may be null) and listens to the
    // database's OnContactChanged while both live.
    explicit PoomContact(IItem* item);
    virtual ~PoomContact();
    PoomContact(const PoomContact&) = delete;
    PoomContact& operator=(const PoomContact&) = delete;

    // Fired by nothing; scripts may connect to it.
    corvane::event<void()> ContactChanged;

    VELTRA_CONTACT_TEXT(Title, Title)
    VELTRA_CONTACT_TEXT(FirstName, FirstName)
    VELTRA_CONTACT_TEXT(MiddleName, MiddleName)
    VELTRA_CONTACT_TEXT(LastName, LastName)
    VELTRA_CONTACT_TEXT(NickName, NickName)
    VELTRA_CONTACT_TEXT(Suffix, Suffix)
    VELTRA_CONTACT_TEXT(CompanyName, CompanyName)
    VELTRA_CONTACT_TEXT(Department, Department)
    VELTRA_CONTACT_TEXT(JobTitle, JobTitle)
    VELTRA_CONTACT_TEXT(FileAs, FileAs)
    VELTRA_CONTACT_TEXT(BusinessTelephoneNumber, BusinessTelephoneNumber)
    VELTRA_CONTACT_TEXT(BusinessFaxNumber, BusinessFaxNumber)
    VELTRA_CONTACT_TEXT(BusinessAddress, BusinessAddress)
    VELTRA_CONTACT_TEXT(BusinessAddressStreet, BusinessAddressStreet)
    VELTRA_CONTACT_TEXT(BusinessAddressCity, BusinessAddressCity)
    VELTRA_CONTACT_TEXT(BusinessAddressState, BusinessAddressState)
    VELTRA_CONTACT_TEXT(BusinessAddressPostalCode, BusinessAddressPostalCode)
    VELTRA_CONTACT_TEXT(BusinessAddressCountry, BusinessAddressCountry)
    VELTRA_CONTACT_TEXT(IM1Address, IMAddress1)
    VELTRA_CONTACT_TEXT(Email1Address, EmailAddress1)
    VELTRA_CONTACT_TEXT(MobileTelephoneNumber, MobileTelephoneNumber)
    VELTRA_CONTACT_TEXT(RingTone, Ringtone)
    VELTRA_CONTACT_TEXT(WebPage, WebPage)
    VELTRA_CONTACT_TEXT(OfficeLocation, OfficeLocation)
    VELTRA_CONTACT_TEXT(HomeTelephoneNumber, HomeTelephoneNumber)
    VELTRA_CONTACT_TEXT(HomeAddress, HomeAddress)
    VELTRA_CONTACT_TEXT(HomeAddressStreet, HomeAddressStreet)
    VELTRA_CONTACT_TEXT(HomeAddressCity, HomeAddressCity)
    VELTRA_CONTACT_TEXT(HomeAddressState, HomeAddressState)
    VELTRA_CONTACT_TEXT(HomeAddressPostalCode, HomeAddressPostalCode)
    VELTRA_CONTACT_TEXT(HomeAddressCountry, HomeAddressCountry)
    VELTRA_CONTACT_TEXT(Categories, Categories)
    VELTRA_CONTACT_TEXT(OtherAddress, OtherAddress)
    VELTRA_CONTACT_TEXT(OtherAddressStreet, OtherAddressStreet)
    VELTRA_CONTACT_TEXT(OtherAddressCity, OtherAddressCity)
    VELTRA_CONTACT_TEXT(OtherAddressState, OtherAddressState)
    VELTRA_CONTACT_TEXT(OtherAddressPostalCode, OtherAddressPostalCode)
    VELTRA_CONTACT_TEXT(OtherAddressCountry, OtherAddressCountry)
    VELTRA_CONTACT_TEXT(PagerNumber, PagerNumber)
    VELTRA_CONTACT_TEXT(CarTelephoneNumber, CarTelephoneNumber)
    VELTRA_CONTACT_TEXT(HomeFaxNumber, HomeFaxNumber)
    VELTRA_CONTACT_TEXT(CompanyTelephoneNumber, CompanyTelephoneNumber)
    VELTRA_CONTACT_TEXT(Business2TelephoneNumber, BusinessTelephoneNumber2)
    VELTRA_CONTACT_TEXT(Home2TelephoneNumber, HomeTelephoneNumber2)
    VELTRA_CONTACT_TEXT(RadioTelephoneNumber, RadioTelephoneNumber)
    VELTRA_CONTACT_TEXT(IM2Address, IMAddress2)
    VELTRA_CONTACT_TEXT(IM3Address, IMAddress3)
    VELTRA_CONTACT_TEXT(Email2Address, EmailAddress2)
    VELTRA_CONTACT_TEXT(Email3Address, EmailAddress3)
    VELTRA_CONTACT_TEXT(AssistantName, AssistantName)
    VELTRA_CONTACT_TEXT(AssistantTelephoneNumber, AssistantTelephoneNumber)
    VELTRA_CONTACT_TEXT(Manager, Manager)
    VELTRA_CONTACT_TEXT(GovernmentID, GovernmentID)
    VELTRA_CONTACT_TEXT(AccountName, AccountName)
    VELTRA_CONTACT_TEXT(CustomerID, CustomerID)
    VELTRA_CONTACT_TEXT(Spouse, Spouse)
    VELTRA_CONTACT_TEXT(Children, Children)
    VELTRA_CONTACT_TEXT(YomiFirstName, YomiFirstName)
    VELTRA_CONTACT_TEXT(YomiLastName, YomiLastName)
    VELTRA_CONTACT_TEXT(YomiCompany, YomiCompany)
    VELTRA_CONTACT_TEXT(YomiFileAs, YomiFileAs)

    // Empty (holding not-a-date) when the contact has none.
    corvane::optional<boost::gregorian::date> GetBirthday() {
        return GetDateProperty(ContactPropertyID::Birthday);
    }
    SetPropertyResult SetBirthday(boost::gregorian::date value) {
        return SetDateProperty(ContactPropertyID::Birthday, value);
    }
    corvane::optional<boost::gregorian::date> GetAnniversary() {
        return GetDateProperty(ContactPropertyID::Anniversary);
    }
    SetPropertyResult SetAnniversary(boost::gregorian::date value) {
        return SetDateProperty(ContactPropertyID::Anniversary, value);
    }

    // Read only: the store makes them.
    corvane::optional<BString> GetSMS() { return GetTextProperty(ContactPropertyID::SMS); }
    corvane::optional<BString> GetMMS() { return GetTextProperty(ContactPropertyID::MMS); }
    corvane::optional<BString> GetDisplayName() { return GetTextProperty(ContactPropertyID::DisplayName); }

    // The object identifier in decimal; "-1" without an item.
    BString GetIDForLua();
    // -1 without an item.
    long GetOid();

    bool IsNTQFavoriteScript();
    SetPropertyResult SetNTQFavorite(bool favorite);

    // Fills each listed property from the cache, fetching what is not cached
    // with one pair of reads of the store.
    GetPropertyResult GetProps(ContactPropertyCollection& properties);
    // Caches each listed value as modified and saves. A null entry ends the
    // call with SetPropertyResult_NullProperty; the entries before it stay
    // cached as modified and go with the next save.
    SetPropertyResult SetProps(ContactPropertyCollection& properties);

    // Writes the modified cached values into target (null: the contact's own
    // item) and saves it; a contact without an item adopts the target then.
    HRESULT Save(IItem* target);
    // Lets go of the item, the cache and the change subscription.
    void Detach();
    bool HasItem() const { return m_Item != nullptr; }

    // The stored default, when it is one of the ways to reach the contact;
    // else the first way the contact has, in the phone's order; else the
    // mobile number.
    ContactPropertyID GetDefaultContactMethodID();
    // Ignored unless id is a way to reach the contact.
    void SetDefaultContactMethod(ContactPropertyID id);
    static bool IsContactMethod(ContactPropertyID id);

    // Calls a number, or composes a message to an address or by text
    // message. True only when the phone placed the call or the composer
    // started.
    bool ConnectVia(ContactPropertyID id);

    // The picture as a texture, made once and kept.
    corvane::optional<ContactPicture> GetPicture();
    // Stores the picture in the file, no side above 256 unless both are (then
    // the shorter side becomes 256), as a JPEG. The kept texture stays.
    SetPropertyResult SetPictureByPath(const BString& path);

    void ShowDetails();
    void EditDetails();
    // The store's answer; E_INVALIDARG without an item. Detaches.
    HRESULT Delete();

    // The database's OnContactChanged: a favourite that changed is read
    // afresh by the favourites result's records.
    void OnAnyContactChanged(PoomContact* changed);

    // Forgets what was read, so that the next read goes to the store; values
    // given and not saved yet stay for the next save.
    void Reload();

    // Counted holders (look-ups and their callers).
    friend void intrusive_ptr_add_ref(PoomContact* contact) { ++contact->m_References; }
    friend void intrusive_ptr_release(PoomContact* contact) {
        if (--contact->m_References == 0) delete contact;
    }

private:
    corvane::optional<BString> GetTextProperty(ContactPropertyID id);
    SetPropertyResult SetTextProperty(ContactPropertyID id, const BString& value);
    corvane::optional<boost::gregorian::date> GetDateProperty(ContactPropertyID id);
    SetPropertyResult SetDateProperty(ContactPropertyID id, boost::gregorian::date value);
    // One property read through GetProps.
    ContactProperty ReadProperty(ContactPropertyID id);
    SetPropertyResult WriteProperty(const ContactProperty& property);
    HRESULT Fetch(const std::vector<CEPROPID>& ids, const std::vector<ContactProperty*>& targets);
    bool MakeTexture(nuvex::Image& image);
    bool Call(const BString& number);
    bool Compose(const BString& address, bool textMessage);
    void ClearCache();
    // Empties the cache of what was read, keeping what waits to be saved.
    void DropReadValues();
    void Unsubscribe();

    std::atomic<int32_t> m_References{0};
    bool m_Loaded = false;
    std::map<ContactPropertyID, std::unique_ptr<ContactProperty>> m_Properties;
    ContactPicture m_Picture;
    IItem* m_Item = nullptr;
    corvane::ScriptWeakPtr<PoomDatabase> m_Database;
};

#undef VELTRA_CONTACT_TEXT

}  // namespace Veltra::Services::Contacts
