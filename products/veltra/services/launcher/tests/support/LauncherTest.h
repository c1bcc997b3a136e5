// The launcher tests' ground: a fresh device root, a service host with a
// main window and, when a test gives one, a root movie, and seeding helpers
// for the registry lists.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nuvex/Movie.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "veltra/services/host/ServiceHost.h"

namespace launcher_test {

class TestHost : public Veltra::Services::Host::IServiceHost {
public:
    TestHost();
    ~TestHost() override;
    HWND GetMainWindow() override { return m_window; }
    bool GetVisibility() override { return true; }
    nuvex::Movie* GetRootMovie() override { return rootMovie; }
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const Bstrlib::BString&) override {
        return nullptr;
    }

    nuvex::Movie* rootMovie = nullptr;

private:
    HWND m_window = nullptr;
};

class LauncherTest : public ::testing::Test {
protected:
    platform::ScopedDeviceRoot root;
    TestHost host;
};

// HKLM values of one slot of a list; an empty text writes no value.
struct Slot {
    std::u16string subkey;
    std::u16string name;
    std::u16string path;
};
void SeedList(const std::u16string& rootPath, const std::vector<Slot>& slots);
void DeleteSubkey(const std::u16string& rootPath, const std::u16string& subkey);
// The REG_SZ value, or "<missing>".
std::u16string ReadValue(HKEY root, const std::u16string& keyPath, const std::u16string& name);

}  // namespace launcher_test
