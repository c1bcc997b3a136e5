// The properties by name: the fixed ones, those a store names, and the
// indexes of the named ones made indexed.
#include <algorithm>
#include <string>

#include "platform/case_fold.h"
#include "platform/utf.h"
#include "schema.h"
#include "statement.h"
#include "store.h"
#include "transactions.h"

namespace platform::poom {
namespace {

// Named properties take tags from here up, one per name.
constexpr uint32_t kFirstNamedTag = 0x8000;

struct FixedProperty {
    const char16_t* name;
    CEPROPID id;
};

// The contact properties every store has, by the names restrictions use.
constexpr FixedProperty kFixedProperties[] = {
    {u"OID", 0x10000066U},
    {u"Prefix", 0x0081001FU},
    {u"FirstName", 0x0082001FU},
    {u"MiddleName", 0x0083001FU},
    {u"LastName", 0x0084001FU},
    {u"Nickname", 0x0086001FU},
    {u"Suffix", 0x0085001FU},
    {u"Picture", 0x00FF0064U},
    {u"CompanyName", 0x008A001FU},
    {u"Department", 0x008B001FU},
    {u"JobTitle", 0x008C001FU},
    {u"FileAs", 0x0080001FU},
    {u"BusinessTelephoneNumber", 0x0097001FU},
    {u"BusinessFaxNumber", 0x009B001FU},
    {u"BusinessAddress", 0x10C0001FU},
    {u"BusinessAddressStreet", 0x00C1001FU},
    {u"BusinessAddressCity", 0x00C2001FU},
    {u"BusinessAddressState", 0x00C3001FU},
    {u"BusinessAddressPostalCode", 0x00C4001FU},
    {u"BusinessAddressCountry", 0x00C5001FU},
    {u"IM1Address", 0x0093001FU},
    {u"Email1Address", 0x0090001FU},
    {u"MobileTelephoneNumber", 0x0096001FU},
    {u"RingTone", 0x00A8001FU},
    {u"WebPage", 0x00A7001FU},
    {u"OfficeLocation", 0x008E001FU},
    {u"HomeTelephoneNumber", 0x0099001FU},
    {u"HomeAddress", 0x10D0001FU},
    {u"HomeAddressStreet", 0x00D1001FU},
    {u"HomeAddressCity", 0x00D2001FU},
    {u"HomeAddressState", 0x00D3001FU},
    {u"HomeAddressPostalCode", 0x00D4001FU},
    {u"HomeAddressCountry", 0x00D5001FU},
    {u"Categories", 0x101D001FU},
    {u"OtherAddress", 0x10E0001FU},
    {u"OtherAddressStreet", 0x00E1001FU},
    {u"OtherAddressCity", 0x00E2001FU},
    {u"OtherAddressState", 0x00E3001FU},
    {u"OtherAddressPostalCode", 0x00E4001FU},
    {u"OtherAddressCountry", 0x00E5001FU},
    {u"PagerNumber", 0x009D001FU},
    {u"CarTelephoneNumber", 0x009E001FU},
    {u"HomeFaxNumber", 0x009C001FU},
    {u"CompanyTelephoneNumber", 0x00A0001FU},
    {u"Business2TelephoneNumber", 0x0098001FU},
    {u"Home2TelephoneNumber", 0x009A001FU},
    {u"RadioTelephoneNumber", 0x009F001FU},
    {u"IM2Address", 0x0094001FU},
    {u"IM3Address", 0x0095001FU},
    {u"Email2Address", 0x0091001FU},
    {u"Email3Address", 0x0092001FU},
    {u"AssistantName", 0x008F001FU},
    {u"AssistantTelephoneNumber", 0x00A1001FU},
    {u"Manager", 0x008D001FU},
    {u"GovernmentId", 0x00AA001FU},
    {u"AccountName", 0x00AB001FU},
    {u"CustomerId", 0x00A9001FU},
    {u"Birthday", 0x00F00040U},
    {u"Anniversary", 0x00F10040U},
    {u"Spouse", 0x00A5001FU},
    {u"Children", 0x00A6001FU},
    {u"YomiFirstName", 0x0087001FU},
    {u"YomiLastName", 0x0088001FU},
    {u"YomiCompanyName", 0x0089001FU},
    {u"YomiFileAs", 0x0101001FU},
    {u"Sms", 0x10A2001FU},
    {u"Mms", 0x10A3001FU},
    {u"DisplayName", 0x10A4001FU},
};

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    return platform::FoldCase(a) == platform::FoldCase(b);
}

// A named property made indexed has an index of its rows of props by value,
// made in its name's transaction, or at an open of a store whose name came
// without one (from a build before). It is partial, over that property's rows
// alone, so a store pays nothing for the values of other properties; a query
// uses it only where its condition names the property's identifier as the
// same number, written in the text.
std::string IndexName(CEPROPID id) {
    return "props_indexed_" + std::to_string(id);
}

std::string RowsOfProperty(CEPROPID id) {
    return "propid = " + std::to_string(id);
}

std::string IndexSql(CEPROPID id) {
    return "CREATE INDEX IF NOT EXISTS " + IndexName(id) + " ON props(value COLLATE NOCASE) WHERE " +
           RowsOfProperty(id);
}

}  // namespace

bool Store::Resolve(std::u16string_view name, CEPROPID* id) {
    for (const FixedProperty& property : kFixedProperties) {
        if (EqualNoCase(property.name, name)) {
            *id = property.id;
            return true;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT tag, type FROM names WHERE name = ?1");
    if (!select.Bind(1, platform::Utf16ToUtf8(name)).Step()) return false;
    *id = static_cast<CEPROPID>((select.Int(0) << 16) | select.Int(1));
    return true;
}

bool Store::IsKnown(CEPROPID id) {
    for (const FixedProperty& property : kFixedProperties) {
        if (property.id == id) return true;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT 1 FROM names WHERE tag = ?1 AND type = ?2");
    return select.Bind(1, static_cast<int64_t>(id >> 16)).Bind(2, static_cast<int64_t>(id & 0xffffu)).Step();
}

HRESULT Store::NameProperty(std::u16string_view name, ULONG flags, CEPROPID* id) {
    const WORD type = static_cast<WORD>(flags & 0xffffu);
    switch (type) {
        case CEVT_LPWSTR:
        case CEVT_FILETIME:
        case CEVT_STREAM:
        case CEVT_UI4:
        case CEVT_I4:
        case CEVT_BOOL:
            break;
        default:
            return E_INVALIDARG;
    }
    if (name.empty()) return E_INVALIDARG;
    for (const FixedProperty& property : kFixedProperties) {
        if (EqualNoCase(property.name, name)) return E_INVALIDARG;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string utf8 = platform::Utf16ToUtf8(name);
    // The name's identifier, when the store has the name.
    const auto known = [&](HRESULT* hr) {
        Statement select = Prepare("SELECT tag, type FROM names WHERE name = ?1");
        if (!select.Bind(1, utf8).Step()) return false;
        if (select.Int(1) != type) {
            *hr = E_INVALIDARG;
        } else {
            *id = static_cast<CEPROPID>((select.Int(0) << 16) | type);
            *hr = S_OK;
        }
        return true;
    };
    // A name the store has is only read, which takes no write lock: a
    // process that holds that lock long keeps no reader from its properties.
    HRESULT hr = E_FAIL;
    if (known(&hr)) return hr;
    if (!(flags & PIM_CREATE)) return E_FAIL;
    const std::function<void()> pause = ConversionPause();
    // The name and the index of an indexed one are stored together or not at
    // all: a call that fails leaves no name, so no caller is told of a
    // failure for a name that then turns out to be there.
    return InTransaction(m_db, [&]() -> HRESULT {
        // Another process may have made it meanwhile.
        HRESULT made = E_FAIL;
        if (known(&made)) return made;
        Statement next = Prepare("SELECT COALESCE(MAX(tag) + 1, ?1) FROM names");
        next.Bind(1, kFirstNamedTag).Step();
        const int64_t tag = next.Int(0);
        if (tag > 0xffff) return E_OUTOFMEMORY;
        Prepare("INSERT INTO names(tag, name, type, indexed) VALUES(?1, ?2, ?3, ?4)")
            .Bind(1, tag)
            .Bind(2, utf8)
            .Bind(3, type)
            .Bind(4, (flags & PIM_INDEXED) ? 1 : 0)
            .Run();
        const auto named = static_cast<CEPROPID>((tag << 16) | type);
        if (flags & PIM_INDEXED) {
            Execute(IndexSql(named).c_str());
            if (pause) pause();
        }
        *id = named;
        return S_OK;
    });
}

bool Store::HasIndex(CEPROPID id) {
    return HasSchemaIndex(IndexName(id));
}

std::vector<CEPROPID> Store::IndexedWithoutIndex() {
    std::vector<CEPROPID> ids;
    {
        Statement select = Prepare("SELECT (tag << 16) | type FROM names WHERE indexed <> 0");
        while (select.Step()) ids.push_back(static_cast<CEPROPID>(select.Int(0)));
    }
    ids.erase(std::remove_if(ids.begin(), ids.end(), [this](CEPROPID id) { return HasIndex(id); }),
              ids.end());
    return ids;
}

void Store::AddMissingIndexes() {
    if (IndexedWithoutIndex().empty()) return;
    // The values are found without the indexes too, only slower: the open
    // does not wait for another process's write for them. A store whose
    // write lock is taken opens as it is (as it opened in the build before,
    // without writing), and a later open adds them. One transaction: a
    // process killed on the way leaves the store as it was, and the next
    // open adds them.
    AddWithoutWaiting(
        [&] {
            for (CEPROPID id : IndexedWithoutIndex()) Execute(IndexSql(id).c_str());
            return true;
        },
        [&](const StoreFailure& failure) {
            if (failure.hr != kStoreFull) throw;
            // Without room the values are found as without an index, until an
            // open with room adds it.
            GiveBackWriteAheadRoom();
        });
}

std::string Store::IndexedLookup(CEPROPID id, const SqlValue& value) {
    // Texts equal without regard to ASCII case have the same length: a text
    // this long can only equal a value beside the key tree, which the index
    // does not hold.
    if (value.isText && value.text.size() > kLargeValueBytes) return {};
    return HasIndex(id) ? IndexedEqualitySql(id) : std::string();
}

std::string IndexedEqualitySql(CEPROPID id) {
    return "c.oid IN (SELECT p.oid FROM props p WHERE p." + RowsOfProperty(id) +
           " AND p.value = ? COLLATE NOCASE)";
}

}  // namespace platform::poom
