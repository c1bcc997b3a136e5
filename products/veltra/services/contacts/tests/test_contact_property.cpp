/*
 * Covers the table that ties ContactPropertyID values to store identifiers and names, the typed
 * value of a single property, and the collection that lists properties. The table tests look
 * identifiers up in both directions and create the two named properties in the store. The
 * collection tests concern lifetime above all: a collection is reference-counted, yet lists plain
 * pointers to properties it does not own.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <memory>

#include "platform/poom.h"
#include "veltra/services/contacts/ContactProperty.h"

namespace {

using namespace Veltra::Services::Contacts;
using boost::gregorian::date;

TEST(ContactPropertyTable, LooksUpIdentifiersBothWays) {
    const struct {
        CEPROPID propid;
        ContactPropertyID id;
    } cases[] = {
        {0x0096001F, ContactPropertyID::MobileTelephoneNumber},
        {0x10000066, ContactPropertyID::ID},
        {0x10A4001F, ContactPropertyID::DisplayName},
        {0x12345678, ContactPropertyID::Count},
    };
    // Count doubles as the answer for an identifier the table does not know.
    for (const auto& c : cases) EXPECT_EQ(GetPropertyIDFromCEPROPID(c.propid), c.id) << std::hex << c.propid;
    // Pins the number itself, as the enumeration's values are also script constants.
    EXPECT_EQ(static_cast<uint32_t>(GetPropertyIDFromCEPROPID(0x0096001F)), 22u);
    // The store's names differ from the enumeration's: Title is called Prefix there.
    EXPECT_EQ(GetPOOMName(ContactPropertyID::Title).View(), u"Prefix");
    EXPECT_EQ(GetPOOMName(ContactPropertyID::YomiCompany).View(), u"YomiCompanyName");
    EXPECT_EQ(GetCEPROPID(ContactPropertyID::Picture), PIMPR_PICTURE);
    EXPECT_EQ(GetCEPROPID(ContactPropertyID::Count), 0u);
}

TEST(ContactPropertyTable, NamedPropertiesAreFilledInOnceTheStoreMadeThem) {
    // The table is shared by the whole process, so these zeros hold only while nothing run earlier
    // in it has created the named properties.
    EXPECT_EQ(GetCEPROPID(ContactPropertyID::NTQFavorite), 0u);
    EXPECT_EQ(GetCEPROPID(ContactPropertyID::DefaultContactMethodID), 0u);
    platform::ComPtr<IPOutlookApp2> app;
    ASSERT_EQ(
        CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2, app.OutVoid()),
        S_OK);
    // The properties are created through a logged-on session, which the test closes at the end.
    ASSERT_EQ(app->Logon(nullptr), S_OK);
    ASSERT_EQ(CreateNamedProperty(app.Get(), ContactPropertyID::NTQFavorite, CEVT_BOOL, true), S_OK);
    ASSERT_EQ(CreateNamedProperty(app.Get(), ContactPropertyID::DefaultContactMethodID, CEVT_UI4, false),
              S_OK);
    const CEPROPID favorite = GetCEPROPID(ContactPropertyID::NTQFavorite);
    // The value type is part of the identifier, so this shows that the requested type reached the
    // store.
    EXPECT_EQ(TypeFromPropID(favorite), CEVT_BOOL);
    EXPECT_EQ(TypeFromPropID(GetCEPROPID(ContactPropertyID::DefaultContactMethodID)), CEVT_UI4);
    EXPECT_EQ(GetPropertyIDFromCEPROPID(favorite), ContactPropertyID::NTQFavorite);

    // The store hands out the same identifier again.
    ASSERT_EQ(CreateNamedProperty(app.Get(), ContactPropertyID::NTQFavorite, CEVT_BOOL, true), S_OK);
    EXPECT_EQ(GetCEPROPID(ContactPropertyID::NTQFavorite), favorite);
    app->Logoff();
}

TEST(ContactProperty, TypedGettersAnswerOnlyTheHeldType) {
    ContactProperty fresh;
    EXPECT_EQ(fresh.GetPropertyID(), ContactPropertyID::Count);
    EXPECT_FALSE(fresh.HasValue());
    EXPECT_FALSE(fresh.IsModified());
    // A property without a value holds none of the types, so even asking for a string throws.
    EXPECT_THROW(fresh.GetString(), boost::bad_get);

    ContactProperty birthday(ContactPropertyID::Birthday);
    birthday.SetDate(date(2008, 12, 31));
    EXPECT_TRUE(birthday.IsModified());
    EXPECT_TRUE(birthday.IsDate());
    EXPECT_FALSE(birthday.IsString());
    EXPECT_EQ(birthday.GetDate(), date(2008, 12, 31));
    // Caught by hand because the message is checked too; without a throw, ADD_FAILURE fails the
    // test.
    try {
        birthday.GetString();
        ADD_FAILURE() << "a date is no string";
    } catch (const boost::bad_get& e) {
        EXPECT_STREQ(e.what(), "boost::bad_get: failed value get using boost::get");
    }
    // No getter converts: a date is neither a number, bytes nor a bool.
    EXPECT_THROW(birthday.GetUnsignedLong(), boost::bad_get);
    EXPECT_THROW(birthday.GetLong(), boost::bad_get);
    EXPECT_THROW(birthday.GetByteArray(), boost::bad_get);
    EXPECT_THROW(birthday.GetBool(), boost::bad_get);

    ContactProperty favorite(ContactPropertyID::NTQFavorite);
    favorite.SetBool(true);
    EXPECT_TRUE(favorite.IsBool());
    EXPECT_THROW(favorite.GetUnsignedLong(), boost::bad_get) << "a bool is no number";
}

// Counts its deletions.
class CountedCollection : public ContactPropertyCollection {
public:
    explicit CountedCollection(int* deleted) : m_deleted(deleted) {}
    ~CountedCollection() override { ++*m_deleted; }

private:
    int* m_deleted;
};

TEST(ContactPropertyCollection, ClearEmptyPropertiesKeepsOrder) {
    ContactProperty first(ContactPropertyID::FirstName), middle(ContactPropertyID::MiddleName),
        last(ContactPropertyID::LastName);
    first.SetString(Bstrlib::BString(u"Ann"));
    last.SetString(Bstrlib::BString(u"Smith"));
    boost::intrusive_ptr<ContactPropertyCollection> collection(new ContactPropertyCollection);
    collection->AddProperty(&first);
    collection->AddProperty(&middle);
    collection->AddProperty(&last);
    ASSERT_EQ(collection->GetCount(), 3);
    collection->ClearEmptyProperties();
    ASSERT_EQ(collection->GetCount(), 2);
    // Addresses are compared: the collection lists the caller's own objects, not copies.
    EXPECT_EQ(collection->GetItem(0), &first);
    EXPECT_EQ(collection->GetItem(1), &last);
    // An index past the end answers null.
    EXPECT_EQ(collection->GetItem(2), nullptr);
}

TEST(ContactPropertyCollection, OutlivesTheScriptAndNeverTouchesGoneProperties) {
    int deleted = 0;
    auto kept = std::make_unique<ContactProperty>(ContactPropertyID::FirstName);
    auto dropped = std::make_unique<ContactProperty>(ContactPropertyID::LastName);
    auto last = std::make_unique<ContactProperty>(ContactPropertyID::NickName);
    kept->SetString(Bstrlib::BString(u"Ann"));
    dropped->SetString(Bstrlib::BString(u"Smith"));
    last->SetString(Bstrlib::BString(u"Annie"));

    auto* collection = new CountedCollection(&deleted);
    // A new collection starts without a reference. This makes one, the intrusive pointer below
    // makes two, Release goes back to one, and the end of the block to zero, which deletes it.
    collection->AddRef();  // the script's reference
    collection->AddProperty(kept.get());
    collection->AddProperty(dropped.get());
    collection->AddProperty(last.get());
    {
        boost::intrusive_ptr<ContactPropertyCollection> generator(collection);
        collection->Release();  // the script lets go
        EXPECT_EQ(deleted, 0);

        // A property that is destroyed takes itself off the list, so the count falls from three to
        // two and no dangling pointer is left for ClearEmptyProperties to follow.
        dropped.reset();  // the script's property goes while listed
        ASSERT_EQ(generator->GetCount(), 2);
        EXPECT_EQ(generator->GetItem(0), kept.get());
        EXPECT_EQ(generator->GetItem(1), last.get());
        generator->ClearEmptyProperties();
        EXPECT_EQ(generator->GetCount(), 2);
    }
    // Deleted exactly once, when the last holder went and not when the script released it.
    EXPECT_EQ(deleted, 1);
    // Its properties are not the collection's: still whole.
    EXPECT_EQ(kept->GetString().View(), u"Ann");
    EXPECT_EQ(last->GetString().View(), u"Annie");
}

TEST(ContactPropertyCollection, NullEntriesStayAsNull) {
    ContactProperty name(ContactPropertyID::FirstName);
    boost::intrusive_ptr<ContactPropertyCollection> collection(new ContactPropertyCollection);
    collection->AddItem(&name);
    collection->AddItem(nullptr);
    // The name has no value and is dropped, while the null entry does not count as empty and moves
    // from index 1 to 0. Code that walks a collection must therefore expect null items.
    collection->ClearEmptyProperties();
    ASSERT_EQ(collection->GetCount(), 1);
    EXPECT_EQ(collection->GetItem(0), nullptr);
}

}  // namespace
