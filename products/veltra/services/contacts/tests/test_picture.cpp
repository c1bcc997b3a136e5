/*
 * Checks how a contact's picture is stored and how it becomes a texture. Picture() draws bands of
 * three colours and encodes them with FreeImage. A test either saves such a picture by path and
 * decodes what the store then holds, or puts the bytes into the store and draws the texture that
 * GetPicture returns. Log lines and the store's count of loaded bytes show what a load reported
 * and cost.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "nuvex/TextureResource.h"
#include "platform/device.h"
#include "support/ContactsTest.h"
#include "support/render_test.h"

namespace {

using namespace contacts_test;
using contacts::PoomContact;
using render_test::Rgba;

// Pure channels lie 255 apart, far beyond the tolerance in Near, so the bands can't be mistaken
// for each other after scaling or compression.
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

// A picture whose middle square is green, with red before it and blue after
// it along the longer side.
std::string Picture(int width, int height, int format) {
    FIBITMAP* bitmap = render_test::MakeBitmap(width, height, 24, [width, height](int x, int y) {
        const int along = width >= height ? x : y;
        const int side = width >= height ? height : width;
        // For 100 x 60 the margin is (100 - 60) / 2 = 20: columns 0 to 19 are red, 20 to 79 green
        // and 80 to 99 blue. A square picture has no margin and is green all over.
        const int margin = (std::max(width, height) - side) / 2;
        return along < margin ? kRed : along >= margin + side ? kBlue : kGreen;
    });
    std::string bytes = render_test::Encode(bitmap, format, 0);
    FreeImage_Unload(bitmap);
    return bytes;
}

// Stays at 0 x 0 when the bytes can't be decoded, so a size check fails instead of reading a null
// bitmap.
struct Decoded {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    int width = 0, height = 0;
};

Decoded Decode(const std::string& bytes) {
    Decoded decoded;
    // FreeImage reads straight from this buffer, so the bytes must live until the memory is
    // closed; the cast is needed because the call takes a pointer that isn't const.
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                            static_cast<DWORD>(bytes.size()));
    // Recognised by the leading bytes, so the check sees the real format and not one implied by a
    // file name.
    decoded.format = FreeImage_GetFileTypeFromMemory(memory);
    if (FIBITMAP* bitmap = FreeImage_LoadFromMemory(decoded.format, memory)) {
        decoded.width = static_cast<int>(FreeImage_GetWidth(bitmap));
        decoded.height = static_cast<int>(FreeImage_GetHeight(bitmap));
        FreeImage_Unload(bitmap);
    }
    FreeImage_CloseMemory(memory);
    return decoded;
}

// Alpha is left out. Each channel may be off by up to 39, which allows for rounding in decoding
// and drawing.
bool Near(const Rgba& a, const Rgba& b) {
    auto close = [](int x, int y) { return std::abs(x - y) < 40; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

class PictureTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        // The renderer comes up first and goes down last, so the session's textures live entirely
        // within its life.
        RenderTest::SetUp();
        m_Session = std::make_unique<ContactsSession>();
    }
    void TearDown() override {
        m_Session.reset();
        RenderTest::TearDown();
    }

    // Writes the contact straight to the store and then looks it up, so the record returned starts
    // from stored values. It answers null if the look-up fails.
    boost::intrusive_ptr<PoomContact> Make(std::vector<platform::poom::Property> properties) {
        properties.push_back(platform::poom::Text(Id(ContactPropertyID::FileAs), u"Ann"));
        const CEOID oid = platform::poom::AddContact(properties);
        return m_Session->Database().GetContactByID(BString::__ASCIIToBString(std::to_string(oid).c_str()));
    }
    // Reads the store itself and not the record, so it shows what was really saved; empty if there
    // is no picture.
    static std::string StoredPicture(PoomContact& contact) {
        std::vector<platform::poom::Property> properties;
        platform::poom::ReadContact(static_cast<CEOID>(contact.GetOid()), &properties);
        for (const auto& property : properties)
            if (property.id == PIMPR_PICTURE) return property.bytes;
        return {};
    }

    std::unique_ptr<ContactsSession> m_Session;
};

TEST_F(PictureTest, APictureFileIsStoredAsAJpegWithAShorterSideOfAtMost256) {
    struct Case {
        int width, height;
        int storedWidth, storedHeight;
    };
    // 640 x 480 is scaled by 256 / 480, and 640 * 256 / 480 = 341.3 is stored as 341. 300 x 100 is
    // scaled by 2.56 to 768 x 256, while 200 x 100 keeps its size.
    const Case cases[] = {
        {640, 480, 341, 256}, {300, 100, 768, 256}, {100, 300, 256, 768}, {200, 100, 200, 100}};
    std::string host;
    ASSERT_TRUE(platform::DevicePathToHost(u"\\photo.png", host));
    for (const Case& c : cases) {
        // Replaces the last case's file. The stream is a temporary, so it is closed and its data
        // written out at the end of this statement, before the path is read below.
        std::ofstream(host, std::ios::binary | std::ios::trunc) << Picture(c.width, c.height, FIF_PNG);
        auto contact = Make({});
        ASSERT_EQ(contact->SetPictureByPath(u"\\photo.png"), contacts::SetPropertyResult_Success);
        const Decoded stored = Decode(StoredPicture(*contact));
        EXPECT_EQ(stored.format, FIF_JPEG) << c.width << "x" << c.height;
        EXPECT_EQ(stored.width, c.storedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(stored.height, c.storedHeight) << c.width << "x" << c.height;
    }
    auto contact = Make({});
    EXPECT_EQ(contact->SetPictureByPath(u"\\missing.png"), contacts::SetPropertyResult_SaveFailed);
    PoomContact none(nullptr);
    // The file exists here, so it is the missing store item that makes the save fail.
    EXPECT_EQ(none.SetPictureByPath(u"\\photo.png"), contacts::SetPropertyResult_SaveFailed);
}

TEST_F(PictureTest, APictureBecomesATextureOfItsMiddleSquare) {
    auto contact = Make({platform::poom::Stream(PIMPR_PICTURE, Picture(100, 60, FIF_PNG))});
    const auto picture = contact->GetPicture();
    ASSERT_TRUE(picture.has_value());
    ASSERT_TRUE(picture->m_Texture);
    // 60 x 60 padded to 64 x 64: the square fills 60/64 of each side.
    EXPECT_EQ(picture->m_Left.Raw(), 0);
    EXPECT_EQ(picture->m_Top.Raw(), 0);
    // Fixed point with 16 fraction bits: (60 << 16) / 64 = 61440, which is 0.9375 of the texture's
    // side.
    EXPECT_EQ(picture->m_Right.Raw(), (60 << 16) / 64);
    EXPECT_EQ(picture->m_Bottom.Raw(), (60 << 16) / 64);

    render_test::DrawTexture(picture->m_Texture->GetTexture());
    // Column 3 would be red if the texture began at the picture's left edge instead of column 20.
    for (int x : {3, 30, 54}) EXPECT_TRUE(Near(render_test::FramePixel(x, 10), kGreen)) << x;

    // Made once and kept.
    EXPECT_EQ(contact->GetPicture()->m_Texture, picture->m_Texture);

    // The same cut along the other axis: rows 20 to 79 are kept, so row 3 of the texture is green.
    auto tall = Make({platform::poom::Stream(PIMPR_PICTURE, Picture(60, 100, FIF_PNG))});
    const auto tallPicture = tall->GetPicture();
    ASSERT_TRUE(tallPicture.has_value());
    render_test::DrawTexture(tallPicture->m_Texture->GetTexture());
    EXPECT_TRUE(Near(render_test::FramePixel(30, 3), kGreen));
    EXPECT_TRUE(Near(render_test::FramePixel(30, 40), kGreen));

    auto without = Make({});
    EXPECT_FALSE(without->GetPicture().has_value());
    // Bytes that can't be decoded give no picture, just as if none were stored.
    auto broken = Make({platform::poom::Stream(PIMPR_PICTURE, "not a picture")});
    EXPECT_FALSE(broken->GetPicture().has_value());
}

TEST_F(PictureTest, ALargePictureIsLoggedAsTooLargeToSyncAndStillLoads) {
    // BMP isn't compressed here: 116 rows of 348 bytes make 40368 and the headers come on top,
    // just above the 40000 the next line asks for.
    const std::string bytes = Picture(116, 116, FIF_BMP);
    ASSERT_GT(bytes.size(), 40000u);
    auto contact = Make({platform::poom::Stream(PIMPR_PICTURE, bytes)});
    EXPECT_TRUE(contact->GetPicture().has_value());
    EXPECT_TRUE(m_Session->Logged("0 Picture is " + std::to_string(bytes.size()) + " bytes large"));
    EXPECT_TRUE(m_Session->Logged("3 !!! Picture may be too large to sync !!!"));
    EXPECT_TRUE(m_Session->Logged("3 \tIf you are using an older build try re-saving the picture"));

    // Without this the warnings for the first picture would still be found below.
    m_Session->host.log.lines.clear();
    auto small = Make({platform::poom::Stream(PIMPR_PICTURE, Picture(40, 40, FIF_PNG))});
    EXPECT_TRUE(small->GetPicture().has_value());
    EXPECT_FALSE(m_Session->Logged("too large"));
}

TEST_F(PictureTest, AContactsPictureIsLoadedFromTheStoreOnceAndItsOtherValuesWithoutIt) {
    const std::string bytes = Picture(116, 116, FIF_BMP);
    auto contact = Make({platform::poom::Stream(PIMPR_PICTURE, bytes)});
    // Taken after Make, so the look-up isn't measured, only what reading the values costs.
    uint64_t before = platform::poom::StreamBytesLoaded();
    EXPECT_EQ(contact->GetFileAs().value_or(BString()), BString(u"Ann"));
    EXPECT_EQ(platform::poom::StreamBytesLoaded(), before);
    ASSERT_TRUE(contact->GetPicture().has_value());
    // Exactly one picture's worth of bytes: a second pass over the stream, for instance to learn
    // its size, would show here.
    EXPECT_EQ(platform::poom::StreamBytesLoaded() - before, bytes.size());
}

}  // namespace
