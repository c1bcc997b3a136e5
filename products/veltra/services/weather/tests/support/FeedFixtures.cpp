/*
 * Builds weather feeds as XML text and serves them to the code under test. Day puts a day together
 * from single elements, Feed wraps days in a document, and FullFeed and DeepFeed are made from
 * those two. The server's handler and Queue share one list of answers under a lock, while the
 * store and log are single objects shared by the whole process.
 */
#include "FeedFixtures.h"

#include <utility>
#include <vector>

namespace weather_test {

namespace {

using veltra::testing::HttpResponse;
using veltra::testing::Reply;

// An element with its attributes; an attribute named in omit as
// "element@attribute" is left out.
std::string Element(const std::string& name, const std::string& omit,
                    const std::vector<std::pair<std::string, std::string>>& attributes,
                    const std::string& text = "") {
    if (omit == name) return "";
    std::string xml = "<" + name;
    for (const auto& [attribute, value] : attributes)
        if (omit != name + "@" + attribute) xml += " " + attribute + "=\"" + value + "\"";
    // Text and attribute values go in unescaped, so callers must pass text that is already valid
    // XML.
    return text.empty() ? xml + "/>" : xml + ">" + text + "</" + name + ">";
}

}  // namespace

Veltra::Services::MachineStatus::Store& TheStore() {
    // The static pointer keeps one reference, so the store outlives every service that releases
    // its own.
    static const boost::intrusive_ptr<Veltra::Services::MachineStatus::Store> store(
        new Veltra::Services::MachineStatus::Store);
    return *store;
}

veltra::testing::RecordingLog& TheLog() {
    static veltra::testing::RecordingLog log(u"weather");
    return log;
}

void UseFeed(const std::string& urlTemplate) {
    // The store is shared, so the template stays in force for later tests until the next call
    // replaces it.
    TheStore().SetStringValue(Veltra::Services::MachineStatus::Lifetime::Permanent,
                              u"Weather.ServerURLOverride",
                              Bstrlib::BString::__UTF8ToBString(urlTemplate.c_str()));
}

std::string Day(const std::string& name, const std::string& direction, const std::string& omit) {
    return "<day>" + Element("date", omit, {}, "5/1/2024") + Element("name", omit, {}, name) +
           Element("condition", omit, {{"icon", "12"}}, "Showers") +
           Element("low", omit, {{"c", "-3"}, {"f", "27"}}) +
           Element("high", omit, {{"c", "8"}, {"f", "46"}}) +
           Element("winddir", omit, {{"direction", direction}}) +
           Element("windspd", omit, {{"kph", "20"}, {"mph", "12"}}) + Element("uvi", omit, {}, "4") +
           "</day>";
}

std::string Feed(const std::string& days, bool withCurrent) {
    const std::string current =
        withCurrent
            ? "<current><temp c=\"21\" f=\"70\"/><condition icon=\"3\">Partly Sunny</condition></current>"
            : "";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<weather><local><city>Sydney</city></local>" +
           current + "<forecast>" + days + "</forecast></weather>";
}

std::string FullFeed() {
    std::string friday = Day("Fri", "WNW");
    const std::string showers = "<condition icon=\"12\">Showers</condition>";
    // The search text must match what Day writes exactly; if it is not found, replace throws
    // std::out_of_range.
    friday.replace(friday.find(showers), showers.size(),
                   "<condition icon=\"18\">Pluie l\xC3\xA9g\xC3\xA8re</condition>");
    return Feed(Day("Today", "NNE") + Day("Tonight", "SW") + friday);
}

std::string DeepFeed() {
    std::string nested;
    // Each opening tag gets its closing tag, so the XML is well formed and only its depth can be
    // refused.
    for (int i = 0; i < 3000; ++i) nested += "<x>";
    for (int i = 0; i < 3000; ++i) nested += "</x>";
    return Feed(Day() + nested);
}

FeedServer::FeedServer() {
    server.Route(kPath, [this](const veltra::testing::HttpRequest&) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_answers.empty()) return Reply(200, FullFeed(), {{"Content-Type", "text/xml"}});
        // Copied before the pop, which destroys the queued answer.
        HttpResponse answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
}

void FeedServer::Queue(HttpResponse response) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(std::move(response));
}

std::string FeedServer::Template() const {
    return server.Url(kPath) + "?locCode=%ls";
}

}  // namespace weather_test
