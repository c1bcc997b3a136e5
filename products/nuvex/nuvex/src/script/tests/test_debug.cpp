/*
 * Checks Debug's trace channel from the caller's side: formatting, the cut of long texts,
 * assertion texts, and native and script handlers that come and go. Where texts are compared, a
 * local TraceCapture connects to Debug::OnTrace, the test traces, and the captured list is
 * compared in order. OnTrace is shared by the whole process, so a test must leave no handler of
 * its own connected, or later tests would call it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvane/FileStream.h"
#include "nuvex/Debug.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"
#include "trace_capture.h"

using nuvex::Debug;

namespace {

constexpr char16_t kAssertPrefix[] = u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - ";

// Global because SelfRemoving is connected as a plain function, with no object to keep its texts
// in.
std::vector<std::u16string> g_selfRemovingSeen;

// Traces once from inside its own call, then disconnects itself.
void SelfRemoving(const char16_t* text) {
    g_selfRemovingSeen.emplace_back(text);
    // The count tells the two calls apart: the first has stored one text and traces again, which
    // re-enters this function with two stored. Without the check the nesting would not end.
    if (g_selfRemovingSeen.size() == 1) {
        Debug::RawTrace(u"nested");
    } else {
        Debug::OnTrace.Disconnect(&SelfRemoving);
    }
}

}  // namespace

TEST(Debug, WideAndNarrowFormatsAndRawTexts) {
    TraceCapture traces;
    Debug::Trace(u"%s|%hs|%i|%5.2f|%%", u"\u4E2D", "caf\xC3\xA9", -12, 2.5);
    Debug::Trace("%s|%d|%x", "caf\xC3\xA9", 7, 255u);
    // A raw text is no format, so its %s stays as written. The null text after it adds no entry:
    // four calls, three texts.
    Debug::RawTrace(u"100%s\n");
    Debug::RawTrace(nullptr);
    EXPECT_EQ(traces.Texts(),
              (std::vector<std::u16string>{u"\u4E2D|caf\u00E9|-12| 2.50|%", u"caf\u00E9|7|ff", u"100%s\n"}));
}

TEST(Debug, AssertFailureTracesAndContinues) {
    TraceCapture traces;
    Debug::AssertFailure(u"m_ComponentClip.IsInitialized()", u"io/imageloader", 69);
    Debug::AssertFailure(nullptr, nullptr, -1);
    EXPECT_EQ(traces.Texts(), (std::vector<std::u16string>{
                                  std::u16string(kAssertPrefix) +
                                      u"m_ComponentClip.IsInitialized() in io/imageloader at line 69",
                                  std::u16string(kAssertPrefix) + u"(null) in (null) at line -1"}));
}

// Of 5000 units only 4095 fit, so each call gives two texts: the cut one and an assertion, whose
// line number, 19 or 39, tells the wide form from the narrow.
TEST(Debug, LongTracesAreCutAndFollowedByTheAssertion) {
    TraceCapture traces;
    const std::u16string wide(5000, u'w');
    Debug::Trace(u"%s", wide.c_str());
    const std::string narrow(5000, 'n');
    Debug::Trace("%s", narrow.c_str());
    const std::vector<std::u16string> texts = traces.Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], std::u16string(Debug::kTraceUnits - 1, u'w'));
    EXPECT_EQ(texts[1], std::u16string(kAssertPrefix) + u"false in .\\src\\Debug at line 19");
    EXPECT_EQ(texts[2], std::u16string(Debug::kTraceUnits - 1, u'n'));
    EXPECT_EQ(texts[3], std::u16string(kAssertPrefix) + u"false in .\\src\\Debug at line 39");
}

// The wide text is 4094 letters and a surrogate pair, 4096 units: a cut at 4095 would keep half
// the pair, so the whole pair goes and 4094 units remain. The narrow text ends in a three-byte
// character, of which one byte would fit, with the same result.
TEST(Debug, CutNeverSplitsACharacter) {
    TraceCapture traces;
    const std::u16string wide = std::u16string(Debug::kTraceUnits - 2, u'a') + u"\U0001F600";
    Debug::Trace(u"%s", wide.c_str());
    const std::string narrow = std::string(Debug::kTraceUnits - 2, 'a') + "\xE4\xB8\xAD";
    Debug::Trace("%s", narrow.c_str());
    const std::vector<std::u16string> texts = traces.Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], std::u16string(Debug::kTraceUnits - 2, u'a'));
    EXPECT_EQ(texts[2], std::u16string(Debug::kTraceUnits - 2, u'a'));
}

TEST(Debug, TextThatFitsExactlyIsNotCut) {
    TraceCapture traces;
    const std::u16string wide(Debug::kTraceUnits - 1, u'x');
    Debug::Trace(u"%s", wide.c_str());
    EXPECT_EQ(traces.Texts(), std::vector<std::u16string>{wide});
}

TEST(Debug, BaseLibraryAssertionsAreReportedThroughTheEngine) {
    TraceCapture traces;
    corvane::FileStream never;
    char byte = 0;
    // Reading a stream that was not opened fails with -1 and makes the base library assert, which
    // must arrive as one engine trace.
    EXPECT_EQ(never.Read(&byte, 1), -1);
    const std::vector<std::u16string> texts = traces.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with(kAssertPrefix)) << platform::Utf16ToUtf8(texts[0]);
    EXPECT_NE(texts[0].find(u"FileStream"), std::u16string::npos) << platform::Utf16ToUtf8(texts[0]);
}

TEST(Debug, ScriptHandlersReceiveTheTextAsAString) {
    lua_State* L = platform::NewScriptState();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(luaL_dostring(L, "seen = {} function onTrace(self, text) seen[#seen + 1] = self .. text end"),
              0);
    lua_getglobal(L, "onTrace");
    corvane::LuaObjectRef function(corvane::LuaObjectTable::GetAnchor(L, -1));
    lua_pushstring(L, "self:");
    corvane::LuaObjectRef self(corvane::LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 2);

    Debug::OnTrace.connect(function, self);
    Debug::Trace(u"\u4E2D %i", 1);
    Debug::OnTrace.disconnect(function, self);
    Debug::Trace(u"not seen");

    // Pushes two results: the count lies at -2 and the first text at -1. A count of 1 shows that
    // the trace after disconnect did not reach the script.
    ASSERT_EQ(luaL_dostring(L, "return #seen, seen[1]"), 0);
    EXPECT_EQ(lua_tointeger(L, -2), 1);
    EXPECT_STREQ(lua_tostring(L, -1), "self:\xE4\xB8\xAD 1");
    platform::CloseScriptState(L);
}

TEST(Debug, HandlersComeAndGoWhileAnotherThreadTraces) {
    struct Counter {
        void Count(const char16_t*) { ++calls; }
        std::atomic<int> calls{0};
    };
    Counter counter;
    std::atomic<bool> stop{false};
    std::atomic<int> traced{0};
    std::thread tracer([&] {
        for (int i = 0; i < 200000 && !stop; ++i) {
            Debug::Trace(u"tick %i", i);
            Debug::RawTrace(u"raw");
            ++traced;
        }
    });
    // A loaded machine may start the tracer late: let it trace before churning.
    while (traced.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(Debug::OnTrace.Connect(&counter, &Counter::Count));
        EXPECT_FALSE(Debug::OnTrace.Connect(&counter, &Counter::Count));
        std::this_thread::yield();
        // Handlers run with the event's lock held and Disconnect takes that lock, so once it
        // returns no Count call is still running on the tracer thread.
        Debug::OnTrace.Disconnect(&counter, &Counter::Count);
    }
    stop = true;
    tracer.join();
    EXPECT_GT(traced.load(), 0);
    EXPECT_FALSE(Debug::OnTrace.HasHandlers());
    const int calls = counter.calls;
    Debug::Trace(u"after");
    EXPECT_EQ(counter.calls.load(), calls);
}

TEST(Debug, HandlerMayTraceAndDisconnectItselfWhileCalled) {
    g_selfRemovingSeen.clear();
    ASSERT_TRUE(Debug::OnTrace.Connect(&SelfRemoving));
    Debug::RawTrace(u"outer");
    Debug::RawTrace(u"gone");
    EXPECT_EQ(g_selfRemovingSeen, (std::vector<std::u16string>{u"outer", u"nested"}));
    EXPECT_FALSE(Debug::OnTrace.HasHandlers());
}
