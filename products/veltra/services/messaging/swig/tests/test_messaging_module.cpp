// The messaging module as scripts see it: its globals, its forwarding
// members, conversations through Lua, and the lifetimes of what scripts keep
// of entries and of the group function's copies.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "nuvex/ListSequentialGenerator.h"
#include "support/MessagingScriptTest.h"
#include "veltra/services/messaging/MessageThreader.h"

namespace {

using messaging_script::MessagingScriptTest;

// Gives the tests below their own suite name on top of the shared fixture.
class MessagingModule : public MessagingScriptTest {};

TEST_F(MessagingModule, RequireInstallsOnlyItsGlobals) {
    Ok("before = {} for k in pairs(_G) do before[k] = true end");
    EXPECT_EQ(Eval("require 'messaging_svc'"), "messaging_svc");
    // The key __result is left out because the test helpers may set it between the two looks at
    // _G. Sorting makes the text comparable, as pairs has no fixed order.
    Ok("local names = {} for k in pairs(_G) do if not before[k] and k ~= '__result' then names[#names + 1] = "
       "k end end "
       "table.sort(names) added = table.concat(names, ' ')");
    // Classes without a constructor, such as MailMessage and MailAccount, are absent from this
    // list.
    EXPECT_EQ(
        Eval("added"),
        "LUASequentialGeneratorIThreadedMessage LibraryGeneratorMailAccount LibraryGeneratorMailMessage "
        "MailAccountDatabase MailDatabase MailMessage_GetRawAddress MailSortBy MailWhereCondition "
        "MessageID MessageThreader MessageType_Email MessageType_MMS MessageType_Other MessageType_SMS "
        "SequentialLibraryGeneratorIThreadedMessage TSpecialMsgClient_IsVistoSupport");
    // Pins the numeric values, which a script may have written out instead of using the names.
    EXPECT_EQ(Eval("MessageType_SMS"), "1");
    EXPECT_EQ(Eval("MessageType_Other"), "3");
    EXPECT_EQ(Eval("type(MailDatabase)"), "function");
}

TEST_F(MessagingModule, RawAddressesAndUncheckedTexts) {
    Ok("require 'messaging_svc'");
    struct Case {
        const char* argument;
        const char* address;
    };
    // The last two cases show that a nil or a table is read as empty text and raises no error.
    for (const Case& c : {Case{"'Anna Berg <anna@example.org>'", "anna@example.org"},
                          Case{"'anna@example.org'", "anna@example.org"}, Case{"nil", ""}, Case{"{}", ""}}) {
        EXPECT_EQ(Eval(std::string("MailMessage_GetRawAddress(") + c.argument + ")"), c.address)
            << c.argument;
    }
    // A store name that is no text reads as an empty name: a database
    // without store.
    EXPECT_EQ(Eval("MailDatabase(nil, log):GetUnreadMessageCount()"), "0");
}

TEST_F(MessagingModule, AccountsAndStoresForward) {
    Ok("require 'messaging_svc'");
    Ok("accounts = MailAccountDatabase(log):Select(nil, nil)");
    // The fixture adds two stores, but "SMS" is not counted as a mail account, which leaves
    // "Work".
    EXPECT_EQ(Eval("accounts:GetCount()"), "1");
    EXPECT_EQ(Eval("accounts:GetItem(0):GetAccountName()"), "Work");
    EXPECT_EQ(Eval("swig_type(accounts.QueryOutDated)"), "corvane::detail::ILuaEvent *");
    EXPECT_EQ(Eval("MailAccountDatabase(log):Insert(accounts:GetItem(0))"), "5");  // InvalidOperation

    Ok("work = MailDatabase('Work', log) work:Synchronize()");
    const auto requests = platform::mapi::SyncRequests();
    // Must stop the test on failure, since requests[0] below would otherwise read past an empty
    // list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].account, u"Work");
    EXPECT_EQ(requests[0].flags, 9u);
    EXPECT_EQ(Eval("work:GetUseSignatureReplyForwardProperty()"), "false");
}

TEST_F(MessagingModule, MessagesAndEntriesShareTheirIds) {
    const std::string received = Received(u"+4917000001", u"hello", 2);
    Sent(u"+4917000001", u"hi back", 3);
    Ok("require 'messaging_svc'");
    Ok("t = MessageThreader('+4917000001', '+4917000001', log)");
    // The conversation fills through work on the UI thread, so the count is awaited and not read
    // at once.
    ASSERT_TRUE(RunUntil("t:GetCount() == 2"));
    // The result holds the received text alone, though the conversation has both; r:GetItem(1) is
    // out of range further down.
    Ok("db = t:GetMailDatabase() r = db:Select(nil, nil) m = r:GetItem(0)");
    EXPECT_EQ(Eval("m:GetSubject()"), "hello");
    // Entries run from newest to oldest: "hi back" from minute 3 is item 0, and "hello" from
    // minute 2 is item 1.
    EXPECT_EQ(Eval("t:GetItem(0):GetMessageBody() .. '|' .. t:GetItem(1):GetMessageBody()"), "hi back|hello");
    // The message and the entry are separate objects for the same text, so their ids must compare
    // equal. The next line checks that the other entry's id does not.
    EXPECT_EQ(Eval("db:CompareIDs(m:GetID(), t:GetItem(1):GetMessageID())"), "true");
    EXPECT_EQ(Eval("db:CompareIDs(m:GetID(), t:GetItem(0):GetMessageID())"), "false");
    EXPECT_EQ(Eval("type(m:GetSize())"), "userdata");
    EXPECT_EQ(Eval("swig_type(m:GetSize())"), "ULONG *");
    EXPECT_EQ(Eval("m:GetMessageType() == MessageType_SMS"), "true");
    // An entry gives its type as text, while a message gives the number compared on the line
    // before.
    EXPECT_EQ(Eval("t:GetItem(0):GetMessageType()"), "SMS");
    EXPECT_EQ(Eval("swig_type(t:GetItem(0):GetReceivedTime())"), "Veltra::Services::Time *");
    EXPECT_EQ(Run("r:GetItem(1)"), "index out of range");

    // A nil object is refused where the object is expected.
    for (const char* call : {"t.DeleteThread(nil)", "m.GetSubject(nil)", "m.GetSize(nil)",
                             "db.CompareIDs(nil, m:GetID(), m:GetID())", "t:GetItem(0).GetSender(nil)"})
        EXPECT_EQ(Run(call), "Invalid argument 1") << call;
}

TEST_F(MessagingModule, KeptEntriesAndIdsGoStaleWhenTheEntryLeaves) {
    const std::string first = Received(u"+4917000001", u"first", 2);
    Received(u"+4917000001", u"second", 3);
    Ok("require 'messaging_svc'");
    Ok("t = MessageThreader('+4917000001', '+4917000001', log)");
    ASSERT_TRUE(RunUntil("t:GetCount() == 2"));
    // Item 1 is the older text, "first". The id is read from the kept entry, so it depends on that
    // entry as well.
    Ok("kept = t:GetItem(1) id = kept:GetMessageID() db = t:GetMailDatabase()");
    EXPECT_EQ(Eval("kept:GetMessageBody()"), "first");

    // Deletes in the store itself, so the conversation has to learn of it by notification before
    // its count drops.
    ASSERT_TRUE(platform::mapi::DeleteMessage(first));
    ASSERT_TRUE(RunUntil("t:GetCount() == 1"));
    EXPECT_EQ(Run("kept:GetMessageBody()"), "Invalid argument 1");
    // The database is argument 1 and still valid; the stale id is reported as the first one after
    // it.
    EXPECT_EQ(Run("db:CompareIDs(id, id)"), "Invalid argument 2");

    // Deleting through the conversation leaves the same way.
    Ok("last = t:GetItem(0) t:Delete(last)");
    ASSERT_TRUE(RunUntil("t:GetCount() == 0"));
    EXPECT_EQ(Run("last:GetSender()"), "Invalid argument 1");
    // Here the conversation is the valid argument 1, and the entry that has left is argument 2.
    EXPECT_EQ(Run("t:Delete(last)"), "Invalid argument 2");
}

// A conversation list with group headers, realised through the library
// generator: the group function compares copies that last for its call.
TEST_F(MessagingModule, TheGroupFunctionSeesCopiesForItsCallOnly) {
    Received(u"+4917000001", u"a", 1);
    Received(u"+4917000001", u"b", 2);
    Sent(u"+4917000001", u"c", 3);
    Ok("require 'messaging_svc'");
    Ok("t = MessageThreader('+4917000001', '+4917000001', log)");
    ASSERT_TRUE(RunUntil("t:GetCount() == 3"));
    // The handler answers 0 for the same sender and 1 for a new group. It also stores one copy in
    // the global kept, to be tried again after the call has ended.
    Ok(R"(
        gen = SequentialLibraryGeneratorIThreadedMessage(t, movie, "lists", 1)
        gen:SetHeaderComponent(movie, "lists", "Header")
        calls = 0
        gen.GroupFunction:connect(function(a, b)
            calls = calls + 1
            kept = a
            seen = (seen or "") .. a:GetMessageBody() .. b:GetMessageBody() .. swig_type(a) .. a:GetMessageType() .. " "
            if a:GetSender() ~= b:GetSender() then return 1 end
            return 0
        end)
    )");
    // The component name is missing, so neither overload fits.
    EXPECT_EQ(Run("gen:SetHeaderComponent(movie, 'lists')"),
              "No matching function for overloaded "
              "'SequentialLibraryGeneratorIThreadedMessage_SetHeaderComponent'");
    lua_getglobal(L, "gen");
    auto* generator =
        static_cast<nuvex::SequentialLibraryGenerator<Veltra::Services::Messaging::IThreadedMessage>*>(
            nullptr);
    {
        // Takes the C++ generator out of its script handle, because Initialize is called from C++
        // here. The global gen keeps the object alive after the pop.
        swig_lua_userdata* block = nuvex::swig::ToUserdata(L, -1);
        ASSERT_NE(block, nullptr);
        generator = static_cast<decltype(generator)>(block->ptr);
    }
    lua_pop(L, 1);
    // Has to come before the list is moved, since this hands the generator its host, platform and
    // library.
    generator->Initialize(m_host.get(), GetMovie()->GetPlatform(), GetMovie()->GetLibrary());
    // Realizes one item after another until MoveNextTail reports that there is none left.
    Ok("gen:SetStartIndex(0) while gen:MoveNextTail() do end");

    // c (sent by "Me"), then b and a from the number: a header before c and
    // one before b.
    EXPECT_EQ(Eval("gen:GetRealizedItemCount()"), "5");
    // The realized items are header, c, header, b, a, which puts the headers at 0 and 2 and c at
    // 1.
    EXPECT_EQ(Eval("gen:IsRealizedItemAHeader(0)"), "true");
    EXPECT_EQ(Eval("gen:IsRealizedItemAHeader(2)"), "true");
    EXPECT_EQ(Eval("gen:GetDataByRealizedIndex(1):GetMessageBody()"), "c");
    // Shows that the group function really ran, without which the checks on seen and kept would
    // mean little.
    EXPECT_NE(Eval("calls"), "0");
    // The handler writes the type name directly before the message type, hence "*SMS" together.
    // The percent sign makes the star literal in a Lua pattern.
    EXPECT_NE(Eval("seen:find('Veltra::database::IThreadedMessage %*SMS')"), "nil");
    // The same call on the same copy worked inside the handler.
    EXPECT_EQ(Run("kept:GetMessageBody()"), "Invalid argument 1");
}

TEST_F(MessagingModule, TheGroupFunctionAnswersZeroWithoutAnswer) {
    Received(u"+4917000001", u"a", 1);
    Sent(u"+4917000001", u"b", 2);
    Ok("require 'messaging_svc'");
    Ok("t = MessageThreader('+4917000001', '+4917000001', log)");
    ASSERT_TRUE(RunUntil("t:GetCount() == 2"));
    // Three ways to give no answer: an error, no return value, and a call to a method that does
    // not exist.
    for (const char* handler : {"function(a, b) error('broken') end", "function(a, b) end",
                                "function(a, b) return a:NoSuchMethod() end"}) {
        Ok(std::string("gen = SequentialLibraryGeneratorIThreadedMessage(t, movie, 'lists', 1) "
                       "gen:SetHeaderComponent(movie, 'lists', 'Header') gen.GroupFunction:connect(") +
           handler + ")");
        lua_getglobal(L, "gen");
        auto* generator =
            static_cast<nuvex::SequentialLibraryGenerator<Veltra::Services::Messaging::IThreadedMessage>*>(
                nuvex::swig::ToUserdata(L, -1)->ptr);
        lua_pop(L, 1);
        generator->Initialize(m_host.get(), GetMovie()->GetPlatform(), GetMovie()->GetLibrary());
        // The two texts have different senders, so a handler that compared them would lead to two
        // headers and 4 items. With the answer 0 both fall into one group: 2 entries and 1 header
        // make 3.
        Ok("gen:SetStartIndex(0) while gen:MoveNextTail() do end");
        // Only the list's own first header.
        EXPECT_EQ(Eval("gen:GetRealizedItemCount()"), "3") << handler;
        // Drops the generator and its handler before the next round, so that each handler is
        // tested alone.
        Ok("gen = nil");
        Collect();
    }
}

// A heavy root's counts do not fit a script number: scripts see the largest
// number that does rather than a wrapped, negative count.
TEST_F(MessagingModule, CountsBeyondAScriptNumberReadAsTheLargestThatFits) {
    // 50000 lies above 32767, the largest signed 16-bit value. Wrapped to 16 bits it would read as
    // 50000 - 65536 = -15536.
    std::vector<platform::mapi::IncomingMessage> mails(50000);
    for (size_t i = 0; i < mails.size(); ++i) {
        mails[i].senderAddress = u"sender@example.org";
        mails[i].subject = u"unread";
        mails[i].deliveryTime = Minute(static_cast<int>(i));
    }
    // An empty first id would mean that nothing was delivered, and the counts below would then
    // fail for the wrong reason.
    ASSERT_FALSE(platform::mapi::DeliverMessages(u"Work", mails).front().empty());
    Ok("require 'messaging_svc'");
    Ok("work = MailDatabase('Work', log)");
    EXPECT_EQ(Eval("work:GetUnreadMessageCount()"), "32767");
    Ok("all = work:Select(nil, nil)");
    // The count of a result takes another path than the unread count, through the inherited
    // collection members, and must be limited in the same way.
    EXPECT_EQ(Eval("all:GetCount()"), "32767");
}

}  // namespace
