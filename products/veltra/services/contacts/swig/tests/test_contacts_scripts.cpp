// The contacts module driven from Lua as the people pages drive it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/Runtime.h"
#include "nuvex/testing/LuaChunks.h"
#include "support/ContactsTest.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/ScriptModules.h"
#include "veltra/services/contacts/ContactsScriptModule.h"

namespace contacts_test {
namespace {

// Runs Lua chunks against the contacts module and checks the outcome both in Lua and in the
// contact store behind it. SetUp seeds one contact and leaves the globals db and ann, which the
// chunks of every test build on. Globals set by one chunk stay visible to the next, so many tests
// work as a sequence of chunks on one interpreter. Raises covers the chunks that must fail, and
// Stored reads the store directly, so a script's write is checked without going through the
// script's own objects.
class ContactScripts : public nuvex::testing::LuaChunks<ContactsTest> {
protected:
    // The order matters: the standard libraries bring require, the preload entry must exist before
    // require asks for it, and Ann must be stored before the last chunk looks her up by number.
    // The store is already empty here, because the session is a member of the fixture and is built
    // before SetUp runs.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        OpenCoreScriptModule(L);
        Veltra::AddPackagePreload(L, "contacts_database_svc", luaopen_contacts_database_svc);
        Ok("require 'contacts_database_svc'");
        m_Ann = AddContact({{ContactPropertyID::FirstName, u"Ann"},
                            {ContactPropertyID::MobileTelephoneNumber, u"555 0100"}});
        Ok("db = ContactDatabase_Instance() ann = db:GetContactByNumber('555 0100')");
    }
    // Closing the interpreter finalises the objects scripts still hold. That happens before the
    // fixture's session member is destroyed, so the session destroys the database only after Lua
    // has let go.
    void TearDown() override {
        lua_close(L);
        L = nullptr;
    }

    // Reports a mismatch itself, with the code and the error, and also returns it so that a caller
    // can expect on it. The text must not be empty: an empty string is found in any error, even in
    // none.
    bool Raises(const std::string& code, const std::string& text) const {
        const std::string error = Run(code);
        EXPECT_NE(error.find(text), std::string::npos) << "in: " << code << "\nraised: " << error;
        return error.find(text) != std::string::npos;
    }

    // The stored text of a property of Ann; "-" when she has none.
    std::u16string Stored(ContactPropertyID id) {
        std::vector<platform::poom::Property> properties;
        EXPECT_TRUE(platform::poom::ReadContact(m_Ann, &properties));
        for (const auto& property : properties)
            if (property.id == Id(id)) return property.text;
        // A failed read ends here too, but then the expectation above has already failed the test.
        return u"-";
    }

    CEOID m_Ann = 0;
};

TEST_F(ContactScripts, ConstantsAndTheDatabaseSingleton) {
    Ok("assert(ContactPropertyID_ID == 0 and ContactPropertyID_Title == 1 and ContactPropertyID_Picture == "
       "7)");
    Ok("assert(ContactPropertyID_Birthday == 57 and ContactPropertyID_NTQFavorite == 69)");
    Ok("assert(ContactPropertyID_NumProperties == 70)");
    // require answers the module's name, not a table; the constants and functions are globals.
    Ok("assert(require('contacts_database_svc') == 'contacts_database_svc')");
    // Compares the wrapped objects, since two calls may hand out two Lua values for the one
    // database.
    Ok("other = ContactDatabase_Instance() assert(swig_equals(db, other))");
    Ok("other = nil");
    // Collecting the second wrapper must not destroy the database that db still refers to.
    Collect();
    Ok("assert(db:GetContactByNumber('555 0100'):GetFirstName():GetValue() == 'Ann')");
    // An unknown number and an identifier that is no number both answer nil instead of raising.
    Ok("assert(db:GetContactByNumber('555 9999') == nil and db:GetContactByID('x') == nil)");
}

TEST_F(ContactScripts, AttributesReadWriteTheirPropertiesAndRefuseTheReadOnlyOnes) {
    Ok("ann.BusinessPostalCode = '12345'");
    EXPECT_EQ(Stored(ContactPropertyID::BusinessAddressPostalCode), u"12345");
    // The attribute BusinessPostalCode and the setter SetBusinessAddressPostalCode reach the same
    // property, so the second write replaces 12345 with 67890.
    Ok("ann:SetBusinessAddressPostalCode('67890') ann.IMAddress1 = 'ann@im'");
    EXPECT_EQ(Stored(ContactPropertyID::BusinessAddressPostalCode), u"67890");
    EXPECT_EQ(Stored(ContactPropertyID::IMAddress1), u"ann@im");
    Ok("assert(ann.BusinessPostalCode:GetValue() == '67890' and ann:GetIM1Address():GetValue() == 'ann@im')");
    for (const char* attribute : {"DisplayName", "SMS", "ID"})
        EXPECT_TRUE(Raises(std::string("ann.") + attribute + " = 'x'", "This variable is immutable"));
    // A getter for a missing value still answers an object; scripts tell it apart by HasValue, as
    // GetValue gives an empty string.
    Ok("local title = ann:GetTitle() assert(not title:HasValue() and title:GetValue() == '')");
    Ok("assert(ann.Anniversay ~= nil and ann.FirstName:GetValue() == 'Ann')");
}

TEST_F(ContactScripts, ClearingEmptyPropertiesKeepsTheOthersInOrder) {
    // The list is a, b, c, d, a, as adding a twice makes two entries. Ann has only a first name
    // and a mobile number, so after GetProps b and c are empty and clearing leaves a, d, a at 0, 1
    // and 2. Clearing only drops entries from the list: b and c remain usable objects.
    Ok(R"(
        props = ContactPropertyCollection_CreateInstance()
        props:ClearEmptyProperties()
        assert(props:GetCount() == 0)
        a = ContactProperty(ContactPropertyID_FirstName)
        b = ContactProperty(ContactPropertyID_LastName)
        c = ContactProperty(ContactPropertyID_Title)
        d = ContactProperty(ContactPropertyID_MobileTelephoneNumber)
        for _, p in ipairs({a, b, c, d}) do props:AddProperty(p) end
        props:AddProperty(a)
        assert(props:GetCount() == 5)
        assert(ann:GetProps(props) == 0)
        props:ClearEmptyProperties()
        assert(props:GetCount() == 3)
        assert(props:GetItem(0):GetString() == 'Ann' and props:GetItem(1):GetString() == '555 0100')
        assert(swig_equals(props:GetItem(2), a))
        assert(b:GetPropertyID() == ContactPropertyID_LastName and not c:HasValue())
    )");
}

// The collection keeps the properties a script put into it after the script
// let go of them.
TEST_F(ContactScripts, ACollectionKeepsItsPropertiesAlive) {
    Ok(R"(
        props = ContactPropertyCollection_CreateInstance()
        local p = ContactProperty(ContactPropertyID_FirstName)
        props:AddProperty(p)
        props:AddItem(ContactProperty(ContactPropertyID_Title))
    )");
    // Both properties are now unreachable from Lua except through the collection: p was local to
    // the chunk and the other never had a name. Without a reference held for the collection this
    // would finalise them.
    Collect();
    Ok("assert(props:GetCount() == 2 and ann:GetProps(props) == 0)");
    Ok("assert(props:GetItem(0):GetString() == 'Ann' and not props:GetItem(1):HasValue())");
    // The reverse direction: a property taken out of the collection must outlive the collection.
    Ok("kept = props:GetItem(0) props:ClearEmptyProperties() props = nil");
    Collect();
    Ok("assert(kept:GetString() == 'Ann')");
}

TEST_F(ContactScripts, DeletingTwiceAnswersInvalidArgumentTheSecondTime) {
    Ok("first = ann:Delete() second = ann:Delete()");
    // Reads a global as the HRESULT it wraps. The null type skips SWIG's type check, and flags of
    // 0 leave ownership with Lua; the pointer stays valid after the pop because the global still
    // holds the object. A null pointer gives 1, which matches neither expected result.
    const auto result = [this](const char* name) {
        lua_getglobal(L, name);
        void* value = nullptr;
        EXPECT_EQ(SWIG_Lua_ConvertPtr(L, -1, &value, nullptr, 0), 0);
        lua_pop(L, 1);
        return value ? *static_cast<HRESULT*>(value) : HRESULT(1);
    };
    EXPECT_EQ(result("first"), S_OK);
    EXPECT_EQ(result("second"), E_INVALIDARG);
    // Scripts read the answer.
    Ok("assert(first:Succeeded() and not first:Failed() and second:Failed() and not second:Succeeded())");
    EXPECT_EQ(Eval("first:ToString() .. ' ' .. second:ToString()"), "0x00000000 0x80070057");
    // Ann was the only contact, so one successful delete leaves the store empty.
    EXPECT_TRUE(platform::poom::Contacts().empty());
}

TEST_F(ContactScripts, NilObjectsAndGoneObjectsAreInvalidArguments) {
    Ok("props = ContactPropertyCollection_CreateInstance() p = ContactProperty(ContactPropertyID_Title)");
    // The dot instead of the colon passes nil as the object itself, which is argument 1.
    for (const char* call : {"ann.GetTitle(nil)", "db.GetFavorite(nil)", "props.ClearEmptyProperties(nil)",
                             "p.HasValue(nil)", "ann.Delete(nil)", "ann.GetBirthday(nil)"})
        EXPECT_TRUE(Raises(call, "Invalid argument 1"));
    // Fetched while the database lives, so that the event can be tried after its owner is gone.
    Ok("event = db.OnContactCreated");
    // The Application destroys the database at shut-down.
    contacts::PoomDatabase::Destroy();
    // The Lua wrapper outlives the database, and calls through it raise an error instead of
    // reaching the destroyed object.
    EXPECT_TRUE(Raises("db:GetFavorite()", "Invalid argument 1"));
    EXPECT_TRUE(Raises("event:connect(function() end)", "Invalid argument 1"));
    // A contact record does not depend on the database object that handed it out.
    Ok("assert(ann:GetFirstName():GetValue() == 'Ann')");
    // Asking for the instance again makes a new database, which finds Ann because the store was
    // not touched.
    Ok("assert(ContactDatabase_Instance():GetContactByNumber('555 0100') ~= nil)");
}

}  // namespace
}  // namespace contacts_test
