// The operator's widget page as its scripts use it, against the widget
// service running as a program of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nuvex/GLESText.h"
#include "nuvex/Image.h"
#include "nuvex/swig/Runtime.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/fast_alloc.h"
#include "platform/testing/DeviceProcess.h"
#include "support/StatusScriptTest.h"
#include "veltra/ScriptModules.h"
#include "veltra/operators/zyp/ZypManager.h"
#include "veltra/operators/zyp/Zyp_managerluabindings.h"
#include "veltra/services/host/ServiceHost.h"

// Checks the widget block parser directly, and the manager through Lua scripts and native calls
// against a real service process. A test writes the block or icon files the service will serve,
// runs script lines, then compares the window messages the service recorded with the expected
// text. The fixture joins the Lua state, a fake shell host and the service, which share the test's
// device root folder. Files must be fed before the call that requests them, and reading the
// messages uses them up, so the order of steps within a test matters.
const bool test::CoreScriptTest::kEngineFirst = true;

namespace {

using Veltra::Operators::Zyp::ParseWidgetData;
using Veltra::Operators::Zyp::WidgetEntry;

// A "WIDGETDATA" block made of little-endian words and UTF-16 units.
class Block {
public:
    // Lowest byte first: Word(7) appends 07 00 00 00. Returns the block so that calls can be
    // chained.
    Block& Word(uint32_t value) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<char>(value >> (8 * i)));
        return *this;
    }
    // An entry with its text padded to a multiple of 4 units.
    Block& Entry(uint32_t id, uint32_t value, const std::u16string& text) {
        Word(id).Word(value).Word(static_cast<uint32_t>(text.size()));
        // Rounds up to whole groups of 4 units: 3 gives 4, 4 stays 4, 5 gives 8 and 0 stays 0. The
        // length word before the text keeps the unpadded count, so a reader has to do the same
        // rounding to find the next entry.
        const size_t padded = (text.size() + 3) / 4 * 4;
        for (size_t i = 0; i < padded; ++i) {
            const char16_t unit = i < text.size() ? text[i] : u'\0';
            m_bytes.push_back(static_cast<char>(unit & 0xFF));
            m_bytes.push_back(static_cast<char>(unit >> 8));
        }
        return *this;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Fills the bytes up to the given size with zeros, as the service does with its shared block. A
// smaller size cuts the block short to test the bounds.
std::vector<WidgetEntry> Parse(const std::string& bytes,
                               size_t size = Veltra::Operators::Zyp::kWidgetDataSize) {
    std::string block = bytes;
    block.resize(size, '\0');
    return ParseWidgetData(reinterpret_cast<const uint8_t*>(block.data()), block.size());
}

TEST(WidgetData, EntriesAreReadWithinTheBlock) {
    // The 3 units of "abc" take 8 bytes with padding, so the second entry starts at 4 + 12 + 8 =
    // 24. Without the rounding its id would be read 2 bytes early.
    const auto two = Parse(Block().Word(2).Entry(7, 0, u"abc").Entry(9, 1, u"wxyz").Bytes());
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].id, 7u);
    EXPECT_EQ(two[0].text, u"abc");
    EXPECT_EQ(two[1].id, 9u);
    EXPECT_EQ(two[1].value, 1u);
    EXPECT_EQ(two[1].text, u"wxyz");

    const auto empty = Parse(Block().Word(3).Entry(5, 0, u"").Entry(6, 0, u"").Bytes());
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[1].id, 6u);  // 12 bytes after the first
    EXPECT_EQ(empty[2].id, 0u);  // beyond the data

    // A length beyond the block: empty text, nothing consumed.
    const auto longText = Parse(Block().Word(2).Word(4).Word(0).Word(100000).Bytes(), 40);
    ASSERT_EQ(longText.size(), 2u);
    EXPECT_TRUE(longText[0].text.empty());
    // The second entry starts at the rejected length word itself, so that word, 100000, comes back
    // as its id.
    EXPECT_EQ(longText[1].id, 100000u);

    // A count far beyond the block gives no more entries than it can hold.
    EXPECT_EQ(Parse(Block().Word(0xFFFFFFFFu).Bytes()).size(), 416u);
    // Three bytes cannot hold the 4-byte count, so there are no entries. The 416 above follows
    // from the block's 5000 bytes: 4 go to the count, and (5000 - 4) / 12 gives 416 whole entry
    // headers.
    EXPECT_TRUE(Parse(Block().Word(5).Bytes(), 3).empty());
    EXPECT_TRUE(Parse("").empty());
}

// The shell's visibility as the test sets it.
class TestHost : public Veltra::Services::Host::IServiceHost {
public:
    HWND GetMainWindow() override { return nullptr; }
    bool GetVisibility() override { return visible; }
    nuvex::Movie* GetRootMovie() override { return nullptr; }
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const Bstrlib::BString&) override {
        return {};
    }
    // Starts visible, so a manager made at the beginning of a test finds the shell shown.
    bool visible = true;
};

// The widget service program, with its folder in the test's device root.
class Service {
public:
    explicit Service(std::string folder) : m_folder(std::move(folder)) {
        int output = -1;
        m_pid = platform::testing::StartOnDeviceRoot(ZYP_SERVICE_PROGRAM, {m_folder}, &output);
        // Stays null if the program did not start, which makes Ready return false instead of
        // reading from nothing.
        if (m_pid > 0) m_output = fdopen(output, "r");
    }
    ~Service() { Stop(); }
    // Blocks until the program prints its line, which it does once both windows exist. Messages
    // sent earlier would find no window.
    bool Ready() {
        char line[16] = {};
        return m_output && fgets(line, sizeof line, m_output) && std::string(line) == "ready\n";
    }
    // Waits for the process to end, so afterwards its windows are gone. Clearing both members
    // makes a second call harmless, which matters because the destructor calls this again after a
    // test has stopped the service itself.
    void Stop() {
        if (m_output) fclose(m_output);
        m_output = nullptr;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            platform::testing::WaitForExit(m_pid);
        }
        m_pid = -1;
    }
    void Feed(const std::string& block) const {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a later request makes the service read it. Each call replaces the previous block.
        std::ofstream(m_folder + "/widgets.bin", std::ios::binary) << block;
    }
    // The messages received since the last call, one line each.
    std::string Messages() {
        std::ifstream in(m_folder + "/record");
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        // The service appends to one file, so the part already returned is skipped by its length.
        // The min keeps substr from throwing if the file is shorter than that.
        const std::string fresh = all.substr(std::min(m_seen, all.size()));
        m_seen = all.size();
        return fresh;
    }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    size_t m_seen = 0;
};

class ZypScript : public status_script::StatusScriptTest {
protected:
    void SetUp() override {
        StatusScriptTest::SetUp();
        // The loader has to be registered before require can find the module by name.
        Veltra::AddPackagePreload(L, "ZYP_svc", luaopen_ZYP_svc);
        Ok("require 'ZYP_svc'");
        Veltra::Services::Host::ServiceHost::Set(&m_host);
        ASSERT_TRUE(m_service.Ready());
    }
    void TearDown() override {
        StatusScriptTest::TearDown();
        Veltra::Services::Host::ServiceHost::Set(nullptr);
    }

    void ChangeVisibility(bool visible) {
        // Set before the event fires, so a handler that asks the host sees the new state.
        m_host.visible = visible;
        Veltra::Services::Host::ServiceHost::OnVisibilityChanged().Fire();
    }

    TestHost m_host;
    // Initialised from the base class's m_root, which already exists at this point. It is also
    // destroyed before the base, so the process ends while the folder object is still there.
    Service m_service{m_root.Path()};
};

TEST_F(ZypScript, WidgetsComeFromTheService) {
    m_service.Feed(Block().Word(2).Entry(7, 0, u"abc").Entry(9, 1, u"wxyz").Bytes());
    Ok("m = ZypManager()");
    // Making a manager while the shell is visible sends one message to the "ZypService" window.
    // Reading it here also keeps it out of the next comparison.
    EXPECT_EQ(m_service.Messages(), "ZypService 1131 0 0\n");
    Ok("c = m:GetAllWidgets()");
    // The list request is 1124 (WM_USER + 100), followed by one icon request, 1125, for each
    // widget with its id as wParam. 1129 and 1130 frame the whole fetch.
    EXPECT_EQ(m_service.Messages(),
              "ZypServiceDll 1129 0 0\nZypServiceDll 1124 0 0\nZypServiceDll 1125 7 0\n"
              "ZypServiceDll 1125 9 0\nZypServiceDll 1130 0 0\n");
    EXPECT_EQ(Eval("c:GetCount() .. ' ' .. c:GetItem(0):GetWidgetID() .. ' ' .. c:GetItem(1):GetWidgetID()"),
              "2 7 9");
    EXPECT_EQ(Eval("c:GetItem(2)"), "nil");
    EXPECT_EQ(Eval("swig_type(c:GetItem(0):GetIcon())"), "nuvex::Image *");

    m_service.Feed(Block().Word(0).Bytes());
    Ok("c2 = m:GetAllWidgets()");
    // With a count of 0 the icon requests drop out, but the framing messages and the list request
    // remain.
    EXPECT_EQ(m_service.Messages(),
              "ZypServiceDll 1129 0 0\nZypServiceDll 1124 0 0\nZypServiceDll 1130 0 0\n");
    // Both collections show the latest list.
    EXPECT_EQ(Eval("c:GetCount() .. ' ' .. c2:GetCount()"), "0 0");
}

TEST_F(ZypScript, IconsAreFlippedIntoPlace) {
    // An icon whose top row differs from the rest, rows bottom first.
    std::vector<unsigned char> pixels(64 * 64 * 4);
    for (size_t y = 0; y < 64; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            unsigned char* pixel = &pixels[(y * 64 + x) * 4];
            // Row 63 is the top row. The others stay at 4 * 63 = 252 or less, so 255 marks the top
            // alone, and the y in the next byte makes every row different.
            pixel[0] = static_cast<unsigned char>(y == 63 ? 255 : 4 * x);
            pixel[1] = static_cast<unsigned char>(y);
            pixel[2] = 0;
            pixel[3] = 255;
        }
    }
    // SaveMemory hands over a buffer that the caller must release with fast_free, so the bytes are
    // copied into a string first.
    const auto encode = [](nuvex::Image& image, int format) {
        unsigned char* data = nullptr;
        unsigned long size = 0;
        EXPECT_TRUE(image.SaveMemory(&data, &size, format));
        std::string bytes(reinterpret_cast<char*>(data), size);
        fast_free(data);
        return bytes;
    };
    constexpr int kBmp = 0;
    constexpr int kPng = 13;
    nuvex::Image drawn;
    ASSERT_TRUE(drawn.LoadMemory(pixels.data(), 64, 64, 32));
    // The name must carry the widget's id, since the service looks for icon-7.png when asked for
    // widget 7.
    std::ofstream(m_root.Path() + "/icon-7.png", std::ios::binary) << encode(drawn, kPng);
    m_service.Feed(Block().Word(1).Entry(7, 0, u"").Bytes());

    Veltra::Operators::Zyp::ZypManager manager;
    manager.GetAllWidgets();
    ASSERT_EQ(manager.GetList()->size(), 1u);
    nuvex::Image* icon = (*manager.GetList())[0]->GetIcon();
    ASSERT_NE(icon, nullptr);

    // The service's block, flipped, is the picture LoadMemory makes of the drawn rows.
    const std::string shown = encode(*icon, kBmp);
    const std::string expected = encode(drawn, kBmp);
    // The loop below checks only the length of shown, so it relies on the sizes being equal.
    ASSERT_EQ(shown.size(), expected.size());
    size_t first = 0;
    while (first < shown.size() && shown[first] == expected[first]) ++first;
    EXPECT_EQ(first, shown.size()) << "first difference at byte " << first;
    // The block holds the top row first: loaded as it is, the picture is upside down.
    std::vector<unsigned char> block(pixels.size());
    // 256 is one row, 64 pixels of 4 bytes. Row 63 goes to row 0, row 62 to row 1 and so on, which
    // is the order in which the service fills its block.
    for (size_t y = 0; y < 64; ++y) std::memcpy(&block[y * 256], &pixels[(63 - y) * 256], 256);
    nuvex::Image unflipped;
    ASSERT_TRUE(unflipped.LoadMemory(block.data(), 64, 64, 32));
    EXPECT_FALSE(encode(unflipped, kBmp) == expected);
}

TEST_F(ZypScript, OpeningWidgets) {
    m_service.Feed(Block().Word(2).Entry(7, 0, u"abc").Entry(9, 1, u"wxyz").Bytes());
    Ok("m = ZypManager() c = m:GetAllWidgets()");
    // Drops the messages from setting up, so that each case sees only its own.
    m_service.Messages();
    // In mode 3 the index selects a widget and its id is sent as lParam: index 1 gives 9, while
    // index 2 is past the two widgets and gives false with nothing sent. In mode 0 the index is
    // not sent, 2.9 is cut to 2, and mode 5 returns true without a message. A null result marks
    // calls that are run without checking a value.
    const struct {
        const char* call;
        const char* result;
        const char* sent;
    } kCases[] = {
        {"m:OpenWidget(TWidget_WIDGE_MODE_GALLERY)", "true", "ZypServiceDll 1126 0 0\n"},
        {"m:OpenWidget(0, 1)", "true", "ZypServiceDll 1126 0 0\n"},
        {"m:OpenWidget(2.9)", "true", "ZypServiceDll 1126 2 0\n"},
        {"m:OpenWidget(3, 1)", "true", "ZypServiceDll 1126 3 9\n"},
        {"m:OpenWidget(3, 2)", "false", ""},
        {"m:OpenWidget(5)", "true", ""},
        {"m:OpenHardAlert()", nullptr, "ZypService 1124 0 0\n"},
        {"m:TryAgain()", nullptr, "ZypService 1133 0 0\n"},
    };
    for (const auto& c : kCases) {
        if (c.result)
            EXPECT_EQ(Eval(c.call), c.result) << c.call;
        else
            Ok(c.call);
        EXPECT_EQ(m_service.Messages(), c.sent) << c.call;
    }
    EXPECT_NE(Run("m:OpenWidget()").find("No matching function for overloaded 'ZypManager_OpenWidget'"),
              std::string::npos);

    m_service.Stop();
    platform::DebugCapture capture;
    // The earlier fetch had two widgets; a fetch that finds no window leaves an empty collection,
    // not the old list.
    EXPECT_EQ(Eval("m:GetAllWidgets():GetCount()"), "0");
    EXPECT_EQ(Eval("m:OpenWidget(0)"), "false");
    EXPECT_NE(capture.Text().find("[ZypServiceWrapper] - GetWidget() FindWindow fail!!"), std::string::npos);
    EXPECT_NE(capture.Text().find("[ZypServiceWrapper] -OpenWidget Not found Window"), std::string::npos);
}

TEST_F(ZypScript, ManagersFollowTheShellsVisibility) {
    Ok("a = ZypManager() b = ZypManager()");
    m_service.Messages();
    ChangeVisibility(false);
    // Two managers are alive, yet the service hears of the change once.
    EXPECT_EQ(m_service.Messages(), "ZypService 1132 0 0\n");
    ChangeVisibility(true);
    EXPECT_EQ(m_service.Messages(), "ZypService 1131 0 0\n");

    // Lua runs the finalizer of an unreachable object in one full collection and frees its memory
    // in the next, hence the two calls. Deleting the manager sends 1132 at once.
    Ok("a = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(m_service.Messages(), "ZypService 1132 0 0\n");
    // The remaining manager still reacts after the other one is gone.
    ChangeVisibility(false);
    EXPECT_EQ(m_service.Messages(), "ZypService 1132 0 0\n");

    Ok("b = nil collectgarbage() collectgarbage()");
    m_service.Messages();
    ChangeVisibility(true);
    // With no manager left, nothing listens to the event any more.
    EXPECT_EQ(m_service.Messages(), "");
}

TEST_F(ZypScript, RegistryValues) {
    constexpr const char16_t* kKey = u"Software\\NTQ\\Veltra\\ZYP";
    // The service's key exists before the page makes its manager.
    status_script::SetDword(HKEY_LOCAL_MACHINE, kKey, u"AlartCount", 0);
    Ok("m = ZypManager()");
    EXPECT_EQ(
        Eval("m._Shutdown.Value .. ' ' .. m._NotifyWidgets.Value .. ' [' .. m._ZypPageUrl.Value .. ']'"),
        "0 0 []");
    const struct {
        DWORD stored;
        const char* read;
    } kStatuses[] = {{1, "1"}, {2, "2"}, {5, "0"}};
    // Each read goes to the registry again, so a value stored after the manager was made is seen.
    // The stored 5 is read as 0.
    for (const auto& c : kStatuses) {
        status_script::SetDword(HKEY_LOCAL_MACHINE, kKey, u"Shutdown", c.stored);
        EXPECT_EQ(Eval("m._Shutdown.Value"), c.read) << c.stored;
    }
    EXPECT_EQ(Eval("m._Shutdown.Value == TWidget_STATUS_OK"), "true");
    Ok("m._Shutdown.Value = 2");
    // The script's assignment raises no error but leaves the stored 5 untouched.
    EXPECT_EQ(status_script::GetDword(HKEY_LOCAL_MACHINE, kKey, u"Shutdown"), 5u);
    Ok("m._UpdateIndex.Value = 4 m._SonghutUrl.Value = 'http://x'");
    // The property _UpdateIndex is stored under the name "ChangedIndex", and unlike the status its
    // writes reach the registry.
    EXPECT_EQ(status_script::GetDword(HKEY_LOCAL_MACHINE, kKey, u"ChangedIndex"), 4u);
    EXPECT_EQ(Eval("m._SonghutUrl:GetValue()"), "http://x");
    EXPECT_EQ(Eval("swig_type(m._Shutdown)"),
              "Veltra::Services::RegistryValue< unsigned "
              "int,Veltra::Services::Zyp::TWidget::WIDGETMANAGER_STATUS > *");
    EXPECT_EQ(Run("m._AlartCount = 1"), "Attempt to set immutable variable: _AlartCount");
}

// Values are parts of their manager; widget collections and widgets keep the
// widget list, not the manager.
TEST_F(ZypScript, WhatScriptsKeepOutlivesTheManagerSafely) {
    m_service.Feed(Block().Word(2).Entry(7, 0, u"").Entry(9, 0, u"").Bytes());
    auto native = std::make_unique<Veltra::Operators::Zyp::ZypManager>();
    swig_module_info* module = SWIG_Lua_GetModule(L);
    swig_type_info* type = SWIG_TypeQueryModule(module, module, "Veltra::Services::Zyp::ZypManager *");
    ASSERT_NE(type, nullptr);
    // The flag 0 leaves ownership with the unique_ptr. Lua will not delete the manager, so the
    // test decides when it ends.
    SWIG_Lua_NewPointerObj(L, native.get(), type, 0);
    lua_setglobal(L, "m");
    Ok("v = m._AlartCount c = m:GetAllWidgets() old = c:GetItem(0)");
    // A widget of an earlier fetch is gone; the collection shows the new list.
    Ok("m:GetAllWidgets()");
    // The second fetch replaced the widgets, so a handle to an old one is refused even though the
    // new list holds the same ids.
    EXPECT_EQ(Run("return old:GetWidgetID()"), "Invalid argument 1");
    Ok("w = c:GetItem(1) icon = w:GetIcon()");

    // From here on, the manager and the value taken from it are refused, while the collection, the
    // widget and the icon still answer.
    native.reset();
    EXPECT_EQ(Run("return v:GetValue()"), "Invalid argument 1");
    EXPECT_EQ(Run("return m:OpenWidget(0)"), "Invalid argument 1");
    EXPECT_EQ(Eval("c:GetCount() .. ' ' .. w:GetWidgetID() .. ' ' .. tostring(c:GetItem(2))"), "2 9 nil");
    EXPECT_EQ(Eval("icon:GetWidth()"), "64");
}

TEST_F(ZypScript, TextMeasures) {
    std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::stringstream bytes;
    bytes << font.rdbuf();
    // The node opens its font by a device path, so the host's font is first copied into the device
    // root.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Fonts\\DejaVuSans.ttf", bytes.str()));
    nuvex::GLESText node;
    node.GetFontPath().Set(Bstrlib::BString(u"\\Fonts\\DejaVuSans.ttf"));
    node.GetFontSize().Set(corvane::fixed::FromRaw(20));
    // The sizes are 16.16 fixed-point numbers: 120 << 16 is 120.0. That width is the limit at
    // which text wraps, and the checks below depend on it.
    node.GetSize().Set(nuvex::Size(corvane::fixed::FromRaw(120 << 16), corvane::fixed::FromRaw(20 << 16)));
    using Veltra::Operators::Zyp::ZYPHelper_GetStringHeight;
    using Veltra::Operators::Zyp::ZYPHelper_GetStringWidth;
    const int line = ZYPHelper_GetStringHeight(&node, Bstrlib::BString(u"Widget"));
    EXPECT_GT(line, 10);
    EXPECT_GT(ZYPHelper_GetStringWidth(&node, Bstrlib::BString(u"Widget")), 20);
    EXPECT_LE(ZYPHelper_GetStringWidth(&node, Bstrlib::BString(u"Widget")), 120);
    // The long text does not fit into 120, so it wraps onto at least three lines, and the height
    // grows with them.
    EXPECT_GE(
        ZYPHelper_GetStringHeight(&node, Bstrlib::BString(u"Widget gallery and widget manager settings")),
        3 * line);
    EXPECT_EQ(ZYPHelper_GetStringWidth(&node, Bstrlib::BString(u"")), 0);
    EXPECT_EQ(ZYPHelper_GetStringHeight(&node, Bstrlib::BString(u"")), 0);
    EXPECT_EQ(ZYPHelper_GetStringWidth(nullptr, Bstrlib::BString(u"Widget")), 0);

    EXPECT_EQ(Eval("ZYPHelper_GetStringWidth(GLESText(), '')"), "0");
    // A nil node reaches the helper as a null pointer, which measures 0 just as in the native
    // call.
    EXPECT_EQ(Eval("ZYPHelper_GetStringHeight(nil, 'Widget')"), "0");
}

}  // namespace
