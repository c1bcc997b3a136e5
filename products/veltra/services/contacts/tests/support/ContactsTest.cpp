/*
 * Gives each contact test a known starting state and the means to change the store and wait for
 * the effects. A session installs its host and resets the shared phone, composer and store
 * records, and takes the database down again at the end. AddContact and RunPeer change the store
 * from inside and outside the process, while Pump and PumpFor deliver the window messages on the
 * calling thread.
 */
#include "support/ContactsTest.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/mapi.h"
#include "platform/mapi_composer.h"
#include "platform/phone.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/tpcutil.h"
#include "platform/window.h"
#include "veltra/testing/Wait.h"

namespace contacts_test {

ContactsSession::ContactsSession() {
    Veltra::Services::Host::ServiceHost::Set(&host);
    platform::poom::RemoveAllContacts();
    platform::ClearPhoneRequests();
    platform::SetPhoneCallAnswer(platform::PhoneCallAnswer::NotPlaced);
    platform::mapi::SetComposerFails(false);
    platform::tpcutil::ClearSaveNumberRequests();
}

ContactsSession::~ContactsSession() {
    // The database goes first, while the host it was made under is still installed; the host
    // member itself is destroyed after this body.
    contacts::PoomDatabase::Destroy();
    Veltra::Services::Host::ServiceHost::Set(nullptr);
}

contacts::PoomDatabase& ContactsSession::Database() {
    // Asked anew on each call: a reference kept across Destroy would dangle.
    return *contacts::PoomDatabase::Instance();
}

bool ContactsSession::Logged(const std::string& text) const {
    for (const std::string& line : host.log.lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

CEPROPID Id(ContactPropertyID id) {
    return contacts::GetCEPROPID(id);
}

CEOID AddContact(const std::vector<std::pair<ContactPropertyID, std::u16string>>& texts) {
    std::vector<platform::poom::Property> properties;
    // Id gives 0 for a named property such as NTQFavorite until it has been created in the store.
    for (const auto& [id, text] : texts) properties.push_back(platform::poom::Text(Id(id), text));
    return platform::poom::AddContact(properties);
}

bool Pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        // Checked after the queue is drained and before the deadline, so a condition met by the
        // last messages still counts.
        if (done && done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void PumpFor(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Pump's own bound still applies, so a longer wait ends there.
    Pump([deadline] { return std::chrono::steady_clock::now() > deadline; });
}

std::string RunPeer(const std::vector<std::string>& arguments) {
    int output = -1;
    const pid_t peer = platform::testing::StartOnDeviceRoot(POOM_PEER_PATH, arguments, &output);
    std::string text;
    char buffer[64];
    ssize_t got;
    // Reads to the end before waiting, so a peer with much output cannot block on a full pipe.
    while (output >= 0 && (got = read(output, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    if (output >= 0) close(output);
    EXPECT_EQ(platform::testing::WaitForExit(peer), 0);
    return text;
}

}  // namespace contacts_test
