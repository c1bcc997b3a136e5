// Registered window messages.

#include <unordered_map>
#include <unordered_set>

#include "platform/case_fold.h"
#include "platform/utf.h"
#include "window_internal.h"

namespace platform::window {

namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kRegisteredCount = 0x4000;

struct MessageNames {
    std::mutex lock;
    std::unordered_map<std::u16string, UINT> byName;
    std::unordered_set<UINT> used;
};

MessageNames& Names() {
    static MessageNames* names = new MessageNames;  // outlives static destructors
    return *names;
}

// FNV-1a over the folded UTF-16 units.
uint32_t HashName(const std::u16string& folded) {
    uint32_t hash = 2166136261u;
    for (char16_t unit : folded) {
        hash ^= static_cast<uint32_t>(unit);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

}  // namespace platform::window

using namespace platform::window;

// The number comes from the name itself, so every process that registers a
// name arrives at the same number without asking the others; only two names
// whose hashes collide are told apart by registration order (the later one
// takes the next free number).
UINT RegisterWindowMessage(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string folded = platform::FoldCase(std::u16string_view(name, platform::U16Length(name)));
    MessageNames& names = Names();
    std::lock_guard<std::mutex> lock(names.lock);
    auto it = names.byName.find(folded);
    if (it != names.byName.end()) return it->second;
    const UINT start = HashName(folded) % kRegisteredCount;
    for (UINT step = 0; step < kRegisteredCount; ++step) {
        const UINT message = kFirstRegistered + (start + step) % kRegisteredCount;
        if (names.used.insert(message).second) {
            names.byName.emplace(folded, message);
            return message;
        }
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}
