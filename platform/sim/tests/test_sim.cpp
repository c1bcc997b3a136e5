/*
 * Drives the simulated SIM service through its public calls, checking the order of its answers,
 * the life of a handle and the refusal to open. The service's state outlives each test, so the
 * fixture resets it.
 */
#include <gtest/gtest.h>

#include "platform/sim.h"

namespace {

class SimTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so an unavailable service or leftover errors don't reach
    // the next test.
    void TearDown() override { platform::ResetSim(); }
};

TEST_F(SimTest, AnswersTheStateOrTheQueuedErrors) {
    HSIM sim = nullptr;
    ASSERT_EQ(SimInitialize(SIM_INIT_NONE, nullptr, 0, &sim), S_OK);
    DWORD state = 99;
    ASSERT_EQ(SimGetPhoneLockedState(sim, &state), S_OK);
    EXPECT_EQ(state, SIM_LOCKEDSTATE_READY);

    platform::SetSimLockedState(SIM_LOCKEDSTATE_SIM_PIN);
    platform::QueueSimQueryErrors({E_FAIL, SIM_E_NOSIM});
    // No locked state has this value, so finding it later shows that nothing was written.
    state = 99;
    EXPECT_EQ(SimGetPhoneLockedState(sim, &state), E_FAIL);
    EXPECT_EQ(SimGetPhoneLockedState(sim, &state), SIM_E_NOSIM);
    EXPECT_EQ(state, 99u);  // a failed query leaves the caller's value
    EXPECT_EQ(SimGetPhoneLockedState(sim, &state), S_OK);
    EXPECT_EQ(state, SIM_LOCKEDSTATE_SIM_PIN);

    EXPECT_EQ(platform::OpenSimHandles(), 1u);
    EXPECT_EQ(SimDeinitialize(sim), S_OK);
    EXPECT_EQ(platform::OpenSimHandles(), 0u);
    EXPECT_EQ(SimDeinitialize(sim), E_INVALIDARG);
    EXPECT_EQ(SimGetPhoneLockedState(sim, &state), E_INVALIDARG);
}

TEST_F(SimTest, AnUnavailableServiceOpensNothing) {
    platform::SetSimServiceAvailable(false);
    // Starts non-null so that the null check below proves the failed call cleared it.
    HSIM sim = reinterpret_cast<HSIM>(1);
    EXPECT_EQ(SimInitialize(SIM_INIT_NONE, nullptr, 0, &sim), E_FAIL);
    EXPECT_EQ(sim, nullptr);
    EXPECT_EQ(platform::OpenSimHandles(), 0u);
}

}  // namespace
