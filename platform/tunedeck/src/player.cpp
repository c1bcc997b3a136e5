/*
 * Plays the now-playing list at a set pace without sound output, driven by commands the shell
 * writes to the registry. The broker's callbacks only post messages to the program's thread, whose
 * loop queues the commands and runs them once a short timer finds the writes settled. Running a
 * command changes the player's state under its mutex and wakes the decoder thread, which opens
 * tracks, reads them in small chunks and moves on at their end. Both threads publish status,
 * position and track details back to the registry for the shell. Closing joins the decoder before
 * the closed status is published, so nothing the decoder writes can follow it.
 */
#include "player.h"

#include <pthread.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/broker.h"
#include "platform/device.h"
#include "platform/tunedeck_library.h"
#include "platform/tunedeck_volume.h"
#include "platform/utf.h"
#include "platform/window.h"

namespace platform::tunedeck {

namespace {

// main looks for a window of this class to tell whether the program already runs, so the two names
// must stay equal.
constexpr char16_t kWindowClass[] = u"TUNEDECK_ENG";
constexpr UINT WM_TD_COMMAND = WM_APP + 1;   // wParam: the command word
constexpr UINT WM_TD_ARGUMENT = WM_APP + 2;  // an argument was written
constexpr UINT_PTR kSettleTimer = 1;
constexpr UINT_PTR kRootTimer = 2;
// The shell writes "command" before its argument: a command is read once no
// write has come for this long.
constexpr UINT kSettleMs = 40;
// A command that takes an argument is read only once the argument's write has
// been reported, however late a busy machine makes it. An argument written
// unchanged is not reported, and is read as it stands after this long.
constexpr DWORD kArgumentWaitMs = 5000;
constexpr UINT kRootCheckMs = 500;

// Values of the published "status". The player's own mode starts at kReady and then only takes
// kPlaying, kPaused or kStopped; kNoMusic and kClosed are published without becoming the mode.
enum Status : DWORD { kReady = 2, kNoMusic = 3, kPlaying = 4, kPaused = 5, kStopped = 6, kClosed = 7 };

enum Command : WORD {
    kPlay = 1,
    kStart = 2,
    kPause = 3,
    kStop = 4,
    kForward = 5,
    kRewind = 7,
    kToggleSetting = 9,
    kSetShuffle = 10,
    kSetRepeat = 11,
    kSetVolume = 13,
    kSetTimePos = 17,
    kSetTrackIndex = 18,
    kReloadList = 19,
    kEditPlaylist = 20,
    kAddPlaylist = 21,
    kRenamePlaylist = 22,
    kDeletePlaylist = 23,
    kAddToPlaylist = 24,
    kCopyToPlaylist = 25,
    kShowDrmInfo = 26,
    kActivated = 27,
    kReloadListPlay = 28,
};

// Decides whether a command holds the queue back until an argument write is reported. A command
// left out here runs after the settle time alone and could read the argument of an earlier
// command.
bool TakesArgument(WORD code) {
    switch (code) {
        case kToggleSetting:
        case kSetShuffle:
        case kSetRepeat:
        case kSetVolume:
        case kSetTimePos:
        case kSetTrackIndex:
        case kReloadList:
        case kReloadListPlay:
        case kEditPlaylist:
        case kRenamePlaylist:
        case kDeletePlaylist:
        case kAddToPlaylist:
        case kCopyToPlaylist:
        case kShowDrmInfo:
            return true;
        default:
            return false;
    }
}

constexpr DWORD kSettingFlag = 0x1;
constexpr DWORD kRepeatAll = 0x2;
constexpr DWORD kShuffle = 0x4;
constexpr DWORD kRepeatOne = 0x40;

void Publish(const char16_t* name, DWORD value) {
    RegistrySetDWORD(HKEY_LOCAL_MACHINE, kInformationKey, name, value);
}

void Publish(const char16_t* name, const std::u16string& text) {
    RegistrySetString(HKEY_LOCAL_MACHINE, kInformationKey, name, text.c_str());
}

DWORD Published(const char16_t* name, DWORD missing) {
    DWORD value = 0;
    return SUCCEEDED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kInformationKey, name, &value)) ? value : missing;
}

// A missing counter reads as 0, so the first bump publishes 1. The changed number is the signal,
// since an unchanged write is not reported.
void Bump(const char16_t* name) {
    Publish(name, Published(name, 0) + 1);
}

// The user playlists' files by their numbers, as the last scan wrote them.
std::vector<std::pair<int32_t, std::u16string>> PlaylistFiles() {
    std::vector<std::pair<int32_t, std::u16string>> files;
    ReadLibraryRecords(kPlaylistTable, nullptr, [&files](const CEPROPVAL* values, WORD count) {
        std::pair<int32_t, std::u16string> file;
        for (WORD i = 0; i < count; ++i) {
            if (values[i].propid == playlist::kUid) file.first = values[i].val.lVal;
            if (values[i].propid == playlist::kFilePath && values[i].val.lpwstr)
                file.second = values[i].val.lpwstr;
        }
        files.push_back(std::move(file));
    });
    return files;
}

// Empty when no playlist has the number; the append and delete paths refuse an empty name, so an
// unknown number changes no file.
std::u16string PlaylistFile(int32_t uid) {
    for (const auto& [number, file] : PlaylistFiles())
        if (number == uid) return file;
    return {};
}

// Appends lines to a playlist file.
bool AppendToPlaylist(const std::u16string& file, const std::vector<std::u16string>& paths) {
    std::string host;
    if (file.empty() || !DevicePathToHost(file, host)) return false;
    // Binary mode keeps the \r\n as written, and appending leaves the existing lines alone.
    FILE* out = std::fopen(host.c_str(), "ab");
    if (!out) return false;
    for (const std::u16string& path : paths) std::fprintf(out, "%s\r\n", Utf16ToUtf8(path).c_str());
    // Buffered lines may reach the disk only at the close, so its result counts as part of the
    // write.
    return std::fclose(out) == 0;
}

class Player {
public:
    // A speed of zero or less, which atof also gives for text that is no number, falls back to
    // 1.0; the pace is divided by it.
    Player(double speed, bool libraryEmpty) : m_speed(speed > 0 ? speed : 1.0), m_empty(libraryEmpty) {}

    // Publishes the starting state before the window exists, so that whoever
    // finds the window reads it.
    void PublishStart() {
        Publish(u"status", m_empty ? kNoMusic : kReady);
        Publish(u"position", 0);
        Publish(u"duration", 0);
        Publish(u"available", 0);
        Publish(u"nowplaying_index", 0);
        // The volume and the setting outlive a run: the last published values are taken up again,
        // with 50 for a missing volume and 100 as its ceiling.
        Publish(u"volumn", std::min<DWORD>(Published(u"volumn", 50), 100));
        m_setting = Published(u"setting", 0);
        Publish(u"setting", m_setting);
        // Started last, so the decoder's own publishing cannot be overwritten by the starting
        // values above.
        m_decoder = std::thread([this] { Decode(); });
    }

    // Stops playing and publishes that the program closed, once.
    void Close() {
        // After the join the thread is no longer joinable, which makes a second call do nothing.
        // Both WM_CLOSE and the end of RunPlayer call this.
        if (!m_decoder.joinable()) return;
        {
            // Setting the flag under the mutex keeps the wake from falling between the decoder's
            // check of m_quit and its wait, where it would be lost and the join would hang.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_decoder.join();
        Publish(u"status", kClosed);
    }

    void Run(HWND window, WORD code, DWORD number, const std::u16string& text) {
        std::unique_lock<std::mutex> lock(m_mutex);
        switch (code) {
            case kStart:
                Reload(0);
                if (!m_list.empty()) SetMode(kPlaying);
                break;
            case kPlay:
                // A loaded list is not read again, so play after a pause goes on from the same
                // frame. After a stop m_reopen is set, and the track starts from its beginning.
                if (m_list.empty()) Reload(m_index);
                if (!m_list.empty()) SetMode(kPlaying);
                break;
            case kPause:
                if (m_mode == kPlaying) SetMode(kPaused);
                break;
            case kStop:
                m_reopen = true;
                Publish(u"position", 0);
                SetMode(kStopped);
                break;
            case kForward:
                // With three tracks, index 1 moves to 2; index 2 goes to 0 under repeat-all and
                // otherwise stays. The mode is untouched, so a paused player stays paused on the
                // new track.
                if (m_index + 1 < Count())
                    Select(m_index + 1);
                else if ((m_setting & kRepeatAll) && Count() > 0)
                    Select(0);
                break;
            case kRewind:
                if (m_index > 0) Select(m_index - 1);
                break;
            case kToggleSetting:
                // Despite its name this does not flip the bit: a nonzero argument sets it and zero
                // clears it, leaving the other bits as they were.
                SetSetting((m_setting & ~kSettingFlag) | (number ? kSettingFlag : 0));
                break;
            case kSetShuffle:
                SetSetting((m_setting & ~kShuffle) | (number ? kShuffle : 0));
                break;
            case kSetRepeat:
                // Both repeat bits are cleared first so that they are never set together here.
                // With the setting at 0x6, argument 2 gives 0x4 | 0x40 = 0x44; an argument other
                // than 1 or 2 turns repeat off and keeps shuffle.
                SetSetting((m_setting & ~(kRepeatAll | kRepeatOne)) | (number == 1   ? kRepeatAll
                                                                       : number == 2 ? kRepeatOne
                                                                                     : 0));
                break;
            case kSetVolume:
                // The signed cast makes 0xFFFFFFFF count as -1 and publish 0, where an unsigned
                // clamp would give 100.
                Publish(u"volumn", static_cast<DWORD>(std::clamp(static_cast<int32_t>(number), 0, 100)));
                break;
            case kSetTimePos:
                // In seconds. Negative values become 0 because -1 means that no seek is waiting.
                // The decoder takes the request up when it next plays.
                m_seekTo = std::max(static_cast<int32_t>(number), 0);
                break;
            case kSetTrackIndex:
                // An index outside the list is ignored, unlike a reload's, which is moved to the
                // nearest track.
                if (static_cast<int32_t>(number) >= 0 && static_cast<int32_t>(number) < Count()) {
                    Select(static_cast<int32_t>(number));
                    SetMode(kPlaying);
                }
                break;
            case kReloadList:
            case kReloadListPlay:
                Reload(static_cast<int32_t>(number));
                if (code == kReloadListPlay && !m_list.empty()) SetMode(kPlaying);
                break;
            case kEditPlaylist:
                m_editing = static_cast<int32_t>(number);
                std::printf("Tunedeck: editing playlist %d\n", m_editing);
                break;
            case kRenamePlaylist:
                // The new name comes from the program's own dialog, which
                // nobody answers here: nothing changes.
                std::printf("Tunedeck: rename of playlist %d not answered\n", static_cast<int>(number));
                break;
            case kAddPlaylist:
                // The edit ends in a full library scan, so the mutex is let go first and the
                // decoder can go on playing meanwhile. The other playlist edits do the same, after
                // collecting what they need under the lock.
                lock.unlock();
                EditPlaylists([] { return AddPlaylistFile(); });
                break;
            case kDeletePlaylist: {
                const std::u16string file = PlaylistFile(static_cast<int32_t>(number));
                lock.unlock();
                EditPlaylists([&file] { return !file.empty() && DeleteFile(file.c_str()); });
                break;
            }
            case kAddToPlaylist: {
                const std::u16string file = PlaylistFile(m_editing);
                lock.unlock();
                EditPlaylists([&] { return AppendToPlaylist(file, {text}); });
                break;
            }
            case kCopyToPlaylist: {
                std::vector<std::u16string> paths;
                for (const NowPlayingEntry& entry : m_list) paths.push_back(entry.path);
                const std::u16string file = PlaylistFile(static_cast<int32_t>(number));
                lock.unlock();
                EditPlaylists([&] { return AppendToPlaylist(file, paths); });
                break;
            }
            case kShowDrmInfo:
                std::printf("Tunedeck: rights of %s\n", Utf16ToUtf8(text).c_str());
                break;
            case kActivated:
                ShowWindow(window, SW_SHOW);
                break;
            default:
                std::printf("Tunedeck: unknown command %d\n", code);
                break;
        }
        std::fflush(stdout);
        m_wake.notify_all();
    }

private:
    int32_t Count() const { return static_cast<int32_t>(m_list.size()); }

    // A changed playlist file is scanned into the library before the shell
    // hears of it.
    template <class Edit>
    static void EditPlaylists(Edit edit) {
        // A failed edit neither scans nor bumps the counter, so the shell is not told of a change
        // that did not happen.
        if (!edit()) return;
        ScanLibrary();
        Bump(u"user_playlist_update_tickcount");
    }

    static bool AddPlaylistFile() {
        // Takes the lowest free number: with "Playlist 1" and "Playlist 2" present it writes
        // "Playlist 3". With all 999 names in use it fails.
        for (int n = 1; n < 1000; ++n) {
            const std::u16string file = std::u16string(kDeviceMusicFolder) + u"\\Playlist " +
                                        Utf8ToUtf16(std::to_string(n)) + u".m3u";
            if (GetFileAttributes(file.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
            return WriteDeviceFile(file, "#EXTM3U\r\n");
        }
        return false;
    }

    void SetMode(Status mode) {
        m_mode = mode;
        Publish(u"status", mode);
    }

    void SetSetting(DWORD setting) {
        m_setting = setting;
        Publish(u"setting", setting);
    }

    // The list the shell wrote, playing from `index` (kept within it).
    void Reload(int32_t index) {
        ReadNowPlaying(m_list);
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow. An empty list gives index 0, which Open then turns down. For five
        // tracks, an index of 9 becomes 4.
        Select(std::clamp(index, 0, std::max(Count() - 1, 0)));
    }

    void Select(int32_t index) {
        m_index = index;
        // Selecting the same index again also restarts the track, because this flag makes the
        // decoder drop its open file.
        m_reopen = true;
        Publish(u"nowplaying_index", static_cast<DWORD>(index));
        // Bit 1 says that a next track exists, bit 2 a previous one. Three tracks give 1, 3 and 2
        // for indexes 0, 1 and 2. Repeat-all does not count as a next track.
        Publish(u"available", (index + 1 < Count() ? 1u : 0u) | (index > 0 ? 2u : 0u));
    }

    // What the decoder does at the end of a track.
    void TrackEnded() {
        if (m_setting & kRepeatOne) {
            m_reopen = true;
        } else if (m_index + 1 < Count()) {
            Select(m_index + 1);
        } else if ((m_setting & kRepeatAll) && Count() > 0) {
            Select(0);
        } else {
            m_reopen = true;
            SetMode(kStopped);
        }
    }

    // Opens the selected track; a file that cannot be decoded is reported
    // and skipped.
    bool Open(SNDFILE*& file, SF_INFO& info) {
        // An empty list also ends here, stopping the player so that the decoder waits instead of
        // trying again.
        if (m_index < 0 || m_index >= Count()) {
            SetMode(kStopped);
            return false;
        }
        const NowPlayingEntry& entry = m_list[m_index];
        std::string host;
        // libsndfile wants the format field zero when it opens a file for reading, and info still
        // holds the previous track's values.
        info = SF_INFO{};
        file = DevicePathToHost(entry.path, host) ? sf_open(host.c_str(), SFM_READ, &info) : nullptr;
        // The sample rate is a divisor here and in Decode, so a file without a positive one counts
        // as unplayable.
        if (!file || info.samplerate <= 0) {
            if (file) sf_close(file);
            file = nullptr;
            Publish(u"Message_String", u"Cannot play " + entry.path);
            TrackEnded();
            return false;
        }
        Publish(u"title", entry.title);
        Publish(u"artist", entry.artist);
        Publish(u"album", entry.album);
        Publish(u"duration", static_cast<DWORD>(info.frames / info.samplerate));
        Publish(u"position", 0);
        return true;
    }

    // The decoder thread's loop. It holds the mutex throughout except while waiting, so commands
    // take effect between chunks and never during one. After a wait it goes back to the top and
    // looks at quit, reopen and mode again, which makes early or spurious wakes harmless.
    void Decode() {
        pthread_setname_np(pthread_self(), "TuneDecoder");
        SNDFILE* file = nullptr;
        SF_INFO info{};
        sf_count_t decoded = 0;
        DWORD position = 0;
        std::vector<float> samples;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            // Checked before the mode, so a stop or a new selection closes the old file even when
            // nothing is playing.
            if (m_reopen) {
                if (file) sf_close(file);
                file = nullptr;
                m_reopen = false;
            }
            if (m_mode != kPlaying) {
                m_wake.wait(lock);
                continue;
            }
            if (!file) {
                if (!Open(file, info)) continue;
                decoded = 0;
                position = 0;
            }
            if (m_seekTo >= 0) {
                // The product is formed in 64 bits and held to the track's length: 90 seconds at
                // 44100 Hz is frame 3969000. A seek past the end lands on the last frame's end,
                // where the next read returns nothing and the track ends.
                const sf_count_t frame =
                    std::min<sf_count_t>(sf_count_t{m_seekTo} * info.samplerate, info.frames);
                m_seekTo = -1;
                // The count follows only a seek that worked, so the published position stays true
                // to the file.
                if (sf_seek(file, frame, SEEK_SET) >= 0) decoded = frame;
            }
            // A tenth of a second at a time, at the program's pace.
            const sf_count_t chunk = std::max(info.samplerate / 10, 1);
            samples.resize(static_cast<size_t>(chunk * info.channels));
            const sf_count_t read = sf_readf_float(file, samples.data(), chunk);
            if (read <= 0) {
                TrackEnded();
                continue;
            }
            decoded += read;
            const DWORD now = static_cast<DWORD>(decoded / info.samplerate);
            // Only a change of whole second is published, so the registry is written about once a
            // second of music and not with each chunk.
            if (now != position) {
                position = now;
                Publish(u"position", position);
            }
            const auto pace =
                std::chrono::duration<double>(static_cast<double>(read) / info.samplerate / m_speed);
            // The wait stands in for the sound device: 4410 frames at 44100 Hz and speed 2 take
            // 0.05 seconds. It also releases the mutex, which lets commands in, and a command's
            // wake cuts it short.
            m_wake.wait_for(lock, pace);
        }
        if (file) sf_close(file);
    }

    const double m_speed;
    const bool m_empty;
    // Guards the list, index, mode, setting, seek and flags that Run shares with the decoder.
    // Reload, Select, TrackEnded and Open rely on the caller holding it and take no lock
    // themselves.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_decoder;
    std::vector<NowPlayingEntry> m_list;
    int32_t m_index = 0;
    int32_t m_editing = 0;
    int32_t m_seekTo = -1;
    Status m_mode = kReady;
    DWORD m_setting = 0;
    bool m_reopen = true;
    bool m_quit = false;
};

Player* g_player = nullptr;
// Commands in the order they came. The loop in RunPlayer fills it and WindowProc empties it, both
// on the program's thread, so it needs no lock.
std::deque<DWORD> g_pending;
// A pending command waits for its argument, since this tick.
bool g_awaitingArgument = false;
DWORD g_awaitedSince = 0;

std::u16string ReadText(const char16_t* name) {
    char16_t text[1024] = {};
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, kInformationKey, name, text, 1024))) return {};
    return text;
}

bool DeviceRootExists() {
    struct stat status {};
    return ::stat(DeviceRoot().c_str(), &status) == 0;
}

LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kSettleTimer) {
                // Returning without killing the timer has it fire again and repeat the check. The
                // unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
                // 0x10 is 32 ms.
                if (g_awaitingArgument && GetTickCount() - g_awaitedSince < kArgumentWaitMs) return 0;
                KillTimer(window, kSettleTimer);
                g_awaitingArgument = false;
                while (!g_pending.empty()) {
                    const DWORD word = g_pending.front();
                    g_pending.pop_front();
                    // The argument is read when the command runs, not when it was queued. Commands
                    // without an argument are passed the stored values too and ignore them.
                    g_player->Run(window, LOWORD(word), Published(u"command_value", 0),
                                  ReadText(u"command_value_string"));
                }
            } else if (wParam == kRootTimer && !DeviceRootExists()) {
                // Ends the message loop through WM_DESTROY without closing the player; RunPlayer
                // does that after the loop.
                DestroyWindow(window);
            }
            return 0;
        case WM_CLOSE:
            // Whoever sees the window go reads the closed status.
            g_player->Close();
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

// On the broker's thread: hands each write to the program's thread.
DWORD g_thread = 0;
void OnCommand(HREGNOTIFY, DWORD_PTR, const BYTE* data, UINT size) {
    DWORD word = 0;
    // A value too short to hold a DWORD, or one without data, is dropped.
    if (!data || size < sizeof word) return;
    std::memcpy(&word, data, sizeof word);
    PostThreadMessage(g_thread, WM_TD_COMMAND, word, 0);
}
void OnArgument(HREGNOTIFY, DWORD_PTR, const BYTE*, UINT) {
    PostThreadMessage(g_thread, WM_TD_ARGUMENT, 0, 0);
}

}  // namespace

int RunPlayer(double speed, bool libraryEmpty) {
    MSG message{};
    // Makes the system create this thread's message queue. Without one, PostThreadMessage from the
    // broker's thread would fail and the command would be lost, so this comes before the watches.
    PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE);
    g_thread = GetCurrentThreadId();
    HREGNOTIFY watches[3] = {};
    // Watching starts before the window exists: a command written as soon as the window can be
    // found waits in the queue until the loop runs.
    RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kInformationKey, u"command", &OnCommand, 0, nullptr,
                           &watches[0]);
    RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kInformationKey, u"command_value", &OnArgument, 0, nullptr,
                           &watches[1]);
    RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kInformationKey, u"command_value_string", &OnArgument, 0,
                           nullptr, &watches[2]);

    Player player(speed, libraryEmpty);
    g_player = &player;
    player.PublishStart();

    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.lpszClassName = kWindowClass;
    RegisterClass(&windowClass);
    HWND window = CreateWindow(kWindowClass, u"Tunedeck", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    int code = window ? 0 : 1;
    if (window) {
        SetTimer(window, kRootTimer, kRootCheckMs, nullptr);
        while (GetMessage(&message, nullptr, 0, 0)) {
            // Thread messages have no window, so DispatchMessage would not bring them to
            // WindowProc; they are handled here.
            if (!message.hwnd && message.message == WM_TD_COMMAND) {
                g_pending.push_back(static_cast<DWORD>(message.wParam));
                if (TakesArgument(LOWORD(message.wParam))) {
                    g_awaitingArgument = true;
                    g_awaitedSince = GetTickCount();
                }
                // Setting a timer with the same id replaces it, so further writes push the run
                // back by another 40 ms and a burst of commands is run together.
                SetTimer(window, kSettleTimer, kSettleMs, nullptr);
            } else if (!message.hwnd && message.message == WM_TD_ARGUMENT) {
                // An argument reported with no command waiting only clears the flag; there is
                // nothing to run.
                g_awaitingArgument = false;
                if (!g_pending.empty()) SetTimer(window, kSettleTimer, kSettleMs, nullptr);
            } else {
                DispatchMessage(&message);
            }
        }
    }
    // The callbacks go first, then the player. Close does nothing if WM_CLOSE already ran it, and
    // otherwise joins the decoder before the player leaves scope.
    for (HREGNOTIFY watch : watches)
        if (watch) RegistryCloseNotification(watch);
    player.Close();
    g_player = nullptr;
    return code;
}

}  // namespace platform::tunedeck
