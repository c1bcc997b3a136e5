/*
 * Reads a phone's three identity strings, but only while a radio session can be opened.
 * ReadUserIdentity loads ril.dll, checks its entry points, opens a session, and only then takes
 * the MEID and NAI from the registry and the number from MachineStatus. A step that fails leaves
 * its fields empty instead of raising an error. The radio library reports back through
 * OnRadioResult, which finds its session by cookie in g_sessions; g_sessionsLock guards that table
 * and the cookie counter.
 */
#include "veltra/operators/dashel/UserIdentity.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/debug_output.h"
#include "platform/loader.h"
#include "platform/radio.h"
#include "platform/registry.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace Veltra::Operators::Dashel {

using Bstrlib::BString;

namespace {

constexpr char16_t kPhoneInfoKey[] = u"Software\\NTQ\\PhoneInfo";
constexpr DWORD kRadioPort = 1;
constexpr DWORD kNotificationClasses = 0xff0000;
constexpr size_t kMeidUnits = 32;
constexpr size_t kMsisdnUnits = 256;
constexpr size_t kNaiUnits = 96;

using Initialize = HRESULT (*)(DWORD, RILRESULTCALLBACK, RILNOTIFYCALLBACK, DWORD, DWORD, HRIL*);
using Deinitialize = HRESULT (*)(HRIL);

// A reading's radio session. The radio's user value is 32 bits: it names the
// session in a table rather than pointing at it.
struct RadioSession {
    HRESULT pendingCommand = -1;
    std::atomic<bool> answered{false};
};

std::mutex g_sessionsLock;
std::map<DWORD, RadioSession*> g_sessions;
DWORD g_nextSession = 1;

// The radio library may call this on its own thread, so the lookup and the write to the session
// happen under one lock. A cookie already erased finds nothing, so a late result cannot reach a
// session that has left the stack.
void OnRadioResult(DWORD code, HRESULT commandId, const void*, DWORD, DWORD param) {
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    auto found = g_sessions.find(param);
    if (found == g_sessions.end()) return;
    RadioSession& session = *found->second;
    if (session.pendingCommand == commandId || (session.pendingCommand == -1 && code == 1))
        session.answered = true;
}

void OnRadioNotification(DWORD, const void*, DWORD, DWORD) {}

// A string value of the phone's information key, at most units - 1 units;
// false when the key cannot be opened. A missing or longer value reads empty.
bool ReadPhoneInfo(const char16_t* name, size_t units, BString& value) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPhoneInfoKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    std::u16string buffer(units, u'\0');
    DWORD type = REG_NONE;
    // The registry counts in bytes, not units: the 32 units for the MEID are passed as 64.
    DWORD size = static_cast<DWORD>(units * sizeof(char16_t));
    // A failed or wrongly typed read may leave part of a value in the buffer, so it is zeroed
    // again and reads as empty.
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        buffer.assign(units, u'\0');
    RegCloseKey(key);
    // Registry strings need not be stored with a terminator; without this one, c_str() could yield
    // a value that fills the whole buffer.
    buffer.back() = u'\0';
    value = BString(buffer.c_str());
    return true;
}

void TracePresence(const char* name, const BString& value) {
    // Only the presence of the value is traced, never its text.
    OutputDebugStringA((std::string(name) + (value.length() ? " : present \n" : " : empty \n")).c_str());
}

}  // namespace

UserIdentity ReadUserIdentity() {
    UserIdentity identity;
    HMODULE library = LoadLibrary(u"ril.dll");
    if (!library) return identity;
    auto initialize = reinterpret_cast<Initialize>(GetProcAddress(library, u"RIL_Initialize"));
    auto deinitialize = reinterpret_cast<Deinitialize>(GetProcAddress(library, u"RIL_Deinitialize"));
    // Present, never called: the identities come from the registry and the
    // telephony lines.
    const bool complete = initialize && deinitialize && GetProcAddress(library, u"RIL_GetUserIdentity") &&
                          GetProcAddress(library, u"RIL_DevSpecific");
    if (complete) {
        RadioSession session;
        DWORD cookie;
        {
            // Registered before initialize is called, because a result may arrive while the radio
            // is still opening.
            std::lock_guard<std::mutex> lock(g_sessionsLock);
            cookie = g_nextSession++;
            g_sessions[cookie] = &session;
        }
        HRIL radio = nullptr;
        const HRESULT opened = initialize(kRadioPort, &OnRadioResult, &OnRadioNotification,
                                          kNotificationClasses, cookie, &radio);
        if (opened == S_OK && radio) {
            OutputDebugStringA("RIL_Initialize succeeded\n");
            BString meid;
            if (ReadPhoneInfo(u"MEID", kMeidUnits, meid)) {
                identity.meid = meid;
                TracePresence("MEID", meid);
            } else {
                OutputDebugStringA("Cannot MEID\n");
            }
            // Does not depend on the PhoneInfo key, so a number can be returned even when both
            // registry reads fail.
            BString number = Services::MachineStatus::MachineStatus::GetPhoneNumber();
            if (number.length() > static_cast<int>(kMsisdnUnits)) number.trunc(kMsisdnUnits);
            identity.msisdn = number;
            TracePresence("MSISDN", number);
            BString nai;
            if (ReadPhoneInfo(u"NAI_Slot1", kNaiUnits, nai)) {
                identity.nai = nai;
                TracePresence("NAI", nai);
            } else {
                OutputDebugStringA("Cannot NAI\n");
            }
            deinitialize(radio);
        } else {
            OutputDebugStringA("RIL_Initialize failed\n");
        }
        // Taken after deinitialize, so a callback that still needs the lock is not blocked while
        // the radio closes. The lock is released before session is destroyed, being declared
        // later.
        std::lock_guard<std::mutex> lock(g_sessionsLock);
        g_sessions.erase(cookie);
    }
    FreeLibrary(library);
    return identity;
}

}  // namespace Veltra::Operators::Dashel
