// The services' host: the Application is the host from the start of its
// engine to its end, answers with its window, movie, visibility and logs, and
// passes its visibility changes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/Log.h"
#include "platform/utf.h"
#include "support/AppFixture.h"
#include "veltra/services/host/ServiceHost.h"

namespace Veltra::testing {
namespace {

namespace Host = Services::Host::ServiceHost;

// Checks that the service host answers with the Application's window, movie, logs and visibility
// from Launch until DestroyInstance, and with null or false outside that time. Lines collects log
// output as "category: text" in UTF-8, which lets the test compare what went through the host's
// log with plain strings. A counter connected to the host's visibility event records how often it
// fires and what the host answers at that moment.
class Lines : public Log::ILogListener {
public:
    void Write(const boost::posix_time::ptime&, int, const BString& category, const BString& text) override {
        lines.push_back(platform::Utf16ToUtf8(category.View()) + ": " + platform::Utf16ToUtf8(text.View()));
    }
    std::vector<std::string> lines;
};

using ServiceHostTest = AppTest;

TEST_F(ServiceHostTest, TheApplicationHostsTheServicesWhileItsEngineRuns) {
    ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
    ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Pages.nx"));
    ASSERT_TRUE(WriteUtf16File(u"\\Windows\\veltra.xml", ConfigurationText("ui\\Root.nx", "ui\\Pages.nx")));
    Application& app = App();
    // App() has already been called here, so it is Launch that brings the host, not the call for
    // the Application.
    EXPECT_EQ(Host::Get(), nullptr) << "no host before the engine runs";
    EXPECT_EQ(Host::GetMainWindow(), nullptr);
    EXPECT_EQ(Host::GetScopedLog(u"Shell"), nullptr);

    app.Launch();
    ASSERT_NE(Host::Get(), nullptr);
    EXPECT_EQ(Host::GetMainWindow(), m_hWnd);
    EXPECT_EQ(Host::GetRootMovie(), app.GetMovie());

    Lines lines;
    app.GetLogManager().AddListener(&lines, 0, u"Shell");
    // The message object lives until the end of the if statement, so it is finished before the
    // listener is removed.
    if (auto message = Host::GetScopedLog(u"Shell")->BeginMessage(0)) *message << "line";
    app.GetLogManager().RemoveListener(&lines);
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Shell: line"});

    int changes = 0;
    std::vector<bool> seen;
    struct Counter {
        int* n;
        std::vector<bool>* seen;
        void Count() {
            ++*n;
            // Reading the visibility inside the callback shows that the host already answers with
            // the new value when the event fires.
            seen->push_back(Host::GetVisibility());
        }
    } counter{&changes, &seen};
    Host::OnVisibilityChanged().Connect(&counter, &Counter::Count);
    const bool visible = app.GetVisibility();
    app.SetVisibility(!visible);
    // Setting the same visibility again fires nothing, so three calls give two changes.
    app.SetVisibility(!visible);
    app.SetVisibility(visible);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(seen, (std::vector<bool>{!visible, visible}));

    Application::DestroyInstance();
    EXPECT_EQ(Host::Get(), nullptr) << "cleared before the Application goes";
    EXPECT_EQ(Host::GetRootMovie(), nullptr);
    EXPECT_FALSE(Host::GetVisibility());
    // The event can still be reached after the Application is gone, so the local counter must be
    // disconnected before it goes out of scope.
    Host::OnVisibilityChanged().Disconnect(&counter, &Counter::Count);
}

}  // namespace
}  // namespace Veltra::testing
