/*
 * Follows two objects from registration to destruction, using an outside counter of live probes to
 * see when closing a handle really releases its object.
 */
#include "platform/handles.h"

#include <gtest/gtest.h>

namespace {

struct Probe : platform::KernelObject {
    explicit Probe(int* alive) : alive(alive) { ++*alive; }
    ~Probe() override { --*alive; }
    int* alive;
};

TEST(Handles, CloseReleasesTheObjectOnceAndRejectsStaleHandles) {
    int alive = 0;
    HANDLE a = platform::RegisterHandle(std::make_shared<Probe>(&alive));
    HANDLE b = platform::RegisterHandle(std::make_shared<Probe>(&alive));
    ASSERT_NE(a, b);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_EQ(alive, 2);
    // The reference returned here is a temporary that ends with the statement, so it does not
    // delay the destruction expected after the close.
    EXPECT_NE(platform::LookupHandleAs<Probe>(a), nullptr);

    EXPECT_TRUE(CloseHandle(a));
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(platform::LookupHandle(a), nullptr);
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_EQ(alive, 0);
}

}  // namespace
