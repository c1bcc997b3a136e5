// The camera's album program and media indexer.
//   platform_album album|indexer [options] [the program's own command line]
// Both open their window (class "NTQAlbumClass" for the album, "Picsift" for
// the indexer), list the picture folder in the media list
// "\Application Data\NTQ\NTQ ALBUM\PZ_MediaList.db" under the mutex
// "CAMERA_ALBUM_MUTEX", and then raise the registry value HKLM
// "\Software\NTQ\NTQAlbum" "tickcount" (album) or "pz_update" (indexer). They
// list again on message 1025 (WM_USER + 1). The indexer ends on message 1126
// (WM_USER + 102), the album on WM_CLOSE. The album takes command lines by
// WM_COPYDATA and records each.
//   --folder PATH      the picture folder (default "\My Documents\My Pictures")
//   --record FILE      host file the album appends "copydata <wParam> <dwData>
//                      <cbData> <text>" to, one line per WM_COPYDATA
//   --hold-mutex MS    after the first listing keeps the mutex that long
//   --exit-after MS    ends after that long
// The media list is UTF-16LE with a byte-order mark, one line per file
// ("path:number:size in KB:name", CRLF), in the order of the names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/broker.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/utf.h"
#include "platform/window.h"

namespace {

constexpr UINT kRescanMessage = WM_USER + 1;
constexpr UINT kCloseIndexerMessage = WM_USER + 102;
constexpr char16_t kMediaFolder[] = u"\\Application Data\\NTQ\\NTQ ALBUM";
constexpr char16_t kMediaList[] = u"\\Application Data\\NTQ\\NTQ ALBUM\\PZ_MediaList.db";
constexpr char16_t kMediaListBeingWritten[] = u"\\Application Data\\NTQ\\NTQ ALBUM\\PZ_MediaList.db.new";
constexpr char16_t kMutexName[] = u"CAMERA_ALBUM_MUTEX";
constexpr char16_t kAlbumKey[] = u"\\Software\\NTQ\\NTQAlbum";

struct Options {
    bool indexer = false;
    std::u16string folder = u"\\My Documents\\My Pictures";
    std::string record;
    DWORD holdMutexMs = 0;
    long exitAfterMs = -1;
};
Options g_options;
HANDLE g_mutex = nullptr;

bool IsMedia(const std::u16string& name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return false;
    const std::u16string extension = platform::FoldCase(std::u16string_view(name).substr(dot + 1));
    for (const char16_t* known :
         {u"jpg", u"jpeg", u"png", u"bmp", u"gif", u"avi", u"3gp", u"mp4", u"3g2", u"wmv"})
        if (extension == known) return true;
    return false;
}

std::u16string MediaListText() {
    struct Entry {
        std::u16string name;
        DWORD sizeKb;
    };
    std::vector<Entry> entries;
    WIN32_FIND_DATA found{};
    const std::u16string pattern = g_options.folder + u"\\*";
    HANDLE find = FindFirstFile(pattern.c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name = found.cFileName;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsMedia(name))
                entries.push_back({name, (found.nFileSizeLow + 1023) / 1024});
        } while (FindNextFile(find, &found));
        FindClose(find);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::u16string text(1, u'\xFEFF');
    int number = 0;
    for (const Entry& entry : entries) {
        text += g_options.folder + u"\\" + entry.name + u":" +
                platform::Utf8ToUtf16(std::to_string(++number)) + u":" +
                platform::Utf8ToUtf16(std::to_string(entry.sizeKb)) + u":" + entry.name + u"\r\n";
    }
    return text;
}

void BumpRegistry() {
    const char16_t* value = g_options.indexer ? u"pz_update" : u"tickcount";
    DWORD current = 0;
    RegistryGetDWORD(HKEY_LOCAL_MACHINE, kAlbumKey, value, &current);
    DWORD next = current + 1;
    if (!g_options.indexer) next = std::max(next, GetTickCount());
    RegistrySetDWORD(HKEY_LOCAL_MACHINE, kAlbumKey, value, next);
}

// Writes the whole list to a file beside the media list and puts it in the
// list's place in one step, so that a reader, or a program killed while
// writing, leaves the old list or the new one, never an empty or cut one.
void ReplaceMediaList(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    HANDLE file = CreateFile(kMediaListBeingWritten, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!whole || !MoveFileEx(kMediaListBeingWritten, kMediaList, MOVEFILE_REPLACE_EXISTING))
        DeleteFile(kMediaListBeingWritten);
}

// Writes the media list under the mutex; keeps the mutex `holdMs` longer.
void WriteMediaList(DWORD holdMs) {
    CreateDirectory(u"\\Application Data", nullptr);
    CreateDirectory(u"\\Application Data\\NTQ", nullptr);
    CreateDirectory(kMediaFolder, nullptr);
    const std::u16string text = MediaListText();
    if (WaitForSingleObject(g_mutex, 10000) != WAIT_OBJECT_0) return;
    ReplaceMediaList(text);
    if (holdMs) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    ReleaseMutex(g_mutex);
    BumpRegistry();
}

void Record(const std::string& line) {
    if (g_options.record.empty()) return;
    std::ofstream out(g_options.record, std::ios::app);
    out << line << '\n';
}

LRESULT ProgramProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COPYDATA: {
            if (g_options.indexer) break;
            const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            std::u16string text;
            const auto* units = static_cast<const char16_t*>(copy->lpData);
            for (DWORD i = 0; units && i < copy->cbData / sizeof(char16_t) && units[i]; ++i) text += units[i];
            Record("copydata " + std::to_string(wParam) + " " + std::to_string(copy->dwData) + " " +
                   std::to_string(copy->cbData) + " " + platform::Utf16ToUtf8(text));
            return TRUE;
        }
        case kRescanMessage:
            WriteMediaList(0);
            return 0;
        case kCloseIndexerMessage:
            if (!g_options.indexer) break;
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode != "album" && mode != "indexer") return 2;
    g_options.indexer = mode == "indexer";
    // Options come first (from the launch table); the rest is the command
    // line the program was started with, which these programs ignore.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--folder") {
            g_options.folder = platform::Utf8ToUtf16(argv[i + 1]);
        } else if (option == "--record") {
            g_options.record = argv[i + 1];
        } else if (option == "--hold-mutex") {
            g_options.holdMutexMs = static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (option == "--exit-after") {
            g_options.exitAfterMs = std::strtol(argv[i + 1], nullptr, 10);
        } else {
            break;
        }
    }
    g_mutex = CreateMutex(nullptr, FALSE, kMutexName);
    if (!g_mutex) return 3;

    const char16_t* className = g_options.indexer ? u"Picsift" : u"NTQAlbumClass";
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = &ProgramProc;
    windowClass.lpszClassName = className;
    if (!RegisterClass(&windowClass)) return 3;
    HWND window = CreateWindow(className, g_options.indexer ? u"Picsift" : u"Album", WS_VISIBLE, 0, 0, 480,
                               536, nullptr, nullptr, nullptr, nullptr);
    if (!window) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    if (g_options.exitAfterMs >= 0)
        SetTimer(nullptr, 0, static_cast<UINT>(g_options.exitAfterMs),
                 [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });

    WriteMediaList(g_options.holdMutexMs);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    CloseHandle(g_mutex);
    return 0;
}
