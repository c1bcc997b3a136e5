/*
 * Checks that a mail handed to the composer is recorded whether the call answers E_FAIL or S_OK,
 * by sending the same fields under both settings.
 */
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/mapi.h"
#include "platform/mapi_composer.h"

namespace {

TEST(MailComposer, AFailingComposerStillRecordsWhatItWasAsked) {
    platform::ScopedDeviceRoot root;
    MailComposeFields fields;
    fields.to = u"\"Ann\" <ann@example.com>";

    platform::mapi::SetComposerFails(true);
    EXPECT_TRUE(platform::mapi::ComposerFails());
    EXPECT_EQ(MailComposeMessage(&fields), E_FAIL);
    platform::mapi::SetComposerFails(false);
    EXPECT_EQ(MailComposeMessage(&fields), S_OK);

    const auto messages = platform::mapi::ComposedMessages();
    // One failed and one successful call make two records; any other count ends the test here,
    // before the indexing below could run past the end.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].to, u"\"Ann\" <ann@example.com>");
    EXPECT_EQ(messages[1].to, messages[0].to);
}

}  // namespace
