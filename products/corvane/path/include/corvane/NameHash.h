// The one name hash of the engine: packages key their nodes and values by it,
// and property lists, type lists, caches and file-path redirection use the
// same rule, so a name hashed anywhere finds its match everywhere else.
#pragma once

#include <cstdint>
#include <string_view>

// djb2 over the UTF-16 units (h = 5381, h = h * 33 + unit, wrapping in 32
// bits), masked to 31 bits. Case-sensitive. The empty name gives 0, which no
// lookup uses as a key.
constexpr uint32_t NameHash(std::u16string_view name) noexcept {
    if (name.empty()) return 0;
    uint32_t h = 5381;
    for (char16_t unit : name) h = h * 33 + unit;
    return h & 0x7fffffffu;
}

// A null name gives 0, as the empty one does.
constexpr uint32_t NameHash(const char16_t* name) noexcept {
    return name ? NameHash(std::u16string_view(name)) : 0;
}
