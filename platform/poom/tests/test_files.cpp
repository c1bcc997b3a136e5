// What the contact store's file goes through on a user's machine: damage, and
// writers killed in the middle of their writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/poom.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::Damage;
namespace poom = platform::poom;

constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kFirstName = 0x0082001F;

// Logs on and counts the contacts; the first failure on the way, or S_OK.
HRESULT CountContacts(int* count) {
    platform::ComPtr<IPOutlookApp2> app;
    HRESULT hr =
        CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2, app.OutVoid());
    if (FAILED(hr) || FAILED(hr = app->Logon(nullptr))) return hr;
    platform::ComPtr<IFolder> folder;
    IPOutlookItemCollection* items = nullptr;
    if (SUCCEEDED(hr = app->GetDefaultFolder(olFolderContacts, folder.Out())) &&
        SUCCEEDED(hr = folder->get_Items(&items))) {
        hr = items->get_Count(count);
        items->Release();
    }
    folder.Reset();
    app->Logoff();
    return hr;
}

TEST(ContactStoreFiles, ADamagedFileIsReportedAsDamageAndLeftAsItIs) {
    const HRESULT damaged = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    for (Damage damage : {Damage::Emptied, Damage::Truncated, Damage::Garbage, Damage::Pages}) {
        SCOPED_TRACE(platform::testing::DamageName(damage));
        platform::ScopedDeviceRoot root;
        // The store is used only by processes forked from here, each with its
        // own connection.
        ChildProcess writer([](const ChildProcess::Report& report) {
            const std::u16string name(2000, u'n');
            for (int i = 0; i < 40; ++i) report(poom::AddContact({poom::Text(kFileAs, name)}) != 0);
            int count = 0;
            report(CountContacts(&count) == S_OK && count == 40);
        });
        ASSERT_EQ(writer.Wait(), std::vector<int64_t>(41, 1));
        const std::string path = platform::DeviceSystemPath("contacts.db");
        ASSERT_TRUE(platform::testing::DamageStoreFile(path, damage));
        const std::string bytes = platform::testing::HostFileBytes(path);

        ChildProcess reader([](const ChildProcess::Report& report) {
            platform::DebugCapture trace;
            int count = -1;
            report(CountContacts(&count));
            report(count);
            report(trace.Text().find("contacts.db") != std::string::npos);
        });
        const std::vector<int64_t> read = reader.Wait();
        ASSERT_EQ(read.size(), 3u);
        EXPECT_EQ(read[0], damaged) << "not an empty list: " << read[1] << " contacts";
        if (damage != Damage::Pages) EXPECT_EQ(read[2], 1) << "the refusal is traced";
        EXPECT_EQ(platform::testing::HostFileBytes(path), bytes) << "the damaged file is left as it is";
    }
}

// Write n adds a contact whose file-as name and first name both tell n; a
// contact whose two names differ is half of one write and half of another.
std::u16string NameOf(int64_t number) {
    const std::string text = "c" + std::to_string(number);
    return std::u16string(text.begin(), text.end());
}

// The number of each whole contact, and -1 for each that is not whole.
std::vector<int64_t> WholeContacts() {
    std::vector<int64_t> numbers;
    for (CEOID oid : poom::Contacts()) {
        std::vector<poom::Property> properties;
        if (!poom::ReadContact(oid, &properties)) continue;
        std::u16string fileAs;
        std::u16string first;
        for (const poom::Property& property : properties) {
            if (property.id == kFileAs) fileAs = property.text;
            if (property.id == kFirstName) first = property.text;
        }
        const std::string text(fileAs.begin(), fileAs.end());
        const int64_t number = text.size() > 1 ? std::atoll(text.c_str() + 1) : -1;
        numbers.push_back(fileAs == first && fileAs == NameOf(number) ? number : -1);
    }
    return numbers;
}

TEST(ContactStoreFiles, AWriterKilledAnywhereLosesNoCommittedContactAndNoReaderSeesHalfOfOne) {
    platform::ScopedDeviceRoot root;
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        for (int64_t n = first;; ++n) {
            if (!poom::AddContact({poom::Text(kFileAs, NameOf(n)), poom::Text(kFirstName, NameOf(n))}))
                return;
            report(n);
        }
    };
    const auto find = [](const ChildProcess::Report& report) {
        for (int64_t number : WholeContacts()) report(number);
    };
    ChildProcess reader([](const ChildProcess::Report& report) {
        for (;;) {
            for (int64_t number : WholeContacts()) {
                if (number < 0) report(number);
            }
        }
    });
    const auto killed =
        platform::testing::KillWritersAtRandom(24, std::chrono::milliseconds(20), write, find);
    EXPECT_TRUE(reader.Kill().empty()) << "a reader saw half of a contact";
    EXPECT_TRUE(killed.found);
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " committed contacts lost";
}

}  // namespace
