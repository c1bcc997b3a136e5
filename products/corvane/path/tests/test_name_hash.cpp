#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvane/NameHash.h"

// Constant names can be hashed at compile time.
static_assert(NameHash(u"A") == 177638);

TEST(NameHash, KnownValues) {
    const struct {
        std::u16string_view name;
        uint32_t hash;
    } cases[] = {
        {u"", 0},
        {u"A", 177638},            // 5381 * 33 + 65
        {u"Ab", 5862152},          // 177638 * 33 + 98
        {u"\u0141", 177894},       // 5381 * 33 + 0x141: units, not bytes
        {u"\U0001F600", 7743522},  // both surrogate units
        {u"Movie", 229589221},
        {u"movie", 267538693},  // case-sensitive
        {u"Scene", 236255155},
        {u"Property", 583371562},  // wraps in 32 bits, then masked to 31
        {u"Children", 325023758},
    };
    for (const auto& c : cases) {
        const std::u16string text(c.name);
        EXPECT_EQ(NameHash(c.name), c.hash) << text.size();
        EXPECT_EQ(NameHash(text.c_str()), c.hash) << text.size();
        EXPECT_EQ(NameHash(text.c_str()) & 0x80000000u, 0u);
    }
}

TEST(NameHash, NullNameIsZero) {
    const char16_t* none = nullptr;
    EXPECT_EQ(NameHash(none), 0u);
    EXPECT_EQ(NameHash(nullptr), 0u);
}
