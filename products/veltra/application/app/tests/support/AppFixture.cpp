/*
 * Builds what the shell's tests run against: files on the device, a window and the Application
 * tied to it. SetUp makes a plain window and records it in the shell state, UseShellWindow swaps
 * it for one driven by WndProc, and App gives the Application whichever window is current.
 * TearDown takes these down again and empties the message queue, so that one test's leftovers do
 * not reach the next.
 */
#include "support/AppFixture.h"

#include <cstdlib>

#include "nuvex/Movie.h"
#include "platform/device.h"
#include "platform/power.h"
#include "platform/utf.h"
#include "veltra/MainWindow.h"
#include "veltra/ShellState.h"

namespace Veltra::testing {

using nuvex::testing::PackageNode;
using nuvex::testing::PackageWriter;

bool WriteUtf16File(std::u16string_view devicePath, std::string_view utf8) {
    const std::u16string wide = u"\xFEFF" + platform::Utf8ToUtf16(utf8);
    std::string bytes;
    // Each unit is written low byte first, whatever the host's byte order: the mark U+FEFF becomes
    // FF FE, and "A" becomes 41 00.
    for (char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return platform::WriteDeviceFile(devicePath, bytes);
}

namespace {

void AddProperty(PackageNode& owner, const char16_t* name, const char16_t* value) {
    owner.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

PackageNode& AddObject(PackageNode& children, const char16_t* type, const char16_t* name) {
    PackageNode& object = children.Child(u"Object").Value(u"Type", type);
    AddProperty(object, u"Instance Name", name);
    return object;
}

}  // namespace

bool WriteRootPackage(std::u16string_view devicePath) {
    PackageWriter writer;
    PackageNode& movie = writer.Child(u"Movie");
    AddProperty(movie, u"Platform", u"GLESPlatform");
    movie.Child(u"Locale").Child(u"Directory").Value(u"Value", u".\\locales\\");
    PackageNode& library = movie.Child(u"LibraryManager").Child(u"Library");
    PackageNode& panel = library.Child(u"Character").Value(u"Type", u"ComponentClipCharacter");
    panel.Child(u"Property").Value(u"Name", u"LibraryID").Value(u"Value", 1);
    AddProperty(panel, u"Name", u"Panel");
    PackageNode& clip = panel.Child(u"Object").Value(u"Type", u"ComponentClip");
    // Counts the script's runs in one Lua state: the global is nil at first, so it becomes 1, then
    // 2.
    clip.Child(u"Property").Value(u"Name", u"Script").Script(u"Value", "panels = (panels or 0) + 1");

    PackageNode& scene = movie.Child(u"Scene");
    AddProperty(scene, u"Instance Name", u"home");
    scene.Child(u"Property").Value(u"Name", u"Script").Script(u"Value", "home_loaded = true");
    PackageNode& children = scene.Child(u"Children");
    AddObject(children, u"Group", u"GizmoDock");
    AddObject(children, u"Group", u"ModalDock");
    // The match is case-sensitive: ".nx" gives XML, and every other ending gives the binary form.
    return devicePath.ends_with(u".nx") ? writer.WriteXml(devicePath) : writer.WriteBinary(devicePath);
}

// The arguments are inserted without escaping, so they must already be valid XML. The header
// declares utf-16 although the string is narrow, which fits a file written through WriteUtf16File.
std::string ConfigurationText(std::string_view rootPath, std::string_view packagePath,
                              std::string_view extra) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<Application NuvexPath=\"";
    text += rootPath;
    text += "\">\n";
    text += extra;
    text += "<Navigation><PageGroup Name=\"Home\">\n";
    for (const char* page : {"Clock.page", "Mail.page"}) {
        text += std::string("<Page Name=\"") + page +
                "\" Order=\"1\" PackageName=\"pages\"><ComponentReference Name=\"page\" NuvexPath=\"";
        text += packagePath;
        text += "\" Component=\"Panel\"/></Page>\n";
    }
    text += "</PageGroup></Navigation><DialogManager/></Application>\n";
    return text;
}

// Giving the message as both ends of the range leaves other kinds in the queue. A second call
// returns 0 unless more have arrived.
int TakeMessages(HWND window, UINT message) {
    int count = 0;
    MSG msg;
    while (PeekMessage(&msg, window, message, message, PM_REMOVE)) ++count;
    return count;
}

bool LayOutSample(const std::string& sourceFolder) {
    return platform::CopyHostFolderToDevice(sourceFolder, u"\\Windows", ".py");
}

void AppTest::SetUp() {
    unsetenv("DISPLAY");
    platform::SetModuleFileName(kProgramPath);
    nuvex::Movie::SetUIThread(GetCurrentThreadId());
    // The static runs the registration once per process, because a window class outlives the
    // test's window and registering the name again would fail. A failed result is kept too, and
    // then fails each later test.
    static const bool registered = [] {
        WNDCLASS cls{};
        cls.lpfnWndProc = DefWindowProc;
        cls.lpszClassName = u"VeltraTest";
        return RegisterClass(&cls) != 0;
    }();
    ASSERT_TRUE(registered);
    m_hWnd = CreateWindow(u"VeltraTest", u"VeltraTest", WS_VISIBLE, 0, 52, 480, 536, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_NE(m_hWnd, nullptr);
    GetShellState().mainWindow = m_hWnd;
}

void AppTest::TearDown() {
    // The window goes first, so the messages its destruction sends are handled while the
    // Application and the shell state still exist.
    if (m_hWnd) DestroyWindow(m_hWnd);
    Application::DestroyInstance();
    ResetShellState();
    Application::SetScriptStateHook(nullptr);
    platform::ResetPowerStates();
    MSG msg;
    // A null window takes the messages of all the thread's windows as well as those posted to the
    // thread itself.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

void AppTest::UseShellWindow() {
    static const bool registered = [] {
        WNDCLASS cls{};
        cls.lpfnWndProc = &WndProc;
        cls.lpszClassName = u"VeltraSample";
        return RegisterClass(&cls) != 0;
    }();
    ASSERT_TRUE(registered);
    // An Application that already exists keeps the old handle until the next call of App.
    DestroyWindow(m_hWnd);
    m_hWnd = CreateWindow(u"VeltraSample", u"Start", WS_VISIBLE, 0, 52, 480, 536, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_NE(m_hWnd, nullptr);
    GetShellState().mainWindow = m_hWnd;
}

Application& AppTest::App() {
    Application* app = Application::Instance();
    EXPECT_NE(app, nullptr);
    // Holds when the Application has not been given this window yet, and again after
    // UseShellWindow has replaced it.
    if (app->GetHWND() != m_hWnd) {
        app->SetHWND(m_hWnd);
        app->UpdateWindowSize();
    }
    return *app;
}

}  // namespace Veltra::testing
