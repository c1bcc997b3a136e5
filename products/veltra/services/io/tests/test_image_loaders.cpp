/*
 * Loads pictures through the queued AsyncImageLoader and the threaded MusicAsyncImageLoader and
 * compares the resulting engine images, texture coordinates and completion events. Each test
 * writes its files to the device root, connects an Outcome to a loader, begins a load and pumps
 * the UI thread until the event arrives. BeginLoadFile only tells whether a request was taken;
 * whether the picture loaded comes later through OnComplete. Further tests cover fitting to
 * texture sizes, cancelling, names that are no regular files, and the display rights of protected
 * pictures.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corvane/fixed.h"
#include "platform/drm.h"
#include "platform/fast_alloc.h"
#include "platform/testing/crafted_pictures.h"
#include "platform/testing/not_a_file.h"
#include "support/io_test.h"
#include "veltra/services/io/imageloader.h"

namespace {

using Veltra::Services::IO::AsyncImageLoader;
using Veltra::Services::IO::AsyncTask;
using Veltra::Services::IO::ImageLoader;
using Veltra::Services::IO::ImageLoadTask;
using Veltra::Services::IO::MusicAsyncImageLoader;

// What OnComplete told a loader.
struct Outcome {
    void OnComplete(AsyncTask*, bool success) { results.push_back(success); }
    std::vector<bool> results;
};

// The engine image as a picture file would hold it.
io_test::Decoded DecodeImage(nuvex::Image& image) {
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    // PNG is lossless, so the trip through a file changes no pixel. The buffer comes from the
    // engine's allocator and is given back with fast_free, not free or delete.
    if (!image.SaveMemory(&bytes, &size, FIF_PNG)) return {};
    io_test::Decoded decoded = io_test::Decode(std::string(reinterpret_cast<char*>(bytes), size));
    fast_free(bytes);
    return decoded;
}

// The engine image's pixels, bottom row first.
std::vector<uint8_t> Pixels(nuvex::Image& image) {
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    if (!image.SaveMemory(&bytes, &size, FIF_PNG)) return {};
    FIMEMORY* memory = FreeImage_OpenMemory(bytes, static_cast<DWORD>(size));
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_PNG, memory, 0);
    std::vector<uint8_t> pixels;
    // A picture that failed to load runs no rows and gives an empty vector.
    for (unsigned y = 0; bitmap && y < FreeImage_GetHeight(bitmap); ++y) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
        // FreeImage_GetLine is the row's width in bytes without the padding at its end, so padding
        // never enters a comparison. A 24-bit row of 200 pixels gives 600 bytes.
        pixels.insert(pixels.end(), line, line + FreeImage_GetLine(bitmap));
    }
    FreeImage_Unload(bitmap);
    // The memory stream reads straight from bytes without a copy, so it is closed before the
    // buffer is freed.
    FreeImage_CloseMemory(memory);
    fast_free(bytes);
    return pixels;
}

float ToFloat(corvane::fixed value) {
    return corvane::FixedToFloat(value);
}

class ImageLoaders : public io_test::IoTest {
protected:
    // Connects the outcome before any load begins, so no event can be missed. The signal is given
    // the outcome's address, so declare the outcome before the loader that reports to it, and it
    // will outlive it.
    template <class Loader>
    boost::intrusive_ptr<Loader> NewLoader(Outcome& outcome) {
        boost::intrusive_ptr<Loader> loader(new Loader);
        loader->OnComplete.Connect(&outcome, &Outcome::OnComplete);
        return loader;
    }

    bool WaitFor(const Outcome& outcome, size_t events = 1) {
        // Results add up over a loader's requests, so waiting for a second load on the same
        // outcome needs events = 2.
        return RunUntil([&] { return outcome.results.size() >= events; });
    }
};

TEST_F(ImageLoaders, TheQueuedLoaderDecodesWithTheFactoryAndTheMusicLoaderWithTheEngine) {
    io_test::WritePicture(u"\\Pictures\\wide.png", 512, 300, FIF_PNG);
    Outcome queued;
    Outcome music;
    auto loader = NewLoader<AsyncImageLoader>(queued);
    auto musicLoader = NewLoader<MusicAsyncImageLoader>(music);
    ASSERT_TRUE(loader->BeginLoadFile(u"\\Pictures\\wide.png"));
    ASSERT_TRUE(musicLoader->BeginLoadFile(u"\\Pictures\\wide.png"));
    // The queued loader never runs a thread of its own.
    EXPECT_FALSE(loader->IsRunning());
    EXPECT_TRUE(musicLoader->IsRunning());
    ASSERT_TRUE(WaitFor(queued));
    ASSERT_TRUE(WaitFor(music));
    EXPECT_EQ(queued.results, std::vector<bool>{true});
    EXPECT_EQ(music.results, std::vector<bool>{true});
    // The id is back to 0 once the request has been reported.
    EXPECT_EQ(loader->GetRequestId(), 0u);

    // 512 is large for the queued loader (factory, 32 bits), not for the
    // music loader (engine, the file's 24 bits); both keep the picture the
    // right way up.
    const io_test::Decoded byFactory = DecodeImage(*loader->GetImage());
    const io_test::Decoded byEngine = DecodeImage(*musicLoader->GetImage());
    EXPECT_EQ(loader->GetImage()->GetDepth(), 32);
    EXPECT_EQ(musicLoader->GetImage()->GetDepth(), 24);
    // Red in the corner rules out a flipped picture, whose corner would have no red, and blue at 0
    // rules out swapped red and blue channels.
    for (const io_test::Decoded& d : {byFactory, byEngine}) {
        EXPECT_EQ(d.width, 512);
        EXPECT_EQ(d.height, 300);
        EXPECT_EQ(d.topLeft.r, 255);
        EXPECT_EQ(d.topLeft.b, 0);
    }
    for (ImageLoadTask* task :
         {static_cast<ImageLoadTask*>(loader.get()), static_cast<ImageLoadTask*>(musicLoader.get())}) {
        // Neither picture had its canvas enlarged, so the picture covers the whole texture, from
        // 0, 0 to 1, 1.
        const nuvex::RectF coords = task->GetTextureCoords();
        EXPECT_EQ(coords, nuvex::RectF(corvane::FixedFromInt(0), corvane::FixedFromInt(0),
                                       corvane::FixedFromInt(1), corvane::FixedFromInt(1)));
    }
}

TEST_F(ImageLoaders, PicturesAreFittedToTexturesAsAsked) {
    // One picture, the options it is loaded with, and the texture size expected. The coordinates
    // are the share of the texture that the picture fills; they drop below 1 only where the canvas
    // was enlarged around it.
    struct Case {
        const char* what;
        int width, height, format;
        bool music, rescale, resize, factory;
        int expectedWidth, expectedHeight;
        float coordWidth, coordHeight;
    };
    // Fitting keeps the proportions and drops the fraction: 1200 x 520 becomes 512 wide and 520 *
    // 512 / 1200 = 221.87, so 221 high. Resize leaves the pixels as they are and grows the canvas
    // to power-of-two sides: 300 x 100 sits in 512 x 128 and fills 300/512 by 100/128 of it.
    // Rescale stretches the picture itself, so 200 x 100 becomes 256 x 128 and fills it all.
    const Case cases[] = {
        {"a large picture fits 512 x 512", 1024, 600, FIF_PNG, false, false, false, false, 512, 300, 1, 1},
        {"a large JPEG decoded at a scale", 2048, 1536, FIF_JPEG, false, false, false, false, 512, 384, 1, 1},
        {"the music loader fits pictures over 512", 1200, 520, FIF_JPEG, true, false, false, false, 512, 221,
         1, 1},
        {"resize enlarges the canvas", 512, 300, FIF_PNG, false, false, true, false, 512, 512, 1,
         300.0f / 512},
        {"rescale scales to power-of-two sides", 200, 100, FIF_PNG, false, true, false, false, 256, 128, 1,
         1},
        {"resize wins over rescale", 512, 300, FIF_PNG, false, true, true, false, 512, 512, 1, 300.0f / 512},
        {"the music loader resizes too", 300, 100, FIF_JPEG, true, false, true, false, 512, 128, 300.0f / 512,
         100.0f / 128},
        {"a small picture through the factory when asked", 100, 60, FIF_PNG, false, false, false, true, 100,
         60, 1, 1},
        // The factory decodes no TGA, so the engine loads it whole; the
        // canvas cannot grow past 512, and the picture is rescaled instead.
        {"a failed enlarge falls back to rescale", 700, 200, FIF_TARGA, false, false, true, false, 512, 256,
         1, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, casea, caseb and so on. The .img name says nothing about
        // the format, so those pictures must be known by their content; TGA has no signature at
        // its start and keeps its own extension.
        const std::u16string path = u"\\Pictures\\case" +
                                    std::u16string(1, static_cast<char16_t>(u'a' + n++)) +
                                    (c.format == FIF_TARGA ? u".tga" : u".img");
        io_test::WritePicture(path.c_str(), c.width, c.height, c.format);
        Outcome outcome;
        boost::intrusive_ptr<ImageLoadTask> task;
        // The loader is made and started as its own type, then kept as the shared base, so the
        // checks below serve both kinds.
        if (c.music) {
            auto loader = NewLoader<MusicAsyncImageLoader>(outcome);
            loader->SetUseImagingFactory(c.factory);
            ASSERT_TRUE(loader->BeginLoadFile(path.c_str(), c.rescale, c.resize));
            task = loader;
        } else {
            auto loader = NewLoader<AsyncImageLoader>(outcome);
            loader->SetUseImagingFactory(c.factory);
            ASSERT_TRUE(loader->BeginLoadFile(path.c_str(), c.rescale, c.resize));
            task = loader;
        }
        ASSERT_TRUE(WaitFor(outcome));
        EXPECT_EQ(outcome.results, std::vector<bool>{true});
        EXPECT_EQ(task->GetImage()->GetWidth(), c.expectedWidth);
        EXPECT_EQ(task->GetImage()->GetHeight(), c.expectedHeight);
        const nuvex::RectF coords = task->GetTextureCoords();
        EXPECT_EQ(ToFloat(coords.x), 0.0f);
        EXPECT_EQ(ToFloat(coords.y), 0.0f);
        // The tolerance is one step of 16 fractional bits. The expected shares are whole numbers
        // of such steps: 300/512 is 38400/65536 and 100/128 is 51200/65536.
        EXPECT_NEAR(ToFloat(coords.width), c.coordWidth, 1.0 / 65536);
        EXPECT_NEAR(ToFloat(coords.height), c.coordHeight, 1.0 / 65536);
    }
}

// An Exif block that FreeImage's own Exif reader reads out of bounds: its
// thumbnail at 0xFFFFFF00, 0x200 bytes long, in a block of 0x200 bytes, so
// that the thumbnail's end wraps round to a place inside the block. The
// engine's loaders read the picture as they read it without the block.
TEST_F(ImageLoaders, AJpegsExifBlockReachesNoDecoder) {
    const std::string picture = io_test::MakePicture(200, 120, FIF_JPEG);
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\plain.jpg", picture));
    nuvex::Image plain;
    // The same JPEG without the block, read by the engine, is the reference for every comparison
    // below.
    ASSERT_TRUE(plain.LoadFile(u"\\plain.jpg"));
    // The same bytes go under a name that tells the format and one that does not, so that both
    // ways of recognising a JPEG meet the block.
    for (const char16_t* path : {u"\\crafted.jpg", u"\\crafted.img"}) {
        SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
        ASSERT_TRUE(platform::WriteDeviceFile(
            path, platform::testing::WithSegments(picture, platform::testing::WrappingThumbnailSegment())));
        Outcome queued;
        Outcome music;
        auto loader = NewLoader<AsyncImageLoader>(queued);
        auto musicLoader = NewLoader<MusicAsyncImageLoader>(music);
        ASSERT_TRUE(loader->BeginLoadFile(path));
        ASSERT_TRUE(musicLoader->BeginLoadFile(path));
        ASSERT_TRUE(WaitFor(queued));
        ASSERT_TRUE(WaitFor(music));
        EXPECT_EQ(queued.results, std::vector<bool>{true});
        EXPECT_EQ(music.results, std::vector<bool>{true});
        for (nuvex::Image* image : {loader->GetImage(), musicLoader->GetImage()}) {
            // At 200 x 120 the picture is small enough for the engine's path in both loaders,
            // which keeps the file's 24 bits; the factory would have given 32.
            EXPECT_EQ(image->GetDepth(), 24);
            // The pixels must match byte for byte, 200 * 3 * 120 = 72000 of them, so a block that
            // altered the decoding in any way would show.
            EXPECT_TRUE(Pixels(*image) == Pixels(plain));
        }
    }
}

TEST_F(ImageLoaders, ALoaderHasOneRequestAtATimeAndACancelledQueuedOneFiresNothing) {
    // Two long loads keep both workers busy, so the third request waits.
    io_test::WritePicture(u"\\big.png", 3000, 2000, FIF_PNG);
    io_test::WritePicture(u"\\small.png", 40, 30, FIF_PNG);
    Outcome first, second, third;
    auto busy1 = NewLoader<AsyncImageLoader>(first);
    auto busy2 = NewLoader<AsyncImageLoader>(second);
    auto waiting = NewLoader<AsyncImageLoader>(third);
    for (auto* loader : {busy1.get(), busy2.get()}) {
        // Both big pictures go through the factory, the same path for each.
        loader->SetUseImagingFactory(true);
        ASSERT_TRUE(loader->BeginLoadFile(u"\\big.png"));
    }
    ASSERT_TRUE(waiting->BeginLoadFile(u"\\small.png"));
    const uint64_t queued = waiting->GetRequestId();
    // An id other than 0 marks a request that is still queued or loading.
    ASSERT_NE(queued, 0u);
    EXPECT_TRUE(ImageLoader::Instance().IsActive(queued));

    // Queued or loading, a second request is refused and nothing is queued.
    EXPECT_FALSE(busy1->BeginLoadFile(u"\\small.png"));
    EXPECT_FALSE(waiting->BeginLoadFile(u"\\small.png"));
    // The refused call must not replace the id, or the Cancel below would miss the request that is
    // really queued.
    EXPECT_EQ(waiting->GetRequestId(), queued);

    // Cancelling goes by id through the shared ImageLoader, not through the loader that made the
    // request.
    ImageLoader::Instance().Cancel(queued);
    EXPECT_FALSE(ImageLoader::Instance().IsActive(queued));
    ASSERT_TRUE(WaitFor(first));
    ASSERT_TRUE(WaitFor(second));
    // Both workers are free by now, so a cancelled request that was still in the queue would be
    // picked up and reported within this time.
    RunFor(50);
    EXPECT_TRUE(third.results.empty());
    EXPECT_EQ(first.results, std::vector<bool>{true});
    // 3000 x 2000 is fitted to a width of 512.
    EXPECT_EQ(busy1->GetImage()->GetWidth(), 512);

    // Once the first is over, the loader takes a new request.
    ASSERT_TRUE(waiting->BeginLoadFile(u"\\small.png"));
    ASSERT_TRUE(WaitFor(third));
    EXPECT_EQ(third.results, std::vector<bool>{true});
    ASSERT_TRUE(busy1->BeginLoadFile(u"\\small.png"));
    // The first load already left one result in this outcome, so the wait is for the second.
    ASSERT_TRUE(WaitFor(first, 2));
    // The width of 40 shows that the new picture replaced the one 512 wide.
    EXPECT_EQ(busy1->GetImage()->GetWidth(), 40);
}

TEST_F(ImageLoaders, AFailedQueuedLoadReportsItAndACancelledLoadingOneStaysSilent) {
    Outcome failed;
    auto missing = NewLoader<AsyncImageLoader>(failed);
    // A missing file is not noticed here: the request is accepted, and the failure arrives through
    // OnComplete.
    ASSERT_TRUE(missing->BeginLoadFile(u"\\nowhere.png"));
    ASSERT_TRUE(WaitFor(failed));
    EXPECT_EQ(failed.results, std::vector<bool>{false});
    // A null path, in contrast, is refused at once.
    EXPECT_FALSE(missing->BeginLoadFile(nullptr));

    io_test::WritePicture(u"\\big.png", 3000, 2000, FIF_PNG);
    Outcome cancelled;
    auto loader = NewLoader<AsyncImageLoader>(cancelled);
    loader->SetUseImagingFactory(true);
    ASSERT_TRUE(loader->BeginLoadFile(u"\\big.png"));
    const uint64_t id = loader->GetRequestId();
    ImageLoader::Instance().Cancel(id);
    EXPECT_FALSE(ImageLoader::Instance().IsActive(id));
    // Loading though cancelled, it is waited for: then the next request goes.
    ASSERT_TRUE(RunUntil([&] { return loader->BeginLoadFile(u"\\nowhere.png"); }));
    ASSERT_TRUE(WaitFor(cancelled));
    // The single false belongs to nowhere.png. Had the cancelled load reported too, its result
    // would stand here as well.
    EXPECT_EQ(cancelled.results, std::vector<bool>{false});
}

// A name that leads to no regular file (a FIFO nobody writes to, a device, a
// folder) fails every loader at once, by the factory and by the engine.
TEST_F(ImageLoaders, NamesOfNoRegularFileFailEveryLoader) {
    const platform::testing::EntriesThatAreNoFiles entries;
    // Without this an empty list would let the loop below pass with nothing tested.
    ASSERT_FALSE(entries.Entries().empty());
    for (const auto& entry : entries.Entries()) {
        Outcome byFactory;
        Outcome byEngine;
        Outcome music;
        auto factoryLoader = NewLoader<AsyncImageLoader>(byFactory);
        factoryLoader->SetUseImagingFactory(true);
        auto engineLoader = NewLoader<AsyncImageLoader>(byEngine);
        auto musicLoader = NewLoader<MusicAsyncImageLoader>(music);
        // A load that waits in the open is let go, so that the loaders'
        // threads end with the test.
        const auto loads = [&](auto& loader, Outcome& outcome) {
            // Answers true only when the event came by itself within the bound. After a timeout
            // the entry is released again on each poll until the load ends, and the answer is
            // still false, so the assertion at the call fails.
            if (!loader.BeginLoadFile(entry.path.c_str())) return false;
            if (WaitFor(outcome)) return true;
            RunUntil([&] {
                entries.Release(entry);
                return !outcome.results.empty();
            });
            return false;
        };
        // Each load is over before the next one begins, so a failure points to one loader and one
        // entry.
        ASSERT_TRUE(loads(*factoryLoader, byFactory)) << entry.host;
        ASSERT_TRUE(loads(*engineLoader, byEngine)) << entry.host;
        ASSERT_TRUE(loads(*musicLoader, music)) << entry.host;
        for (const Outcome* outcome : {&byFactory, &byEngine, &music})
            EXPECT_EQ(outcome->results, std::vector<bool>{false}) << entry.host;
    }
}

TEST_F(ImageLoaders, AProtectedPictureLoadsOnlyThroughTheDrmOpenAndUsesOneDisplayRight) {
    io_test::WritePicture(u"\\Pictures\\paid.png", 200, 100, FIF_PNG);
    // The file is protected with a single display right.
    ASSERT_TRUE(platform::ProtectDrmFile(u"\\Pictures\\paid.png", 1));
    // Its bytes are no picture to a plain decoder.
    nuvex::Image plain;
    EXPECT_FALSE(plain.LoadFile(u"\\Pictures\\paid.png"));
    platform::ResetDrm();

    for (bool music : {false, true}) {
        SCOPED_TRACE(music ? "music loader" : "queued loader");
        // The loader before has used up the right, so each kind starts again with one.
        ASSERT_TRUE(platform::SetDrmDisplayRights(u"\\Pictures\\paid.png", 1));
        // The first load succeeds and takes the right from 1 to 0; the second finds none left and
        // must fail.
        for (bool expected : {true, false}) {
            Outcome outcome;
            boost::intrusive_ptr<ImageLoadTask> task;
            if (music) {
                auto loader = NewLoader<MusicAsyncImageLoader>(outcome);
                ASSERT_TRUE(loader->BeginLoadFile(u"\\Pictures\\paid.png"));
                task = loader;
            } else {
                auto loader = NewLoader<AsyncImageLoader>(outcome);
                ASSERT_TRUE(loader->BeginLoadFile(u"\\Pictures\\paid.png"));
                task = loader;
            }
            ASSERT_TRUE(WaitFor(outcome));
            EXPECT_EQ(outcome.results, std::vector<bool>{expected});
            // A failed load leaves the image empty, with a width of 0.
            EXPECT_EQ(task->GetImage()->GetWidth(), expected ? 200 : 0);
            EXPECT_EQ(platform::DrmDisplayRights(u"\\Pictures\\paid.png"), 0);
        }
    }
    // A protected picture whose header reads but whose pixels do not is not
    // shown: its right is not spent.
    io_test::WritePicture(u"\\Pictures\\torn.png", 200, 100, FIF_PNG);
    std::string torn;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\Pictures\\torn.png", torn));
    // Half the file keeps the PNG header, which stands at the front, but cuts off the pixel data.
    torn.resize(torn.size() / 2);
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Pictures\\torn.png", torn));
    ASSERT_TRUE(platform::ProtectDrmFile(u"\\Pictures\\torn.png", 2));
    for (bool music : {false, true}) {
        SCOPED_TRACE(music ? "music loader, torn" : "queued loader, torn");
        Outcome outcome;
        if (music) {
            auto loader = NewLoader<MusicAsyncImageLoader>(outcome);
            ASSERT_TRUE(loader->BeginLoadFile(u"\\Pictures\\torn.png"));
            ASSERT_TRUE(WaitFor(outcome));
        } else {
            auto loader = NewLoader<AsyncImageLoader>(outcome);
            ASSERT_TRUE(loader->BeginLoadFile(u"\\Pictures\\torn.png"));
            ASSERT_TRUE(WaitFor(outcome));
        }
        EXPECT_EQ(outcome.results, std::vector<bool>{false});
        // Two rights were given and both loaders try the file, so a right spent by either would
        // leave fewer than 2.
        EXPECT_EQ(platform::DrmDisplayRights(u"\\Pictures\\torn.png"), 2);
    }

    // The shell's main window owns each verification.
    const auto requests = platform::DrmVerifyRequests();
    // The checks in the loop would pass unseen on an empty list.
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.window, io_test::HostWindow());
        EXPECT_EQ(request.right, FDRRF_DISPLAY);
        // Verification asks for display and must not bring up any user interface.
        EXPECT_EQ(request.flags, FDRVF_NOUI);
    }
    // The DRM state is shared by the process, so it is cleared for the tests that follow.
    platform::ResetDrm();
}

}  // namespace
