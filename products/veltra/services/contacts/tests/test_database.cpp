/*
 * Checks the contacts database against the platform's contact store: look-ups by identifier and
 * number, inserts, updates and deletes, the favourites, the contact chooser, and the life of the
 * single instance with its window. A test writes to the store directly through platform::poom or
 * from a second process through RunPeer, then reads back through Database(). Outside changes
 * arrive as window messages, so a test pumps until its condition holds before it checks the
 * events. The events take plain functions without captures, so handlers reach the running test
 * through static pointers that must be set before any event arrives.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/loader.h"
#include "platform/tpcutil.h"
#include "support/ContactsTest.h"

namespace {

using namespace contacts_test;
using contacts::PoomContact;
using Veltra::Services::Database::DatabaseOperationResult;

// Eight upper-case digits with leading zeros, the form the peer process takes before the equals
// sign: FileAs, 0x0080001F, becomes "0080001F".
std::string Hex(CEPROPID id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", id);
    return text;
}

// What the database's events carried, read while the handlers ran.
struct Heard {
    std::vector<std::u16string> created, changed;
    std::vector<unsigned int> deleted;
    // Weak, so that holding them here doesn't keep the records alive and Expired() can tell
    // whether a record outlived its event.
    std::vector<corvane::ScriptWeakPtr<PoomContact>> contacts;

    // The handlers are static and get no context, so they find the running test's object here.
    static Heard* s_current;
    static void Created(PoomContact* contact) {
        // Copied into a string of its own, because the record can't be read any more after the
        // event.
        s_current->created.push_back(std::u16string(contact->GetFileAs().value().View()));
        s_current->contacts.emplace_back(contact);
    }
    static void Changed(PoomContact* contact) {
        s_current->changed.push_back(std::u16string(contact->GetFileAs().value().View()));
    }
    static void Deleted(unsigned int oid) { s_current->deleted.push_back(oid); }
};
Heard* Heard::s_current = nullptr;

using DatabaseTest = ContactsTest;

TEST_F(DatabaseTest, ChangesByAnotherProcessFireOneEventEach) {
    Heard heard;
    Heard::s_current = &heard;
    Database().OnContactCreated.Connect(&Heard::Created);
    Database().OnContactChanged.Connect(&Heard::Changed);
    Database().OnContactDeleted.Connect(&Heard::Deleted);

    // The peer is told which property to write by its number, not by name.
    const std::string fileAs = Hex(Id(ContactPropertyID::FileAs));
    // The peer answers with the new contact's identifier as text. std::stoul reads the leading
    // digits and ignores a line end after them, so turning the number back into text gives a clean
    // argument for the next calls.
    const std::string oid = RunPeer({"add", fileAs + "=Bob"});
    // Each write is waited for before the next one. The handlers read the name when they run, so a
    // later write made too early could show "Bobby" in the created event, or leave no contact to
    // read.
    ASSERT_TRUE(Pump([&] { return !heard.created.empty(); }));
    RunPeer({"set", std::to_string(std::stoul(oid)), fileAs + "=Bobby"});
    ASSERT_TRUE(Pump([&] { return !heard.changed.empty(); }));
    RunPeer({"delete", std::to_string(std::stoul(oid))});
    ASSERT_TRUE(Pump([&] { return !heard.deleted.empty(); }));
    // Pumps on after the last event, so that a repeated one would still land in the vectors and
    // fail the exact comparisons below.
    PumpFor(150);

    EXPECT_EQ(heard.created, std::vector<std::u16string>{u"Bob"});
    EXPECT_EQ(heard.changed, std::vector<std::u16string>{u"Bobby"});
    EXPECT_EQ(heard.deleted, std::vector<unsigned int>{static_cast<unsigned int>(std::stoul(oid))});
    // The record made for the message went once its handlers returned.
    ASSERT_EQ(heard.contacts.size(), 1u);
    EXPECT_TRUE(heard.contacts[0].Expired());
}

TEST_F(DatabaseTest, LookUpsAnswerNullForWhatIsNotAContact) {
    const CEOID ann = AddContact({{ContactPropertyID::FileAs, u"Ann"},
                                  {ContactPropertyID::MobileTelephoneNumber, u"+1 425 555 0100"}});
    const CEOID gone = AddContact({{ContactPropertyID::FileAs, u"Gone"}});
    // The identifier named a contact once, so it is well formed and in range; only the missing
    // contact can make the look-up answer null.
    ASSERT_TRUE(platform::poom::DeleteContact(gone));

    auto found = Database().GetContactByID(BString::__ASCIIToBString(std::to_string(ann).c_str()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetFileAs().value(), u"Ann");
    // Texts that aren't whole numbers: letters, nothing at all, digits followed by a letter, and a
    // sign without digits.
    for (const char16_t* text : {u"abc", u"", u"12x", u"-"})
        EXPECT_FALSE(Database().GetContactByID(text))
            << std::string(text, text + std::char_traits<char16_t>::length(text));
    // One more digit makes the identifier ten times as large, 12 becoming 120, which no contact
    // here has.
    EXPECT_FALSE(Database().GetContactByID(found->GetIDForLua() + u"0"));
    // Texts outside the identifier's range name no contact, even where their
    // low 32 bits name one; so does a text that goes on after a NUL.
    const unsigned long long wrap = 1ull << 32;
    // With ann as 5 the texts are 4294967301, -4294967291 and -5. The first two leave 5 when cut
    // to 32 bits, and the last text doesn't fit in 64 bits either.
    for (const std::string& text : {std::to_string(wrap + ann), "-" + std::to_string(wrap - ann),
                                    "-" + std::to_string(ann), std::string("99999999999999999999999")})
        EXPECT_FALSE(Database().GetContactByID(BString::__ASCIIToBString(text.c_str()))) << text;
    // The length of 2 is passed so that the string holds the NUL and the 9; without it the literal
    // would end at the NUL and nothing would be appended.
    EXPECT_FALSE(Database().GetContactByID(found->GetIDForLua() + BString(std::u16string(u"\0"
                                                                                         u"9",
                                                                                         2))));
    std::string goneText = std::to_string(gone);
    EXPECT_FALSE(Database().GetContactByID(BString::__ASCIIToBString(goneText.c_str())));

    // Stored as "+1 425 555 0100": the match passes over punctuation and the country code that the
    // asked number lacks, while 555 0199 differs in its last two digits and finds nothing.
    auto byNumber = Database().GetContactByNumber(u"(425) 555-0100");
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(byNumber->GetIDForLua(), found->GetIDForLua());
    EXPECT_FALSE(Database().GetContactByNumber(u"555 0199"));
}

TEST_F(DatabaseTest, WritesGoThroughTheContactsItem) {
    // Made without a store item; until an insert creates one, the identifier reads -1.
    PoomContact fresh(nullptr);
    // A record without values inserts with Success yet leaves no contact behind, so it still has
    // no identifier afterwards.
    EXPECT_EQ(Database().Insert(fresh), DatabaseOperationResult::Success);
    EXPECT_TRUE(platform::poom::Contacts().empty());
    EXPECT_EQ(Database().Delete(fresh), DatabaseOperationResult::DoesNotExist);
    EXPECT_EQ(Database().Update(fresh), DatabaseOperationResult::Unknown);
    EXPECT_EQ(fresh.GetIDForLua(), u"-1");

    Veltra::Services::Contacts::ContactProperty name(ContactPropertyID::FileAs);
    name.SetString(u"New");
    Veltra::Services::Contacts::ContactPropertyCollection properties;
    properties.AddProperty(&name);
    // Without an item the save fails, but the value stays to be inserted.
    EXPECT_EQ(fresh.SetProps(properties), contacts::SetPropertyResult_SaveFailed);
    EXPECT_EQ(Database().Insert(fresh), DatabaseOperationResult::Success);
    ASSERT_EQ(platform::poom::Contacts().size(), 1u);
    EXPECT_NE(fresh.GetIDForLua(), u"-1");

    EXPECT_EQ(fresh.SetCompanyName(u"Works"), contacts::SetPropertyResult_Success);
    EXPECT_EQ(Database().Update(fresh), DatabaseOperationResult::Success);
    // Read through a new look-up, so the company name comes from the store and not from the record
    // that was just written.
    EXPECT_EQ(Database().GetContactByID(fresh.GetIDForLua())->GetCompanyName().value(), u"Works");

    // Must be fetched before the delete, since the look-up answers null afterwards.
    auto twin = Database().GetContactByID(fresh.GetIDForLua());
    EXPECT_EQ(Database().Delete(fresh), DatabaseOperationResult::Success);
    EXPECT_TRUE(platform::poom::Contacts().empty());
    EXPECT_FALSE(fresh.HasItem());
    // Another record of the same contact finds it gone.
    EXPECT_EQ(Database().Delete(*twin), DatabaseOperationResult::DoesNotExist);
}

TEST_F(DatabaseTest, TheFavoritesAreOneLiveResultReadAfreshWhenAFavoriteChanges) {
    auto& database = Database();
    const auto favorites = database.GetFavorite();
    // Both calls give the same object, so a handler connected once hears the later changes for
    // everyone who asks.
    EXPECT_EQ(database.GetFavorite(), favorites);
    EXPECT_TRUE(m_Session.Logged("Created an ID for NTQFavorite ("));
    EXPECT_TRUE(m_Session.Logged("+++--- GetFavorite"));

    int resets = 0;
    // A lambda can use a static without capturing it, which keeps it convertible to the plain
    // function pointer that Connect takes.
    static int* s_resets;
    s_resets = &resets;
    favorites->CollectionReset.Connect(+[] { ++*s_resets; });
    const CEOID star =
        platform::poom::AddContact({platform::poom::Text(Id(ContactPropertyID::FileAs), u"Star"),
                                    platform::poom::Number(Id(ContactPropertyID::NTQFavorite), 1)});
    // Lies between the two favourites and must not show up in their count or positions.
    AddContact({{ContactPropertyID::FileAs, u"Plain"}});
    platform::poom::AddContact({platform::poom::Text(Id(ContactPropertyID::FileAs), u"Moon"),
                                platform::poom::Number(Id(ContactPropertyID::NTQFavorite), 1)});
    // Both conditions are needed: a reset may already follow the first favourite, and the count by
    // itself doesn't show that the event fired.
    ASSERT_TRUE(Pump([&] { return favorites->GetCount() == 2 && resets > 0; }));
    PoomContact* record = favorites->GetItem(0);
    EXPECT_EQ(record->GetFileAs().value(), u"Star");
    EXPECT_TRUE(record->IsNTQFavoriteScript());
    PoomContact* other = favorites->GetItem(1);
    EXPECT_EQ(other->GetFileAs().value(), u"Moon");

    RunPeer({"set", std::to_string(star), Hex(Id(ContactPropertyID::FileAs)) + "=Superstar"});
    ASSERT_TRUE(Pump([&] { return favorites->GetItem(0)->GetFileAs().value() == u"Superstar"; }));
    // The record is refreshed in place, so a pointer taken before the change stays good.
    EXPECT_EQ(favorites->GetItem(0), record);
    // Only the favourite that changed is read again.
    const uint64_t reads = platform::poom::ItemGetPropsCalls();
    EXPECT_EQ(favorites->GetItem(1)->GetFileAs().value(), u"Moon");
    EXPECT_EQ(platform::poom::ItemGetPropsCalls(), reads);
}

TEST_F(DatabaseTest, TheFavoritesAreFoundByTheFlagsIndexWithoutAWalkOverEveryContact) {
    auto& database = Database();
    const CEPROPID flag = Id(ContactPropertyID::NTQFavorite);
    constexpr int kContacts = 300;
    std::vector<CEOID> expected;
    for (int n = 1; n <= kContacts; ++n) {
        std::vector<platform::poom::Property> properties = {
            platform::poom::Text(Id(ContactPropertyID::FileAs), u"c" + std::u16string(n % 10, u'x'))};
        // Every 100th a favourite, every 9th of the others no longer one.
        if (n % 100 == 0 || n % 9 == 0) properties.push_back(platform::poom::Number(flag, n % 100 == 0));
        const CEOID oid = platform::poom::AddContact(properties);
        if (n % 100 == 0) expected.push_back(oid);
    }
    // Taken after the adds, so that only the steps made for GetFavorite are counted; a walk would
    // need at least one for each of the 300 contacts.
    const uint64_t steps = platform::poom::SelectionSteps();
    const auto favorites = database.GetFavorite();
    EXPECT_LT(platform::poom::SelectionSteps() - steps, static_cast<uint64_t>(kContacts));
    std::vector<CEOID> found;
    for (int i = 0; i < favorites->GetCount(); ++i)
        found.push_back(static_cast<CEOID>(favorites->GetItem(i)->GetOid()));
    // Compared as a sequence: the favourites come in the order in which they were added.
    EXPECT_EQ(found, expected);
}

TEST_F(DatabaseTest, ThePickedPropertyBecomesTheDefaultAndACancelGivesNull) {
    const CEOID ann = AddContact({{ContactPropertyID::FileAs, u"Ann"},
                                  {ContactPropertyID::MobileTelephoneNumber, u"555 0100"},
                                  {ContactPropertyID::HomeTelephoneNumber, u"555 0101"}});
    auto& database = Database();
    // Sets in advance which contact and property the chooser will return, so no one has to pick.
    platform::poom::SetChooserAnswer(ann, Id(ContactPropertyID::HomeTelephoneNumber));
    auto picked = database.PickContact(true);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->GetDefaultContactMethodID(), ContactPropertyID::HomeTelephoneNumber);
    // A second look-up shows that the choice was saved and not just set on the returned record.
    EXPECT_EQ(database.GetContactByID(picked->GetIDForLua())->GetDefaultContactMethodID(),
              ContactPropertyID::HomeTelephoneNumber);

    // The chooser names FileAs here, but no property was asked for, so the default from the first
    // pick must stay.
    platform::poom::SetChooserAnswer(ann, Id(ContactPropertyID::FileAs));
    auto plain = database.PickContact(false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetDefaultContactMethodID(), ContactPropertyID::HomeTelephoneNumber);

    platform::poom::SetChooserCancels();
    EXPECT_FALSE(database.PickContact(true));

    const auto requests = platform::poom::ChooserRequests();
    // The cancelled call counts too, since the chooser was opened for it.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].owner, m_Session.host.GetMainWindow());
    ASSERT_EQ(requests[0].required.size(), 14u);
    EXPECT_EQ(requests[0].required.front(), Id(ContactPropertyID::MobileTelephoneNumber));
    EXPECT_EQ(requests[0].required.back(), Id(ContactPropertyID::RadioTelephoneNumber));
    EXPECT_TRUE(requests[1].required.empty());
}

TEST_F(DatabaseTest, SavingANumberGoesToTheInstalledLibraryOnly) {
    // The library isn't installed yet, so the call has to come back without making a request.
    Database().SaveNumberToContact(u"555 0142");
    EXPECT_TRUE(platform::tpcutil::SaveNumberRequests().empty());

    // The same call must work from now on, so the earlier failure to find the library can't be
    // remembered.
    ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\tpcutil.dll", TPCUTIL_LIBRARY));
    Database().SaveNumberToContact(u"555 0142");
    const auto requests = platform::tpcutil::SaveNumberRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].number, u"555 0142");
    EXPECT_EQ(requests[0].window,
              reinterpret_cast<uintptr_t>(contacts::PoomDatabase::GetNotificationWindow()));
    // Rules out that the two windows compared equal just because both were null.
    EXPECT_NE(requests[0].window, 0u);
}

TEST_F(DatabaseTest, TheDatabaseIsOneAndGoesWithItsWindow) {
    contacts::PoomDatabase* first = &Database();
    EXPECT_EQ(contacts::PoomDatabase::Instance(), first);
    EXPECT_EQ(contacts::PoomDatabase::Existing(), first);
    // Kept from before Destroy, so that the old handle can still be tested afterwards.
    const HWND window = contacts::PoomDatabase::GetNotificationWindow();
    EXPECT_TRUE(IsWindow(window));
    contacts::PoomDatabase::Destroy();
    // Existing answers null instead of making a database, which Instance does below.
    EXPECT_EQ(contacts::PoomDatabase::Existing(), nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(FindWindow(contacts::PoomDatabase::kWindowClass, nullptr), nullptr);
    // A second one registers the class again.
    EXPECT_NE(contacts::PoomDatabase::Instance(), nullptr);
    EXPECT_TRUE(IsWindow(contacts::PoomDatabase::GetNotificationWindow()));
}

}  // namespace
