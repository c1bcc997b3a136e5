/*
 * Translates between property ids, the store's property identifiers and property names, and keeps
 * the list of properties that a read or a write works on. The translations share one static table,
 * indexed by the numeric value of the id and searched from the top for the way back;
 * CreateNamedProperty writes into it while the program runs. The collection keeps two parallel
 * lists, property pointers and their lifelines, so that a property destroyed by someone else is
 * passed over instead of being touched. A property is held when it is added and let go when it is
 * cleared out or the collection ends.
 */
#include "veltra/services/contacts/ContactProperty.h"

#include <array>

namespace Veltra::Services::Contacts {
namespace {

struct Entry {
    CEPROPID m_Id;
    BString m_Name;
};

// Built on first use; the named properties' identifiers are written in when
// the store has made them.
std::array<Entry, kContactPropertyCount>& Table() {
    // The rows are found by position, so their order must be the numeric order of
    // ContactPropertyID: a row added or moved here without the same change to the enumeration
    // shifts the meaning of the rows after it. The last two rows start with identifier 0 because
    // the store assigns theirs.
    static std::array<Entry, kContactPropertyCount> table = {{
        {0x10000066U, u"OID"},
        {0x0081001FU, u"Prefix"},
        {0x0082001FU, u"FirstName"},
        {0x0083001FU, u"MiddleName"},
        {0x0084001FU, u"LastName"},
        {0x0086001FU, u"Nickname"},
        {0x0085001FU, u"Suffix"},
        {0x00FF0064U, u"Picture"},
        {0x008A001FU, u"CompanyName"},
        {0x008B001FU, u"Department"},
        {0x008C001FU, u"JobTitle"},
        {0x0080001FU, u"FileAs"},
        {0x0097001FU, u"BusinessTelephoneNumber"},
        {0x009B001FU, u"BusinessFaxNumber"},
        {0x10C0001FU, u"BusinessAddress"},
        {0x00C1001FU, u"BusinessAddressStreet"},
        {0x00C2001FU, u"BusinessAddressCity"},
        {0x00C3001FU, u"BusinessAddressState"},
        {0x00C4001FU, u"BusinessAddressPostalCode"},
        {0x00C5001FU, u"BusinessAddressCountry"},
        {0x0093001FU, u"IM1Address"},
        {0x0090001FU, u"Email1Address"},
        {0x0096001FU, u"MobileTelephoneNumber"},
        {0x00A8001FU, u"RingTone"},
        {0x00A7001FU, u"WebPage"},
        {0x008E001FU, u"OfficeLocation"},
        {0x0099001FU, u"HomeTelephoneNumber"},
        {0x10D0001FU, u"HomeAddress"},
        {0x00D1001FU, u"HomeAddressStreet"},
        {0x00D2001FU, u"HomeAddressCity"},
        {0x00D3001FU, u"HomeAddressState"},
        {0x00D4001FU, u"HomeAddressPostalCode"},
        {0x00D5001FU, u"HomeAddressCountry"},
        {0x101D001FU, u"Categories"},
        {0x10E0001FU, u"OtherAddress"},
        {0x00E1001FU, u"OtherAddressStreet"},
        {0x00E2001FU, u"OtherAddressCity"},
        {0x00E3001FU, u"OtherAddressState"},
        {0x00E4001FU, u"OtherAddressPostalCode"},
        {0x00E5001FU, u"OtherAddressCountry"},
        {0x009D001FU, u"PagerNumber"},
        {0x009E001FU, u"CarTelephoneNumber"},
        {0x009C001FU, u"HomeFaxNumber"},
        {0x00A0001FU, u"CompanyTelephoneNumber"},
        {0x0098001FU, u"Business2TelephoneNumber"},
        {0x009A001FU, u"Home2TelephoneNumber"},
        {0x009F001FU, u"RadioTelephoneNumber"},
        {0x0094001FU, u"IM2Address"},
        {0x0095001FU, u"IM3Address"},
        {0x0091001FU, u"Email2Address"},
        {0x0092001FU, u"Email3Address"},
        {0x008F001FU, u"AssistantName"},
        {0x00A1001FU, u"AssistantTelephoneNumber"},
        {0x008D001FU, u"Manager"},
        {0x00AA001FU, u"GovernmentId"},
        {0x00AB001FU, u"AccountName"},
        {0x00A9001FU, u"CustomerId"},
        {0x00F00040U, u"Birthday"},
        {0x00F10040U, u"Anniversary"},
        {0x00A5001FU, u"Spouse"},
        {0x00A6001FU, u"Children"},
        {0x0087001FU, u"YomiFirstName"},
        {0x0088001FU, u"YomiLastName"},
        {0x0089001FU, u"YomiCompanyName"},
        {0x0101001FU, u"YomiFileAs"},
        {0x10A2001FU, u"Sms"},
        {0x10A3001FU, u"Mms"},
        {0x10A4001FU, u"DisplayName"},
        {0, u"NTQFavoriteNumber"},
        {0, u"NTQFavorite"},
    }};
    return table;
}

}  // namespace

// Gives 0 for an id outside the table, Count included, and for a named property that
// CreateNamedProperty has not yet filled in.
CEPROPID GetCEPROPID(ContactPropertyID id) {
    const auto index = static_cast<uint32_t>(id);
    return index < kContactPropertyCount ? Table()[index].m_Id : 0;
}

const BString& GetPOOMName(ContactPropertyID id) {
    static const BString kNone;
    const auto index = static_cast<uint32_t>(id);
    return index < kContactPropertyCount ? Table()[index].m_Name : kNone;
}

// A linear search from the top. Count stands for an identifier without a row, and GetCEPROPID
// turns Count into 0 again, so an unknown identifier never indexes past the table.
ContactPropertyID GetPropertyIDFromCEPROPID(CEPROPID propid) {
    const auto& table = Table();
    for (uint32_t i = 0; i < kContactPropertyCount; ++i) {
        if (table[i].m_Id == propid) return static_cast<ContactPropertyID>(i);
    }
    return ContactPropertyID::Count;
}

HRESULT CreateNamedProperty(IPOutlookApp2* application, ContactPropertyID id, WORD valueType, bool indexed) {
    const auto index = static_cast<uint32_t>(id);
    if (!application || index >= kContactPropertyCount) return E_INVALIDARG;
    Entry& entry = Table()[index];
    // Points into the table's own string, which is static and so outlives the call.
    const LPCWSTR name = entry.m_Name;
    const ULONG flags = valueType | PIM_CREATE | (indexed ? PIM_INDEXED : 0u);
    CEPROPID propid = 0;
    const HRESULT hr = application->GetIDsFromNames(1, &name, flags, &propid);
    // A failed call leaves the row's earlier identifier in place.
    if (SUCCEEDED(hr)) entry.m_Id = propid;
    return hr;
}

ContactPropertyCollection::~ContactPropertyCollection() {
    // Evens out the two lists before the walk. An entry without a lifeline counts as alive.
    m_Lifelines.resize(m_Items.size());
    for (size_t i = 0; i < m_Items.size(); ++i) Unlist(i);
}

void ContactPropertyCollection::AddProperty(ContactProperty* property) {
    m_Items.push_back(property);
    // Pads or trims the lifelines to one less than the items, so that the next one lands at the
    // new property's index. With two items and no lifelines, the third property makes this 2, and
    // its lifeline becomes number 2.
    m_Lifelines.resize(m_Items.size() - 1);
    // A null property is listed too, with an empty lifeline. It counts in GetCount, and GetItem
    // gives null at its position, so callers have to test for it.
    m_Lifelines.emplace_back(property ? property->GetScriptLifeline() : nullptr);
    if (property) property->HoldByParent();
}

// Works in two passes: the first closes the gaps, the second lets the removed properties go. From
// an empty A, a filled B and a gone C it keeps B at index 0 and removes 0 and 2. Null entries
// stay.
void ContactPropertyCollection::ClearEmptyProperties() {
    m_Lifelines.resize(m_Items.size());
    std::vector<ContactProperty*> items = m_Items;
    std::vector<corvane::ScriptLifelineRef> lifelines = m_Lifelines;
    std::vector<size_t> removed;
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // IsGone comes first because HasValue must not be called on a destroyed property. It reads
        // m_Lifelines while the loop rewrites it, which works because kept never passes i: the
        // entries still to be tested are untouched.
        if (IsGone(i) || (items[i] && !items[i]->HasValue())) {
            removed.push_back(i);
            continue;
        }
        m_Items[kept] = items[i];
        m_Lifelines[kept] = lifelines[i];
        ++kept;
    }
    m_Items.resize(kept);
    m_Lifelines.resize(kept);
    // Let go only once the collection is consistent: a property may go here.
    for (size_t i : removed) {
        // Asked again here, since letting go of an earlier property may have ended this one.
        corvane::ScriptLifeline* life = lifelines[i].Get();
        if (items[i] && (!life || life->IsAlive())) {
            items[i]->UnholdByParent();
            items[i]->DestroyIfUnclaimed();
        }
    }
}

// Gives back the hold taken in AddProperty, then lets the property destroy itself if nobody claims
// it. The entry stays in the lists.
void ContactPropertyCollection::Unlist(size_t index) {
    if (!m_Items[index] || IsGone(index)) return;
    ContactProperty* property = m_Items[index];
    property->UnholdByParent();
    property->DestroyIfUnclaimed();
}

int ContactPropertyCollection::GetCount() {
    int count = 0;
    for (size_t i = 0; i < m_Items.size(); ++i) count += IsGone(i) ? 0 : 1;
    return count;
}

ContactProperty* ContactPropertyCollection::GetItem(int index) {
    if (index < 0) return nullptr;
    // The index counts living entries, as GetCount does. With A, a gone entry and C, index 1 drops
    // to 0 at A, skips the gone one and returns C.
    for (size_t i = 0; i < m_Items.size(); ++i) {
        if (IsGone(i)) continue;
        if (index-- == 0) return m_Items[i];
    }
    return nullptr;
}

bool ContactPropertyCollection::IsGone(size_t index) const {
    if (index >= m_Lifelines.size()) return false;
    const corvane::ScriptLifeline* life = m_Lifelines[index].Get();
    return life && !life->IsAlive();
}

}  // namespace Veltra::Services::Contacts
