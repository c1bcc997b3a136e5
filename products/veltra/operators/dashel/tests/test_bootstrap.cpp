/*
 * Tests the bootstrap service from C++ against local HTTP and TLS servers and a simulated device.
 * The Bootstrap fixture creates the service on first use and records its two events in one list;
 * Run starts an exchange and pumps the UI dispatcher until a given event is in that list. Later
 * tests cover the identities, the age of a file, the online check and the network connection,
 * mostly as tables of cases. Much of the device state is global, so tests set or restore what they
 * depend on.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/broker.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/locale.h"
#include "platform/tapi.h"
#include "support/DashelTest.h"

namespace dashel_test {
namespace {

using Veltra::Operators::Dashel::CDashelBootstrap;
using Veltra::Operators::Dashel::DashelBootstrapStatus;
using Veltra::Operators::Dashel::ReadUserIdentity;

// The events of a service, in order: "s<status>" and "c:<text>".
struct Events {
    // One list for both events, so that a test can check the order of a status against a
    // completion.
    std::vector<std::string> seen;
    void Status(int status) { seen.push_back("s" + std::to_string(status)); }
    void Completion(Bstrlib::BString text) { seen.push_back("c:" + text.ToUtf8()); }
    bool Has(const std::string& event) const {
        // Compares whole entries: looking for "s1" does not match "s10".
        return std::find(seen.begin(), seen.end(), event) != seen.end();
    }
};

// A phone with its radio library, identities and cellular line.
void SeedPhone() {
    // An ASSERT in a helper leaves only the helper; the calling test goes on with a phone that is
    // not seeded.
    ASSERT_TRUE(platform::SetRadioLibraryPresent(true));
    RegistrySetString(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\PhoneInfo", u"MEID", u"A0000012345678");
    RegistrySetString(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\PhoneInfo", u"NAI_Slot1", u"user@dashel.example");
    // The first line's provider cannot speak the version asked for.
    platform::SetLineDevices({{u"Cellular Line", u"+19999", 0x00010004},
                              {u"Modem Line", u"+18888"},
                              {u"Cellular Line", u"+15551234"}});
}

class Bootstrap : public DashelTest {
protected:
    CDashelBootstrap& Service() {
        // Created on first use, after SetUp has registered the dispatcher, and connected just
        // once, so each event is recorded once however often a test calls Service().
        if (!m_service) {
            m_service = std::make_unique<CDashelBootstrap>(nullptr);
            m_service->OnStatus.Connect(&m_events, &Events::Status);
            m_service->OnCompletion.Connect(&m_events, &Events::Completion);
        }
        return *m_service;
    }
    void TearDown() override {
        // The service goes first, while the dispatcher is still registered; the base class then
        // runs the jobs that remain and unregisters it.
        m_service.reset();
        DashelTest::TearDown();
    }
    // Starts and waits until the event comes.
    void Run(const std::string& url, const std::string& until) {
        Service().Start(Bstrlib::BString::__UTF8ToBString(url.c_str()));
        // The whole list is searched, so an event left from an earlier run would end the wait at
        // once. Tests that run twice and wait for the same event clear the list in between.
        EXPECT_TRUE(Pump([&] { return m_events.Has(until); })) << testing::PrintToString(m_events.seen);
    }

public:
    // The service's status as each completion is raised.
    void NoteStatus(Bstrlib::BString) { m_statusAtCompletion.push_back(m_service->GetStatus()); }

protected:
    HttpTestServer m_server;
    Events m_events;
    std::unique_ptr<CDashelBootstrap> m_service;
    std::vector<int> m_statusAtCompletion;
};

TEST_F(Bootstrap, A200ReportsEachStepThenClosedAndTheServerGetsTheForm) {
    m_server.Route("/register", Reply(200, "welcome"));
    Run(m_server.Url("/register"), "c:Closed");
    // There is no s4, which is Redirect, and no s9: Completed is stored without an event, as the
    // check of GetStatus below shows.
    const std::vector<std::string> steps = {"s1", "s2", "s3", "s5", "c:Closed"};
    std::vector<std::string> seen = m_events.seen;
    // Idle reports are dropped before comparing, so the test does not fix when or how often they
    // come.
    seen.erase(std::remove(seen.begin(), seen.end(), "s0"), seen.end());
    EXPECT_EQ(seen, steps);
    EXPECT_EQ(Service().GetStatus(), DashelBootstrapStatus::Completed);

    ASSERT_EQ(m_server.Requests().size(), 1u);
    const HttpRequest posted = m_server.Requests()[0];
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.body, "MEID=&MSISDN=&NAI=");
    EXPECT_EQ(posted.Header("Content-Type"), "application/x-www-form-urlencoded");
    // With empty identities the body is "MEID=" (5), "&MSISDN=" (8) and "&NAI=" (5), which makes
    // 18 bytes.
    EXPECT_EQ(posted.Header("Content-Length"), "18");
    EXPECT_EQ(posted.Header("User-Agent"), "Mozilla/4.0");
}

TEST_F(Bootstrap, ResponsesOtherThan200AndRedirectsEndTheExchangeTheirWay) {
    // A second server for the redirect targets, so its request list shows exactly what following a
    // redirect sends.
    HttpTestServer other;
    other.Route("/final", Reply(200, "done"));
    // A relative Location, which has to be resolved against the server of the hop and not against
    // the first one.
    other.Route("/hop", Reply(302, "", {{"Location", "/final"}}));
    m_server.Route("/broken", Reply(500, "oops"));
    m_server.Route("/moved", Reply(302, "", {{"Location", other.Url("/final")}}));
    m_server.Route("/chain", Reply(301, "", {{"Location", other.Url("/hop")}}));

    Run(m_server.Url("/broken"), "c:Closed");
    // The error is reported on the way, but the exchange still ends with "Closed" and the stored
    // status moves on from Error to Completed.
    const auto error = std::find(m_events.seen.begin(), m_events.seen.end(), "s8");
    ASSERT_NE(error, m_events.seen.end());
    EXPECT_EQ(m_events.seen.back(), "c:Closed");
    EXPECT_EQ(Service().GetStatus(), DashelBootstrapStatus::Completed);

    m_events.seen.clear();
    // Connected only now, so the list holds the status for the /moved completion alone when it is
    // compared below. Member pointers named through the base class need NoteStatus to be public.
    Service().OnCompletion.Connect(this, &Bootstrap::NoteStatus);
    // For a redirect the completion text is the target's address instead of "Closed", and it is
    // raised while the status is still Redirect.
    Run(m_server.Url("/moved"), "c:" + other.Url("/final"));
    EXPECT_EQ(m_statusAtCompletion, std::vector<int>{DashelBootstrapStatus::Redirect});
    ASSERT_TRUE(Pump([&] { return Service().GetStatus() == DashelBootstrapStatus::Completed; }));
    // Keeps running jobs for a while after the end, so that an event arriving late would be caught
    // by the checks below.
    PumpFor(std::chrono::milliseconds(200));
    // Nothing after the target: no status, no "Closed".
    EXPECT_EQ(m_events.seen.back(), "c:" + other.Url("/final"));
    EXPECT_FALSE(m_events.Has("c:Closed"));
    // The form went to the page's server only: the redirect fetched the target.
    ASSERT_TRUE(other.WaitForRequests(1, veltra::testing::kHangBound));
    // The /broken run never touched this server, so entry 0 is the fetch that followed /moved.
    EXPECT_EQ(other.Requests()[0].method, "GET");
    EXPECT_EQ(other.Requests()[0].body, "");

    m_events.seen.clear();
    Run(m_server.Url("/chain"), "c:" + other.Url("/final"));
    // The end is stored without an event.
    ASSERT_TRUE(Pump([&] { return Service().GetStatus() == DashelBootstrapStatus::Completed; }));
    // Each hop raises its own completion: /chain leads to /hop, and /hop to /final, so there are
    // two.
    const std::vector<std::string> targets = {"c:" + other.Url("/hop"), "c:" + other.Url("/final")};
    std::vector<std::string> completions;
    for (const std::string& event : m_events.seen)
        if (event.rfind("c:", 0) == 0) completions.push_back(event);
    EXPECT_EQ(completions, targets);
}

TEST_F(Bootstrap, StartingAgainCancelsTheFirstRequestWithoutEvents) {
    HttpResponse slow = Reply(200, "slow");
    // Long enough that the first request is still waiting for its answer when Stop is called.
    slow.delay = std::chrono::milliseconds(300);
    m_server.Route("/first", slow);
    m_server.Route("/second", Reply(200, "quick"));
    Service().Start(Bstrlib::BString::__UTF8ToBString(m_server.Url("/first").c_str()));
    // Status 3 is SendingRequest: the request is under way, so Stop has something to cancel.
    ASSERT_TRUE(Pump([&] { return m_events.Has("s3"); }));
    m_events.seen.clear();
    Service().Stop();
    EXPECT_EQ(Service().GetStatus(), DashelBootstrapStatus::Idle);
    Service().Start(Bstrlib::BString::__UTF8ToBString(m_server.Url("/second").c_str()));
    // Checked before any pumping: neither Stop nor Start raises an event from inside the call.
    EXPECT_TRUE(m_events.seen.empty());
    ASSERT_TRUE(Pump([&] { return m_events.Has("c:Closed"); }));
    // Waits beyond the 300 ms delay of the first answer. If the cancelled request could still
    // report, a second "Closed" would appear here.
    PumpFor(std::chrono::milliseconds(500));
    EXPECT_EQ(std::count(m_events.seen.begin(), m_events.seen.end(), "c:Closed"), 1);
}

TEST_F(Bootstrap, AServiceThatGoesMidRequestHearsNothingMore) {
    HttpResponse slow = Reply(200, "slow");
    slow.delay = std::chrono::milliseconds(300);
    m_server.Route("/slow", slow);
    Service().Start(Bstrlib::BString::__UTF8ToBString(m_server.Url("/slow").c_str()));
    ASSERT_TRUE(Pump([&] { return m_events.Has("s3"); }));
    // Destroys the service with its request unanswered. The client is a shared instance that
    // outlives the service, so the request must be dropped there as well.
    m_service.reset();
    EXPECT_TRUE(Pump([] { return CDashelHTTPClient::Instance()->GetRequestCount() == 0; }));
    // Runs well past the delayed answer, so a callback into the destroyed service would have its
    // chance to run while the test is still watching.
    PumpFor(std::chrono::milliseconds(700));
    EXPECT_EQ(CDashelHTTPClient::Instance()->GetRequestCount(), 0u);
}

TEST_F(Bootstrap, AnInvalidCertificateIsAnErrorAndNothingIsPosted) {
    using Certificate = HttpTestServer::Certificate;
    // Each case has one reason to fail. The first certificate is valid but its root is not
    // trusted; the other two are trusted, which leaves only the name or the dates to refuse.
    const struct Case {
        const char* name;
        Certificate certificate;
        bool trusted;
    } cases[] = {
        {"an unknown authority", Certificate::Valid, false},
        {"another name", Certificate::OtherName, true},
        {"out of its dates", Certificate::Expired, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer secure(HttpTestServer::Mode::Tls, c.certificate);
        secure.Route("/register", Reply(200, "ok"));
        // The trusted roots are global, so those added by the previous case are removed first.
        platform::ClearTrustedRootCertificates();
        if (c.trusted) platform::AddTrustedRootCertificate(secure.CertificatePem());
        m_events.seen.clear();
        Run(secure.Url("/register"), "s8");
        // Unlike a 500 answer, a failed certificate check leaves the status at Error and raises no
        // "Closed".
        EXPECT_EQ(Service().GetStatus(), DashelBootstrapStatus::Error);
        EXPECT_TRUE(secure.Requests().empty());
        EXPECT_FALSE(m_events.Has("c:Closed"));
    }

    // The same server, once its certificate is trusted, gets the form.
    HttpTestServer secure(HttpTestServer::Mode::Tls);
    secure.Route("/register", Reply(200, "ok"));
    platform::AddTrustedRootCertificate(secure.CertificatePem());
    Run(secure.Url("/register"), "c:Closed");
    // This server is new, so its single request is the one sent after its root was trusted.
    ASSERT_EQ(secure.Requests().size(), 1u);
    EXPECT_EQ(secure.Requests()[0].body, "MEID=&MSISDN=&NAI=");
}

TEST_F(Bootstrap, IdentitiesComeOnlyWithTheRadioAndAreEncodedAndNeverLogged) {
    // Starts capturing before the exchange, since the identities are read and traced during it.
    platform::DebugCapture debug;
    SeedPhone();
    m_server.Route("/register", Reply(200, "ok"));
    Run(m_server.Url("/register"), "c:Closed");
    EXPECT_EQ(Service().GetMEID().ToUtf8(), "A0000012345678");
    EXPECT_EQ(Service().GetMSISDN().ToUtf8(), "+15551234");
    EXPECT_EQ(Service().GetNAI().ToUtf8(), "user@dashel.example");
    // The values are percent-encoded: the plus sign of the number becomes %2B and the at sign of
    // the NAI becomes %40.
    EXPECT_EQ(m_server.Requests()[0].body,
              "MEID=A0000012345678&MSISDN=%2B15551234&NAI=user%40dashel.example");
    // Reading the identities has to close the radio session and the telephony application it
    // opened.
    EXPECT_EQ(platform::OpenRadioHandles(), 0u);
    EXPECT_EQ(platform::OpenLineApps(), 0u);
    const std::string log = debug.Text();
    EXPECT_NE(log.find("RIL_Initialize succeeded"), std::string::npos);
    // Fragments and not whole values, so that a trace of part of an identity is found too.
    for (const char* secret : {"12345678", "5551234", "dashel.example"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;

    // Values that would add or end fields stay inside their own.
    Veltra::Operators::Dashel::UserIdentity tricky;
    // The ampersand becomes %26 and the equals sign %3D, so the text cannot start a second NAI
    // field. The accented letter U+00E9 is encoded as its two UTF-8 bytes, %C3%A9, and the space
    // as %20.
    tricky.meid = Bstrlib::BString(u"1&NAI=x");
    tricky.nai = Bstrlib::BString(u"a b=\u00e9");
    EXPECT_EQ(CDashelBootstrap::FormBody(tricky).ToUtf8(), "MEID=1%26NAI%3Dx&MSISDN=&NAI=a%20b%3D%C3%A9");

    const struct Case {
        const char* name;
        // Applied to a freshly seeded phone, so each case differs from a working one in a single
        // respect.
        std::function<void()> change;
        const char* meid;
        const char* msisdn;
        const char* trace;
    } cases[] = {
        {"no radio library", [] { platform::SetRadioLibraryPresent(false); }, "", "", ""},
        {"the radio does not open", [] { platform::SetRadioAvailable(false); }, "", "",
         "RIL_Initialize failed"},
        {"no phone information",
         [] {
             // A key is deleted through its parent, so the parent is opened. The number is still
             // expected afterwards because it comes from the telephony lines.
             HKEY key = nullptr;
             ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\NTQ", 0, KEY_ALL_ACCESS, &key),
                       ERROR_SUCCESS);
             RegDeleteKey(key, u"PhoneInfo");
             RegCloseKey(key);
         },
         "", "+15551234", "Cannot MEID"},
        {"no cellular line",
         [] {
             platform::SetLineDevices({{u"Modem Line", u"+18888"}});
         },
         "A0000012345678", "", "MSISDN : empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds again in each round, because an earlier case may have removed the library, the
        // registry key or the lines. The radio's availability is not part of the seed and is reset
        // separately.
        SeedPhone();
        platform::SetRadioAvailable(true);
        c.change();
        debug.Clear();
        const auto identity = ReadUserIdentity();
        EXPECT_EQ(identity.meid.ToUtf8(), c.meid);
        EXPECT_EQ(identity.msisdn.ToUtf8(), c.msisdn);
        EXPECT_NE(debug.Text().find(c.trace), std::string::npos) << debug.Text();
    }
    // The fixture's SetUp does not reset this, so it is restored here for the tests that follow.
    platform::SetRadioAvailable(true);
}

FILETIME FileTimeOf(unsigned long long ticks) {
    // Splits the 64-bit count into the low and high 32 bits that FILETIME stores separately.
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

TEST_F(Bootstrap, AFileIsOutOfDateAfterSixtyWholeMinutes) {
    constexpr unsigned long long kWritten = 129000000000000000ULL;
    // FILETIME counts in units of 100 nanoseconds, so one second is ten million.
    constexpr unsigned long long kSecond = 10000000ULL;
    HANDLE file = CreateFile(u"\\stamp.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME written = FileTimeOf(kWritten);
    // The last argument is the time of the last write, the one given here; creation and access
    // times are left alone.
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);

    platform::TestWallClock clock(FileTimeOf(kWritten));
    const struct Case {
        unsigned long long after;  // seconds
        bool updated;
    } cases[] = {{0, false}, {60 * 60 + 30, false}, {61 * 60, true}, {24 * 3600, true}};
    // Age counts in whole minutes and has to exceed sixty: 3630 seconds is 60 whole minutes and
    // not yet out of date, while 3660 seconds is 61 and is.
    for (const Case& c : cases) {
        clock.Set(FileTimeOf(kWritten + c.after * kSecond));
        EXPECT_EQ(Service().IsUpdated(Bstrlib::BString(u"\\stamp.txt")), c.updated) << c.after;
    }
    // A file that does not exist counts as out of date.
    EXPECT_TRUE(Service().IsUpdated(Bstrlib::BString(u"\\missing.txt")));
}

TEST_F(Bootstrap, OnlineMeansALocalLinkWithAnAddress) {
    // The flag says whether the link has an address. A cellular link does not count even with one,
    // and a local link does not count without one; in the mixed case a single suitable link is
    // enough.
    const struct Case {
        std::vector<platform::ConnMgrLink> links;
        bool online;
    } cases[] = {
        {{}, false},
        {{{CM_CONNTYPE_CELLULAR, true}}, false},
        {{{CM_CONNTYPE_NIC, false}}, false},
        {{{CM_CONNTYPE_CELLULAR, true}, {CM_CONNTYPE_NIC, true}}, true},
        {{{CM_CONNTYPE_BLUETOOTH, true}}, true},
        {{{CM_CONNTYPE_UNIMODEM, true}}, true},
        {{{CM_CONNTYPE_PC, true}}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        platform::SetConnMgrLinks(cases[i].links);
        EXPECT_EQ(Service().IsOnline(), cases[i].online) << i;
    }
}

TEST_F(Bootstrap, ConnectingTriesTheFourDestinationsInOrder) {
    // Makes all four destinations fail, so the call has to go through the whole list before it
    // gives up.
    for (const GUID& id : {IID_DestNetInternet, IID_DestNetCorp, IID_DestNetWAP, IID_DestNetSecureWAP}) {
        platform::ConnMgrDestination destination;
        destination.id = id;
        destination.status = CONNMGR_STATUS_CONNECTIONFAILED;
        platform::SetConnMgrDestination(destination);
    }
    platform::ClearConnMgrCalls();
    EXPECT_EQ(CDashelBootstrap::ConnectToNetwork(), DashelBootstrapStatus::Disconnected);
    std::vector<platform::ConnMgrCall> calls = platform::ConnMgrCalls();
    ASSERT_EQ(calls.size(), 4u);
    const GUID order[] = {IID_DestNetInternet, IID_DestNetCorp, IID_DestNetWAP, IID_DestNetSecureWAP};
    // Checks both the order and that the same flags are passed for every destination.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(calls[i].destination == order[i]) << i;
        EXPECT_EQ(calls[i].flags, 0x1fu) << i;
    }

    platform::ConnMgrDestination wap;
    wap.id = IID_DestNetWAP;
    // Replaces the failing entry for this destination with a default one, which connects.
    platform::SetConnMgrDestination(wap);
    platform::ClearConnMgrCalls();
    EXPECT_EQ(CDashelBootstrap::ConnectToNetwork(), DashelBootstrapStatus::Connected);
    calls = platform::ConnMgrCalls();
    // Internet and Corp still fail and WAP connects, so the search stops at the third call and
    // SecureWAP is not tried.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[2].destination == IID_DestNetWAP);
    // ConnectToNetwork is static: it returns its result without changing a service's status or
    // raising an event.
    EXPECT_EQ(Service().GetStatus(), DashelBootstrapStatus::Idle);
    EXPECT_TRUE(m_events.seen.empty());
}

}  // namespace
}  // namespace dashel_test
