// A log manager with one listener that keeps every message as "level text",
// for tests that read what the code under test logged.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <string>
#include <vector>

#include "corvane/Log.h"
#include "platform/utf.h"

namespace veltra::testing {

class RecordingLog : public Veltra::Log::ILogListener {
public:
    explicit RecordingLog(const char16_t* category) {
        m_manager.AddListener(this, 0, u"");
        m_log = m_manager.CreateScopedLog(category);
    }
    ~RecordingLog() override { m_manager.RemoveListener(this); }

    void Write(const boost::posix_time::ptime&, int level, const Bstrlib::BString&,
               const Bstrlib::BString& text) override {
        lines.push_back(std::to_string(level) + " " + platform::Utf16ToUtf8(text.View()));
    }

    const boost::intrusive_ptr<Veltra::Log::IScopedLog>& Log() const { return m_log; }

    std::vector<std::string> lines;

private:
    Veltra::Log::LogManager m_manager;
    boost::intrusive_ptr<Veltra::Log::IScopedLog> m_log;
};

}  // namespace veltra::testing
