// Test support for the shell: a device root seeded with a small root package
// and a "veltra.xml", the program's path, a headless main window on the test
// thread (the UI thread), and the Application singleton torn down after each
// test with the shell state.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "nuvex/testing/PackageWriter.h"
#include "platform/window.h"
#include "veltra/Application.h"

namespace Veltra::testing {

// The program's device path in every test.
inline constexpr char16_t kProgramPath[] = u"\\Windows\\Veltra.exe";

// Writes a UTF-16LE file with a byte-order mark from UTF-8 text.
bool WriteUtf16File(std::u16string_view devicePath, std::string_view utf8);

// A root package: one scene named "home" whose script sets the global
// "home_loaded"; a node "tile" that answers a tap by setting "tapped"; the
// groups "GizmoDock" and "ModalDock"; and, in its library, the component
// character "Panel"; written in the form the path's extension names.
bool WriteRootPackage(std::u16string_view devicePath);

// "veltra.xml" naming rootPath, with a page group "Home" holding the pages
// "Clock.page" and "Mail.page" whose "page" references name packagePath's
// "Panel"; extra text goes inside the Application element.
std::string ConfigurationText(std::string_view rootPath, std::string_view packagePath,
                              std::string_view extra = "");

// Messages of one kind waiting for the window, taken out of the queue.
int TakeMessages(HWND window, UINT message);

// Copies every file of the sample's source folder but its generator script
// into "\Windows" of the device root, as the build lays it out.
bool LayOutSample(const std::string& sourceFolder);

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The Application with the main window given to it.
    Application& App();
    // Replaces the test's window by one that runs the shell's main window
    // procedure, so that keys and taps reach the Application as on a device.
    void UseShellWindow();

    HWND m_hWnd = nullptr;
};

}  // namespace Veltra::testing
