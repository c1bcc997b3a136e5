/*
 * Prints through DebugPrint and RetailPrint while a DebugCapture collects the output, then
 * compares the captured lines with the expected text, including where both printers cut a long
 * one.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/DebugPrint.h"
#include "platform/debug_output.h"

namespace {

TEST(DebugPrint, FormatsOneLineCutToItsRoom) {
    platform::DebugCapture capture;
    const std::u16string longText(300, u'z');
    // Exactly at the limit, so this text must come through whole. The 300 units of longText are
    // cut to it, and the \r\n is added after the cut, not counted in it.
    const std::u16string fits(kDebugPrintMessageUnits, u'a');
    DebugPrint(u"AcRQ::Hook() dwStatus = %d, m_bHooked = %d", 2, 1);
    DebugPrint(u"%s", longText.c_str());
    DebugPrint(u"%s", fits.c_str());
    // A retail line is written as text: its percent signs stay.
    RetailPrint(u"[MG] %s", u"100% loud");
    RetailPrint(u"%s", longText.c_str());
    EXPECT_EQ(capture.Lines(), (std::vector<std::u16string>{
                                   u"AcRQ::Hook() dwStatus = 2, m_bHooked = 1\r\n",
                                   std::u16string(kDebugPrintMessageUnits, u'z') + u"\r\n",
                                   fits + u"\r\n",
                                   u"[MG] 100% loud\r\n",
                                   std::u16string(kDebugPrintMessageUnits, u'z') + u"\r\n",
                               }));
}

}  // namespace
