/*
 * Exercises the log manager from the outside: tests register listeners with a minimum level and a
 * category prefix, build messages through scoped logs and compare what arrives. A message is a
 * shared stream whose text goes to the matching listeners when its last reference is released, not
 * when it is begun. The order of nested messages and the freedom of other threads to trace
 * meanwhile follow from that rule. Trace builds and releases a message in one statement, and
 * Recorder keeps what it is given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvane/Log.h"
#include "veltra/testing/Wait.h"

using Bstrlib::BString;
using Veltra::Log::ILogListener;
using Veltra::Log::IScopedLog;
using Veltra::Log::LogManager;
using Veltra::Log::LogStream;

namespace {

struct Record {
    int level;
    std::u16string category;
    std::u16string text;
    bool operator==(const Record&) const = default;
};

// Write takes no lock, so the threaded tests count on the manager not to run two Write calls on
// one listener at once. The texts are copied so that they can be compared after the message is
// gone.
class Recorder : public ILogListener {
public:
    void Write(const boost::posix_time::ptime& time, int level, const BString& category,
               const BString& text) override {
        EXPECT_FALSE(time.is_not_a_date_time());
        records.push_back({level, std::u16string(category.View()), std::u16string(text.View())});
    }
    std::vector<std::u16string> Texts() const {
        std::vector<std::u16string> texts;
        for (const Record& r : records) texts.push_back(r.text);
        return texts;
    }
    std::vector<Record> records;
};

void Trace(IScopedLog& log, int level, const char16_t* text) {
    *log.BeginMessage(level) << text;
}

}  // namespace

TEST(Log, EntryAcceptsLevelsFromItsMinimumUp) {
    LogManager manager;
    Recorder recorder;
    manager.AddListener(&recorder, 2, BString());
    auto log = manager.CreateScopedLog(u"Shell");
    // Levels 0 and 1 lie below the minimum of 2: writing to such a message is allowed, but its
    // text goes nowhere.
    for (int level = 0; level <= 3; ++level) {
        EXPECT_EQ(log->IsEnabled(level), level >= 2) << level;
        *log->BeginMessage(level) << u"level " << level;
    }
    EXPECT_EQ(recorder.records, (std::vector<Record>{{2, u"Shell", u"level 2"}, {3, u"Shell", u"level 3"}}));
}

TEST(Log, PrefixMatchesTheStartOfTheCategoryExactly) {
    struct Case {
        const char16_t* prefix;
        const char16_t* category;
        bool accepted;
    };
    // The prefix must be no longer than the category and match its case, so "Shells" and "sh" both
    // miss "Shell". An empty prefix takes even an empty category.
    const Case cases[] = {
        {u"Sh", u"Shell", true},      {u"Sh", u"application", false}, {u"", u"application", true},
        {u"Shell", u"Shell", true},   {u"sh", u"Shell", false},       {u"Shells", u"Shell", false},
        {u"nav", u"navigator", true}, {u"nav", u"navigation", true},  {u"", u"", true},
    };
    for (const Case& c : cases) {
        LogManager manager;
        Recorder recorder;
        manager.AddListener(&recorder, 0, c.prefix);
        auto log = manager.CreateScopedLog(c.category);
        EXPECT_EQ(log->IsEnabled(0), c.accepted) << std::string(BString(c.prefix).ToUtf8());
        Trace(*log, 0, u"x");
        EXPECT_EQ(recorder.records.size(), c.accepted ? 1u : 0u);
    }
}

TEST(Log, AddListenerFormsAndRemovalOfEveryEntry) {
    LogManager manager;
    Recorder twice;
    Recorder prefixed;
    Recorder leveled;
    auto log = manager.CreateScopedLog(u"power");
    log->AddListener(&twice);
    log->AddListener(&twice);
    log->AddListener(&prefixed, BString(u"pow"));
    log->AddListener(&leveled, 3);
    log->AddListener(nullptr);
    Trace(*log, 1, u"one");
    EXPECT_EQ(twice.Texts(), (std::vector<std::u16string>{u"one", u"one"}));
    EXPECT_EQ(prefixed.Texts(), std::vector<std::u16string>{u"one"});
    EXPECT_TRUE(leveled.records.empty());

    // The listener was registered twice and got "one" twice; a single call removes both entries,
    // so its count stays at 2.
    log->RemoveListener(&twice);
    Trace(*log, 3, u"two");
    EXPECT_EQ(twice.records.size(), 2u);
    EXPECT_EQ(prefixed.Texts(), (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_EQ(leveled.Texts(), std::vector<std::u16string>{u"two"});
}

TEST(Log, ChildLogsShareTheManagerWithTheirOwnCategory) {
    LogManager manager;
    Recorder recorder;
    manager.AddListener(&recorder, 0, u"Weather");
    auto weather = manager.CreateScopedLog(u"WeatherDownloadThread");
    // The child has the category "HTTP" alone, without its parent's name in front, so an entry for
    // "Weather" does not see it even at level 3.
    auto http = weather->CreateScopedLog(u"HTTP");
    Trace(*weather, 0, u"a");
    Trace(*http, 0, u"b");
    EXPECT_EQ(recorder.records, (std::vector<Record>{{0, u"WeatherDownloadThread", u"a"}}));
    EXPECT_FALSE(http->IsEnabled(3));
}

TEST(Log, MessageIsDeliveredWhenItsLastReferenceGoes) {
    LogManager manager;
    Recorder recorder;
    manager.AddListener(&recorder, 0, BString());
    auto log = manager.CreateScopedLog(u"navigator");
    {
        auto message = log->BeginMessage(1);
        auto copy = message;
        // Narrow text is read as UTF-8, so the bytes C3 A9 arrive as the single unit U+00E9, and
        // true prints as 1.
        message->Stream() << u"[Veltra][Navigation][" << 42u << u"] " << "caf\xC3\xA9 " << -7LL << u' ' << 2.5
                          << u' ' << true << BString(u"!");
        message.reset();
        EXPECT_TRUE(recorder.records.empty());
    }
    EXPECT_EQ(recorder.records,
              (std::vector<Record>{{1, u"navigator", u"[Veltra][Navigation][42] caf\u00E9 -7 2.5 1!"}}));
}

TEST(Log, BufferGrowsByDoublingAndStopsAtItsLimit) {
    LogStream stream;
    EXPECT_EQ(stream.capacity(), 32);
    stream << std::u16string(40, u'x');
    EXPECT_EQ(stream.capacity(), 64);
    EXPECT_EQ(stream.Text(), BString(std::u16string(40, u'x')));

    LogStream big;
    big << std::u16string(LogStream::kMaxUnits - 1, u'a');
    EXPECT_EQ(big.capacity(), LogStream::kMaxUnits);
    EXPECT_TRUE(big.good());
    // One unit of room is left: b goes in, c is dropped and the stream turns bad, after which d is
    // ignored as well. The text keeps its full length and ends in "ab".
    big << u"bc";
    EXPECT_FALSE(big.good());
    big << u"d";
    EXPECT_EQ(big.length(), LogStream::kMaxUnits);
    EXPECT_EQ(big.Text().View().substr(LogStream::kMaxUnits - 2), u"ab");
}

TEST(Log, ASecondMessageMayBeBuiltWhileOneIsHeld) {
    LogManager manager;
    Recorder recorder;
    manager.AddListener(&recorder, 0, BString());
    auto log = manager.CreateScopedLog(u"application");
    {
        auto outer = log->BeginMessage(0);
        *outer << u"outer";
        // This message is released inside Trace while outer is still held, so it arrives first. It
        // also needs BeginMessage and IsEnabled not to block on a message that the same thread
        // holds.
        Trace(*log, 0, u"inner");
        EXPECT_TRUE(log->IsEnabled(0));
    }
    EXPECT_EQ(recorder.Texts(), (std::vector<std::u16string>{u"inner", u"outer"}));
}

TEST(Log, ListenerMayRemoveItselfWhileWriting) {
    class OneShot : public ILogListener {
    public:
        explicit OneShot(LogManager& m) : manager(m) {}
        void Write(const boost::posix_time::ptime&, int, const BString&, const BString&) override {
            ++calls;
            manager.RemoveListener(this);
        }
        LogManager& manager;
        int calls = 0;
    };
    LogManager manager;
    OneShot oneShot(manager);
    Recorder recorder;
    // The self-removing listener comes first, so its entry vanishes in the middle of a dispatch.
    // If the walk over the entries lost its place, the recorder would miss "first".
    manager.AddListener(&oneShot, 0, BString());
    manager.AddListener(&recorder, 0, BString());
    manager.Dispatch(u"first", 0, u"nuvex");
    manager.Dispatch(u"second", 0, u"nuvex");
    EXPECT_EQ(oneShot.calls, 1);
    EXPECT_EQ(recorder.Texts(), (std::vector<std::u16string>{u"first", u"second"}));
}

// A message kept alive while another thread traces: the other message is
// delivered at once, the kept one when it is released.
TEST(Log, AMessageBeingBuiltHoldsUpNoOtherThread) {
    LogManager manager;
    Recorder recorder;
    manager.AddListener(&recorder, 0, BString());
    auto log = manager.CreateScopedLog(u"shell");
    auto kept = log->BeginMessage(1);
    *kept << u"kept";
    // The async policy forces a real thread; a deferred task would report deferred instead of
    // ready.
    auto other = std::async(std::launch::async, [&log] { Trace(*log, 1, u"other"); });
    EXPECT_EQ(other.wait_for(veltra::testing::kHangBound), std::future_status::ready)
        << "tracing on another thread waited for a message being built";
    // Releasing the message before the wait lets a blocked thread finish, so a failed check ends
    // the test instead of hanging it.
    kept.reset();
    other.wait();
    EXPECT_EQ(recorder.Texts(), (std::vector<std::u16string>{u"other", u"kept"}));
}

TEST(Log, MessagesFromSeveralThreadsArriveWhole) {
    LogManager manager;
    Recorder recorder;
    manager.AddListener(&recorder, 0, BString());
    auto log = manager.CreateScopedLog(u"power");
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kMessages; ++i) {
                auto message = log->BeginMessage(0);
                *message << static_cast<char16_t>(u'A' + t);
                // The yield invites other threads in between the two halves of a message; the
                // thread with t = 2 must still deliver "CCC" in one piece.
                std::this_thread::yield();
                *message << static_cast<char16_t>(u'A' + t) << static_cast<char16_t>(u'A' + t);
            }
        });
    }
    // The recorder is read below without a lock, so the threads must have ended first.
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(recorder.records.size(), static_cast<size_t>(kThreads * kMessages));
    for (const Record& r : recorder.records) {
        ASSERT_EQ(r.text.size(), 3u);
        EXPECT_EQ(r.text, std::u16string(3, r.text[0]));
    }
}
