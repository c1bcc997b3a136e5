/*
 * Checks which type names CreateAsset accepts on an initialized GLESPlatform and on a plain
 * Platform, and that a created asset has the expected C++ class. The test owns each asset it
 * receives and deletes it itself.
 */
#include <gtest/gtest.h>

#include "nuvex/GLESCamera.h"
#include "nuvex/GLESMask.h"
#include "nuvex/Platform.h"
#include "nuvex/Sound.h"

namespace nuvex {
namespace {

template <class T>
bool Is(Asset* asset) {
    return dynamic_cast<T*>(asset) != nullptr;
}

TEST(GLESPluginsTest, GLESPlatformCreatesCamerasMasksAndSoundsByExactName) {
    GLESPlatform platform;
    platform.Initialize();
    // A null check marks a name that must be refused: "2d camera" differs from "2D Camera" in case
    // alone, and a C++ class name such as GLESPerspectiveCamera does not work in place of "3D
    // Camera".
    const struct {
        const char16_t* type;
        bool (*is)(Asset*);
    } cases[] = {
        {u"2D Camera", &Is<GLESOrthographicCamera>},
        {u"3D Camera", &Is<GLESPerspectiveCamera>},
        {u"GLESMask", &Is<GLESMask>},
        {u"Sound", &Is<Sound>},
        {u"2d camera", nullptr},
        {u"GLESBaseCamera", nullptr},
        {u"GLESPerspectiveCamera", nullptr},
    };
    for (const auto& c : cases) {
        Asset* asset = nullptr;
        EXPECT_EQ(platform.CreateAsset(Bstrlib::BString(c.type), &asset), c.is != nullptr);
        if (c.is) {
            EXPECT_TRUE(c.is(asset));
            EXPECT_EQ(std::u16string_view(asset->GetType()), std::u16string_view(c.type));
        }
        // The pointer starts as null in each round, so a refused name that leaves it untouched
        // makes this delete a no-op.
        delete asset;
    }
}

TEST(GLESPluginsTest, EveryPlatformKnowsSoundsButOnlyTheGLESPlatformCameras) {
    Platform common;
    common.Initialize();
    Asset* asset = nullptr;
    EXPECT_FALSE(common.CreateAsset(Bstrlib::BString(u"2D Camera"), &asset));
    EXPECT_FALSE(common.CreateAsset(Bstrlib::BString(u"GLESMask"), &asset));
    ASSERT_TRUE(common.CreateAsset(Bstrlib::BString(u"Sound"), &asset));
    EXPECT_TRUE(Is<Sound>(asset));
    delete asset;
}

}  // namespace
}  // namespace nuvex
