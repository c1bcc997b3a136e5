// Contact properties: the numbers by which the shell addresses each contact
// field, the process-wide table that turns them into the contact store's
// names and property identifiers, one typed value of a field
// (ContactProperty), and a counted list of such values that scripts fill
// (ContactPropertyCollection).
#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/shared_array.hpp>
#include <boost/variant.hpp>
#include <cstdint>
#include <vector>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "platform/poom.h"
#include "veltra/services/collections/SimplePtrCollection.h"

namespace Veltra::Services::Contacts {

using Bstrlib::BString;

enum class ContactPropertyID : uint32_t {
    ID = 0,
    Title = 1,
    FirstName = 2,
    MiddleName = 3,
    LastName = 4,
    NickName = 5,
    Suffix = 6,
    Picture = 7,
    CompanyName = 8,
    Department = 9,
    JobTitle = 10,
    FileAs = 11,
    BusinessTelephoneNumber = 12,
    BusinessFaxNumber = 13,
    BusinessAddress = 14,
    BusinessAddressStreet = 15,
    BusinessAddressCity = 16,
    BusinessAddressState = 17,
    BusinessAddressPostalCode = 18,
    BusinessAddressCountry = 19,
    IMAddress1 = 20,
    EmailAddress1 = 21,
    MobileTelephoneNumber = 22,
    Ringtone = 23,
    WebPage = 24,
    OfficeLocation = 25,
    HomeTelephoneNumber = 26,
    HomeAddress = 27,
    HomeAddressStreet = 28,
    HomeAddressCity = 29,
    HomeAddressState = 30,
    HomeAddressPostalCode = 31,
    HomeAddressCountry = 32,
    Categories = 33,
    OtherAddress = 34,
    OtherAddressStreet = 35,
    OtherAddressCity = 36,
    OtherAddressState = 37,
    OtherAddressPostalCode = 38,
    OtherAddressCountry = 39,
    PagerNumber = 40,
    CarTelephoneNumber = 41,
    HomeFaxNumber = 42,
    CompanyTelephoneNumber = 43,
    BusinessTelephoneNumber2 = 44,
    HomeTelephoneNumber2 = 45,
    RadioTelephoneNumber = 46,
    IMAddress2 = 47,
    IMAddress3 = 48,
    EmailAddress2 = 49,
    EmailAddress3 = 50,
    AssistantName = 51,
    AssistantTelephoneNumber = 52,
    Manager = 53,
    GovernmentID = 54,
    AccountName = 55,
    CustomerID = 56,
    Birthday = 57,
    Anniversary = 58,
    Spouse = 59,
    Children = 60,
    YomiFirstName = 61,
    YomiLastName = 62,
    YomiCompany = 63,
    YomiFileAs = 64,
    SMS = 65,
    MMS = 66,
    DisplayName = 67,
    DefaultContactMethodID = 68,
    NTQFavorite = 69,
    // The number of properties; stands for no property.
    Count = 70,
};

inline constexpr uint32_t kContactPropertyCount = static_cast<uint32_t>(ContactPropertyID::Count);

// The table's entry of a property: its store identifier (0 for a named
// property not created yet) and its name in restrictions. Count and beyond
// have none: null and 0.
CEPROPID GetCEPROPID(ContactPropertyID id);
const BString& GetPOOMName(ContactPropertyID id);
// The first property whose identifier is `propid`; Count when none is.
ContactPropertyID GetPropertyIDFromCEPROPID(CEPROPID propid);
// Asks the store for the identifier of the shell's named property `id`
// (DefaultContactMethodID, NTQFavorite), making it on first use, and writes
// it into the table. valueType is the store's value type (CEVT_...).
HRESULT CreateNamedProperty(IPOutlookApp2* application, ContactPropertyID id, WORD valueType, bool indexed);

// No value.
struct Empty {};

// A picture's bytes; copies share them.
struct ByteArray {
    boost::shared_array<unsigned char> m_Data;
    uint32_t m_Length = 0;
};

using ContactPropertyValue =
    boost::variant<Empty, uint32_t, int32_t, boost::gregorian::date, BString, ByteArray, bool>;

// One typed value of one contact field. Scripts may hold it: it carries a
// lifeline, so a collection that lists it notices when it has gone.
class ContactProperty : public corvane::ScriptTracked {
public:
    explicit ContactProperty(ContactPropertyID id = ContactPropertyID::Count) : m_PropertyID(id) {}
    ContactProperty(const ContactProperty&) = default;
    ContactProperty& operator=(const ContactProperty&) = default;
    virtual ~ContactProperty() = default;

    ContactPropertyID GetPropertyID() const { return m_PropertyID; }
    void SetPropertyID(ContactPropertyID id) { m_PropertyID = id; }
    // Set by the typed setters; cleared for values read from the store and
    // after a save.
    bool IsModified() const { return m_Modified; }
    void SetModified(bool modified) { m_Modified = modified; }

    bool IsUnsignedLong() const { return m_Value.which() == 1; }
    bool IsLong() const { return m_Value.which() == 2; }
    bool IsDate() const { return m_Value.which() == 3; }
    bool IsString() const { return m_Value.which() == 4; }
    bool IsByteArray() const { return m_Value.which() == 5; }
    bool IsBool() const { return m_Value.which() == 6; }
    bool HasValue() const { return m_Value.which() != 0; }

    // Each throws boost::bad_get when the value is of another type.
    uint32_t GetUnsignedLong() const { return boost::get<uint32_t>(m_Value); }
    int32_t GetLong() const { return boost::get<int32_t>(m_Value); }
    boost::gregorian::date GetDate() const { return boost::get<boost::gregorian::date>(m_Value); }
    const BString& GetString() const { return boost::get<BString>(m_Value); }
    const ByteArray& GetByteArray() const { return boost::get<ByteArray>(m_Value); }
    bool GetBool() const { return boost::get<bool>(m_Value); }

    void SetUnsignedLong(uint32_t value) { Set(value); }
    void SetString(const BString& value) { Set(value); }
    void SetDate(boost::gregorian::date value) { Set(value); }
    void SetByteArray(const ByteArray& value) { Set(value); }
    void SetBool(bool value) { Set(value); }

    // The value as it is, without touching the modified flag (values read
    // from the store, copies between properties).
    const ContactPropertyValue& GetValue() const { return m_Value; }
    void SetValue(const ContactPropertyValue& value) { m_Value = value; }

private:
    template <class T>
    void Set(const T& value) {
        m_Value = value;
        m_Modified = true;
    }

    bool m_Modified = false;
    ContactPropertyID m_PropertyID;
    ContactPropertyValue m_Value;
};

// Properties listed for one read or write of a contact, shared by an
// interlocked count. Each entry holds its property as a parent does: a
// property its script made stays alive while it is listed, and goes with its
// last entry once no script holds it either. One that native code deletes
// while listed is skipped from then on. A null entry is kept and handed out
// as null.
class ContactPropertyCollection : public Collections::SimplePtrCollection<ContactProperty> {
public:
    ContactPropertyCollection() = default;
    ~ContactPropertyCollection() override;
    ContactPropertyCollection(const ContactPropertyCollection&) = delete;
    ContactPropertyCollection& operator=(const ContactPropertyCollection&) = delete;

    void AddProperty(ContactProperty* property);
    void AddItem(ContactProperty* property) { AddProperty(property); }
    // Removes the entries without a value (and the gone ones), keeping order.
    void ClearEmptyProperties();

    // Over the entries that have not gone.
    int GetCount() override;
    ContactProperty* GetItem(int index) override;

private:
    bool IsGone(size_t index) const;
    // Lets go of the entry's property, which may go with it.
    void Unlist(size_t index);

    // One per entry of m_Items: the lifeline of the property listed there.
    std::vector<corvane::ScriptLifelineRef> m_Lifelines;
};

}  // namespace Veltra::Services::Contacts
