/*
 * Checks device-specific commands by their answers, the command log and the registry value they
 * change. The fixture opens a handle without a callback in its own device root.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/broker.h"
#include "platform/radio.h"

namespace {

class DevSpecific : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RIL_Initialize(1, nullptr, nullptr, 0, 0, &m_ril), S_OK); }
    void TearDown() override {
        RIL_Deinitialize(m_ril);
        // The injected result and the log outlive the fixture, so they are reset for the next
        // test.
        platform::SetRadioDevSpecificResult(S_OK);
    }

    static HRESULT Send(HRIL ril, DWORD code, DWORD value) {
        const DWORD words[2] = {code, value};
        return RIL_DevSpecific(ril, reinterpret_cast<const BYTE*>(words), sizeof words);
    }
    static DWORD Disabled() {
        // Stays in place when the value is absent, which tells that case from a stored 0 or 1.
        DWORD value = 0xDEAD;
        RegistryGetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"DataServicesDisabled", &value);
        return value;
    }

    platform::ScopedDeviceRoot m_root;
    HRIL m_ril = nullptr;
};

TEST_F(DevSpecific, TheDataServicesCommandShowsInTheStateValue) {
    EXPECT_GT(Send(m_ril, 1337, 1), 0);
    EXPECT_EQ(Disabled(), 1u);
    EXPECT_GT(Send(m_ril, 7, 0), 0);  // unknown: taken, nothing changes
    EXPECT_EQ(Disabled(), 1u);
    EXPECT_GT(Send(m_ril, 1337, 0), 0);
    EXPECT_EQ(Disabled(), 0u);
    EXPECT_EQ(platform::RadioDevSpecificCommands().size(), 3u);

    EXPECT_EQ(Send(reinterpret_cast<HRIL>(0x777), 1337, 1), E_INVALIDARG);
    EXPECT_EQ(Disabled(), 0u);
}

TEST_F(DevSpecific, AnInjectedResultIsAnsweredAndChangesNothing) {
    for (HRESULT failure : {E_NOTIMPL, E_FAIL}) {
        platform::SetRadioDevSpecificResult(failure);
        EXPECT_EQ(Send(m_ril, 1337, 1), failure);
        EXPECT_EQ(Disabled(), 0xDEADu);
        // 1337 is 0x0539, stored low byte first as 0x39, 0x05. The log holds one command in both
        // rounds because setting a result clears it.
        const std::vector<BYTE> sent{0x39, 0x05, 0, 0, 1, 0, 0, 0};
        EXPECT_EQ(platform::RadioDevSpecificCommands(), std::vector<std::vector<BYTE>>{sent});
    }
}

}  // namespace
