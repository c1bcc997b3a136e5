/*
 * Supplies the pictures, the decoder and the pumped UI thread that the io tests share. PaintAt
 * decides each pixel, MakePicture encodes them through FreeImage, and Decode turns encoded bytes
 * back into size, depth and corner colour, so a test can compare what went in with what came out.
 * The fixture makes the test thread the dispatcher's main thread, so posted jobs run when a test
 * pumps them through RunUntil or RunFor, or at TearDown.
 */
#include "support/io_test.h"

#include <FreeImage.h>

#include <chrono>
#include <thread>

#include "support/render_test.h"
#include "veltra/testing/Wait.h"

namespace io_test {

HWND HostWindow() {
    // The address of a static is non-null and the same on each call, which is enough to compare
    // handles; no real window stands behind it.
    static int window;
    return reinterpret_cast<HWND>(&window);
}

Rgb PaintAt(int x, int y, int width, int height) {
    if (x < width / 2 && y < height / 2) return {255, 0, 0};
    // Red is 0 out here, so the corner tells which way up a picture is: at 512 x 300, (0, 0) is
    // 255, 0, 0 but (0, 299) is 0, 217, 0, as 299 * 11 = 3289 and 3289 % 256 = 217.
    return {0, (x * 37 + y * 11) % 256, (x * y * 13) % 256};
}

std::string MakePicture(int width, int height, int format) {
    FIBITMAP* bitmap = render_test::MakeBitmap(width, height, 24, [&](int x, int y) {
        const Rgb p = PaintAt(x, y, width, height);
        return render_test::Rgba{static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                                 static_cast<uint8_t>(p.b), 255};
    });
    const std::string bytes = render_test::Encode(bitmap, format, format == FIF_JPEG ? 90 : 0);
    FreeImage_Unload(bitmap);
    return bytes;
}

void WritePicture(const char16_t* path, int width, int height, int format) {
    const std::string bytes = MakePicture(width, height, format);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(platform::WriteDeviceFile(path, bytes));
}

Decoded Decode(const std::string& bytes) {
    Decoded decoded;
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                            static_cast<DWORD>(bytes.size()));
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
    // Bytes of no known format skip the load, and the null bitmap then leaves format at -1.
    FIBITMAP* bitmap = format == FIF_UNKNOWN ? nullptr : FreeImage_LoadFromMemory(format, memory, 0);
    if (bitmap) {
        decoded.format = format;
        decoded.width = static_cast<int>(FreeImage_GetWidth(bitmap));
        decoded.height = static_cast<int>(FreeImage_GetHeight(bitmap));
        decoded.bpp = static_cast<int>(FreeImage_GetBPP(bitmap));
        FIBITMAP* rgb = FreeImage_ConvertTo24Bits(bitmap);
        RGBQUAD colour{};
        // FreeImage counts rows from the bottom, so the picture's top row is height - 1.
        FreeImage_GetPixelColor(rgb, 0, FreeImage_GetHeight(rgb) - 1, &colour);
        FreeImage_Unload(rgb);
        decoded.topLeft = {colour.rgbRed, colour.rgbGreen, colour.rgbBlue};
        FreeImage_Unload(bitmap);
    }
    FreeImage_CloseMemory(memory);
    return decoded;
}

Decoded DecodeFile(const char16_t* devicePath) {
    std::string bytes;
    if (!platform::ReadDeviceFile(devicePath, bytes)) return {};
    return Decode(bytes);
}

void IoTest::SetUp() {
    CThreadDispatcher::RegisterMain(&m_ui);
    Veltra::Services::Host::ServiceHost::Set(&m_host);
}

void IoTest::TearDown() {
    // Leftover jobs run while the host and the dispatcher are still registered, before either is
    // taken away.
    m_ui.RunAll();
    Veltra::Services::Host::ServiceHost::Set(nullptr);
    CThreadDispatcher::UnregisterMain();
}

bool IoTest::RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        m_ui.RunAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void IoTest::RunFor(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        m_ui.RunAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Picks up jobs posted during the last sleep.
    m_ui.RunAll();
}

}  // namespace io_test
