// The call-log tests' ground: the contact tests' session (an emptied contact
// store, the database made on first use) over an emptied call log, calls
// recorded as the phone records them, and a second process that changes the
// log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/phone.h"
#include "support/ContactsTest.h"

namespace call_log_test {

// A file time of the given second (UTC) of a fixed day.
FILETIME At(int second);

// Records a call; the texts are left out when empty.
void Record(IOM kind, FILETIME start, FILETIME end, const std::u16string& number = u"",
            const std::u16string& name = u"", DWORD flags = 0);
// The start times of the log's records as the phone reads them, in its order.
std::vector<FILETIME> LogStarts();
// Runs the phone peer ("record <kind> <start> <end> [number]", "clear") to its end.
void RunPhonePeer(const std::vector<std::string>& arguments);

class CallLogTest : public contacts_test::ContactsTest {
protected:
    void SetUp() override;
};

}  // namespace call_log_test
