/*
 * Checks how device paths, backslashed and compared without regard to case, map to host files
 * under a device root and back. Tests that touch files open a ScopedDeviceRoot, an empty temporary
 * folder that serves as the root until the object is destroyed. They lay out files there through
 * the host filesystem or the platform helpers, then compare what the two sides report. The root
 * and the module file name are state of the whole process, so a test that changes the root puts it
 * back before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/device.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace {

// Writes through the host filesystem, so the names on disk have exactly the spelling given. The
// temporary stream closes at the end of its statement, which flushes the content before the caller
// goes on.
void MakeHostFile(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

TEST(DeviceRoot, ComesFromTheEnvironmentUntilAProgramSetsOne) {
    const char* fromEnvironment = std::getenv("VELTRA_DEVICE_ROOT");
    // The test run has to supply this variable. A fatal assertion is needed because building a
    // path from null is undefined.
    ASSERT_NE(fromEnvironment, nullptr);
    EXPECT_EQ(platform::DeviceRoot(), fs::path(fromEnvironment).lexically_normal().string());

    // Outlives the scope below, so the folder's removal can be checked after the object is gone.
    std::string scopedPath;
    {
        platform::ScopedDeviceRoot scoped;
        scopedPath = scoped.Path();
        EXPECT_EQ(platform::DeviceRoot(), scopedPath);
        EXPECT_TRUE(fs::is_empty(scopedPath));
        {
            // Roots nest: the inner object's end brings back the outer root, not the one from the
            // environment.
            platform::ScopedDeviceRoot inner;
            EXPECT_EQ(platform::DeviceRoot(), inner.Path());
        }
        EXPECT_EQ(platform::DeviceRoot(), scopedPath);
    }
    EXPECT_FALSE(fs::exists(scopedPath));
    EXPECT_EQ(platform::DeviceRoot(), fs::path(fromEnvironment).lexically_normal().string());

    // The trailing slash is dropped, so callers can append "/" and a name without doubling it.
    platform::SetDeviceRoot("/tmp/some-root/");
    EXPECT_EQ(platform::DeviceRoot(), "/tmp/some-root");
    platform::ResetDeviceRoot();
    EXPECT_EQ(platform::DeviceRoot(), fs::path(fromEnvironment).lexically_normal().string());
}

TEST(DevicePaths, ComponentsMatchExistingEntriesWithoutRegardToCase) {
    platform::ScopedDeviceRoot root;
    const fs::path base = root.Path();
    MakeHostFile(base / "Windows" / "Veltra.xml");
    MakeHostFile(base / "Program Files" / "Ärger" / "Data.BIN");

    struct Case {
        std::u16string device;
        std::string host;  // relative to the root
    };
    // A component found on disk takes the disk's spelling and a missing one keeps the caller's:
    // \windows\New Folder\New.TXT becomes Windows/New Folder/New.TXT. Case folding reaches beyond
    // ASCII, as ÄRGER finds Ärger. The ".." is resolved on the text alone, since \Temp does not
    // exist here.
    const Case cases[] = {
        {u"\\Windows\\veltra.xml", "Windows/Veltra.xml"},
        {u"/WINDOWS/VELTRA.XML", "Windows/Veltra.xml"},
        {u"windows\\Veltra.xml", "Windows/Veltra.xml"},
        {u"\\Windows\\\\.\\Veltra.xml", "Windows/Veltra.xml"},
        {u"\\program files\\ärger\\data.bin", "Program Files/Ärger/Data.BIN"},
        {u"\\PROGRAM FILES\\ÄRGER\\DATA.BIN", "Program Files/Ärger/Data.BIN"},
        {u"\\windows\\New Folder\\New.TXT", "Windows/New Folder/New.TXT"},
        {u"\\Temp\\..\\windows\\veltra.xml", "Windows/Veltra.xml"},
        {u"\\", ""},
        {u"", ""},
    };
    for (const Case& c : cases) {
        std::string host;
        ASSERT_TRUE(platform::DevicePathToHost(c.device, host)) << platform::Utf16ToUtf8(c.device);
        const std::string expected = c.host.empty() ? root.Path() : root.Path() + "/" + c.host;
        EXPECT_EQ(host, expected) << platform::Utf16ToUtf8(c.device);
    }
}

TEST(DevicePaths, NeverLeaveTheRootNorReachTheSystemFolder) {
    platform::ScopedDeviceRoot root;
    fs::create_directories(fs::path(root.Path()) / "Windows");
    // Called for its side effect of making the .system folder. The refusals below are then about
    // an entry that exists, not a missing one.
    platform::DeviceSystemPath("registry.db");
    ASSERT_TRUE(fs::is_directory(fs::path(root.Path()) / ".system"));

    // The checks apply to the resolved path: \Windows\..\..\etc goes one level down, back to the
    // root, then above it, and \a\..\.System\x ends in the system folder despite its start and its
    // case. The last path needs its length of 9 spelled out, or the string would end at the
    // embedded null.
    for (const std::u16string& path :
         {std::u16string(u"\\.."), std::u16string(u"\\Windows\\..\\..\\etc\\passwd"),
          std::u16string(u"..\\x"), std::u16string(u"\\.system\\registry.db"), std::u16string(u"/.SYSTEM"),
          std::u16string(u"\\a\\..\\.System\\x"), std::u16string(u"\\bad\0name", 9)}) {
        // A refused path must leave the output argument untouched.
        std::string host = "unchanged";
        EXPECT_FALSE(platform::DevicePathToHost(path, host)) << platform::Utf16ToUtf8(path);
        EXPECT_EQ(host, "unchanged");
    }
    // Below the root level the name is an ordinary one.
    std::string host;
    EXPECT_TRUE(platform::DevicePathToHost(u"\\Windows\\.system", host));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributes(u"\\.system"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(DevicePaths, HostPathsMapBackToDevicePaths) {
    platform::ScopedDeviceRoot root;
    EXPECT_EQ(platform::HostPathToDevice(root.Path()), u"\\");
    EXPECT_EQ(platform::HostPathToDevice(root.Path() + "/Windows/Veltra.exe"), u"\\Windows\\Veltra.exe");
    EXPECT_EQ(platform::HostPathToDevice(root.Path() + "/a/../b/"), u"\\b");
    // Appending without a slash names a sibling whose name merely begins with the root's, which a
    // plain prefix comparison would accept.
    EXPECT_EQ(platform::HostPathToDevice(root.Path() + "x/y"), u"");
    EXPECT_EQ(platform::HostPathToDevice("/etc/passwd"), u"");
    EXPECT_EQ(platform::HostPathToDevice(root.Path() + "/.system/registry.db"), u"");
}

TEST(DeviceFiles, WholeFileHelpersRoundTripAndCreateFolders) {
    platform::ScopedDeviceRoot root;
    // The length is explicit because the data holds nulls. Starting with a UTF-16 byte order mark,
    // it would also expose any text conversion on the way.
    const std::string bytes("\xFF\xFE<\0x\0", 6);
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Sub\\veltra.xml", bytes));
    std::string read;
    ASSERT_TRUE(platform::ReadDeviceFile(u"/WINDOWS/sub/VELTRA.XML", read));
    EXPECT_EQ(read, bytes);
    EXPECT_TRUE(fs::exists(fs::path(root.Path()) / "Windows" / "Sub" / "veltra.xml"));

    read = "unchanged";
    EXPECT_FALSE(platform::ReadDeviceFile(u"\\Windows\\missing.xml", read));
    EXPECT_FALSE(platform::ReadDeviceFile(u"\\Windows", read));
    EXPECT_FALSE(platform::ReadDeviceFile(u"\\..\\outside", read));
    EXPECT_EQ(read, "unchanged");
}

TEST(DeviceFiles, WholeFilesOfAnySizeReadWholeHoweverTheyAreReached) {
    platform::ScopedDeviceRoot root;
    // The sizes lie just below, at and just above 65536, and at twice that plus 5, where reading
    // in blocks could lose or repeat a tail.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{131077}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // The second term keeps blocks from looking alike: byte 0 is 0, but byte 65536 is 5,
        // because 65536 / 251 is 261.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Data\\Whole.bin", bytes));
        // The link from the previous size must go first, as create_symlink throws when the name is
        // taken.
        fs::remove(fs::path(root.Path()) / "link.bin");
        fs::create_symlink(fs::path(root.Path()) / "Data" / "Whole.bin", fs::path(root.Path()) / "link.bin");
        // As spelled, in another case, and through a link to it.
        for (const char16_t* path : {u"\\Data\\Whole.bin", u"\\DATA\\whole.BIN", u"\\link.bin"}) {
            SCOPED_TRACE(platform::Utf16ToUtf8(path));
            // Old content must be replaced, not appended to; the empty file shows this best.
            std::string read = "stale";
            ASSERT_TRUE(platform::ReadDeviceFile(path, read));
            EXPECT_EQ(read.size(), size);
            EXPECT_TRUE(read == bytes);
        }
    }
}

TEST(ModuleFileName, DefaultsToTheExecutableInWindowsAndFollowsTheProgram) {
    WCHAR buffer[MAX_PATH];
    const DWORD length = GetModuleFileName(nullptr, buffer, MAX_PATH);
    // The expected name is that of the test executable, so renaming its build target breaks this
    // line.
    EXPECT_EQ(std::u16string(buffer, length), u"\\Windows\\platform_device_paths");

    platform::SetModuleFileName(u"\\Windows\\Veltra.exe");
    ASSERT_EQ(GetModuleFileName(nullptr, buffer, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(buffer), u"\\Windows\\Veltra.exe");

    // Room for seven characters and the terminator. On truncation the call returns the buffer
    // size, 8, not the 7 characters copied.
    WCHAR small[8];
    EXPECT_EQ(GetModuleFileName(nullptr, small, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(small), u"\\Window");

    EXPECT_EQ(GetModuleFileName(reinterpret_cast<HMODULE>(0x1234), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
