// The program's diagnostic trace. Code asks a scoped log (a log bound to a
// category such as "application" or "navigator") for a message at a level
// from 0 (detail) to 3 (errors), writes text into it, and when the message is
// released its text goes to every listener whose entry accepts the level and
// the category. Any thread may trace; each message is built by its owner
// without a lock, and messages are delivered one at a time.
#pragma once

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "corvane/BString.h"

namespace Veltra {
namespace Log {

using Bstrlib::BString;

class LogMessage;
class LogManager;

// Receives every message that its entry accepts; called with the manager's
// lock held, so one listener sees one message at a time.
class ILogListener {
public:
    virtual ~ILogListener() = default;
    virtual void Write(const boost::posix_time::ptime& time, int level, const BString& category,
                       const BString& text) = 0;
};

// The wide text stream of a message. Its buffer starts at 32 units and
// doubles when full up to kMaxUnits; past that it refuses further text and
// stops accepting output. Narrow text is read as UTF-8.
class LogStream {
public:
    static constexpr int kInitialUnits = 32;
    static constexpr int kMaxUnits = 5000000;

    LogStream();
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    LogStream& operator<<(const char16_t* text);
    LogStream& operator<<(const BString& text);
    LogStream& operator<<(std::u16string_view text);
    LogStream& operator<<(char16_t unit);
    LogStream& operator<<(const char* utf8);
    LogStream& operator<<(int value);
    LogStream& operator<<(unsigned value);
    LogStream& operator<<(long value);
    LogStream& operator<<(unsigned long value);
    LogStream& operator<<(long long value);
    LogStream& operator<<(unsigned long long value);
    LogStream& operator<<(double value);
    LogStream& operator<<(bool value);

    // False once text was refused at the size limit.
    bool good() const { return !m_failed; }
    int length() const { return m_length; }
    int capacity() const { return m_capacity; }
    BString Text() const;

private:
    void Append(const char16_t* units, size_t count);
    void AppendAscii(const char* text);
    template <class T>
    void AppendInteger(T value);

    char16_t* m_buffer;
    int m_length;
    int m_capacity;
    bool m_failed;
};

// A log of one category, counted by intrusive pointers. The forms of
// AddListener without a level use level 0, those without a prefix the empty
// prefix; all of them forward to the manager.
class IScopedLog {
public:
    virtual ~IScopedLog() = default;
    virtual void AddListener(ILogListener* listener, int minimumLevel, const BString& prefix) = 0;
    virtual void AddListener(ILogListener* listener, const BString& prefix) = 0;
    virtual void AddListener(ILogListener* listener, int minimumLevel) = 0;
    virtual void AddListener(ILogListener* listener) = 0;
    virtual void RemoveListener(ILogListener* listener) = 0;
    // Callers test this before they build a message.
    virtual bool IsEnabled(int level) = 0;
    virtual boost::intrusive_ptr<IScopedLog> CreateScopedLog(const BString& category) = 0;
    virtual boost::intrusive_ptr<LogMessage> BeginMessage(int level) = 0;

    friend void intrusive_ptr_add_ref(IScopedLog* log);
    friend void intrusive_ptr_release(IScopedLog* log);

private:
    std::atomic<int> m_references{0};
};

// The listener list. An entry accepts (level, category) when the level is at
// least its minimum and its prefix is empty or begins the category (code
// units compared exactly). The manager outlives its scoped logs and messages.
class LogManager {
public:
    LogManager() = default;
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    boost::intrusive_ptr<IScopedLog> CreateScopedLog(const BString& category);
    // A null listener is ignored; a listener added twice hears each message
    // once per accepting entry.
    void AddListener(ILogListener* listener, int minimumLevel, const BString& prefix);
    // Removes every entry of the listener; the listener is not destroyed.
    void RemoveListener(ILogListener* listener);
    void Dispatch(const BString& text, int level, const BString& category);
    bool IsEnabled(int level, const BString& category);

private:
    struct Entry {
        ILogListener* listener;
        int minimumLevel;
        BString categoryPrefix;
    };
    static bool Accepts(const Entry& entry, int level, const BString& category);
    void EndDispatch();

    std::recursive_mutex m_lock;
    std::vector<Entry> m_entries;
    int m_dispatching = 0;
};

// The scoped log that the manager hands out.
class ScopedLog : public IScopedLog {
public:
    ScopedLog(LogManager& manager, const BString& category);

    void AddListener(ILogListener* listener, int minimumLevel, const BString& prefix) override;
    void AddListener(ILogListener* listener, const BString& prefix) override;
    void AddListener(ILogListener* listener, int minimumLevel) override;
    void AddListener(ILogListener* listener) override;
    void RemoveListener(ILogListener* listener) override;
    bool IsEnabled(int level) override;
    boost::intrusive_ptr<IScopedLog> CreateScopedLog(const BString& category) override;
    boost::intrusive_ptr<LogMessage> BeginMessage(int level) override;

    const BString& GetCategory() const { return m_category; }

private:
    LogManager* m_manager;
    BString m_category;
};

// One message under construction. Its text is its own, so building it takes
// no lock and never holds up another thread's tracing; releasing its last
// reference, on any thread, delivers the text written so far.
class LogMessage {
public:
    LogMessage(LogManager& manager, int level, const BString& category);
    ~LogMessage();
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;

    LogStream& Stream() { return m_stream; }
    template <class T>
    LogMessage& operator<<(const T& value) {
        m_stream << value;
        return *this;
    }

    friend void intrusive_ptr_add_ref(LogMessage* message);
    friend void intrusive_ptr_release(LogMessage* message);

private:
    std::atomic<int> m_references{0};
    LogStream m_stream;
    LogManager* m_manager;
    int m_level;
    BString m_category;
};

// Writes one message of the parts to the log at the level; nothing is built
// when there is no log or it does not take the level.
template <class... Parts>
void Write(const boost::intrusive_ptr<IScopedLog>& log, int level, const Parts&... parts) {
    if (!log || !log->IsEnabled(level)) return;
    if (const boost::intrusive_ptr<LogMessage> message = log->BeginMessage(level)) (*message << ... << parts);
}

}  // namespace Log
}  // namespace Veltra
