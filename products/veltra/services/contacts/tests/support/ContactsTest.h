// The contact tests' ground: a service host with a main window and the
// "Contacts" log, an emptied contact store, the contact database made on
// first use and destroyed after the test, the phone's and composer's records
// cleared, and helpers that seed contacts and run the UI thread's messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/poom.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/testing/RecordingLog.h"

namespace contacts_test {

namespace contacts = Veltra::Services::Contacts;
using Bstrlib::BString;
using contacts::ContactPropertyID;

class TestHost : public Veltra::Services::Host::IServiceHost {
public:
    HWND GetMainWindow() override { return reinterpret_cast<HWND>(uintptr_t{0x4d41}); }
    bool GetVisibility() override { return true; }
    nuvex::Movie* GetRootMovie() override { return nullptr; }
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const Bstrlib::BString& category) override {
        return category == u"Contacts" ? log.Log() : nullptr;
    }

    veltra::testing::RecordingLog log{u"Contacts"};
};

// Sets the host and empties the store while it lives; destroys the database
// when it goes.
class ContactsSession {
public:
    ContactsSession();
    ~ContactsSession();

    contacts::PoomDatabase& Database();
    // Whether some logged line contains the text.
    bool Logged(const std::string& text) const;

    TestHost host;
};

// The store's identifier of a property (named ones once the database named
// them).
CEPROPID Id(ContactPropertyID id);
// A contact with the given text properties.
CEOID AddContact(const std::vector<std::pair<ContactPropertyID, std::u16string>>& texts);
// Runs the thread's messages until done answers true (false once the test
// hung), or until the bound when done is null.
bool Pump(const std::function<bool()>& done);
void PumpFor(int milliseconds);
// A second process that changes the store: "add <id>=<text>...", "set <oid>
// ...", "delete <oid>" with ids in hexadecimal; its standard output.
std::string RunPeer(const std::vector<std::string>& arguments);

class ContactsTest : public ::testing::Test {
protected:
    contacts::PoomDatabase& Database() { return m_Session.Database(); }
    ContactsSession m_Session;
};

}  // namespace contacts_test
