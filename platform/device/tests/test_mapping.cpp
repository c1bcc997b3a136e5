/*
 * Checks file mappings: views of real files, unnamed shared memory and named memory shared between
 * processes. A test makes a mapping from a file handle, or from INVALID_HANDLE_VALUE for plain
 * memory, maps a view, and then looks at the bytes through the view, the file or a second mapping.
 * Lifetime is the recurring theme, since a mapping outlives its file handle and a view outlives
 * its mapping handle. The last error matters after success too, because it tells a new named
 * object from one that was already there.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/device.h"

namespace fs = std::filesystem;

namespace {

class Mapping : public ::testing::Test {
protected:
    // Named mappings keep their backing files below this root, so a root per test also keeps their
    // names apart.
    platform::ScopedDeviceRoot m_root;
};

TEST_F(Mapping, FileViewsReadAndWriteTheFile) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\data.bin", "hello mapping"));
    HANDLE file = CreateFileForMapping(u"\\DATA.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A size of 0 in both halves means the current size of the file, here 13 bytes.
    HANDLE mapping = CreateFileMapping(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    // The mapping keeps the file open on its own.
    EXPECT_TRUE(CloseHandle(file));

    // A length of 0 maps from the offset to the end of the mapping. Mapping and view both need
    // write access for the memcpy below.
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // The file has no terminating zero, so the length 13 is given. Writing through memcpy with 5
    // bytes likewise avoids putting a zero into the file.
    EXPECT_EQ(std::string(view, 13), "hello mapping");
    std::memcpy(view, "HELLO", 5);
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The address is no longer mapped after the first call, so a second unmap must report failure.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));

    std::string content;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\data.bin", content));
    EXPECT_EQ(content, "HELLO mapping");
}

TEST_F(Mapping, AccessSizeAndAlignmentAreChecked) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\data.bin", std::string(100, 'a')));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\empty.bin", ""));
    auto open = [](LPCWSTR path, DWORD access) {
        return CreateFileForMapping(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    HANDLE reader = open(u"\\data.bin", GENERIC_READ);
    // A mapping cannot grant more than its file handle has: this one was opened for reading, so a
    // writable mapping is refused.
    EXPECT_EQ(CreateFileMapping(reader, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A read-only mapping cannot reach past the end of its file.
    EXPECT_EQ(CreateFileMapping(reader, nullptr, PAGE_READONLY, 0, 200, nullptr), nullptr);

    HANDLE mapping = CreateFileMapping(reader, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Offsets must be multiples of the platform's allocation granularity of 64 KB, so 4096 is not
    // enough even where it is a page boundary. It also lies past the 100-byte file, so the
    // expected error shows that alignment is judged first.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 4096, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    // One byte more than the 100 the mapping covers.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 101), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A copy-on-write view changes nothing in the file.
    auto* copy = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_NE(copy, nullptr);
    // Writing is allowed although file and mapping are read-only, because the changed page is
    // private to this view. The file is read back below to confirm it.
    copy[0] = 'z';
    UnmapViewOfFile(copy);
    CloseHandle(mapping);
    CloseHandle(reader);
    std::string content;
    platform::ReadDeviceFile(u"\\data.bin", content);
    EXPECT_EQ(content, std::string(100, 'a'));

    HANDLE empty = open(u"\\empty.bin", GENERIC_READ | GENERIC_WRITE);
    // Size 0 means the size of the file, and this file is empty, so there is nothing to map.
    EXPECT_EQ(CreateFileMapping(empty, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    // A writable mapping larger than its file grows the file.
    mapping = CreateFileMapping(empty, nullptr, PAGE_READWRITE, 0, 300, nullptr);
    ASSERT_NE(mapping, nullptr);
    // The file has its new size as soon as the mapping exists, before a view is made.
    EXPECT_EQ(GetFileSize(empty, nullptr), 300u);
    CloseHandle(mapping);
    CloseHandle(empty);

    // Without a file there is no size to fall back on, so 0 is a bad parameter even with a name.
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"Zero"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateFileMapping(reinterpret_cast<HANDLE>(0x7777), nullptr, PAGE_READWRITE, 0, 10, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Mapping, UnnamedSharedMemoryIsPrivateToItsHandle) {
    HANDLE first = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, nullptr);
    HANDLE second = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Read right after the second creation. ERROR_ALREADY_EXISTS here would mean that the two had
    // been taken for the same object.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* a = static_cast<char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* b = static_cast<char*>(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Offset 4999 is the last of the 5000 bytes, so the write also shows that the whole size is
    // usable. The other memory must still be zero there.
    a[4999] = 7;
    EXPECT_EQ(b[4999], 0);
    UnmapViewOfFile(a);
    UnmapViewOfFile(b);
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(Mapping, NamedSharedMemoryIsSharedAcrossProcessesUntilTheLastCloses) {
    HANDLE mine = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, u"WIDGETDATA");
    ASSERT_NE(mine, nullptr);
    // ERROR_SUCCESS means this call created the object. Later calls with the same name also return
    // a handle, so the last error is the one way to tell.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* view = static_cast<char*>(MapViewOfFile(mine, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "from parent");

    // Another process opens the same name, sees the bytes and answers.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, 1 for the open and 2 for the content, since a
    // failed expectation there would not reach the parent. _exit skips destructors and exit
    // handlers, so the child does not tear down the fixture it shares with the parent.
    if (child == 0) {
        HANDLE theirs =
            CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, u"WIDGETDATA");
        if (!theirs || GetLastError() != ERROR_ALREADY_EXISTS) _exit(1);
        auto* other = static_cast<char*>(MapViewOfFile(theirs, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!other || std::strcmp(other, "from parent") != 0) _exit(2);
        // Written at offset 100, clear of the parent's text, which is checked again later.
        std::strcpy(other + 100, "from child");
        UnmapViewOfFile(other);
        CloseHandle(theirs);
        _exit(0);
    }
    int status = 0;
    // Waiting first guarantees that the child has written its answer. It has also closed its view
    // and handle by then, so the text must survive on the parent's hold alone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_STREQ(view + 100, "from child");

    // Names are case-sensitive, as kernel object names are.
    HANDLE other = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, u"widgetdata");
    // Success instead of ERROR_ALREADY_EXISTS shows that the lower-case name made an object of its
    // own.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(other);

    // The view keeps the memory alive after its handle closes; once the
    // last holder is gone, the name starts over empty.
    HANDLE again = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, u"WIDGETDATA");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
    // From here on the view is the only thing holding the memory, and unmapping it below releases
    // the name.
    CloseHandle(mine);
    EXPECT_STREQ(view, "from parent");
    UnmapViewOfFile(view);

    HANDLE fresh = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, u"WIDGETDATA");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* freshView = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(freshView, nullptr);
    // Zero in place of the "f" of the parent's text shows that the memory is new.
    EXPECT_EQ(freshView[0], 0);
    UnmapViewOfFile(freshView);
    CloseHandle(fresh);
}

TEST_F(Mapping, NamesCannotReachOutsideTheirFolder) {
    // The name holds both kinds of separator and steps upwards. It is still accepted, and has to
    // end up as one plain file name in the mappings folder.
    HANDLE mapping =
        CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, u"..\\..\\escape/x");
    ASSERT_NE(mapping, nullptr);
    const fs::path folder = fs::path(m_root.Path()) / ".system" / "mappings";
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The .lock file lives in the same folder but backs no mapping, so it is not counted.
        if (entry.path().filename() != ".lock") ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_FALSE(fs::exists(fs::path(m_root.Path()).parent_path() / "escape"));
    CloseHandle(mapping);
}

}  // namespace

namespace {

TEST_F(Mapping, ANameLeftBehindByAnEndedProcessStartsOver) {
    // Builds the path of the backing file by hand, from the folder and "m-" plus the mapping name.
    // If that naming changes, this has to change with it, or the junk file is no longer the one
    // the mapping uses.
    const std::string backing = platform::DeviceSystemPath("mappings") + "/m-Stale";
    fs::create_directories(fs::path(backing).parent_path());
    {
        // Makes a backing file that no process holds, as if its last user had ended without
        // closing the mapping.
        std::FILE* f = std::fopen(backing.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("junk left behind", f);
        std::fclose(f);
    }
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32, u"Stale");
    ASSERT_NE(mapping, nullptr);
    // The file exists, but nobody holds it, so the name counts as new.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // The junk text is 16 bytes long, so the first half of the 32 would show it if the old content
    // had been kept.
    EXPECT_EQ(std::string(view, 32), std::string(32, '\0'));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    // Closing the last holder also removes the backing file, so nothing is left for the next user
    // of the name.
    EXPECT_FALSE(fs::exists(backing));
}

}  // namespace
