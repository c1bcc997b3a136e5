/*
 * Sends debug text to an installed hook or, without one, to standard error as UTF-8. The two
 * public output functions drop null and meet in Emit, which reads a process-wide hook under a
 * mutex. DebugCapture swaps in a hook that appends to its own locked list and reinstates the
 * previous hook on destruction, so nested captures must end in reverse order of creation.
 */
#include "platform/debug_output.h"

#include "platform/utf.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

platform::DebugOutputHook& Hook() {
    static platform::DebugOutputHook hook;
    return hook;
}

void Emit(const std::u16string& text) {
    // The hook is copied under the lock and called after its release, so a hook that prints or
    // installs another hook does not deadlock on this non-recursive mutex.
    platform::DebugOutputHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    if (hook) {
        hook(text);
        return;
    }
    const std::string utf8 = platform::Utf16ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

}  // namespace

void OutputDebugString(LPCWSTR text) {
    if (!text) return;
    Emit(std::u16string(text));
}

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    Emit(platform::Utf8ToUtf16(text));
}

namespace platform {

DebugOutputHook SetDebugOutputHook(DebugOutputHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    DebugOutputHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

struct DebugCapture::State {
    mutable std::mutex mutex;
    std::vector<std::u16string> lines;
};

DebugCapture::DebugCapture() : m_state(new State) {
    State* state = m_state;
    m_previous = SetDebugOutputHook([state](const std::u16string& text) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lines.push_back(text);
    });
}

DebugCapture::~DebugCapture() {
    SetDebugOutputHook(std::move(m_previous));
    delete m_state;
}

std::vector<std::u16string> DebugCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->lines;
}

std::string DebugCapture::Text() const {
    std::string all;
    // Lines returns a copy, so the mutex is not held during the conversion.
    for (const auto& line : Lines()) all += Utf16ToUtf8(line);
    return all;
}

void DebugCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->lines.clear();
}

}  // namespace platform
