// Test support for the file and image service: a fresh device root with the
// test thread as the UI thread and a service host, pictures written at test
// time, and what a written picture decodes to.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "corvane/ThreadDispatcher.h"
#include "platform/device.h"
#include "veltra/services/host/ServiceHost.h"

namespace io_test {

// A window handle the host hands out as the services' main window.
HWND HostWindow();

// Where the picture's top-left quarter is red, the rest a pattern of blues
// and greens with fine detail (so that encoders' qualities differ).
struct Rgb {
    int r, g, b;
};
Rgb PaintAt(int x, int y, int width, int height);

// A picture of the size in a FreeImage format (FIF_PNG, FIF_JPEG, ...),
// 24 bits a pixel, as the bytes of a file; JPEGs at quality 90.
std::string MakePicture(int width, int height, int format);
// Writes such a picture at the device path.
void WritePicture(const char16_t* path, int width, int height, int format);

// What encoded bytes decode to; format -1 when they hold no picture.
struct Decoded {
    int format = -1;
    int width = 0;
    int height = 0;
    int bpp = 0;
    // The colour at the picture's top-left corner.
    Rgb topLeft{};
};
Decoded Decode(const std::string& bytes);
Decoded DecodeFile(const char16_t* devicePath);

class TestHost : public Veltra::Services::Host::IServiceHost {
public:
    HWND GetMainWindow() override { return HostWindow(); }
    bool GetVisibility() override { return true; }
    nuvex::Movie* GetRootMovie() override { return nullptr; }
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const Bstrlib::BString&) override {
        return {};
    }
};

// A fresh device root, the test thread as the UI thread (its dispatcher
// registered) and the host set, for each test.
class IoTest : public ::testing::Test {
public:
    // Runs the UI thread's jobs until done answers true; false once the test
    // is taken as hung.
    bool RunUntil(const std::function<bool()>& done);
    // Runs the UI thread's jobs for a while, for what must not happen.
    void RunFor(int milliseconds);

protected:
    void SetUp() override;
    void TearDown() override;

    platform::ScopedDeviceRoot m_root;
    CThreadDispatcher m_ui;
    TestHost m_host;
};

}  // namespace io_test
