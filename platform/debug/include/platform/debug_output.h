// The platform's debug output: one line of UTF-16 text at a time. Lines go to
// standard error unless a capture hook is installed, which tests use to read
// exactly what the system wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

void OutputDebugString(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
// The kernel's debug printf: formats with the platform's wide printf (whole,
// however long) and writes the text to the same debug output.
void NKDbgPrintfW(LPCWSTR format, ...);

namespace platform {

using DebugOutputHook = std::function<void(const std::u16string&)>;

// Installs a hook that receives every text instead of standard error; an
// empty hook restores the default. Returns the previous hook.
DebugOutputHook SetDebugOutputHook(DebugOutputHook hook);

// Captures the debug output for as long as it lives (restores on destruction).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::u16string> Lines() const;
    // All captured texts joined, as UTF-8, for readable test failures.
    std::string Text() const;
    void Clear();

private:
    struct State;
    State* m_state;
    DebugOutputHook m_previous;
};

}  // namespace platform
