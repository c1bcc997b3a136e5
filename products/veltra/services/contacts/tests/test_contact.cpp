/*
 * Exercises a contact record against the store, the phone and the message composer. Tests make a
 * record by storing a contact and fetching it through the database, act on it, and then look at
 * the store, at a second record fetched afresh, or at the requests the platform recorded. The
 * second record matters because a record caches what it has read and keeps unsaved changes, so its
 * own answer would not prove that anything was stored.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/broker.h"
#include "platform/mapi.h"
#include "platform/mapi_composer.h"
#include "platform/phone.h"
#include "platform/registry.h"
#include "support/ContactsTest.h"

namespace {

using namespace contacts_test;
using contacts::ContactProperty;
using contacts::ContactPropertyCollection;
using contacts::PoomContact;
using Texts = std::vector<std::pair<ContactPropertyID, std::u16string>>;

class ContactTest : public ContactsTest {
protected:
    // Stores first, then looks the contact up by its identifier written in decimal, as
    // GetContactByID takes text. The record comes back with nothing read yet, which the counting
    // and caching tests rely on.
    boost::intrusive_ptr<PoomContact> Make(const Texts& texts) {
        const CEOID oid = AddContact(texts);
        return Database().GetContactByID(BString::__ASCIIToBString(std::to_string(oid).c_str()));
    }
    // Reads past the record's cache, so a change still waiting in the record shows as absent here.
    static std::u16string Stored(PoomContact& contact, ContactPropertyID id) {
        std::vector<platform::poom::Property> properties;
        platform::poom::ReadContact(static_cast<CEOID>(contact.GetOid()), &properties);
        for (const auto& property : properties)
            if (property.id == Id(id)) return property.text;
        return u"<none>";
    }
};

TEST_F(ContactTest, PropertiesAreReadFromTheStoreOncePerRecord) {
    auto contact = Make({{ContactPropertyID::FileAs, u"Ann"}, {ContactPropertyID::FirstName, u"Ann"}});
    // The counters run on across reads, so the test works with differences from this point, after
    // the contact has been made and fetched.
    const uint64_t before = platform::poom::ItemGetPropsCalls();
    const uint64_t valuesBefore = platform::poom::ValuesRead();
    ContactProperty fileAs(ContactPropertyID::FileAs), first(ContactPropertyID::FirstName),
        company(ContactPropertyID::CompanyName);
    ContactPropertyCollection pair;
    pair.AddProperty(&fileAs);
    pair.AddProperty(&first);
    EXPECT_EQ(contact->GetProps(pair), contacts::GetPropertyResult_Success);
    // Two calls for the whole pair, not two per property: one learns the size, one fills the
    // buffer.
    EXPECT_EQ(platform::poom::ItemGetPropsCalls() - before, 2u);
    // The call that learns the size reads the values, the one that fills
    // the buffer takes them: each value is read from the store once.
    EXPECT_EQ(platform::poom::ValuesRead() - valuesBefore, 2u);
    EXPECT_EQ(fileAs.GetString(), u"Ann");
    EXPECT_FALSE(fileAs.IsModified());

    // Cached: no further reads, also for the typed getters.
    EXPECT_EQ(contact->GetFileAs().value(), u"Ann");
    EXPECT_EQ(contact->GetProps(pair), contacts::GetPropertyResult_Success);
    EXPECT_EQ(platform::poom::ItemGetPropsCalls() - before, 2u);
    // A value the contact lacks is read once too, and stays empty.
    EXPECT_FALSE(contact->GetCompanyName().has_value());
    EXPECT_FALSE(contact->GetCompanyName().has_value());
    EXPECT_EQ(platform::poom::ItemGetPropsCalls() - before, 4u);
    EXPECT_EQ(platform::poom::ValuesRead() - valuesBefore, 3u);

    // A record without an item reads nothing and says so.
    PoomContact detached(nullptr);
    EXPECT_EQ(detached.GetProps(pair), contacts::GetPropertyResult_ReadFailed);
}

TEST_F(ContactTest, SettersSaveAtOnceAndANullEntryLeavesTheRestForTheNextSave) {
    auto contact = Make({{ContactPropertyID::FileAs, u"Ann"}});
    EXPECT_EQ(contact->SetJobTitle(u"Pilot"), contacts::SetPropertyResult_Success);
    EXPECT_EQ(Stored(*contact, ContactPropertyID::JobTitle), u"Pilot");

    ContactProperty first(ContactPropertyID::FirstName);
    first.SetString(u"Anna");
    ContactPropertyCollection withNull;
    withNull.AddProperty(&first);
    withNull.AddProperty(nullptr);
    // The first name is taken into the record before the null entry stops the call, but nothing is
    // saved: the store lacks it while the record already answers Anna.
    EXPECT_EQ(contact->SetProps(withNull), contacts::SetPropertyResult_NullProperty);
    EXPECT_EQ(Stored(*contact, ContactPropertyID::FirstName), u"<none>");
    // A read on the record, whose cache was never loaded, keeps what waits.
    EXPECT_EQ(contact->GetFileAs().value(), u"Ann");
    EXPECT_EQ(contact->GetFirstName().value(), u"Anna");
    // Reloading drops cached values but not unsaved changes. The next successful setter therefore
    // writes both the nickname and the waiting first name.
    contact->Reload();
    EXPECT_EQ(contact->GetFileAs().value(), u"Ann");
    EXPECT_EQ(contact->SetNickName(u"Annie"), contacts::SetPropertyResult_Success);
    EXPECT_EQ(Stored(*contact, ContactPropertyID::FirstName), u"Anna");
    EXPECT_EQ(Stored(*contact, ContactPropertyID::NickName), u"Annie");

    // Dates before 1900 are kept in 1900; a missing one is not-a-date.
    EXPECT_TRUE(contact->GetBirthday().value().is_not_a_date());
    // Only the year is raised: 7 March 1850 is kept as 7 March 1900.
    EXPECT_EQ(contact->SetBirthday(boost::gregorian::date(1850, 3, 7)), contacts::SetPropertyResult_Success);
    // A new record has to read the store, whereas contact could answer from its own cache.
    auto fresh = Database().GetContactByID(contact->GetIDForLua());
    EXPECT_EQ(fresh->GetBirthday().value(), boost::gregorian::date(1900, 3, 7));

    // A favourite flag that was never stored reads as false.
    EXPECT_FALSE(contact->IsNTQFavoriteScript());
    EXPECT_EQ(contact->SetNTQFavorite(true), contacts::SetPropertyResult_Success);
    EXPECT_TRUE(Database().GetContactByID(contact->GetIDForLua())->IsNTQFavoriteScript());
}

// Without a stored default the record picks the first filled property in its order of preference:
// mobile before home, second home before second work, text message before e-mail. A stored default
// wins over that order, as EmailAddress2 does over a mobile number, but only if it names a way to
// reach someone. With nothing filled the answer is the mobile number's property, although it is
// empty.
TEST_F(ContactTest, TheDefaultContactMethod) {
    struct Case {
        const char* name;
        Texts texts;
        // Empty means that no default is stored and the order of preference decides.
        std::optional<ContactPropertyID> set;
        ContactPropertyID expected;
    };
    const std::vector<Case> cases = {
        {"only a home number",
         {{ContactPropertyID::HomeTelephoneNumber, u"1"}},
         {},
         ContactPropertyID::HomeTelephoneNumber},
        {"mobile before home",
         {{ContactPropertyID::HomeTelephoneNumber, u"1"}, {ContactPropertyID::MobileTelephoneNumber, u"2"}},
         {},
         ContactPropertyID::MobileTelephoneNumber},
        {"second home number before the second work one",
         {{ContactPropertyID::BusinessTelephoneNumber2, u"1"},
          {ContactPropertyID::HomeTelephoneNumber2, u"2"}},
         {},
         ContactPropertyID::HomeTelephoneNumber2},
        {"text message before e-mail",
         {{ContactPropertyID::EmailAddress1, u"a@b"}, {ContactPropertyID::SMS, u"3"}},
         {},
         ContactPropertyID::SMS},
        {"nothing at all", {{ContactPropertyID::FileAs, u"x"}}, {}, ContactPropertyID::MobileTelephoneNumber},
        {"a stored default",
         {{ContactPropertyID::MobileTelephoneNumber, u"2"}, {ContactPropertyID::EmailAddress2, u"a@b"}},
         ContactPropertyID::EmailAddress2,
         ContactPropertyID::EmailAddress2},
        {"FileAs is no way to reach anyone",
         {{ContactPropertyID::PagerNumber, u"4"}},
         ContactPropertyID::FileAs,
         ContactPropertyID::PagerNumber},
    };
    for (const Case& c : cases) {
        auto contact = Make(c.texts);
        if (c.set) contact->SetDefaultContactMethod(*c.set);
        // Fetched again so that the default is read back from the store.
        EXPECT_EQ(Database().GetContactByID(contact->GetIDForLua())->GetDefaultContactMethodID(), c.expected)
            << c.name;
    }
}

TEST_F(ContactTest, CallsGoToThePhoneWithOrWithoutTheCallerIdPrefix) {
    auto contact = Make({{ContactPropertyID::HomeTelephoneNumber, u"555 0101"},
                         {ContactPropertyID::DisplayName, u"Ann Lee"}});
    struct Case {
        // Empty stands for a registry key that does not exist, which must act like 0.
        std::optional<DWORD> sendCallId;
        const char16_t* destination;
    };
    // With the value 1 the number 555 0101 is dialled as *31#555 0101; otherwise it goes out
    // unchanged. The row without a value comes last, so the registry key is gone when the loop
    // ends.
    const Case cases[] = {{1, u"*31#555 0101"}, {0, u"555 0101"}, {std::nullopt, u"555 0101"}};
    for (const Case& c : cases) {
        // Each row looks at request 0, so earlier requests must go first.
        platform::ClearPhoneRequests();
        if (c.sendCallId)
            ASSERT_EQ(
                RegistrySetDWORD(HKEY_CURRENT_USER, u"ControlPanel\\Phone", u"SendCallID", *c.sendCallId),
                S_OK);
        else
            RegDeleteKey(HKEY_CURRENT_USER, u"ControlPanel\\Phone");
        // The phone here places nothing: the call was not started.
        EXPECT_FALSE(contact->ConnectVia(ContactPropertyID::DefaultContactMethodID));
        // The request is recorded even though the call was not placed. The default method was
        // resolved to the home number, the only one this contact has.
        const auto requests = platform::PhoneRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].number, c.destination);
        EXPECT_EQ(requests[0].calledParty, u"Ann Lee");
        EXPECT_EQ(requests[0].flags, PMCF_DEFAULT);
    }
    // The result follows the phone's answer: only a placed call counts as connected.
    platform::SetPhoneCallAnswer(platform::PhoneCallAnswer::Placed);
    EXPECT_TRUE(contact->ConnectVia(ContactPropertyID::HomeTelephoneNumber));
    platform::SetPhoneCallAnswer(platform::PhoneCallAnswer::Refused);
    EXPECT_FALSE(contact->ConnectVia(ContactPropertyID::HomeTelephoneNumber));
}

TEST_F(ContactTest, MessagesGoToTheComposerWithAQuotedName) {
    struct Case {
        const char* name;
        Texts texts;
        ContactPropertyID via;
        const char16_t* to;
        const char16_t* account;
        DWORD flags;
    };
    const std::vector<Case> cases = {
        {"with a file-as name",
         {{ContactPropertyID::FileAs, u"Lee, Ann"}, {ContactPropertyID::EmailAddress1, u"ann@example.com"}},
         ContactPropertyID::EmailAddress1,
         u"\"Lee, Ann\" <ann@example.com>",
         u"",
         0},
        {"without one",
         {{ContactPropertyID::EmailAddress3, u"ann@example.com"}},
         ContactPropertyID::EmailAddress3,
         u"ann@example.com",
         u"",
         0},
        {"by text message",
         {{ContactPropertyID::FileAs, u"Ann"}, {ContactPropertyID::SMS, u"5550100"}},
         ContactPropertyID::SMS,
         u"\"Ann\" <5550100>",
         u"SMS",
         2},
        // A name cannot end the quotes and add a recipient of its own.
        {"a hostile name",
         {{ContactPropertyID::FileAs, u"x\" <evil@example.com>, \"y\\"},
          {ContactPropertyID::EmailAddress2, u"ann@example.com"}},
         ContactPropertyID::EmailAddress2,
         u"\"x\\\" <evil@example.com>, \\\"y\\\\\" <ann@example.com>",
         u"",
         0},
    };
    for (const Case& c : cases) {
        auto contact = Make(c.texts);
        EXPECT_TRUE(contact->ConnectVia(c.via)) << c.name;
        const auto messages = platform::mapi::ComposedMessages();
        // The list grows with each row, so the newest message is the last; the assertion keeps
        // back() off an empty list.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().to, c.to) << c.name;
        EXPECT_EQ(messages.back().account, c.account) << c.name;
        EXPECT_EQ(messages.back().flags, c.flags) << c.name;
    }
    auto contact = Make({{ContactPropertyID::EmailAddress1, u"ann@example.com"}});
    // The same kind of address succeeded above, so the false answer comes from the composer's
    // failure.
    platform::mapi::SetComposerFails(true);
    EXPECT_FALSE(contact->ConnectVia(ContactPropertyID::EmailAddress1));
}

TEST_F(ContactTest, NothingIsStartedForAnEmptyPropertyOrOneThatReachesNoOne) {
    auto contact = Make({{ContactPropertyID::IMAddress2, u"ann@im"}, {ContactPropertyID::FileAs, u"Ann"}});
    // With the phone willing to place calls, a false answer can only come from the record
    // declining to start one.
    platform::SetPhoneCallAnswer(platform::PhoneCallAnswer::Placed);
    // The first two have values but are no means of contact; the last two are means of contact
    // without a value.
    for (ContactPropertyID id : {ContactPropertyID::IMAddress2, ContactPropertyID::FileAs,
                                 ContactPropertyID::MobileTelephoneNumber, ContactPropertyID::EmailAddress1})
        EXPECT_FALSE(contact->ConnectVia(id)) << static_cast<int>(id);
    EXPECT_TRUE(platform::PhoneRequests().empty());
    EXPECT_TRUE(platform::mapi::ComposedMessages().empty());
}

TEST_F(ContactTest, TheCardAndTheEditorOpenOverTheMainWindow) {
    auto contact = Make({{ContactPropertyID::FileAs, u"Ann"}});
    contact->ShowDetails();
    contact->EditDetails();
    // A record without an item opens no window and cannot be deleted. The count of exactly two
    // shown items below confirms that these calls added none.
    PoomContact none(nullptr);
    none.ShowDetails();
    none.EditDetails();
    EXPECT_EQ(none.Delete(), E_INVALIDARG);
    const auto shown = platform::poom::ShownItems();
    ASSERT_EQ(shown.size(), 2u);
    // The card and the editor are told apart only by this flag, in the order they were opened.
    EXPECT_FALSE(shown[0].edit);
    EXPECT_TRUE(shown[1].edit);
    EXPECT_EQ(shown[1].parent, m_Session.host.GetMainWindow());
    EXPECT_EQ(static_cast<long>(shown[0].oid), contact->GetOid());
}

}  // namespace
