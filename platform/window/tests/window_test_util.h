// Helpers for the window tests: a window class whose procedure records what it
// receives, and a thread that runs a message loop.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "veltra/testing/Wait.h"

namespace window_test {

// How long a test waits for another thread to block on its queue: only a
// hung test waits that long.
constexpr DWORD kWaitLimitMs = veltra::testing::kHangBoundMilliseconds;

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// Owned by the test; a window created with MakeWindow points at it.
struct Recorder {
    // Answers a message instead of the default procedure when it returns true.
    std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;

    std::vector<Received> Take(UINT message) {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Received> matching;
        for (const Received& r : m_received) {
            if (r.message == message) matching.push_back(r);
        }
        return matching;
    }

    std::vector<UINT> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<UINT> messages;
        for (const Received& r : m_received) messages.push_back(r.message);
        return messages;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.clear();
    }

    void Add(UINT message, WPARAM wParam, LPARAM lParam) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.push_back({message, wParam, lParam, GetCurrentThreadId()});
    }

private:
    std::mutex m_lock;
    std::vector<Received> m_received;
};

inline LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* recorder = reinterpret_cast<Recorder*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
    if (recorder) {
        recorder->Add(message, wParam, lParam);
        LRESULT result = 0;
        if (recorder->handler && recorder->handler(hwnd, message, wParam, lParam, &result)) return result;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

inline LPCWSTR RecordingClass() {
    static const bool registered = [] {
        WNDCLASS cls{};
        cls.lpfnWndProc = RecordingProc;
        cls.cbWndExtra = 16;
        cls.lpszClassName = u"RecordingWindow";
        return RegisterClass(&cls) != 0;
    }();
    return registered ? u"RecordingWindow" : nullptr;
}

inline HWND MakeWindow(Recorder* recorder, LPCWSTR title = u"test", DWORD style = 0) {
    return CreateWindow(RecordingClass(), title, style, 0, 0, 100, 100, nullptr, nullptr, nullptr, recorder);
}

// A thread with a message loop; Run executes code on it and waits.
class LoopThread {
public:
    LoopThread() {
        std::promise<DWORD> ready;
        std::future<DWORD> id = ready.get_future();
        m_thread = std::thread([&ready] {
            MSG msg;
            PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
            ready.set_value(GetCurrentThreadId());
            while (GetMessage(&msg, nullptr, 0, 0) > 0) {
                if (!msg.hwnd && msg.message == kRunMessage) {
                    (*reinterpret_cast<std::function<void()>*>(msg.lParam))();
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        });
        m_id = id.get();
    }

    ~LoopThread() { Stop(); }

    DWORD Id() const { return m_id; }

    void Run(const std::function<void()>& work) {
        std::promise<void> done;
        std::function<void()> call = [&] {
            work();
            done.set_value();
        };
        PostThreadMessage(m_id, kRunMessage, 0, reinterpret_cast<LPARAM>(&call));
        done.get_future().wait();
    }

    void Stop() {
        if (!m_thread.joinable()) return;
        PostThreadMessage(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }

private:
    static constexpr UINT kRunMessage = WM_APP + 0x100;
    std::thread m_thread;
    DWORD m_id = 0;
};

}  // namespace window_test
