/*
 * Puts the simulated platform back to its normal state after a test and gives tests direct access
 * to registry values and the sound setting, past the status table under test. The writers stop on
 * a platform error; the registry readers turn a failed read into a marker value that a test can
 * compare.
 */
#include "StatusFixture.h"

#include "platform/activesync.h"
#include "platform/radio.h"
#include "platform/wireless.h"

namespace status_testing {

StatusTest::~StatusTest() {
    // The body runs before the members are destroyed, so the dispatcher is unregistered while m_ui
    // still exists.
    CThreadDispatcher::UnregisterMain();
    platform::SetWirelessFailure(S_OK);
    platform::SetSoundSettingReadFails(false);
    platform::SetRadioDevSpecificResult(S_OK);
    platform::SetRadioAvailable(true);
    platform::SetConfigXmlFailure(S_OK);
}

void StatusTest::DeliverChanges() {
    // The wait comes first: jobs of reports still under way would otherwise miss this run.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    m_ui.RunAll();
}

void SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    ASSERT_EQ(RegistrySetDWORD(root, path, name, value), S_OK);
}

void SetText(HKEY root, const char16_t* path, const char16_t* name, const char16_t* value) {
    ASSERT_EQ(RegistrySetString(root, path, name, value), S_OK);
}

void SetBinary(HKEY root, const char16_t* path, const char16_t* name, const std::vector<BYTE>& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

DWORD GetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD missing) {
    DWORD value = 0;
    return SUCCEEDED(RegistryGetDWORD(root, path, name, &value)) ? value : missing;
}

std::u16string GetText(HKEY root, const char16_t* path, const char16_t* name) {
    char16_t text[1024] = {};
    // The marker keeps an unreadable value apart from a stored empty string.
    if (FAILED(RegistryGetString(root, path, name, text, 1024))) return u"<missing>";
    return text;
}

SND_SOUNDTYPE SoundMode() {
    SNDFILEINFO setting = {};
    EXPECT_EQ(SndGetSound(SND_EVENT_ALL, &setting), S_OK);
    return setting.sstType;
}

void SetSoundMode(SND_SOUNDTYPE type, const std::u16string& path) {
    SNDFILEINFO setting = {};
    // A longer path is cut; the zeroed structure supplies the terminator that copy does not write.
    path.copy(setting.szPathName, MAX_PATH - 1);
    setting.sstType = type;
    ASSERT_EQ(SndSetSound(SND_EVENT_ALL, &setting, FALSE), S_OK);
}

}  // namespace status_testing
