/*
 * Runs memory requests against a local test server while the test pumps for their status
 * callbacks. One case follows a request to its end and reads the response; the other lets go of a
 * request in progress and watches the next one go ahead.
 */
#include <gtest/gtest.h>

#include "support/HttpTest.h"
#include "veltra/services/http/WebRequest.h"

namespace test {
namespace {

class WebRequests : public HttpTest {
protected:
    boost::intrusive_ptr<MemoryWebRequest> Make(const std::string& path) {
        return new MemoryWebRequest(
            &Client(), corvane::WebURL(Bstrlib::BString::__UTF8ToBString(m_server.Url(path).c_str())));
    }

    HttpTestServer m_server;
};

TEST_F(WebRequests, AMemoryRequestHandsOutItsResponseOnceCompleted) {
    HttpResponse page;
    page.body = "<weather/>";
    page.headers = {{"Content-Type", "text/xml"}};
    m_server.Route("/feed", page);
    auto request = Make("/feed");
    std::vector<int> statuses;
    std::string body;
    // The request is captured by reference: a counted copy inside its own callback could keep it
    // alive.
    request->Submit([&](RequestID, Status::Value status) {
        statuses.push_back(status);
        if (auto response = request->GetResponse()) {
            body.assign(response->GetStream()->GetBuffer(), response->GetStream()->GetSize());
            EXPECT_EQ(*response->GetHeaders().contentType, u"text/xml");
        }
    });
    EXPECT_FALSE(request->GetResponse());
    // The wait ends at 7 or above, so an ending other than 7 is caught by the next check.
    ASSERT_TRUE(Pump([&] { return !statuses.empty() && statuses.back() >= 7; }));
    EXPECT_EQ(statuses.back(), 7);
    EXPECT_EQ(body, "<weather/>");
}

TEST_F(WebRequests, ARequestThatGoesUnfinishedIsCancelled) {
    HttpResponse slow;
    slow.delay = std::chrono::milliseconds(300);
    m_server.Route("/slow", slow);
    m_server.Route("/next", HttpResponse{});
    int reports = 0;
    auto dropped = Make("/slow");
    dropped->Submit([&](RequestID, Status::Value) { ++reports; });
    auto next = Make("/next");
    Status::Value last = Status::WaitingForNetwork;
    next->Submit([&](RequestID, Status::Value status) { last = status; });
    // The server must have seen the first request, so that the reset below hits one in progress.
    ASSERT_TRUE(Pump([&] { return !m_server.Requests().empty(); }));
    const int before = reports;
    dropped.reset();
    // The request waiting behind it to the same server starts.
    ASSERT_TRUE(Pump([&] { return Status::HasEnded(last); }));
    EXPECT_EQ(last, Status::Completed);
    // Outlasts the 300 ms delay of the slow reply, so a late report would be counted.
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(reports, before);
}

}  // namespace
}  // namespace test
