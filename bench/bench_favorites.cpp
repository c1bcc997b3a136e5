// Loading the browser's hotlist of 2,000 bookmarks for the favourites pages,
// beside the floor: a bare read of the file and the UTF-8 decode of its text.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/crt.h"
#include "platform/device.h"
#include "platform/handles.h"
#include "veltra/services/favorites/WebFavorites.h"

namespace {

using Veltra::Services::Favorites::OperaFavoriteLoader;

// Times OperaFavoriteLoader against a plain read and decode of the same generated file. Both
// benchmarks build a Hotlist before their loop, so composing and writing the bookmarks is not
// timed, and the Hotlist stays in scope until the last pass has used its file.
constexpr char16_t kPath[] = u"\\hotlist.adr";

class Hotlist {
public:
    Hotlist() {
        std::string text =
            std::string(OperaFavoriteLoader::kHeader) + "\r\nOptions: encoding = utf8, version=3\r\n\r\n";
        // A folder opens at i = 0, 100, 200 and so on, and its closing "-" follows i = 99, 199 and
        // so on: 20 folders of 100 bookmarks, none left open. Folder IDs run from 100000 to
        // 101900, clear of the bookmarks' 0 to 1999.
        for (int i = 0; i < 2000; ++i) {
            if (i % 100 == 0)
                text += "#FOLDER\r\n\tID==" + std::to_string(100000 + i) + "\r\n\tNAME==Folder\r\n\r\n";
            text += "#URL\r\n\tID==" + std::to_string(i) + "\r\n\tNAME==Bookmark number " +
                    std::to_string(i) + " \xC3\xA9t\xC3\xA9\r\n\tURL==http://www.example.com/pages/" +
                    std::to_string(i) + "/index.html\r\n\tCREATED==1170000000\r\n\r\n";
            if (i % 100 == 99) text += "-\r\n\r\n";
        }
        platform::WriteDeviceFile(kPath, text);
    }

private:
    // As a member it is constructed before the constructor's body runs, so the root is in place
    // when the file is written.
    platform::ScopedDeviceRoot m_root;
};

void BM_Load(benchmark::State& state) {
    Hotlist hotlist;
    OperaFavoriteLoader loader(kPath);
    for (auto _ : state) {
        auto favorites = loader.Load(false, -1);
        if (!favorites || favorites->GetCount() != 2000) state.SkipWithError("not read");
        benchmark::DoNotOptimize(favorites);
    }
}
BENCHMARK(BM_Load);

// The floor: the file read whole and its text decoded from UTF-8.
void BM_ReadAndDecode(benchmark::State& state) {
    Hotlist hotlist;
    for (auto _ : state) {
        HANDLE file = CreateFile(kPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        const DWORD size = GetFileSize(file, nullptr);
        std::string bytes(size, '\0');
        DWORD read = 0;
        ReadFile(file, bytes.data(), size, &read, nullptr);
        CloseHandle(file);
        // One unit per byte is enough, since UTF-8 never has fewer bytes than UTF-16 has units:
        // the two-byte \xC3\xA9 becomes one unit.
        std::u16string text(size, u'\0');
        const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(read), text.data(),
                                              static_cast<int>(text.size()));
        benchmark::DoNotOptimize(units);
    }
}
BENCHMARK(BM_ReadAndDecode);

}  // namespace
