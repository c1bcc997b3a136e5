/*
 * Checks that starting and stopping ActiveSync shows in the registry, and that configuration
 * documents are stored, answered and refused as a whole. Process runs one document and turns its
 * outcome into text, so a test can search the answer for a parm or compare it with "failed". The
 * fixture gives each test its own device root object and ends a forced failure afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/activesync.h"
#include "platform/broker.h"

namespace {

class ActiveSync : public ::testing::Test {
protected:
    // A forced failure stays set until it is replaced, so it would carry over into later tests.
    void TearDown() override { platform::SetConfigXmlFailure(S_OK); }

    // The result document, or the failure as text.
    static std::u16string Process(const std::u16string& document, DWORD flags = CFGFLAG_PROCESS) {
        // On success the result belongs to the caller, who frees it with delete[] after copying
        // it.
        LPWSTR out = nullptr;
        const HRESULT result = DMProcessConfigXML(document.c_str(), flags, &out);
        // A failure that still hands back a result gets a text of its own, so comparing with
        // "failed" catches it.
        if (FAILED(result)) return out ? u"failed with a result" : u"failed";
        std::u16string text = out;
        delete[] out;
        return text;
    }

    platform::ScopedDeviceRoot m_root;
};

TEST_F(ActiveSync, StartAndStopShowInTheStateValue) {
    // 7 is neither state, so a read that stored nothing would show.
    DWORD value = 7;
    ASSERT_EQ(ActiveSyncStart(), S_OK);
    ASSERT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\ActiveSync", u"Synchronizing", &value),
              S_OK);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(ActiveSyncStop(), S_OK);
    ASSERT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\ActiveSync", u"Synchronizing", &value),
              S_OK);
    EXPECT_EQ(value, 0u);
}

TEST_F(ActiveSync, KeepsTheSyncParmsAndAnswersQueriesFromThem) {
    const std::u16string query =
        u"<wap-provisioningdoc><characteristic type=\"Sync\">"
        u"<characteristic type=\"Connection\"><parm-query name=\"Server\"/></characteristic>"
        u"<characteristic type=\"Settings\"><parm-query name=\"PeakFrequency\"/></characteristic>"
        u"</characteristic></wap-provisioningdoc>";
    std::u16string answer = Process(query);
    // A parm that has not been set is answered with an empty value.
    EXPECT_NE(answer.find(u"<parm name=\"Server\" value=\"\"/>"), std::u16string::npos);

    EXPECT_NE(Process(u"<wap-provisioningdoc><characteristic type=\"Sync\">"
                      u"<characteristic type=\"Connection\"><parm name=\"Server\" value=\"a&quot;b\"/>"
                      u"</characteristic><characteristic type=\"Settings\">"
                      u"<parm name=\"PeakFrequency\" value=\"-1\"/></characteristic>"
                      u"</characteristic></wap-provisioningdoc>"),
              u"failed");
    answer = Process(query);
    // The escaped quote was decoded on the way in; the answer wraps a value holding a double quote
    // in single quotes.
    EXPECT_NE(answer.find(u"<parm name=\"Server\" value='a\"b'/>"), std::u16string::npos);
    EXPECT_NE(answer.find(u"<parm name=\"PeakFrequency\" value=\"-1\"/>"), std::u16string::npos);
    char16_t kept[16] = {};
    ASSERT_EQ(
        RegistryGetString(HKEY_LOCAL_MACHINE, u"Comm\\Provisioning\\Sync\\Connection", u"Server", kept, 16),
        S_OK);
    EXPECT_EQ(std::u16string(kept), u"a\"b");

    // Refused documents change nothing.
    const std::u16string change =
        u"<wap-provisioningdoc><characteristic type=\"Sync\">"
        u"<characteristic type=\"Settings\"><parm name=\"PeakFrequency\" value=\"5\"/>"
        u"</characteristic></characteristic>%s</wap-provisioningdoc>";
    // Both tails follow a Sync part that is valid by itself, so storing parms before the whole
    // document is checked would leave 5 behind.
    for (const char16_t* tail : {u"<characteristic type=\"Email2\"/>", u"<parm name=\"x\" value=\"1\"/>"}) {
        std::u16string document = change;
        document.replace(document.find(u"%s"), 2, tail);
        EXPECT_EQ(Process(document), u"failed");
    }
    EXPECT_EQ(Process(u"<wap-provisioningdoc><characteristic"), u"failed");
    EXPECT_EQ(Process(u"<other/>"), u"failed");
    platform::SetConfigXmlFailure(E_FAIL);
    EXPECT_EQ(Process(query), u"failed");
    platform::SetConfigXmlFailure(S_OK);
    // Still the -1 from before the refusals, not 5.
    EXPECT_NE(Process(query).find(u"value=\"-1\""), std::u16string::npos);
}

}  // namespace
