// Contact queries: the condition scripts build (its text is the contact
// store's restriction), a sort order, and the live result of a Select that
// list views bind to. The result makes a record only for each position asked
// for, keeps it until the number of matching contacts changes or a record no
// longer holds the contact at its position, and then drops every record and
// tells its listeners to start over.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/ScriptLifeline.h"
#include "platform/poom.h"
#include "veltra/services/database/IQueryResult.h"
#include "veltra/services/database/Query.h"

namespace Veltra::Services::Contacts {

using Bstrlib::BString;

class PoomContact;
class PoomDatabase;

// A restriction text of one comparison, or of two conditions joined. String
// values are written as the store reads them, with a double quote inside a
// value written twice, so that a search text can never change the shape of
// the restriction. Field names come from the pages' scripts and stay as
// given. The store reads a restriction up to its first NUL, so a string value
// holding one cannot be written: such a condition selects no contact, whatever
// it is joined with, and never a wider set than was asked for.
class PoomWhereCondition : public Veltra::Services::Database::IWhereCondition {
public:
    // Each form replaces the text with one comparison.
    void SetCondition(const BString& field, Veltra::Services::Database::Operator op, bool value) override;
    void SetCondition(const BString& field, Veltra::Services::Database::Operator op, int value) override;
    void SetCondition(const BString& field, Veltra::Services::Database::Operator op,
                      boost::gregorian::date value) override;
    void SetCondition(const BString& field, Veltra::Services::Database::Operator op,
                      const BString& value) override;
    // (this OR other), (this AND other) for any other operator; a null
    // condition, or one that is not a contact condition, changes nothing.
    void Join(Veltra::Services::Database::BooleanOperator op,
              boost::shared_ptr<Veltra::Services::Database::IWhereCondition> other) override;
    ~PoomWhereCondition() override = default;

    virtual BString GetText() const { return m_Text; }
    // A string value held a NUL: no restriction text stands for the condition.
    bool SelectsNothing() const { return m_SelectsNothing; }

private:
    BString m_Text;
    bool m_SelectsNothing = false;
};

class PoomSortBy : public Veltra::Services::Database::ISortBy {};

class PoomQueryResult : public Veltra::Services::Database::IQueryResult<PoomContact> {
public:
    // What GetCount reports at most, whatever the collection holds: pages
    // show one screen of contacts from a result.
    static constexpr uint32_t kMaximumCount = 15;

    // Listens to the database's three change events while it lives.
    explicit PoomQueryResult(PoomDatabase* database);
    ~PoomQueryResult() override;
    PoomQueryResult(const PoomQueryResult&) = delete;
    PoomQueryResult& operator=(const PoomQueryResult&) = delete;

    // The collection's count, at most kMaximumCount.
    int GetCount() override;
    // The record at a position below GetCount, made on first use; null for
    // any other position. Throws Veltra::Services::Database::Exception when there is no
    // collection or the store cannot give the item.
    PoomContact* GetItem(int index) override;
    // The collection's own count; 0 without one or when the store fails.
    virtual uint32_t GetCollectionCount();

    // Takes a reference to the collection and sizes the cache for it.
    void SetItems(IPOutlookItemCollection* items);
    // Makes the records already made for a contact read it afresh.
    void ReloadCachedContact(long oid);

private:
    struct CacheEntry {
        PoomContact* m_Contact = nullptr;
        std::shared_ptr<PoomContact> m_Owner;
    };

    void SizeCache();
    // Some record made for a position no longer holds the contact there.
    bool RowsMoved();
    void OnDatabaseChanged();
    void OnContactEvent(PoomContact* contact);
    void OnContactDeleted(unsigned int oid);

    corvane::ScriptWeakPtr<PoomDatabase> m_Database;
    IPOutlookItemCollection* m_Items = nullptr;
    std::vector<CacheEntry> m_Cache;
    uint32_t m_LastCount = 0;
    const uint32_t m_MaximumCount = kMaximumCount;
};

}  // namespace Veltra::Services::Contacts
