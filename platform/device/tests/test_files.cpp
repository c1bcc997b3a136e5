/*
 * Drives the device's Win32-style file calls and checks what they return, which last error they
 * leave and what ends up on the host disk. Every test runs on the Files fixture, which keeps a
 * device root in place while its helpers open, seed and read files below it. Device paths go in
 * with backslashes and in mixed case, while the host view shows the spelling really stored.
 * Several tests walk a table of cases and clear or reset state at the top of each pass, so one row
 * cannot lend its result to the next. Within a test the steps build on each other: file positions,
 * attributes and names left by one call are what the next one expects.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "platform/device.h"
#include "platform/utf.h"
#include "platform/testing/not_a_file.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so the device root is set up before the
// body runs and torn down after it. Tests therefore pass nothing to one another through the
// fixture, and names such as \file.txt can be used again freely.
class Files : public ::testing::Test {
protected:
    // Sharing is fixed to FILE_SHARE_READ, so tests vary only access, disposition and attributes.
    // Failure comes back as INVALID_HANDLE_VALUE, not null, and a handle that did open belongs to
    // the caller, who has to close it.
    static HANDLE Open(LPCWSTR path, DWORD access, DWORD disposition,
                       DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
        return CreateFile(path, access, FILE_SHARE_READ, nullptr, disposition, attributes, nullptr);
    }

    // ASSERT_TRUE leaves only this helper when it fails: the test is marked failed but its body
    // goes on. Some tests seed into folders they never made, such as \Dir or \box, and so rely on
    // WriteDeviceFile to create the parent.
    static void Seed(LPCWSTR path, const std::string& content) {
        ASSERT_TRUE(platform::WriteDeviceFile(path, content));
    }

    // Turns any failed read into the marker "<missing>", so that an empty file, which gives "",
    // can be told from no file within one string comparison.
    static std::string Content(LPCWSTR path) {
        std::string bytes;
        return platform::ReadDeviceFile(path, bytes) ? bytes : "<missing>";
    }

    // Goes to the host filesystem directly, past the device's case-blind lookup, so a test can see
    // which spelling is on disk. The argument takes forward slashes and no leading one, since an
    // absolute right-hand side would replace the root.
    fs::path Host(const std::string& relative) const { return fs::path(m_root.Path()) / relative; }

    platform::ScopedDeviceRoot m_root;
};

// Each row starts with either no file or one that holds "old", opens it once, and compares
// success, last error and remaining content. The rows with ERROR_ALREADY_EXISTS are successes:
// CREATE_ALWAYS and OPEN_ALWAYS use the error to tell the caller that the file was there before.
TEST_F(Files, CreationDispositionsFollowThePlatform) {
    struct Case {
        const char* what;
        bool exists;
        DWORD access;
        DWORD disposition;
        bool opens;
        DWORD lastError;
        std::string contentAfter;  // "<missing>" when no file remains
    };
    // The content column separates dispositions that otherwise look alike: on an existing file
    // CREATE_ALWAYS leaves "" while OPEN_ALWAYS leaves "old". A refused open must also leave the
    // bytes alone, as the row that truncates without write access shows.
    const Case cases[] = {
        {"create new, missing", false, GENERIC_WRITE, CREATE_NEW, true, ERROR_SUCCESS, ""},
        {"create new, existing", true, GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {"create always, missing", false, GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        {"create always, existing", true, GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {"open existing, missing", false, GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND,
         "<missing>"},
        {"open existing, existing", true, GENERIC_READ, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
        {"open always, missing", false, GENERIC_READ, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"open always, existing", true, GENERIC_READ, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {"truncate, existing", true, GENERIC_WRITE, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
        {"truncate, missing", false, GENERIC_WRITE, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND,
         "<missing>"},
        {"truncate without write access", true, GENERIC_READ, TRUNCATE_EXISTING, false,
         ERROR_INVALID_PARAMETER, "old"},
        {"unknown disposition", true, GENERIC_READ, 77, false, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row left. The result is not checked, because on the first pass
        // and after rows that create nothing there is no file to delete.
        DeleteFile(u"\\file.txt");
        if (c.exists) Seed(u"\\file.txt", "old");
        // A value that no row expects. Rows with ERROR_SUCCESS pass only if a successful open
        // resets the last error itself instead of leaving the old one standing.
        SetLastError(12345);
        // The file is seeded in lower case and opened in upper case, so the rows with an existing
        // file also prove that lookup ignores case.
        HANDLE file = Open(u"\\FILE.TXT", c.access, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        // Has to come before CloseHandle and Content, since further calls may change the last
        // error.
        EXPECT_EQ(GetLastError(), c.lastError);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        EXPECT_EQ(Content(u"\\file.txt"), c.contentAfter);
    }
    // A created file keeps the caller's spelling; later opens find it in any case.
    EXPECT_TRUE(fs::exists(Host("file.txt")));
    // The last row seeds file.txt and its open is refused, so the lower-case name is what remains.
    // An open that had made a second file for the other spelling would show up here.
    EXPECT_FALSE(fs::exists(Host("FILE.TXT")));
}

// A missing folder on the way gives ERROR_PATH_NOT_FOUND, and a missing last part gives
// ERROR_FILE_NOT_FOUND. Callers can tell from this whether creating the file could work or whether
// the folder has to be made first.
TEST_F(Files, OpenErrorsNameTheMissingPartAndRefuseFolders) {
    CreateDirectory(u"\\Folder", nullptr);
    struct Case {
        LPCWSTR path;
        DWORD disposition;
        DWORD error;
    };
    // Wildcards are refused as names even when the disposition would create the file. Folders, the
    // root and a path that climbs above the root all give ERROR_ACCESS_DENIED, while a null path
    // is a bad parameter and not a missing file.
    const Case cases[] = {
        {u"\\Missing\\file.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {u"\\Missing\\file.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\Folder\\file.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"\\Folder", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {u"\\Folder\\bad?.txt", CREATE_NEW, ERROR_INVALID_NAME},
        {u"\\Folder\\bad*", OPEN_ALWAYS, ERROR_INVALID_NAME},
        {u"\\..\\escape.txt", CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {u"\\", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {nullptr, OPEN_EXISTING, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Without the reset, an open that failed but set no error could pass on the value of the
        // row before, as the first two rows expect the same one.
        SetLastError(0);
        EXPECT_EQ(Open(c.path, GENERIC_READ | GENERIC_WRITE, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }
    // The error code alone would not show whether something was written before the refusal, so the
    // host folder above the root is looked at too.
    EXPECT_FALSE(fs::exists(fs::path(m_root.Path()).parent_path() / "escape.txt"));
}

// The device holds files and folders only: a FIFO, a device or a folder
// under the root is refused at once by every way of opening or reading a
// file by name, and stays as it was.
TEST_F(Files, EntriesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    // A copy of /dev/zero that went ahead would fill the disk: files this
    // process writes stop at 16 MB while the test runs.
    struct FileSizeBound {
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write fails with an error instead and the test can report it.
        FileSizeBound() {
            getrlimit(RLIMIT_FSIZE, &previous);
            handler = signal(SIGXFSZ, SIG_IGN);
            rlimit bound = previous;
            // Only the soft limit is lowered, to 16 << 20 = 16777216 bytes, so the destructor can
            // raise it again without privileges. Taking the minimum keeps a stricter limit that
            // was already set.
            bound.rlim_cur = std::min<rlim_t>(previous.rlim_cur, 16 << 20);
            setrlimit(RLIMIT_FSIZE, &bound);
        }
        // The limit goes back before the handler. In the other order there would be a moment with
        // the low limit in force and the signal no longer ignored.
        ~FileSizeBound() {
            setrlimit(RLIMIT_FSIZE, &previous);
            signal(SIGXFSZ, handler);
        }
        rlimit previous{};
        sighandler_t handler;
    } const bound;
    // Declared after the bound, so it is destroyed first and its clean-up still runs under the
    // size limit.
    const platform::testing::EntriesThatAreNoFiles entries;
    // Pins the number of entries, because the loop below would pass without checking anything if
    // the list came back empty. Adding a kind of entry means changing this number.
    ASSERT_EQ(entries.Entries().size(), 12u);
    struct Way {
        const char* what;
        DWORD access;
        DWORD disposition;
    };
    // Covers the dispositions that could do harm as well as plain reading: CREATE_ALWAYS and
    // TRUNCATE_EXISTING would empty or replace the entry, and OPEN_ALWAYS may create one.
    const Way ways[] = {
        {"read", GENERIC_READ, OPEN_EXISTING},
        {"read or create", GENERIC_READ, OPEN_ALWAYS},
        {"write", GENERIC_WRITE, OPEN_EXISTING},
        {"replace", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
        {"truncate", GENERIC_WRITE, TRUNCATE_EXISTING},
    };
    for (const auto& entry : entries.Entries()) {
        // symlink_status does not follow links, so this records the type of the entry itself. It
        // is compared again after all the attempts to show that none of them replaced the entry.
        const auto kind = fs::symlink_status(entry.host).type();
        for (const Way& way : ways) {
            // Null is neither a success nor the expected INVALID_HANDLE_VALUE, so the check below
            // also fails if the open never delivered a result.
            HANDLE handle = nullptr;
            DWORD error = 0;
            EXPECT_TRUE(entries.Returns(entry,
                                        [&] {
                                            handle = Open(entry.path.c_str(), way.access, way.disposition);
                                            // Read inside the lambda, straight after the open, so
                                            // that nothing done by Returns can overwrite the last
                                            // error first.
                                            error = GetLastError();
                                        }))
                << entry.host << ", " << way.what;
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE) << entry.host << ", " << way.what;
            // Reached only when the expectation above has already failed. Closing the handle keeps
            // one wrong open from influencing the attempts that follow.
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << entry.host << ", " << way.what;
        }
        // Starts as true, and copied below as TRUE, so a call that never finishes counts as a
        // failure and not as a refusal.
        bool read = true;
        EXPECT_TRUE(entries.Returns(entry, [&] {
            std::string bytes;
            read = platform::ReadDeviceFile(entry.path, bytes);
        })) << entry.host;
        EXPECT_FALSE(read) << entry.host;
        BOOL copied = TRUE;
        EXPECT_TRUE(entries.Returns(entry, [&] {
            copied = CopyFile(entry.path.c_str(), u"\\copy.jpg", FALSE);
        })) << entry.host;
        EXPECT_FALSE(copied) << entry.host;
        EXPECT_EQ(fs::symlink_status(entry.host).type(), kind) << entry.host;
    }
    // A refused copy must not leave an empty or partial target behind. One check after the loop is
    // enough, since all entries are copied to the same name.
    EXPECT_FALSE(fs::exists(Host("copy.jpg")));
}

// One handle goes through the whole first part, so each expected number depends on the position
// the previous call left. Moving or removing a step shifts the values after it.
TEST_F(Files, ReadWriteSeekSizeAndTruncate) {
    HANDLE file = Open(u"\\data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(GetFileSize(file, nullptr), 10u);

    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file, buffer, 3, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "234");
    // The read of three bytes from offset 2 left the position at 5, so going back 2 gives 3.
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 3u);
    // Offsets from the end count from the size: 10 - 1 = 9, which leaves one byte to read. The
    // next call asks for 16 and succeeds with just that one.
    EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_END), 9u);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "9");
    // At the end a read succeeds with nothing read.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);

    // 10 - 11 would be -1, before the start of the file. The seek is refused, and the query below
    // shows that the position stayed at 10.
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);

    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(SetFilePointer(file, 12, nullptr, FILE_BEGIN), 12u);
    // The byte lands at offset 12, so the file is now 13 bytes long, with offsets 10 and 11 as the
    // gap.
    ASSERT_TRUE(WriteFile(file, "X", 1, &done, nullptr));
    LONG high = 0;
    // With a pointer for the high half, the distance is a 64-bit value: high is read as its upper
    // 32 bits and receives the upper half of the new position.
    EXPECT_EQ(SetFilePointer(file, 4, &high, FILE_BEGIN), 4u);
    EXPECT_EQ(high, 0);
    // Cuts the file at the current position, not at a size passed in: the seek to 4 just above is
    // what turns 13 bytes into "0123".
    ASSERT_TRUE(SetEndOfFile(file));
    // Starts at a value other than zero so the check shows that GetFileSize really writes the high
    // half.
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 4u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(Content(u"\\data.bin"), "0123");

    file = Open(u"\\data.bin", GENERIC_READ, OPEN_EXISTING);
    // Access is judged by what the handle was opened with, not by the file, which is itself
    // writable. The write-only handle further down is the mirror case for reading.
    EXPECT_FALSE(WriteFile(file, "y", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(file));
    EXPECT_TRUE(CloseHandle(file));

    file = Open(u"\\data.bin", GENERIC_WRITE, OPEN_EXISTING);
    EXPECT_FALSE(ReadFile(file, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(file));

    // The handle was closed just above and its old value is used on purpose: a stale handle must
    // give ERROR_INVALID_HANDLE and not reach some other open file.
    EXPECT_FALSE(ReadFile(file, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileSize(file, nullptr), INVALID_FILE_SIZE);
}

// Follows one piece of content through copies, moves and renames, so every block needs the names
// the block before it left. Lookups change case along the way to show that source and target are
// both matched without it.
TEST_F(Files, DeleteMoveAndCopy) {
    Seed(u"\\a.txt", "alpha");
    EXPECT_FALSE(DeleteFile(u"\\missing.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFile(u"\\nofolder\\missing.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // The last argument means "fail if the target exists". TRUE works here because \b.txt is new,
    // and the same flag makes the next copy fail, since \B.TXT is that file in another case.
    ASSERT_TRUE(CopyFile(u"\\A.TXT", u"\\b.txt", TRUE));
    EXPECT_EQ(Content(u"\\b.txt"), "alpha");
    EXPECT_FALSE(CopyFile(u"\\a.txt", u"\\B.TXT", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // The source gets new text first, so the overwriting copy can be told from one that did
    // nothing.
    Seed(u"\\a.txt", "alpha2");
    ASSERT_TRUE(CopyFile(u"\\a.txt", u"\\B.TXT", FALSE));
    EXPECT_EQ(Content(u"\\b.txt"), "alpha2");
    // Copying a file onto itself must not destroy it.
    EXPECT_FALSE(CopyFile(u"\\a.txt", u"\\A.txt", FALSE));
    EXPECT_EQ(Content(u"\\a.txt"), "alpha2");
    EXPECT_FALSE(CopyFile(u"\\missing.txt", u"\\c.txt", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // MoveFile has no flag for replacing, so an existing target is an error, and \a.txt is still
    // there for the move into the folder below.
    EXPECT_FALSE(MoveFile(u"\\a.txt", u"\\b.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(CreateDirectory(u"\\Dir", nullptr));
    ASSERT_TRUE(MoveFile(u"\\a.txt", u"\\dir\\moved.txt"));
    EXPECT_EQ(Content(u"\\Dir\\moved.txt"), "alpha2");
    EXPECT_EQ(GetFileAttributes(u"\\a.txt"), INVALID_FILE_ATTRIBUTES);
    // A new spelling of the same name renames it.
    ASSERT_TRUE(MoveFile(u"\\dir\\moved.txt", u"\\dir\\MOVED.txt"));
    EXPECT_TRUE(fs::exists(Host("Dir/MOVED.txt")));
    EXPECT_FALSE(fs::exists(Host("Dir/moved.txt")));
    // Moving a folder takes its contents along. The file is then read through a lower-case path,
    // although the disk holds Renamed and MOVED.txt.
    ASSERT_TRUE(MoveFile(u"\\dir", u"\\Renamed"));
    EXPECT_EQ(Content(u"\\renamed\\moved.txt"), "alpha2");
    EXPECT_FALSE(MoveFile(u"\\missing", u"\\x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(DeleteFile(u"\\B.txt"));
    EXPECT_EQ(Content(u"\\b.txt"), "<missing>");
}

// Checks which error belongs to which refusal when folders are made and removed. The root counts
// as an existing folder when someone tries to create it, and as a protected one when someone tries
// to remove it.
TEST_F(Files, Directories) {
    ASSERT_TRUE(CreateDirectory(u"\\Docs", nullptr));
    EXPECT_FALSE(CreateDirectory(u"\\DOCS", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectory(u"\\", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectory(u"\\No\\Deeper", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(CreateDirectory(u"\\Docs\\a|b", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

    Seed(u"\\docs\\file.txt", "x");
    EXPECT_FALSE(RemoveDirectory(u"\\docs"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    // The two delete calls do not stand in for each other: RemoveDirectory on a file gives
    // ERROR_DIRECTORY, and DeleteFile on a folder gives ERROR_ACCESS_DENIED.
    EXPECT_FALSE(RemoveDirectory(u"\\docs\\file.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(DeleteFile(u"\\docs"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(RemoveDirectory(u"\\"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The folder has to be empty before it can go, so the file is deleted first. The second
    // removal then finds nothing and reports a missing file, not a missing path, because its
    // parent is the root.
    ASSERT_TRUE(DeleteFile(u"\\docs\\file.txt"));
    EXPECT_TRUE(RemoveDirectory(u"\\DOCS"));
    EXPECT_FALSE(RemoveDirectory(u"\\docs"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, AttributesPersistAndReadOnlyIsEnforced) {
    Seed(u"\\note.txt", "text");
    CreateDirectory(u"\\Folder", nullptr);
    // FILE_ATTRIBUTE_NORMAL stands for "no other attribute", so it is expected alone and not
    // combined with other bits.
    EXPECT_EQ(GetFileAttributes(u"\\note.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributes(u"\\folder"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes(u"\\missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributes(u"\\missing\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributes(u""), INVALID_FILE_ATTRIBUTES) << "an empty path names no file";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    ASSERT_TRUE(SetFileAttributes(u"\\NOTE.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributes(u"\\note.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Open(u"\\note.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The access asked for is only reading, but CREATE_ALWAYS would empty the file, so read-only
    // has to block it as well.
    EXPECT_EQ(Open(u"\\note.txt", GENERIC_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFile(u"\\note.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Read-only stops changes, not reading, so this open must still work.
    HANDLE reader = Open(u"\\note.txt", GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);

    // Attributes travel with a move and a copy.
    ASSERT_TRUE(MoveFile(u"\\note.txt", u"\\folder\\note.txt"));
    EXPECT_EQ(GetFileAttributes(u"\\folder\\note.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CopyFile(u"\\folder\\note.txt", u"\\copy.txt", TRUE));
    EXPECT_EQ(GetFileAttributes(u"\\copy.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Content(u"\\copy.txt"), "text");

    // Setting NORMAL clears both bits. Without this step the delete two lines down would be
    // refused, as it was for the same file earlier.
    ASSERT_TRUE(SetFileAttributes(u"\\folder\\note.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributes(u"\\folder\\note.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFile(u"\\folder\\note.txt"));

    // The caller does not pass the directory bit, yet it is reported afterwards: it comes from
    // what the entry is and cannot be lost by setting attributes.
    ASSERT_TRUE(SetFileAttributes(u"\\folder", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(GetFileAttributes(u"\\folder"),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
    EXPECT_FALSE(RemoveDirectory(u"\\folder"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // A file created read-only can still be written through its creating handle.
    HANDLE created =
        Open(u"\\fresh.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    // The read-only attribute applies to later opens. This handle was given write access when it
    // created the file and keeps it.
    EXPECT_TRUE(WriteFile(created, "ok", 2, &done, nullptr));
    CloseHandle(created);
    EXPECT_EQ(GetFileAttributes(u"\\fresh.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(Content(u"\\fresh.txt"), "ok");
    EXPECT_FALSE(SetFileAttributes(u"\\missing", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Gathers the names a pattern finds, in the order the search gives them, so callers can compare
// content and order at once. If the search cannot start, the result is empty and firstError, when
// given, holds the reason; on success firstError is left untouched.
std::vector<std::u16string> FindAll(LPCWSTR pattern, DWORD* firstError = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATA data;
    HANDLE search = FindFirstFile(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) {
        if (firstError) *firstError = GetLastError();
        return names;
    }
    // FindFirstFile has already filled data with the first match, so the name is stored before
    // FindNextFile is asked for another. A plain while loop would lose that first entry.
    do {
        names.push_back(data.cFileName);
    } while (FindNextFile(search, &data));
    // FindNextFile returns false both at the end and on a fault, and the last error tells the two
    // apart. It must be read before FindClose.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    return names;
}

TEST_F(Files, FindMatchesWildcardsWithoutCaseInNameOrder) {
    Seed(u"\\Dir\\beta.TXT", "bb");
    Seed(u"\\Dir\\Alpha.txt", "a");
    Seed(u"\\Dir\\gamma.xml", "g");
    Seed(u"\\Dir\\README", "r");
    Seed(u"\\Dir\\a1.txt", "a1");
    CreateDirectory(u"\\Dir\\Sub", nullptr);
    platform::DeviceSystemPath("registry.db");

    using Names = std::vector<std::u16string>;
    // The order ignores case: a1.txt comes before Alpha.txt because '1' sorts before 'l', and
    // README falls between gamma.xml and Sub. Sorting by plain character codes would put the
    // capitals first.
    EXPECT_EQ(FindAll(u"\\dir\\*"),
              (Names{u"a1.txt", u"Alpha.txt", u"beta.TXT", u"gamma.xml", u"README", u"Sub"}));
    // By the platform's rule *.* also matches names without a dot, here README and Sub, so both
    // patterns must give the same list.
    EXPECT_EQ(FindAll(u"\\dir\\*.*"), FindAll(u"\\dir\\*"));
    EXPECT_EQ(FindAll(u"/DIR/*.txt"), (Names{u"a1.txt", u"Alpha.txt", u"beta.TXT"}));
    // Five question marks need five characters before the extension: Alpha fits, while beta has
    // four and a1 has two.
    EXPECT_EQ(FindAll(u"\\dir\\?????.txt"), (Names{u"Alpha.txt"}));
    EXPECT_EQ(FindAll(u"\\dir\\A*"), (Names{u"a1.txt", u"Alpha.txt"}));
    EXPECT_EQ(FindAll(u"\\dir\\readme.*"), (Names{u"README"}));
    EXPECT_EQ(FindAll(u"\\dir\\GAMMA.XML"), (Names{u"gamma.xml"}));
    // The system folder never shows.
    EXPECT_EQ(FindAll(u"\\*"), (Names{u"Dir"}));

    // As with opening a file, an existing folder without a match and a missing folder give
    // different errors, though the list is empty both times.
    DWORD error = 0;
    EXPECT_TRUE(FindAll(u"\\dir\\*.bmp", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(FindAll(u"\\nowhere\\*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    WIN32_FIND_DATA data;
    HANDLE search = FindFirstFile(u"\\dir\\b*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 2u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    FindClose(search);
    // A pattern without wildcards finds the folder entry itself, not what is inside it.
    search = FindFirstFile(u"\\dir\\sub", &data);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(search);
    // The search was closed on the line above, so closing it again must fail as an invalid handle.
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, FileTimesRoundTrip) {
    HANDLE file = Open(u"\\t.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 2020-01-02 03:04:05.5 UTC.
    const uint64_t units = (1577934245ull + 11644473600ull) * 10000000ull + 5000000ull;
    // FILETIME counts units of 100 ns from 1601. The sum takes 1577934245 seconds since 1970, adds
    // the 11644473600 seconds between the two epochs, scales by 10000000 and adds 5000000 units
    // for the half second. The casts then split the 64-bit value into its low and high halves.
    const FILETIME written{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    // Null for creation and access leaves those two times as they are. The half second in the
    // value shows that the stored time is not rounded to whole seconds.
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    FILETIME creation{}, access{}, write{};
    ASSERT_TRUE(GetFileTime(file, &creation, &access, &write));
    EXPECT_EQ(write.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(write.dwHighDateTime, written.dwHighDateTime);
    EXPECT_NE(creation.dwHighDateTime, 0u);
    CloseHandle(file);

    WIN32_FIND_DATA data;
    HANDLE search = FindFirstFile(u"\\T.BIN", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    FindClose(search);
}

// What a search finds of each entry is what the functions of one entry tell
// of it: attributes kept in the mode and beside it, size, times and identity.
TEST_F(Files, ASearchFindsOfEachEntryWhatItsOwnFunctionsTell) {
    Seed(u"\\box\\plain.txt", "abc");
    Seed(u"\\box\\kept.txt", "kept");
    ASSERT_TRUE(SetFileAttributes(u"\\box\\kept.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectory(u"\\box\\open", nullptr));
    ASSERT_TRUE(CreateDirectory(u"\\box\\sealed", nullptr));
    ASSERT_TRUE(SetFileAttributes(u"\\box\\sealed", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    // An existing file is opened for writing just to set its times, because SetFileTime works on a
    // handle and needs write access.
    HANDLE file = Open(u"\\box\\plain.txt", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 2020-01-02 03:04:05.5 UTC.
    const uint64_t units = (1577934245ull + 11644473600ull) * 10000000ull + 5000000ull;
    const FILETIME written{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    ASSERT_TRUE(SetFileTime(file, nullptr, &written, &written));
    CloseHandle(file);
    const auto same = [](const FILETIME& a, const FILETIME& b) {
        return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
    };

    // The rows stand in the order the search returns them, by name without regard to case, because
    // the loop steps through table and search together. Folders are expected to report size 0.
    const struct {
        const char16_t* name;
        DWORD attributes;
        DWORD size;
    } cases[] = {
        {u"kept.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, 4},
        {u"open", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"plain.txt", FILE_ATTRIBUTE_NORMAL, 3},
        {u"sealed", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM, 0},
    };
    WIN32_FIND_DATA data;
    HANDLE search = FindFirstFile(u"\\box\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // Each pass checks the entry already in data and then fetches the next, so data must not be
    // touched in between.
    for (const auto& expected : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(expected.name));
        const std::u16string path = std::u16string(u"\\box\\") + expected.name;
        EXPECT_EQ(std::u16string(data.cFileName), expected.name);
        EXPECT_EQ(data.dwFileAttributes, expected.attributes);
        EXPECT_EQ(data.dwFileAttributes, GetFileAttributes(path.c_str()));
        EXPECT_EQ(data.nFileSizeLow, expected.size);
        EXPECT_EQ(data.nFileSizeHigh, 0u);
        // Folders cannot be opened through CreateFile here, so a handle to compare times with
        // exists only for the two files.
        if (!(expected.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            HANDLE entry = Open(path.c_str(), GENERIC_READ, OPEN_EXISTING);
            ASSERT_NE(entry, INVALID_HANDLE_VALUE);
            FILETIME creation{}, access{}, write{};
            ASSERT_TRUE(GetFileTime(entry, &creation, &access, &write));
            CloseHandle(entry);
            EXPECT_NE(creation.dwHighDateTime, 0u);
            EXPECT_TRUE(same(data.ftCreationTime, creation));
            EXPECT_TRUE(same(data.ftLastAccessTime, access));
            EXPECT_TRUE(same(data.ftLastWriteTime, write));
            // Size 3 picks out plain.txt, the one file whose times were set by hand.
            if (expected.size == 3) EXPECT_TRUE(same(data.ftLastWriteTime, written));
        }
        const bool more = FindNextFile(search, &data);
        // Compares addresses to know whether this is the last row: after sealed there must be no
        // further entry, and before it there must be one. This pins the search to exactly the four
        // rows.
        EXPECT_EQ(more, &expected != &cases[std::size(cases) - 1]);
    }
    EXPECT_TRUE(FindClose(search));
    // Two names of one entry are one object.
    ASSERT_EQ(link(Host("box/plain.txt").c_str(), Host("box/same.txt").c_str()), 0);
    WIN32_FIND_DATA first, second;
    FindClose(FindFirstFile(u"\\box\\plain.txt", &first));
    FindClose(FindFirstFile(u"\\box\\same.txt", &second));
    // The host's link call gave the same file a second name. The two searches must report the same
    // dwOID, since it identifies the entry and not its path.
    EXPECT_EQ(first.dwOID, second.dwOID);
}

// A host folder copied in keeps its tree and bytes; the skipped extension
// stays out, and a folder that does not exist is refused.
TEST_F(Files, AHostFolderIsCopiedUnderADeviceFolder) {
    // Placed beside the root and named after it, so the folder lies outside the device tree and
    // does not clash with that of another root.
    const fs::path source =
        fs::path(m_root.Path()).parent_path() / (fs::path(m_root.Path()).filename().string() + "-src");
    fs::create_directories(source / "sub" / "deeper");
    // The length 3 is given because the text holds a zero byte, and without it the string would
    // end after "a". The stream is a temporary, so the file is closed and complete at the end of
    // the statement.
    std::ofstream(source / "top.nx", std::ios::binary) << std::string("a\0b", 3);
    std::ofstream(source / "sub" / "deeper" / "page.lua", std::ios::binary) << "x = 1";
    std::ofstream(source / "make.py", std::ios::binary) << "print()";

    // \Windows has not been created before, so the copy has to make the target folder and the
    // nested ones below it.
    EXPECT_TRUE(platform::CopyHostFolderToDevice(source.string(), u"\\Windows", ".py"));
    EXPECT_EQ(Content(u"\\Windows\\top.nx"), std::string("a\0b", 3));
    EXPECT_EQ(Content(u"\\Windows\\sub\\deeper\\page.lua"), "x = 1");
    EXPECT_EQ(Content(u"\\Windows\\make.py"), "<missing>");

    EXPECT_FALSE(platform::CopyHostFolderToDevice((source / "absent").string(), u"\\Windows"));
    // The source is not below the device root, so the test removes it itself.
    fs::remove_all(source);
}

// A device root copied whole leaves its system folder out, whatever its case;
// a folder of that name below the root is an ordinary one.
TEST_F(Files, ACopiedDeviceRootLeavesItsSystemFolderOut) {
    const fs::path source =
        fs::path(m_root.Path()).parent_path() / (fs::path(m_root.Path()).filename().string() + "-root");
    fs::create_directories(source / ".system" / "stores");
    // On a case-sensitive host this is a second folder beside .system, so both spellings have to
    // be left out of the copy.
    fs::create_directories(source / ".SYSTEM");
    fs::create_directories(source / "Windows" / ".system");
    std::ofstream(source / ".system" / "stores" / "registry.db", std::ios::binary) << "store";
    std::ofstream(source / ".SYSTEM" / "other", std::ios::binary) << "other";
    std::ofstream(source / "Windows" / "veltra.xml", std::ios::binary) << "<veltra/>";
    std::ofstream(source / "Windows" / ".system" / "kept", std::ios::binary) << "kept";

    EXPECT_TRUE(platform::CopyHostFolderToDevice(source.string(), u"\\"));
    EXPECT_EQ(Content(u"\\Windows\\veltra.xml"), "<veltra/>");
    EXPECT_EQ(Content(u"\\Windows\\.system\\kept"), "kept");
    // The target root may have a .system folder of its own, so the check looks for a file that
    // only the source held.
    EXPECT_FALSE(fs::exists(fs::path(m_root.Path()) / ".system" / "stores" / "registry.db"));
    EXPECT_FALSE(fs::exists(fs::path(m_root.Path()) / ".SYSTEM"));
    fs::remove_all(source);
}

}  // namespace

namespace {

TEST_F(Files, MoveReplacingAFileTakesItsPlaceInOneStep) {
    struct Case {
        const char* what;
        bool sourceExists;
        bool targetReadOnly;
        DWORD flags;
        bool moved;
        DWORD error;
    };
    // The error column counts only for rows that fail, so the 0 in the first row is never
    // compared.
    const Case cases[] = {
        {"replace asked", true, false, MOVEFILE_REPLACE_EXISTING, true, 0},
        {"replace not asked", true, false, 0, false, ERROR_ALREADY_EXISTS},
        {"read-only target", true, true, MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
        {"missing source", false, false, MOVEFILE_REPLACE_EXISTING, false, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Attributes are cleared before the delete because the read-only row leaves a target that
        // DeleteFile would refuse. When the file does not exist these calls fail, and that is
        // ignored.
        SetFileAttributes(u"\\target.txt", FILE_ATTRIBUTE_NORMAL);
        DeleteFile(u"\\target.txt");
        DeleteFile(u"\\source.txt");
        if (c.sourceExists) Seed(u"\\source.txt", "new");
        Seed(u"\\target.txt", "old");
        // Comes after the target is seeded, because a read-only file could not be written
        // afterwards.
        if (c.targetReadOnly) {
            ASSERT_TRUE(SetFileAttributes(u"\\target.txt", FILE_ATTRIBUTE_READONLY));
        }
        EXPECT_EQ(MoveFileEx(u"\\source.txt", u"\\TARGET.txt", c.flags) != FALSE, c.moved);
        if (!c.moved) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(Content(u"\\target.txt"), c.moved ? "new" : "old");
        // The source is gone after a move and untouched after a refusal: it stays "new" in the
        // second and third rows and is missing in the first and fourth.
        EXPECT_EQ(Content(u"\\source.txt"), c.sourceExists && !c.moved ? "new" : "<missing>");
    }
    // Folders are neither replaced nor replace.
    ASSERT_TRUE(CreateDirectory(u"\\folder", nullptr));
    // The last row ran without a source file, so it has to be made again for the folder checks.
    Seed(u"\\source.txt", "new");
    EXPECT_FALSE(MoveFileEx(u"\\source.txt", u"\\folder", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileEx(u"\\folder", u"\\source.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Content(u"\\source.txt"), "new");
}

TEST_F(Files, AMemoryFileReadsAndSeeksLikeAFileAndRefusesWrites) {
    // The explicit length keeps the zero byte and what follows it, 7 bytes in all. The handle then
    // works with the same read, seek, size and close calls as one for a file on disk.
    const HANDLE file = platform::OpenMemoryFile(std::string("abc\0def", 7));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 7u);
    char buffer[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), std::string("abc\0def", 7));
    // Offset 3 is the zero byte, so offset 4 is the "d" and the next three bytes are "def".
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(ReadFile(file, buffer, 3, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "def");
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
}

}  // namespace
