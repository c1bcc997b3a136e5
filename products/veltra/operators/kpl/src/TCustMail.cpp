/*
 * Answers questions about two mail clients from the registry and starts programs for them. Each
 * query opens its key afresh, so a change shows at the next call. The starting methods all go
 * through Start, which reports whether the process was created, not whether the program then did
 * its work.
 */
#include "veltra/operators/kpl/TCustMail.h"

#include "corvane/BString.h"
#include "corvane/RegistryKey.h"
#include "platform/debug_output.h"
#include "platform/process.h"

namespace Veltra::Operators::KPL {

namespace {

constexpr char16_t kSwyftKey[] = u"Software\\KP&L\\Swyft Mail Settings";
constexpr char16_t kBbcKey[] = u"Software\\Research In Motion\\BlackBerry";
constexpr char16_t kBrowser[] = u"OperaL.exe";
// The inner quotes belong to the argument: the path contains spaces and must reach the browser as
// one piece.
constexpr char16_t kSwyftInstaller[] = u"\"\\Program Files\\KP&L\\Swyft Mail\\installer01.html\"";
constexpr char16_t kSwyftSettings[] = u"\\Program Files\\KP&L\\Swyft Mail Settings\\sevenSettingsApp.exe";
constexpr char16_t kBbcSettings[] = u"\\Program Files\\BlackBerry\\BBSettings.exe";
constexpr char16_t kSettingsKey[] = u"Software\\NTQ\\Veltra\\KPL";
constexpr char16_t kBbcAddressValue[] = u"BbcConnectAddress";
constexpr char16_t kDefaultBbcAddress[] = u"http://www.ntq.com/us/mobile/connect/K2810";

// Starts the program without waiting for it; on failure writes the
// operation's error line with the platform's last error.
bool Start(const char16_t* image, const char16_t* commandLine, const char16_t* errorFormat) {
    // Asks for no process information, so there are no handles to close afterwards.
    if (CreateProcess(image, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr))
        return true;
    Bstrlib::BString line;
    line.format(errorFormat, static_cast<int>(GetLastError()));
    OutputDebugString(line);
    return false;
}

}  // namespace

bool TCustMail::IsGetSwyft() {
    RegistryKey key(HKEY_CURRENT_USER, kSwyftKey);
    // The key's presence is enough; no value in it is read.
    return key.Open(false);
}

bool TCustMail::IsConfigSwyft() {
    RegistryKey key(HKEY_CURRENT_USER, kSwyftKey);
    DWORD registered = 0;
    // Each step runs only if the one before succeeded; a missing key, a missing value and a zero
    // all mean not set up.
    return key.Open(false) && key.ReadDWORD(u"registered", registered) && registered != 0;
}

bool TCustMail::GoGetSwyft() {
    return Start(kBrowser, kSwyftInstaller, u"GoGetSwyft Create Process Error Code : %d");
}

bool TCustMail::GoConfigSwyft() {
    return Start(kSwyftSettings, u"", u"GoConfigSwyft Create Process Error Code : %d");
}

bool TCustMail::IsGetBbc() {
    RegistryKey key(HKEY_LOCAL_MACHINE, kBbcKey);
    Bstrlib::BString installDir;
    // An InstallDir that exists but is empty counts as not installed.
    return key.Open(false) && key.ReadString(u"InstallDir", installDir) && installDir.length() > 0;
}

bool TCustMail::IsConfigBbc() {
    return false;
}

bool TCustMail::GoGetBbc() {
    RegistryKey settings(HKEY_LOCAL_MACHINE, kSettingsKey);
    Bstrlib::BString address;
    // A value that can't be read and an empty one both fall back to the default address.
    if (!settings.ReadString(kBbcAddressValue, address) || address.length() == 0)
        address = kDefaultBbcAddress;
    return Start(kBrowser, address, u"GoGetBbc Create Process Error Code : %d");
}

bool TCustMail::GoConfigBbc() {
    return Start(kBbcSettings, u"", u"GoConfigBbc Create Process Error Code : %d");
}

}  // namespace Veltra::Operators::KPL
