// What the command-line targets check of a line, however it came (typed at
// start, forwarded in a WM_COPYDATA record, left in the registry): parsing
// ends (the option library's own error texts loop for ever on their
// placeholders, so a line holding "%canonical_option%" must never reach them);
// a refused line gives no options and no effects and is logged once, at level
// 3, with a reason; an accepted one has no reason; another program's line
// never moves the program folder, and its trace file lies inside the device.
#pragma once

#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "corvane/Log.h"
#include "platform/device.h"
#include "veltra/CommandLine.h"

namespace fuzz {

class CountingLog : public Veltra::Log::ILogListener {
public:
    CountingLog() {
        m_manager.AddListener(this, 0, Bstrlib::BString());
        m_log = m_manager.CreateScopedLog(u"veltramain");
    }

    void Write(const boost::posix_time::ptime&, int level, const Bstrlib::BString&,
               const Bstrlib::BString&) override {
        if (level == 3) ++refusals;
    }

    const boost::intrusive_ptr<Veltra::Log::IScopedLog>& Log() const { return m_log; }

    int refusals = 0;

private:
    Veltra::Log::LogManager m_manager;
    boost::intrusive_ptr<Veltra::Log::IScopedLog> m_log;
};

inline void CheckCommandLine(std::u16string_view line, Veltra::CommandLineSource source) {
    using Kind = Veltra::CommandLineEffectKind;
    static CountingLog* log = new CountingLog;
    log->refusals = 0;
    const Veltra::ParsedCommandLine parsed = Veltra::ParseCommandLine(line, source, log->Log());
    if (!parsed.accepted) {
        if (!parsed.options.empty() || !parsed.effects.empty() || parsed.error.empty() || log->refusals != 1)
            Note("refused line", line);
        FUZZ_CHECK(parsed.options.empty() && parsed.effects.empty());
        FUZZ_CHECK(!parsed.error.empty());
        FUZZ_CHECK(log->refusals == 1);
        return;
    }
    FUZZ_CHECK(parsed.error.empty());
    if (source != Veltra::CommandLineSource::Other) return;
    for (const Veltra::CommandLineEffect& effect : parsed.effects) {
        FUZZ_CHECK(effect.kind != Kind::SetRootPath);
        std::string host;
        if (effect.kind == Kind::SetTraceFile)
            FUZZ_CHECK(platform::DevicePathToHost(effect.text.View(), host));
    }
}

}  // namespace fuzz
