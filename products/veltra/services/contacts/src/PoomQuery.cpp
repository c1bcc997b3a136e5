/*
 * Formats query conditions as restriction text for the contact store and presents a store
 * collection as a list of contact records that follows changes. SetCondition writes one
 * comparison, Join brackets two conditions together, and PoomDatabase::Select gives the text to
 * the store. The chosen collection enters a PoomQueryResult through SetItems, and GetItem then
 * creates records on first access and keeps them by position. Database events lead to
 * OnDatabaseChanged, which drops the kept records and fires CollectionReset when the count or a
 * kept position no longer fits.
 */
#include "veltra/services/contacts/PoomQuery.h"

#include <string>

#include "veltra/services/contacts/PoomContact.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/database/Exception.h"

namespace Veltra::Services::Contacts {
namespace {

using Veltra::Services::Database::Operator;

constexpr const char* kGetItem = "Veltra::services::contacts::PoomQueryResult::GetItem";
// Fixed numbers carried by the exceptions of GetItem; they are not positions in this file.
constexpr int32_t kNoCollectionLine = 62;
constexpr int32_t kItemLine = 68;
constexpr int32_t kItemInterfaceLine = 71;

// Like has no form of its own here and becomes a plain equality test.
const char16_t* OperatorText(Operator op) {
    switch (op) {
        case Operator::DoesNotEqual:
            return u"<>";
        case Operator::LT:
            return u"<";
        case Operator::GT:
            return u">";
        case Operator::LTE:
            return u"<=";
        case Operator::GTE:
            return u">=";
        default:  // Equals, Like and values outside the enumeration
            return u"=";
    }
}

std::u16string Decimal(long long value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// "[field] op value"
BString Comparison(const BString& field, Operator op, std::u16string_view value) {
    // Field and value go in as they are, so quoting is up to the caller. Field Title with
    // DoesNotEqual and the value 5 gives "[Title] <> 5".
    std::u16string text = u"[";
    text += field.View();
    text += u"] ";
    text += OperatorText(op);
    text += u' ';
    text += value;
    return BString(text);
}

}  // namespace

void PoomWhereCondition::SetCondition(const BString& field, Operator op, bool value) {
    // Setting a condition replaces the previous text and flag, so an object can be used again.
    m_SelectsNothing = false;
    m_Text = Comparison(field, op, value ? u"TRUE" : u"FALSE");
}

void PoomWhereCondition::SetCondition(const BString& field, Operator op, int value) {
    m_SelectsNothing = false;
    m_Text = Comparison(field, op, Decimal(value));
}

void PoomWhereCondition::SetCondition(const BString& field, Operator op, boost::gregorian::date value) {
    m_SelectsNothing = false;
    std::u16string text;
    // Special values such as not-a-date have no calendar parts, so the value part stays empty for
    // them.
    if (!value.is_special()) {
        const auto ymd = value.year_month_day();
        // Month, day, year without leading zeros: 5 March 2009 becomes 3/5/2009.
        text = Decimal(ymd.month) + u"/" + Decimal(ymd.day) + u"/" + Decimal(ymd.year);
    }
    m_Text = Comparison(field, op, text);
}

void PoomWhereCondition::SetCondition(const BString& field, Operator op, const BString& value) {
    // A NUL inside would cut the text short for a reader of terminated strings, so such a
    // condition is marked as matching nothing and Select does not pass it to the store.
    m_SelectsNothing = value.View().find(u'\0') != std::u16string_view::npos;
    std::u16string quoted = u"\"";
    for (char16_t unit : value.View()) {
        // A quote inside the value is doubled so that it does not end the literal: a"b becomes
        // "a""b".
        if (unit == u'"') quoted += u'"';
        quoted += unit;
    }
    quoted += u'"';
    m_Text = Comparison(field, op, quoted);
}

void PoomWhereCondition::Join(Veltra::Services::Database::BooleanOperator op,
                              boost::shared_ptr<Veltra::Services::Database::IWhereCondition> other) {
    const auto* condition = dynamic_cast<const PoomWhereCondition*>(other.get());
    // Null and conditions of another class leave this one as it was.
    if (!condition) return;
    // The brackets keep the grouping of repeated joins: A joined by AND with B, then by OR with C,
    // reads ((A AND B) OR C).
    std::u16string text = u"(";
    text += m_Text.View();
    text += op == Veltra::Services::Database::BooleanOperator::Or ? u" OR " : u" AND ";
    text += condition->GetText().View();
    text += u')';
    m_Text = BString(text);
    m_SelectsNothing = m_SelectsNothing || condition->SelectsNothing();
}

// Without a database the result still works as a list but hears of no changes. The three
// connections are undone in the destructor.
PoomQueryResult::PoomQueryResult(PoomDatabase* database) : m_Database(database) {
    if (!database) return;
    database->OnContactCreated.Connect(this, &PoomQueryResult::OnContactEvent);
    database->OnContactDeleted.Connect(this, &PoomQueryResult::OnContactDeleted);
    database->OnContactChanged.Connect(this, &PoomQueryResult::OnContactEvent);
}

PoomQueryResult::~PoomQueryResult() {
    // A result that scripts kept past the database's end has nothing to leave.
    if (PoomDatabase* database = m_Database.Get()) {
        database->OnContactCreated.Disconnect(this, &PoomQueryResult::OnContactEvent);
        database->OnContactDeleted.Disconnect(this, &PoomQueryResult::OnContactDeleted);
        database->OnContactChanged.Disconnect(this, &PoomQueryResult::OnContactEvent);
    }
    // Records go before the collection they were read from.
    m_Cache.clear();
    if (m_Items) m_Items->Release();
}

// Caps the store's count at m_MaximumCount: with a maximum of 100, a collection of 150 shows 100
// rows.
int PoomQueryResult::GetCount() {
    const uint32_t count = GetCollectionCount();
    return static_cast<int>(count < m_MaximumCount ? count : m_MaximumCount);
}

// No collection, a failed call and a negative count all read as 0.
uint32_t PoomQueryResult::GetCollectionCount() {
    int count = 0;
    if (!m_Items || FAILED(m_Items->get_Count(&count)) || count < 0) return 0;
    return static_cast<uint32_t>(count);
}

PoomContact* PoomQueryResult::GetItem(int index) {
    if (!m_Items)
        throw Database::Exception(BString(u"Item collection not initialized."), kGetItem, kNoCollectionLine);
    // Nothing outside the cache is read or written.
    if (index < 0 || static_cast<size_t>(index) >= m_Cache.size()) return nullptr;
    CacheEntry& entry = m_Cache[static_cast<size_t>(index)];
    // The same pointer comes back for a position until SizeCache drops the record.
    if (entry.m_Contact) return entry.m_Contact;
    platform::ComPtr<IUnknown> object;
    // The store counts from 1, so index 0 asks for item 1. When a step below throws, the entry
    // stays empty and a later call tries again.
    HRESULT hr = m_Items->Item(index + 1, object.Out());
    if (FAILED(hr)) throw Database::Exception(hr, kGetItem, kItemLine);
    platform::ComPtr<IItem> item;
    hr = object->QueryInterface(IID_IItem, item.OutVoid());
    if (FAILED(hr)) throw Database::Exception(hr, kGetItem, kItemInterfaceLine);
    entry.m_Owner = std::make_shared<PoomContact>(item.Get());
    entry.m_Contact = entry.m_Owner.get();
    return entry.m_Contact;
}

void PoomQueryResult::SetItems(IPOutlookItemCollection* items) {
    // The new reference is taken before the old one is dropped, so passing the collection already
    // held does not destroy it.
    if (items) items->AddRef();
    if (m_Items) m_Items->Release();
    m_Items = items;
    SizeCache();
}

void PoomQueryResult::ReloadCachedContact(long oid) {
    for (CacheEntry& entry : m_Cache)
        if (entry.m_Contact && entry.m_Contact->GetOid() == oid) entry.m_Contact->Reload();
}

void PoomQueryResult::SizeCache() {
    // Clearing first empties the entries; resize alone would keep old records at their positions.
    m_Cache.clear();
    m_Cache.resize(static_cast<size_t>(GetCount()));
    // Keeps the uncapped count, so that a change beyond the visible maximum is noticed too.
    m_LastCount = GetCollectionCount();
}

// Compares the identifiers of records already handed out with what the store now has at their
// positions. Positions not yet read have nothing to go stale. A row that cannot be read counts as
// moved.
bool PoomQueryResult::RowsMoved() {
    for (size_t i = 0; i < m_Cache.size(); ++i) {
        PoomContact* contact = m_Cache[i].m_Contact;
        if (!contact) continue;
        platform::ComPtr<IUnknown> object;
        platform::ComPtr<IItem> item;
        CEOID oid = 0;
        if (FAILED(m_Items->Item(static_cast<int>(i) + 1, object.Out())) ||
            FAILED(object->QueryInterface(IID_IItem, item.OutVoid())) || FAILED(item->get_Oid(&oid)) ||
            static_cast<long>(oid) != contact->GetOid())
            return true;
    }
    return false;
}

void PoomQueryResult::OnDatabaseChanged() {
    // An edit can move a row (the sort order) and a delete and an add can
    // replace one without changing the count: a kept record must still be
    // the contact at its position.
    if (GetCollectionCount() == m_LastCount && (!m_Items || !RowsMoved())) return;
    // The cache is rebuilt before the event so that handlers already see the new count and fresh
    // rows.
    SizeCache();
    CollectionReset.Fire();
}

// Which contact changed does not matter, since the check covers the whole list.
void PoomQueryResult::OnContactEvent(PoomContact*) {
    OnDatabaseChanged();
}

void PoomQueryResult::OnContactDeleted(unsigned int) {
    OnDatabaseChanged();
}

}  // namespace Veltra::Services::Contacts
