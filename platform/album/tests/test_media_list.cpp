#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/device.h"
#include "platform/testing/DeviceProcess.h"
#include "veltra/testing/Wait.h"

namespace {

constexpr char16_t kPictures[] = u"\\My Documents\\My Pictures";
constexpr char16_t kMediaList[] = u"\\Application Data\\NTQ\\NTQ ALBUM\\PZ_MediaList.db";

// Picture n is "picNNN.jpg": names sort in number order, so line n of a list
// names picture n.
std::string PictureName(int index) {
    std::string digits = std::to_string(index);
    return "pic" + std::string(3 - digits.size(), '0') + digits + ".jpg";
}

// The number of lines of a whole media list: a byte-order mark and lines of
// "path:number:size:name" that each end in CRLF. -1 for anything else (no
// file, an empty or cut one).
int WholeListLines() {
    std::string bytes;
    if (!platform::ReadDeviceFile(kMediaList, bytes) || bytes.size() < 2 || bytes.size() % 2 ||
        bytes.compare(0, 2, "\xFF\xFE") != 0)
        return -1;
    std::string text;
    for (size_t i = 2; i < bytes.size(); i += 2) {
        if (bytes[i + 1] != 0) return -1;  // the test's names are ASCII
        text += bytes[i];
    }
    int lines = 0;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        const std::string name = PictureName(lines);
        if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name) != 0)
            return -1;
        ++lines;
    }
    return start == text.size() ? lines : -1;
}

void AddPicture(int index) {
    const std::string name = PictureName(index);
    ASSERT_TRUE(platform::WriteDeviceFile(
        std::u16string(kPictures) + u"\\" + std::u16string(name.begin(), name.end()),
        std::string(2048, 'j')));
}

pid_t StartAlbum() {
    return platform::testing::StartOnDeviceRoot(ALBUM_PROGRAM_PATH, {"album", "--exit-after", "0"}, nullptr);
}

TEST(MediaList, AWriterKilledAnywhereLeavesTheOldListOrTheNewOne) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(CreateDirectory(u"\\My Documents", nullptr));
    ASSERT_TRUE(CreateDirectory(kPictures, nullptr));
    int pictures = 0;
    for (; pictures < 10; ++pictures) AddPicture(pictures);

    ASSERT_EQ(platform::testing::WaitForExit(StartAlbum()), 0);
    ASSERT_EQ(WholeListLines(), pictures);

    // Runs killed later and later, from their start on, until one has ended
    // by itself before its kill and listed every picture.
    int listed = pictures;
    int kill = 0;
    const int kills = veltra::testing::KillLaterAndLater(
        std::chrono::milliseconds(2), 20261214, [&](std::chrono::microseconds delay) {
            AddPicture(pictures++);
            const pid_t album = StartAlbum();
            if (album <= 0) {
                ADD_FAILURE() << "the album did not start";
                return true;
            }
            std::this_thread::sleep_for(delay);
            ::kill(album, SIGKILL);
            const bool ended = platform::testing::WaitForExit(album) == 0;
            const int lines = WholeListLines();
            EXPECT_TRUE(lines == listed || lines == pictures)
                << "kill " << kill << ": " << lines << " lines, expected " << listed << " or " << pictures;
            if (ended) EXPECT_EQ(lines, pictures) << "kill " << kill;
            if (lines >= 0) listed = lines;
            ++kill;
            return ended;
        });
    EXPECT_GT(kills, 0) << "no run ended before its kill";
}

}  // namespace
