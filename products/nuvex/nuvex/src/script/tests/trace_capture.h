// Collects every text fired on Debug::OnTrace while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "nuvex/Debug.h"

// Its address is registered with the event, so it cannot be copied and must outlive its
// connection, which the destructor ends. Record runs on whichever thread traces, so m_mutex guards
// the texts.
class TraceCapture {
public:
    TraceCapture() { nuvex::Debug::OnTrace.Connect(this, &TraceCapture::Record); }
    ~TraceCapture() { nuvex::Debug::OnTrace.Disconnect(this, &TraceCapture::Record); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Returns a copy, so the caller can compare it while other threads go on tracing.
    std::vector<std::u16string> Texts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
    }

private:
    void Record(const char16_t* text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.emplace_back(text);
    }

    mutable std::mutex m_mutex;
    std::vector<std::u16string> m_texts;
};
