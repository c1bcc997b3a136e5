// The ticker over its three sources: the operator's library polled at the
// pace of its items, the outside library with its markup, and the registry
// values followed through "Id".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/broker.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "platform/window.h"
#include "veltra/operators/rss/RSSReader.h"

namespace {

using namespace Veltra::Operators::RSS;

constexpr const char16_t* kSettingsKey = u"Software\\NTQ\\Tickwise";

std::string Utf8(const Bstrlib::BString& text) {
    return text.ToUtf8();
}

// A failed write marks the test as failed but returns from this helper only; the test itself goes
// on.
void SetText(HKEY root, const char16_t* path, const char16_t* name, const char16_t* value) {
    ASSERT_EQ(RegistrySetString(root, path, name, value), S_OK);
}

void SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    ASSERT_EQ(RegistrySetDWORD(root, path, name, value), S_OK);
}

DWORD GetDword(HKEY root, const char16_t* path, const char16_t* name) {
    // Starts at a number no test expects, so a read that leaves it alone cannot pass for the 0 or
    // 1 of a real setting.
    DWORD value = 0xDEADBEEF;
    RegistryGetDWORD(root, path, name, &value);
    return value;
}

// A fresh device root with a UI thread under a frozen clock; the ticker
// libraries are installed on demand, and their test side is reached
// through the loader like any export.
class Ticker : public ::testing::Test {
protected:
    Ticker() { CThreadDispatcher::RegisterMain(&m_ui); }
    // Runs before the members are destroyed, so m_ui is unregistered while it still exists. The
    // pump then empties the thread's message queue, which would otherwise carry over into the next
    // test.
    ~Ticker() override {
        CThreadDispatcher::UnregisterMain();
        Pump();
    }

    template <class F>
    F Export(const char16_t* library, const char16_t* name) {
        // Prefers the module already loaded, so that what a test feeds and what the ticker asks
        // meet in the same library.
        HMODULE module = GetModuleHandle(library);
        if (!module) module = LoadLibrary(library);
        return reinterpret_cast<F>(GetProcAddress(module, name));
    }

    void InstallOperatorLibrary() {
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\ravloddcddll.dll", RAVLODDCDDLL_FIXTURE));
        // Going through Export also loads the library, so it is in memory before a ticker's Init
        // runs.
        Export<void (*)()>(u"ravloddcddll.dll", u"RavReset")();
    }
    void InstallOutsideLibrary() {
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\mQuaRssInterface.dll", MQUARSSINTERFACE_FIXTURE));
        Export<void (*)()>(u"mQuaRssInterface.dll", u"PlqReset")();
    }

    // Feeds ordinal 1 a record with these fields and ordinal 2 the speed.
    void FeedItem(const char* title, const char* summary, int speed, int32_t urgent = 0,
                  const char* picture = "", const char* launch = "", int result = 1) {
        // The zero fill supplies the terminators, as the copies below leave them out. A title must
        // stay under 255 bytes, because it starts at 510 and the summary at 765; the launch text
        // has the 256 bytes from 1796 to the end.
        unsigned char record[2052] = {};
        std::memcpy(record + 0, picture, std::strlen(picture));
        std::memcpy(record + 510, title, std::strlen(title));
        std::memcpy(record + 765, summary, std::strlen(summary));
        std::memcpy(record + 1792, &urgent, sizeof urgent);
        std::memcpy(record + 1796, launch, std::strlen(launch));
        Export<void (*)(const void*, int, int)>(u"ravloddcddll.dll", u"RavFeed")(record, result, speed);
    }
    int ItemCalls() { return Export<int (*)()>(u"ravloddcddll.dll", u"RavItemCalls")(); }

    // Feeds "GetNextEntry" an entry record with these texts.
    void FeedEntry(const char16_t* title, const char16_t* description, const char16_t* other,
                   const char16_t* picture, uint32_t id, int result = 1) {
        // Four text slots of 510 bytes, or 255 UTF-16 units, start at 0, 510, 1020 and 1530, and
        // the id follows them at 2040. A text may have at most 254 units if its slot is to keep a
        // zero at the end.
        unsigned char entry[2048] = {};
        const char16_t* texts[] = {title, description, other, picture};
        for (size_t i = 0; i < 4; ++i)
            std::memcpy(entry + 510 * i, texts[i], std::char_traits<char16_t>::length(texts[i]) * 2);
        std::memcpy(entry + 2040, &id, sizeof id);
        Export<void (*)(const void*, int)>(u"mQuaRssInterface.dll", u"PlqFeed")(entry, result);
    }

    // Takes what is queued and returns once the queue is empty; it never waits for a message.
    static void Pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    // Moves the clock, lets the system timers tick and runs their jobs.
    void Elapse(DWORD milliseconds) {
        // The order counts: the new time makes timers due, pumping dispatches them, and the
        // dispatcher then runs the jobs they queued. Running the jobs first would leave them for
        // the next call.
        m_clock.Advance(milliseconds);
        Pump();
        m_ui.RunAll();
    }
    void DeliverChanges() {
        // The changes have to arrive before the dispatcher is run, or RunAll could find no job and
        // the test would check too early.
        ASSERT_TRUE(platform::WaitForRegistryNotifications());
        m_ui.RunAll();
    }

public:
    // Public because each test is a subclass, and C++ does not let a subclass form &Ticker::Heard
    // for a protected member.
    void Heard(RSSInfo* info) {
        ++m_heard;
        m_lastTitle = Utf8(info->strTitle);
    }

protected:
    // Declared first, so the device root exists before the clock and the dispatcher and is
    // destroyed after them.
    platform::ScopedDeviceRoot m_root;
    platform::TestClock m_clock;
    CThreadDispatcher m_ui;
    int m_heard = 0;
    std::string m_lastTitle;
};

TEST(TickerText, ScrollTimeIsTheSpeedInHundredsRoundedUp) {
    const struct {
        int speed;
        int seconds;
    } kCases[] = {{100, 1}, {250, 3}, {300, 3}, {301, 4}, {1, 1}, {0, 0}};
    // Speeds that are exact hundreds stay as they are, 300 giving 3, while one more unit costs a
    // whole second, 301 giving 4. Zero stays 0 and is not raised to a second.
    for (const auto& c : kCases) EXPECT_EQ(ScrollTimeForSpeed(c.speed), c.seconds) << c.speed;
}

TEST(TickerText, TagsAreRemovedWithEverythingBetweenTheirMarks) {
    const struct {
        const char16_t* text;
        const char16_t* stripped;
    } kCases[] = {
        {u"Big <b>news</b> today", u"Big news today"},
        {u"<p><i>x</i></p>", u"x"},
        {u"left < right", u"left "},
        {u"ends with <", u"ends with "},
        {u"a > b <br> c", u"a > b  c"},
        {u"", u""},
    };
    // An opening mark without a closing one drops the rest of the text, while a closing mark on
    // its own is kept. The spaces around a tag stay, so "b <br> c" ends up with two of them.
    for (const auto& c : kCases)
        EXPECT_EQ(StripTags(Bstrlib::BString(c.text)).View(), std::u16string_view(c.stripped))
            << platform::Utf16ToUtf8(c.text);
}

TEST_F(Ticker, TheOperatorLibraryPollsAtThePaceOfEachItem) {
    InstallOperatorLibrary();
    // The interval is the scroll time plus two seconds: speed 301 scrolls for 4 seconds and is
    // polled again after 6000 ms. Speed 0 is reported as 100, which gives 1 second and 3000 ms.
    const struct {
        int speed;
        int reportedSpeed;
        int scrollTime;
        DWORD interval;
    } kCases[] = {{250, 250, 3, 5000}, {300, 300, 3, 5000}, {301, 301, 4, 6000}, {0, 100, 1, 3000}};
    for (const auto& c : kCases) {
        RSSReaderBase<RSSReader_API> ticker;
        ASSERT_TRUE(ticker.Init());
        FeedItem("Title", "Summary", c.speed);
        // The library's count runs on from one case to the next, so each case measures from its
        // own starting point.
        const int before = ItemCalls();
        ticker.Start();
        EXPECT_EQ(ItemCalls(), before + 1) << "an item at once";
        EXPECT_EQ(ticker.GetInfo().nScrollSpeed, c.reportedSpeed);
        EXPECT_EQ(ticker.GetInfo().iScrollTime, c.scrollTime);
        // Stopping one millisecond short shows that the poll is not early; the last millisecond
        // then shows that it is not late.
        Elapse(c.interval - 1);
        EXPECT_EQ(ItemCalls(), before + 1) << c.speed;
        Elapse(1);
        EXPECT_EQ(ItemCalls(), before + 2) << c.speed;
        // Without this the timer could still ask for items during the next case and spoil its
        // count.
        ticker.Stop();
    }
}

TEST_F(Ticker, TheOperatorLibraryFillsTheItemAndLaunchesItsArgument) {
    InstallOperatorLibrary();
    RSSReaderBase<RSSReader_API> ticker;
    ticker.onMessageInfoChange.Connect(this, &Ticker::Heard);
    // Before Init there is no library to ask and no item to fill.
    ticker.Start();
    EXPECT_EQ(ItemCalls(), 0);
    ticker.Stop();

    ASSERT_TRUE(ticker.Init());
    // The record holds UTF-8, and the two escaped bytes are one accented letter, so the checks
    // below also cover the decoding. Speed 150 scrolls for 2 seconds, which puts the next poll
    // 4000 ms away.
    FeedItem("Caf\xc3\xa9 news", "A summary", 150, 1, "\\Pictures\\news.png", "item=7");
    platform::DebugCapture capture;
    ticker.Start();
    // Each Start asks for an item at once, so two calls make two items and two events.
    ticker.Start();
    EXPECT_EQ(m_heard, 2) << "one event per item";
    const RSSInfo& info = ticker.GetInfo();
    EXPECT_EQ(Utf8(info.strTitle), "Caf\xc3\xa9 news");
    EXPECT_EQ(Utf8(info.strDescription), "A summary");
    EXPECT_EQ(Utf8(info.strImagePath), "\\Pictures\\news.png");
    EXPECT_EQ(Utf8(info.strOtherInfo), "");
    EXPECT_EQ(info.IsRed, 1);
    EXPECT_NE(capture.Text().find("\t\tTitle : (Caf\xc3\xa9 news)\r\n"), std::string::npos) << capture.Text();

    // A zero answer changes nothing, the argument the item launches with included.
    FeedItem("Other", "Other", 100, 0, "", "", 0);
    // Exactly one interval of the last good item, 2 seconds of scrolling plus 2, so the zero
    // answer has been received by now.
    Elapse(4000);
    EXPECT_EQ(m_heard, 2);
    EXPECT_EQ(Utf8(info.strTitle), "Caf\xc3\xa9 news");

    // The launch argument still comes from the last item that was accepted, not from the empty one
    // fed after it.
    ticker.Launch();
    EXPECT_STREQ(Export<const char* (*)()>(u"ravloddcddll.dll", u"RavLaunched")(), "item=7");
}

TEST_F(Ticker, WithoutItsLibraryInitAnswersFalseAndNothingIsAsked) {
    RSSReaderBase<RSSReader_API> api;
    // No library is installed in this test, so both loads fail. The calls that follow must get by
    // without one, as nothing stops a caller from ignoring the false.
    EXPECT_FALSE(api.Init());
    api.Start();
    api.Launch();
    RSSReaderBase<RSSReader_API_PLQ> plq;
    EXPECT_FALSE(plq.Init());
    plq.Start();
    // Three seconds is the poll interval this source starts with, so a poll would fall due here if
    // Start had set one up.
    Elapse(3000);
    plq.Launch();
    EXPECT_EQ(Utf8(plq.GetInfo().strTitle), "");
}

TEST_F(Ticker, TheOutsideLibraryStartsItsProgramAndStripsTheMarkup) {
    InstallOutsideLibrary();
    // Program and "launch" value must be in place before Init, because Init itself starts the
    // program.
    ASSERT_TRUE(platform::RegisterProgram(u"\\Program Files\\Ticker\\ticker.exe", {"true"}));
    SetText(HKEY_LOCAL_MACHINE, u"Software\\Jeyo\\MobileRssTicker.PLQ", u"launch",
            u"\\Program Files\\Ticker\\ticker.exe");
    RSSReaderBase<RSSReader_API_PLQ> ticker;
    ASSERT_TRUE(ticker.Init());
    const std::vector<platform::ProcessStart> starts = platform::ProcessStarts();
    // Fatal on purpose, as the next lines index the first element. The same goes for the count of
    // two in the launch test.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].commandLine, u"hidden");
    EXPECT_EQ(starts[0].creationFlags, 0x10u);

    ticker.onMessageInfoChange.Connect(this, &Ticker::Heard);
    // The description holds a complete pair of tags and an open mark at the very end; both go,
    // which leaves "Big news at " with its last space.
    FeedEntry(u"Headline", u"Big <b>news</b> at <", u"12:00", u"\\Pictures\\a.png", 42);
    ticker.Start();
    EXPECT_EQ(m_heard, 0) << "no item before the first poll";
    // Unlike the operator library, this source does not ask at Start; its first item comes after
    // one full interval.
    Elapse(3000);
    ASSERT_EQ(m_heard, 1);
    const RSSInfo& info = ticker.GetInfo();
    EXPECT_EQ(Utf8(info.strTitle), "Headline");
    EXPECT_EQ(Utf8(info.strDescription), "Big news at ");
    EXPECT_EQ(Utf8(info.strOtherInfo), "12:00");
    EXPECT_EQ(Utf8(info.strImagePath), "\\Pictures\\a.png");
    // The entry record carries no speed, so the field keeps its zero.
    EXPECT_EQ(info.nScrollSpeed, 0);
    ticker.Launch();
    EXPECT_EQ(Export<uint32_t (*)()>(u"mQuaRssInterface.dll", u"PlqLastClick")(), 42u);

    // A failed poll forgets the entry it launches.
    platform::DebugCapture capture;
    // The failed answer carries the same id 42, so the 0 seen after the next launch can only mean
    // that the id was dropped. The operator library differs here: it keeps its argument after a
    // zero answer.
    FeedEntry(u"", u"", u"", u"", 42, 0);
    Elapse(3000);
    EXPECT_EQ(m_heard, 1);
    EXPECT_EQ(capture.Text(), "[RSSReader] - m_fGetNextEntry get data fail\r\n");
    ticker.Launch();
    EXPECT_EQ(Export<uint32_t (*)()>(u"mQuaRssInterface.dll", u"PlqLastClick")(), 0u);
}

TEST_F(Ticker, TheTimerSettingSetsThePollInterval) {
    InstallOutsideLibrary();
    SetDword(HKEY_CURRENT_USER, kSettingsKey, u"Timer", 10);
    RSSReaderBase<RSSReader_API_PLQ> ticker;
    // The setting is already 10, but it is not read before Init; until then the interval is the
    // default of 3 seconds.
    EXPECT_EQ(ticker.GetSource().GetPollSeconds(), 3);
    ASSERT_TRUE(ticker.Init());
    EXPECT_EQ(ticker.GetSource().GetPollSeconds(), 10);
    // A later change takes effect through the registry notification alone, without a second Init.
    SetDword(HKEY_CURRENT_USER, kSettingsKey, u"Timer", 7);
    DeliverChanges();
    EXPECT_EQ(ticker.GetSource().GetPollSeconds(), 7);
    // No interval polls without a pause: a second at the least.
    SetDword(HKEY_CURRENT_USER, kSettingsKey, u"Timer", 0);
    DeliverChanges();
    EXPECT_EQ(ticker.GetSource().GetPollSeconds(), 1);
}

class RegistryTicker : public Ticker {
protected:
    // Id is written last because its change is what makes a started ticker read the item; the
    // texts must be complete by then.
    void WriteItem(const char16_t* title, const char16_t* description, DWORD id) {
        SetText(HKEY_CURRENT_USER, kSettingsKey, u"Title", title);
        SetText(HKEY_CURRENT_USER, kSettingsKey, u"Description", description);
        SetDword(HKEY_CURRENT_USER, kSettingsKey, u"Id", id);
    }
};

TEST_F(RegistryTicker, TheItemJoinsItsValuesAndKeepsOnlyAPictureThatExists) {
    WriteItem(u"Title", u"Description", 1);
    SetText(HKEY_CURRENT_USER, kSettingsKey, u"Channel", u"Channel");
    SetText(HKEY_CURRENT_USER, kSettingsKey, u"DateTime", u"Monday");
    SetText(HKEY_CURRENT_USER, kSettingsKey, u"Image", u"\\Pictures\\missing.png");
    RSSReaderBase<RSSReader_Registry> ticker;
    ticker.onMessageInfoChange.Connect(this, &Ticker::Heard);
    // Init reads the item; only a started ticker tells of it.
    ASSERT_TRUE(ticker.Init());
    EXPECT_EQ(m_heard, 0);
    // Refers to the ticker's own item, so the check after the second read sees the new picture
    // without fetching it again.
    const RSSInfo& info = ticker.GetInfo();
    EXPECT_EQ(Utf8(info.strTitle), "Channel");
    EXPECT_EQ(Utf8(info.strDescription), "TitleDescription");
    EXPECT_EQ(Utf8(info.strOtherInfo), "Monday");
    EXPECT_EQ(Utf8(info.strImagePath), "");

    std::string host;
    ASSERT_TRUE(platform::DevicePathToHost(u"\\Pictures\\there.png", host));
    // The stream does not create folders, so the folder has to exist before the file is written.
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host) << "png";
    SetText(HKEY_CURRENT_USER, kSettingsKey, u"Image", u"\\Pictures\\there.png");
    ticker.Start();
    // The new Image value is picked up only with this change, since the ticker follows Id and not
    // the other values.
    SetDword(HKEY_CURRENT_USER, kSettingsKey, u"Id", 2);
    DeliverChanges();
    EXPECT_EQ(m_heard, 1);
    EXPECT_EQ(Utf8(info.strImagePath), "\\Pictures\\there.png");
}

TEST_F(RegistryTicker, AnEmptyItemRaisesNothing) {
    // Title and Description are both empty, which makes the item empty even though Channel still
    // fills strTitle.
    WriteItem(u"", u"", 1);
    SetText(HKEY_CURRENT_USER, kSettingsKey, u"Channel", u"Channel");
    RSSReaderBase<RSSReader_Registry> ticker;
    ticker.onMessageInfoChange.Connect(this, &Ticker::Heard);
    // Starting before Init makes sure that the silence comes from the empty item and not from a
    // ticker that was never started.
    ticker.Start();
    ASSERT_TRUE(ticker.Init());
    EXPECT_EQ(m_heard, 0);
    EXPECT_EQ(Utf8(ticker.GetInfo().strTitle), "Channel");
    // One of the two texts is enough: the title stays empty and the event is still raised.
    WriteItem(u"", u"Now", 2);
    DeliverChanges();
    EXPECT_EQ(m_heard, 1);
}

TEST_F(RegistryTicker, StartFollowsIdOnceAndStopLetsGo) {
    WriteItem(u"First", u"", 1);
    RSSReaderBase<RSSReader_Registry> ticker;
    ticker.onMessageInfoChange.Connect(this, &Ticker::Heard);
    // Before Init a change of "Id" has no item to fill.
    ticker.Start();
    WriteItem(u"Early", u"", 2);
    DeliverChanges();
    EXPECT_EQ(m_heard, 0);
    EXPECT_EQ(Utf8(ticker.GetInfo().strDescription), "");

    // The ticker is already started, so Init raises the event for the item it reads, the one
    // titled "Early".
    ASSERT_TRUE(ticker.Init());
    EXPECT_EQ(m_heard, 1);
    // This second Start must neither raise an event nor follow Id again: the count goes from 1 to
    // 2 with the next change, and a second follower would make it 3.
    ticker.Start();
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kSettingsKey, u"Enable"), 1u);
    WriteItem(u"Second", u"", 3);
    DeliverChanges();
    EXPECT_EQ(m_heard, 2) << "one event per item";
    EXPECT_EQ(Utf8(ticker.GetInfo().strDescription), "Second");

    // Stop clears Enable and ends the following of Id, so the third item leaves the count at 2.
    ticker.Stop();
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kSettingsKey, u"Enable"), 0u);
    WriteItem(u"Third", u"", 4);
    DeliverChanges();
    EXPECT_EQ(m_heard, 2);
}

TEST_F(RegistryTicker, LaunchStartsTheProgramWithTheIdAsItsOneArgument) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\Program Files\\Ticker\\reader.exe", {"true"}));
    SetText(HKEY_LOCAL_MACHINE, u"Software\\Jeyo\\MobileRssTicker.VNR", u"launch",
            u"\\Program Files\\Ticker\\reader.exe");
    WriteItem(u"Title", u"", 17);
    RSSReaderBase<RSSReader_Registry> ticker;
    ASSERT_TRUE(ticker.Init());
    ticker.Launch();
    const std::vector<platform::ProcessStart> starts = platform::ProcessStarts();
    // The first start comes from Init and the second from Launch, which passes the current Id, 17,
    // as the whole command line.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].commandLine, u"hidden");
    EXPECT_EQ(starts[1].commandLine, u"17");
    EXPECT_EQ(starts[1].program, u"\\Program Files\\Ticker\\reader.exe");
    EXPECT_EQ(starts[1].creationFlags, 0x10u);
}

}  // namespace
