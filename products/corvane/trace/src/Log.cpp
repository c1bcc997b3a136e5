/*
 * Builds trace messages and delivers them to listeners. A ScopedLog creates a LogMessage for its
 * category, the caller writes into that message's LogStream, and releasing the last reference
 * calls LogManager::Dispatch, which offers the text to the entries in the order they were added.
 * The manager's recursive lock guards the entries and m_dispatching, the depth of nested
 * dispatches; while that is above zero, entries may be cleared or appended but not erased. Scoped
 * logs and messages keep a plain pointer to the manager, so it has to outlive them.
 */
#include "corvane/Log.h"

#include <charconv>
#include <cstdio>
#include <new>
#include <string>

#include "platform/fast_alloc.h"
#include "platform/utf.h"

namespace Veltra {
namespace Log {

LogStream::LogStream() : m_buffer(nullptr), m_length(0), m_capacity(kInitialUnits), m_failed(false) {
    m_buffer = static_cast<char16_t*>(fast_malloc(sizeof(char16_t) * kInitialUnits));
    if (!m_buffer) throw std::bad_alloc();
}

LogStream::~LogStream() {
    fast_free(m_buffer);
}

// Text that passes the limit is cut, not dropped: the part that fits is kept and m_failed set.
// Filling the buffer to exactly kMaxUnits is no failure yet; the next non-empty append is.
void LogStream::Append(const char16_t* units, size_t count) {
    if (m_failed || count == 0) return;
    const size_t room = static_cast<size_t>(kMaxUnits - m_length);
    const size_t taken = count < room ? count : room;
    const int needed = m_length + static_cast<int>(taken);
    if (needed > m_capacity) {
        // With 30 units held and 40 added, needed is 70 and the capacity goes from 32 through 64
        // to 128. Near the top it goes from 4194304 straight to 5000000, so doubling never passes
        // the limit.
        int capacity = m_capacity;
        while (capacity < needed) capacity = capacity > kMaxUnits / 2 ? kMaxUnits : capacity * 2;
        // The result goes into grown first, because a null assigned to m_buffer would lose the old
        // block.
        void* grown = fast_realloc(m_buffer, sizeof(char16_t) * static_cast<size_t>(capacity));
        if (!grown) throw std::bad_alloc();
        m_buffer = static_cast<char16_t*>(grown);
        m_capacity = capacity;
    }
    std::char_traits<char16_t>::copy(m_buffer + m_length, units, taken);
    m_length = needed;
    if (taken < count) m_failed = true;
}

// Stops at 64 units, which cuts nothing for its callers: their buffers hold 24 and 32 characters,
// and a bool is one digit.
void LogStream::AppendAscii(const char* text) {
    char16_t units[64];
    size_t count = 0;
    while (text[count] && count < sizeof(units) / sizeof(units[0])) {
        units[count] = static_cast<char16_t>(static_cast<unsigned char>(text[count]));
        ++count;
    }
    Append(units, count);
}

LogStream& LogStream::operator<<(const char16_t* text) {
    if (text) Append(text, std::char_traits<char16_t>::length(text));
    return *this;
}

LogStream& LogStream::operator<<(const BString& text) {
    const std::u16string_view units = text.View();
    Append(units.data(), units.size());
    return *this;
}

LogStream& LogStream::operator<<(std::u16string_view text) {
    Append(text.data(), text.size());
    return *this;
}

LogStream& LogStream::operator<<(char16_t unit) {
    Append(&unit, 1);
    return *this;
}

LogStream& LogStream::operator<<(const char* utf8) {
    if (utf8) {
        const std::u16string units = platform::Utf8ToUtf16(utf8);
        Append(units.data(), units.size());
    }
    return *this;
}

template <class T>
void LogStream::AppendInteger(T value) {
    char digits[24];
    // to_chars writes no terminator, so one place is kept back for it. The longest 64-bit values
    // take 20 characters, sign included, and fit the remaining 23.
    const auto result = std::to_chars(digits, digits + sizeof(digits) - 1, value);
    *result.ptr = '\0';
    AppendAscii(digits);
}

LogStream& LogStream::operator<<(int value) {
    AppendInteger(value);
    return *this;
}

LogStream& LogStream::operator<<(unsigned value) {
    AppendInteger(value);
    return *this;
}

LogStream& LogStream::operator<<(long value) {
    AppendInteger(value);
    return *this;
}

LogStream& LogStream::operator<<(unsigned long value) {
    AppendInteger(value);
    return *this;
}

LogStream& LogStream::operator<<(long long value) {
    AppendInteger(value);
    return *this;
}

LogStream& LogStream::operator<<(unsigned long long value) {
    AppendInteger(value);
    return *this;
}

LogStream& LogStream::operator<<(double value) {
    // A wide stream's default: six significant digits.
    char text[32];
    // 1234567.0 comes out as 1.23457e+06.
    std::snprintf(text, sizeof(text), "%g", value);
    AppendAscii(text);
    return *this;
}

LogStream& LogStream::operator<<(bool value) {
    AppendAscii(value ? "1" : "0");
    return *this;
}

BString LogStream::Text() const {
    return BString(m_buffer, m_length);
}

void intrusive_ptr_add_ref(IScopedLog* log) {
    // Relaxed order is enough, since whoever adds a reference already holds one or has just
    // created the object.
    log->m_references.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(IScopedLog* log) {
    // The acquire-release order makes the other owners' earlier writes visible to the thread that
    // deletes.
    if (log->m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete log;
}

boost::intrusive_ptr<IScopedLog> LogManager::CreateScopedLog(const BString& category) {
    // The count starts at 0, and the intrusive_ptr made here takes the first reference.
    return boost::intrusive_ptr<IScopedLog>(new ScopedLog(*this, category));
}

void LogManager::AddListener(ILogListener* listener, int minimumLevel, const BString& prefix) {
    if (!listener) return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_entries.push_back(Entry{listener, minimumLevel, prefix});
}

void LogManager::RemoveListener(ILogListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The lock is held, so a count above zero means that this same thread is inside Dispatch and a
    // listener made the call. A call from another thread waits until the running dispatch has
    // ended.
    if (m_dispatching > 0) {
        // The entries are being walked: clear them now, drop them afterwards.
        for (Entry& entry : m_entries) {
            if (entry.listener == listener) entry.listener = nullptr;
        }
        return;
    }
    std::erase_if(m_entries, [listener](const Entry& entry) { return entry.listener == listener; });
}

// A prefix "nav" accepts "navigator" but not "application". The null test skips entries that were
// cleared during a dispatch.
bool LogManager::Accepts(const Entry& entry, int level, const BString& category) {
    return entry.listener && level >= entry.minimumLevel &&
           category.View().starts_with(entry.categoryPrefix.View());
}

void LogManager::Dispatch(const BString& text, int level, const BString& category) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
    // A listener may add or remove entries while it writes (the lock is
    // recursive): entries added now hear the next message, and removed ones
    // stay in place, cleared, until the outermost dispatch ends.
    const size_t count = m_entries.size();
    ++m_dispatching;
    try {
        for (size_t i = 0; i < count; ++i) {
            // A copy and an index, not a reference or iterator: a listener that adds an entry from
            // Write may make the vector reallocate.
            const Entry entry = m_entries[i];
            if (Accepts(entry, level, category)) entry.listener->Write(now, level, category, text);
        }
    } catch (...) {
        // Without this call on the failure path m_dispatching would stay above zero and cleared
        // entries would never be erased.
        EndDispatch();
        throw;
    }
    EndDispatch();
}

// A nested dispatch must not erase, because the outer loop still relies on its indexes and on the
// count it took at the start.
void LogManager::EndDispatch() {
    if (--m_dispatching == 0) {
        std::erase_if(m_entries, [](const Entry& entry) { return entry.listener == nullptr; });
    }
}

// The answer holds only for this moment: entries may change before the message is released, so
// Dispatch tests each one again.
bool LogManager::IsEnabled(int level, const BString& category) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const Entry& entry : m_entries) {
        if (Accepts(entry, level, category)) return true;
    }
    return false;
}

ScopedLog::ScopedLog(LogManager& manager, const BString& category)
    : m_manager(&manager), m_category(category) {}

void ScopedLog::AddListener(ILogListener* listener, int minimumLevel, const BString& prefix) {
    m_manager->AddListener(listener, minimumLevel, prefix);
}

void ScopedLog::AddListener(ILogListener* listener, const BString& prefix) {
    m_manager->AddListener(listener, 0, prefix);
}

void ScopedLog::AddListener(ILogListener* listener, int minimumLevel) {
    m_manager->AddListener(listener, minimumLevel, BString());
}

void ScopedLog::AddListener(ILogListener* listener) {
    m_manager->AddListener(listener, 0, BString());
}

void ScopedLog::RemoveListener(ILogListener* listener) {
    m_manager->RemoveListener(listener);
}

bool ScopedLog::IsEnabled(int level) {
    return m_manager->IsEnabled(level, m_category);
}

// The new category replaces this log's own and is not appended to it: a "navigator" log asked for
// "tabs" returns a log of "tabs".
boost::intrusive_ptr<IScopedLog> ScopedLog::CreateScopedLog(const BString& category) {
    return m_manager->CreateScopedLog(category);
}

boost::intrusive_ptr<LogMessage> ScopedLog::BeginMessage(int level) {
    return boost::intrusive_ptr<LogMessage>(new LogMessage(*m_manager, level, m_category));
}

// A message is built and released on any thread, and a string's count is not
// atomic: the message takes a copy of the category's text, never a share of
// the scoped log's body that other threads copy at the same time.
LogMessage::LogMessage(LogManager& manager, int level, const BString& category)
    : m_manager(&manager), m_level(level), m_category(category.View()) {}

// Destruction delivers nothing; that happens in intrusive_ptr_release, where an exception can
// still be caught.
LogMessage::~LogMessage() = default;

void intrusive_ptr_add_ref(LogMessage* message) {
    message->m_references.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(LogMessage* message) {
    // Only the thread that drops the last reference goes on, so the text is delivered once and no
    // other owner can still be writing to it.
    if (message->m_references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    try {
        message->m_manager->Dispatch(message->m_stream.Text(), message->m_level, message->m_category);
    } catch (...) {
        // Releasing a message must never throw: a trace that cannot be
        // delivered is dropped.
    }
    // The delete comes after the try block, so the message is freed whether or not delivery
    // succeeded.
    delete message;
}

}  // namespace Log
}  // namespace Veltra
