/*
 * Exercises the texture cache through its single instance on a headless GL stage: sharing by path,
 * reloading, collection, persistence and failed loads. The fixture writes two small pictures to
 * the device for each test. A texture's identity is then checked by shared pointer or by GL name,
 * and the cache's bookkeeping by its two counts. Because the instance outlives a test body,
 * teardown destroys it so that no entry reaches the next test.
 */
#include <FreeImage.h>
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include "nuvex/ResourceCache.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "support/render_test.h"

using namespace render_test;
using nuvex::ResourceCache;
using nuvex::TextureResource;

namespace {

class Cache : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        // Both files hold the same pixels, so only the path can tell their entries apart.
        FIBITMAP* bitmap = MakeBitmap(8, 8, 24, [](int, int) { return Rgba{10, 20, 30, 255}; });
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Images\\a.png", EncodePng(bitmap)));
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Images\\b.png", EncodePng(bitmap)));
        FreeImage_Unload(bitmap);
    }
    void TearDown() override {
        // The cache goes before the stage, because the persistent textures it holds need the GL
        // context to be deleted.
        ResourceCache::Destroy();
        RenderTest::TearDown();
    }

    // A failed load is reported but does not end the test, so the result can be null.
    static boost::shared_ptr<TextureResource> Get(const char16_t* path) {
        boost::shared_ptr<TextureResource> texture;
        EXPECT_TRUE(ResourceCache::Instance().GetTexture(path, texture)) << platform::Utf16ToUtf8(path);
        return texture;
    }
};

TEST_F(Cache, SharesAPathWithoutRegardToCase) {
    boost::shared_ptr<TextureResource> first = Get(u"\\Images\\a.png");
    ASSERT_TRUE(first);
    EXPECT_EQ(Get(u"\\IMAGES\\A.PNG"), first);
    EXPECT_EQ(Get(u"\\images\\A.png"), first);
    EXPECT_NE(Get(u"\\Images\\b.png"), first);
    // Three spellings of a.png share one entry and b.png makes the second.
    EXPECT_EQ(ResourceCache::Instance().GetEntryCount(), 2u);
}

TEST_F(Cache, ReloadsADeadEntry) {
    ResourceCache& cache = ResourceCache::Instance();
    boost::shared_ptr<TextureResource> first = Get(u"\\Images\\a.png");
    const unsigned int name = first->GetTexture();
    // This is the only holder, so the GL texture goes at once; its name was saved beforehand to
    // prove it.
    first.reset();
    EXPECT_FALSE(glIsTexture(name)) << "the cache keeps no texture alive";
    EXPECT_EQ(cache.GetEntryCount(), 1u) << "a dead entry stays until collected";

    boost::shared_ptr<TextureResource> again = Get(u"\\IMAGES\\a.png");
    ASSERT_TRUE(again);
    EXPECT_TRUE(glIsTexture(again->GetTexture()));
    EXPECT_NE(again->GetTexture(), name) << "loaded anew";
    EXPECT_EQ(cache.GetEntryCount(), 1u) << "the entry was overwritten";

    // The texture has to be let go first, since collection removes only entries whose texture is
    // gone.
    again.reset();
    cache.GarbageCollect();
    EXPECT_EQ(cache.GetEntryCount(), 0u);
    boost::shared_ptr<TextureResource> held = Get(u"\\Images\\b.png");
    cache.GarbageCollect();
    EXPECT_EQ(cache.GetEntryCount(), 1u) << "living entries stay";
}

TEST_F(Cache, PersistentTexturesLiveUntilDestroy) {
    ResourceCache& cache = ResourceCache::Instance();
    ASSERT_TRUE(cache.AddPersistentTexture(u"\\Images\\a.png"));
    EXPECT_EQ(cache.GetPersistentCount(), 1u);
    boost::shared_ptr<TextureResource> shown = Get(u"\\images\\a.png");
    const unsigned int name = shown->GetTexture();
    // From here only the persistent reference can carry the texture through the collection.
    shown.reset();
    cache.GarbageCollect();
    EXPECT_EQ(Get(u"\\Images\\A.png")->GetTexture(), name) << "the persistent texture, not a new load";

    ResourceCache::Destroy();
    EXPECT_FALSE(glIsTexture(name));
    // Asking for the instance after Destroy gives a new, empty cache.
    EXPECT_EQ(ResourceCache::Instance().GetEntryCount(), 0u);
    EXPECT_EQ(ResourceCache::Instance().GetPersistentCount(), 0u);
}

TEST_F(Cache, FailuresAreNotRemembered) {
    ResourceCache& cache = ResourceCache::Instance();
    boost::shared_ptr<TextureResource> texture;
    EXPECT_FALSE(cache.GetTexture(u"\\Images\\missing.png", texture));
    EXPECT_FALSE(texture);
    EXPECT_EQ(cache.GetEntryCount(), 0u);
    EXPECT_FALSE(cache.AddPersistentTexture(u"\\Images\\missing.png"));
    EXPECT_EQ(cache.GetPersistentCount(), 0u);

    FIBITMAP* bitmap = MakeBitmap(4, 4, 24, [](int, int) { return Rgba{1, 1, 1, 255}; });
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Images\\missing.png", EncodePng(bitmap)));
    FreeImage_Unload(bitmap);
    EXPECT_TRUE(cache.GetTexture(u"\\Images\\missing.png", texture)) << "found once it exists";
}

}  // namespace
