/*
 * Checks FileOperation's find, delete, move and size calls against real files under a temporary
 * device root. Seed puts the same small tree in place before each case: a plain file, a read-only
 * file and an empty folder. The table cases then make one call and compare both its answer and
 * what a chosen file holds afterwards, so a call that reports failure but still changes that file
 * is caught.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "veltra/services/io/FileOperation.h"

namespace {

using Veltra::Services::IO::FileOperation;

class FileOperations : public ::testing::Test {
protected:
    void SetUp() override { Seed(); }

    // The files every case starts from, whatever the one before left.
    static void Seed() {
        // A read-only file can be neither deleted nor overwritten, so the bit goes first. The
        // results of these clean-up calls are ignored, because on the first seeding there is
        // nothing to remove.
        SetFileAttributes(u"\\Docs\\locked.txt", FILE_ATTRIBUTE_NORMAL);
        for (const char16_t* file : {u"\\Docs\\a.txt", u"\\Docs\\locked.txt", u"\\Empty\\b.txt"})
            DeleteFile(file);
        // RemoveDirectory takes only an empty folder, hence b.txt is deleted before it. The folder
        // must be gone, or CreateDirectory below would fail on the existing name.
        RemoveDirectory(u"\\Empty");
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Docs\\a.txt", "alpha"));
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Docs\\locked.txt", "locked"));
        ASSERT_TRUE(SetFileAttributes(u"\\Docs\\locked.txt", FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(CreateDirectory(u"\\Empty", nullptr));
    }

    static std::string Content(const char16_t* path) {
        std::string bytes;
        // The marker keeps a missing file apart from an empty one, which would give an empty
        // string.
        return platform::ReadDeviceFile(path, bytes) ? bytes : "<missing>";
    }

    platform::ScopedDeviceRoot m_root;
    FileOperation m_op;
};

TEST_F(FileOperations, FindFileAnswersFalseOnlyForWhatIsMissing) {
    // Names match without regard to case, folders count as found, and an empty or null path is
    // simply not found.
    struct Case {
        const char16_t* path;
        bool found;
    };
    const Case cases[] = {
        {u"\\Docs\\a.txt", true},
        {u"\\docs\\A.TXT", true},
        {u"\\Docs\\locked.txt", true},
        {u"\\Docs", true},
        {u"\\Docs\\missing.txt", false},
        // The folder is missing too (the error names the path, not the file).
        {u"\\Nowhere\\a.txt", false},
        {u"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(m_op.FindFile(c.path), c.found) << (c.path ? "path" : "null");
}

TEST_F(FileOperations, DeletesAndMovesAsTheTableSays) {
    struct Case {
        const char* what;
        std::function<bool(FileOperation&)> call;
        bool result;
        const char16_t* path;  // a file to look at afterwards
        const char* content;   // what it holds then
    };
    const Case cases[] = {
        {"DelFile of a read-only file", [](FileOperation& op) { return op.DelFile(u"\\Docs\\locked.txt"); },
         true, u"\\Docs\\locked.txt", "<missing>"},
        {"DelFile of a missing file", [](FileOperation& op) { return op.DelFile(u"\\Docs\\none.txt"); },
         false, u"\\Docs\\a.txt", "alpha"},
        {"DelDir of a folder with files", [](FileOperation& op) { return op.DelDir(u"\\Docs"); }, false,
         u"\\Docs\\a.txt", "alpha"},
        {"DelDir of an empty folder", [](FileOperation& op) { return op.DelDir(u"\\Empty"); }, true,
         u"\\Docs\\a.txt", "alpha"},
        {"Move onto a read-only target replaces it",
         [](FileOperation& op) { return op.Move(u"\\Docs\\a.txt", u"\\Docs\\locked.txt"); }, true,
         u"\\Docs\\locked.txt", "alpha"},
        {"Move to a new name", [](FileOperation& op) { return op.Move(u"\\Docs\\a.txt", u"\\Empty\\b.txt"); },
         true, u"\\Empty\\b.txt", "alpha"},
        {"Move from a missing source leaves the target",
         [](FileOperation& op) { return op.Move(u"\\Docs\\none.txt", u"\\Docs\\locked.txt"); }, false,
         u"\\Docs\\locked.txt", "locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases undo each other's ground: after the empty folder is deleted, for example, the move
        // to \Empty\b.txt would have no folder to go to.
        Seed();
        EXPECT_EQ(c.call(m_op), c.result);
        EXPECT_EQ(Content(c.path), c.content);
    }
    // A failed move keeps the target's read-only bit too.
    Seed();
    EXPECT_FALSE(m_op.Move(u"\\Docs\\none.txt", u"\\Docs\\locked.txt"));
    EXPECT_NE(GetFileAttributes(u"\\Docs\\locked.txt") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(FileOperations, FileSizeTracesAndAnswersMinusOneForAMissingFile) {
    platform::DebugCapture capture;
    EXPECT_EQ(m_op.FileSize(u"\\Docs\\a.txt"), 5);
    EXPECT_EQ(m_op.FileSize(u"\\Docs\\missing.txt"), -1);
    // One capture covers both calls, so the text also fixes their order: 5 for the five bytes of
    // "alpha", then the line for the missing file, with its space before the line end.
    EXPECT_EQ(capture.Text(), "File Size: 5\r\nfile handle is invalid NULL \r\n");
}

}  // namespace
