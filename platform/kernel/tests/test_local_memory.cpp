/*
 * Takes one block through allocation, growth and release, and checks how null is handled by
 * reallocation and freeing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/local_memory.h"

namespace {

TEST(LocalMemory, GrowingKeepsTheContentsAndZeroesWhatIsNew) {
    auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "\0\0\0\0", 4), 0);
    // Non-zero contents show that growing clears the new bytes and not the old four.
    std::memcpy(block, "abcd", 4);
    auto* grown = static_cast<unsigned char*>(LocalReAlloc(block, 4096, LMEM_MOVEABLE | LMEM_ZEROINIT));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "abcd", 4), 0);
    for (int i = 4; i < 4096; ++i) ASSERT_EQ(grown[i], 0) << i;
    EXPECT_EQ(LocalReAlloc(nullptr, 8, LMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // From here on, grown owns the memory; the old block pointer must not be freed.
    EXPECT_EQ(LocalFree(grown), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
