/*
 * Checks how package paths turn into library names, how a library manager finds and drops
 * referenced libraries, and how a platform creates objects from type names. Library names are
 * lower-case keys for the manager's lookups, so different paths to one package lead to the same
 * library. The manager test writes its packages first, because loading the movie and resolving its
 * reference read them back.
 */
#include <gtest/gtest.h>

#include "corvane/URL.h"
#include "nuvex/Asset.h"
#include "nuvex/Library.h"
#include "nuvex/Movie.h"
#include "nuvex/Platform.h"
#include "nuvex/testing/PackageWriter.h"

namespace {

using namespace nuvex;
using Bstrlib::BString;
using nuvex::testing::PackageNode;
using nuvex::testing::PackageWriter;

TEST(LibraryNames, PathsAndUrlsGiveLowerCaseFileNames) {
    struct Row {
        const char16_t* path;
        const char16_t* name;
    };
    const Row paths[] = {
        {u"", u"local"},
        {u"\\A\\Shell.nuvex", u"shell"},
        {u"\\Windows\\Pages\\Home.Page.nuvex", u"home.page"},
        {u"Pages.Big.nuvex", u"pages.big"},
        {u"/ui/Mixed/Name.nx", u"name"},
    };
    for (const Row& row : paths)
        EXPECT_EQ(LibraryManager::ConvertPathToLibraryName(BString(row.path)), BString(row.name));

    // The URL overload cuts at the first dot of the file name and the path overload at the last:
    // Home.Page.nuvex gives home here but home.page above. The query is dropped as well.
    EXPECT_EQ(LibraryManager::ConvertPathToLibraryName(corvane::URL(u"file://\\ui\\Pages.Big.nuvex")),
              BString(u"pages"));
    EXPECT_EQ(LibraryManager::ConvertPathToLibraryName(corvane::URL(u"file://\\ui\\Home.Page.nuvex?x=1")),
              BString(u"home"));
    EXPECT_EQ(LibraryManager::ConvertPathToLibraryName(corvane::URL()), BString(u"local"));
}

// Returns void because ASSERT_TRUE needs that; a failed write is recorded, but the calling test
// runs on. Both packages get the same reference, so Other.nx also names itself.
void WriteLibraryPackage(const char16_t* path, const char16_t* platform) {
    PackageWriter writer;
    PackageNode& movie = writer.Child(u"Movie");
    movie.Child(u"Property").Value(u"Name", u"Platform").Value(u"Value", platform);
    PackageNode& manager = movie.Child(u"LibraryManager");
    manager.Child(u"Library");
    manager.Child(u"LibraryReference").Value(u"Path", u"Other.nx");
    ASSERT_TRUE(writer.WriteXml(path));
}

TEST(LibraryManager, ReferencedPackagesLoadOnFirstUseAndGoWithTheirLastReference) {
    WriteLibraryPackage(u"\\ui\\Shell.nx", u"GLESPlatform");
    WriteLibraryPackage(u"\\ui\\Other.nx", u"GLESPlatform");
    Movie movie;
    ASSERT_TRUE(movie.Load(u"\\ui\\Shell.nx", u"en-us", false));
    LibraryManager* manager = movie.GetLibraryManager();
    EXPECT_EQ(manager->GetLibrary(u"shell", false), movie.GetLibrary());
    EXPECT_EQ(movie.GetLibrary()->GetMovie(), &movie);

    Library* other = manager->GetLibrary(u"other", false);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->GetMovie(), &movie);
    EXPECT_EQ(other->GetMovie()->GetPath(), BString(u"\\ui\\Other.nx"));
    // Folder and extension do not count: this path also reduces to other and finds the library
    // already loaded.
    EXPECT_EQ(manager->GetLibrary(u"\\somewhere\\Other.nuvex", false), other);

    // Two adds need two removals: the library is still found after the first, gone after the
    // second, and a third has nothing to remove and returns false. The reference in the package
    // does not keep it.
    EXPECT_TRUE(manager->AddReferencedLibrary(BString(u"\\ui\\Other.nx")));
    EXPECT_TRUE(manager->AddReferencedLibrary(BString(u"\\ui\\Other.nx")));
    EXPECT_TRUE(manager->RemoveReferencedLibrary(BString(u"\\ui\\Other.nx")));
    EXPECT_NE(manager->GetLibrary(u"other", false), nullptr);
    EXPECT_TRUE(manager->RemoveReferencedLibrary(BString(u"\\ui\\Other.nx")));
    EXPECT_EQ(manager->GetLibrary(u"other", false), nullptr);
    EXPECT_FALSE(manager->RemoveReferencedLibrary(BString(u"\\ui\\Other.nx")));

    // The movie's own library is never counted away.
    EXPECT_TRUE(manager->RemoveReferencedLibrary(BString(u"shell")));
    EXPECT_EQ(manager->GetLibrary(u"shell", false), movie.GetLibrary());
}

TEST(Platform, NamesAreComparedExactlyAndTheFirstPluginWins) {
    GLESPlatformPlugin plugin;
    Platform* platform = nullptr;
    EXPECT_FALSE(plugin.Create(u"glesplatform", &platform));
    ASSERT_TRUE(plugin.Create(u"GLESPlatform", &platform));
    // Create hands back a raw pointer that the caller must delete.
    std::unique_ptr<Platform> owned(platform);
    EXPECT_TRUE(owned->Initialize());

    Asset* asset = nullptr;
    EXPECT_FALSE(owned->CreateAsset(u"group", &asset));
    EXPECT_EQ(asset, nullptr);
    ASSERT_TRUE(owned->CreateAsset(u"Group", &asset));
    EXPECT_TRUE(asset->TypeOf(u"Group"));
    delete asset;
    ASSERT_TRUE(owned->CreateAsset(u"Behavior", &asset));
    EXPECT_TRUE(asset->TypeOf(u"Behavior"));
    delete asset;
    CharacterPtr character;
    EXPECT_FALSE(owned->CreateCharacter(u"NoSuchCharacter", character));
}

}  // namespace
