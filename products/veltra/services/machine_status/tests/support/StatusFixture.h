// What the machine-status tests share: a fresh device root with a UI-thread
// dispatcher, and writes of registry values in their stored forms.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/broker.h"
#include "platform/sound_settings.h"

namespace status_testing {

// The dispatcher is registered from construction to destruction, so that a
// test's members may be status tables.
class StatusTest : public ::testing::Test {
protected:
    StatusTest() { CThreadDispatcher::RegisterMain(&m_ui); }
    ~StatusTest() override;

    // Runs the UI-thread jobs of every report of the writes made so far.
    void DeliverChanges();

    platform::ScopedDeviceRoot m_root;
    CThreadDispatcher m_ui;
};

void SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value);
void SetText(HKEY root, const char16_t* path, const char16_t* name, const char16_t* value);
void SetBinary(HKEY root, const char16_t* path, const char16_t* name, const std::vector<BYTE>& bytes);
// The stored DWORD, or `missing` when it cannot be read.
DWORD GetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD missing = 0xDEADBEEF);
std::u16string GetText(HKEY root, const char16_t* path, const char16_t* name);

// The phone's sound setting for all events.
SND_SOUNDTYPE SoundMode();
// A file type needs the file's path.
void SetSoundMode(SND_SOUNDTYPE type, const std::u16string& path = u"");

// The message of what `call` throws; "" when it throws nothing.
template <class Call>
std::string Thrown(Call call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace status_testing
