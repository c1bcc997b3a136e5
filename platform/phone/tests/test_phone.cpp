/*
 * Checks what the phone calls return and what they leave in the platform's list of requests:
 * well-formed ones are listed whatever their result, malformed ones are not. The list and the call
 * answer are set through free functions rather than a fixture, so each test clears the list before
 * it starts.
 */
#include <gtest/gtest.h>

#include "platform/phone.h"

namespace {

using platform::PhoneRequest;

PHONEMAKECALLINFO Info(const char16_t* number, const char16_t* party) {
    return PHONEMAKECALLINFO{sizeof(PHONEMAKECALLINFO), PMCF_DEFAULT, number, nullptr, party, nullptr, 0};
}

TEST(Phone, RequestsAreRecordedButNothingIsPlaced) {
    platform::ClearPhoneRequests();
    PHONEMAKECALLINFO plain = Info(u"+1 555 0100", nullptr);
    // Tab, backslash, quotes, line break and a non-ASCII letter must all come back unchanged in
    // the recorded request.
    PHONEMAKECALLINFO named = Info(u"555\t01\\02", u"Ana \"Line\nTwo\" Lúcia");
    EXPECT_TRUE(FAILED(PhoneMakeCall(&plain)));
    EXPECT_TRUE(FAILED(PhoneMakeCall(&named)));
    EXPECT_FALSE(PhoneShowCallLog(3));

    const auto requests = platform::PhoneRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].number, u"+1 555 0100");
    // A null party is recorded as an empty text.
    EXPECT_EQ(requests[0].calledParty, u"");
    EXPECT_EQ(requests[0].flags, PMCF_DEFAULT);
    EXPECT_EQ(requests[1].number, u"555\t01\\02");
    EXPECT_EQ(requests[1].calledParty, u"Ana \"Line\nTwo\" Lúcia");
    EXPECT_EQ(requests[2].kind, PhoneRequest::Kind::ShowCallLog);
    // For a call log request, the flags hold the argument given to PhoneShowCallLog.
    EXPECT_EQ(requests[2].flags, 3u);

    platform::ClearPhoneRequests();
    EXPECT_TRUE(platform::PhoneRequests().empty());
}

TEST(Phone, MalformedRequestsAreRefusedAndNotRecorded) {
    platform::ClearPhoneRequests();
    PHONEMAKECALLINFO wrongSize = Info(u"1", nullptr);
    // Differs from the structure's real size, while the number stays valid, so only the size can
    // cause the refusal.
    wrongSize.cbSize = 28;
    PHONEMAKECALLINFO noNumber = Info(nullptr, u"x");
    PHONEMAKECALLINFO emptyNumber = Info(u"", u"x");
    EXPECT_EQ(PhoneMakeCall(&emptyNumber), E_INVALIDARG);
    EXPECT_EQ(PhoneMakeCall(&wrongSize), E_INVALIDARG);
    EXPECT_EQ(PhoneMakeCall(&noNumber), E_INVALIDARG);
    EXPECT_EQ(PhoneMakeCall(nullptr), E_INVALIDARG);
    EXPECT_TRUE(platform::PhoneRequests().empty());
}

TEST(Phone, TheCallAnswerDecidesTheResultAndEveryRequestStays) {
    platform::ClearPhoneRequests();
    struct Case {
        platform::PhoneCallAnswer answer;
        LONG result;
    };
    // Each answer is paired with the result PhoneMakeCall must give for the same valid call.
    const Case cases[] = {{platform::PhoneCallAnswer::Placed, S_OK},
                          {platform::PhoneCallAnswer::Refused, E_ACCESSDENIED},
                          {platform::PhoneCallAnswer::NotPlaced, E_FAIL}};
    for (const Case& c : cases) {
        platform::SetPhoneCallAnswer(c.answer);
        PHONEMAKECALLINFO call = Info(u"555 0100", u"Ann");
        EXPECT_EQ(PhoneMakeCall(&call), c.result);
    }
    // A malformed request is refused before any answer.
    platform::SetPhoneCallAnswer(platform::PhoneCallAnswer::Placed);
    PHONEMAKECALLINFO empty = Info(u"", nullptr);
    EXPECT_EQ(PhoneMakeCall(&empty), E_INVALIDARG);
    // Leaves an answer under which calls fail, as the first test expects of its own calls should
    // it run later in this process.
    platform::SetPhoneCallAnswer(platform::PhoneCallAnswer::NotPlaced);

    // Three valid calls give three requests, the refused and unplaced ones included; the empty
    // number adds none.
    EXPECT_EQ(platform::PhoneRequests().size(), std::size(cases));
}

}  // namespace
