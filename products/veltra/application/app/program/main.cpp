// The program `Veltra`. With an X11 display it opens the shell's window there;
// without one it plays the home screen headless for a few seconds, taps its
// tile and presses Enter on the way, each once the shell has drawn what came
// before, and writes PNG pictures of the frames it read back, naming the
// folder they are in. With "--keep-running" (taken by the program, not passed
// on as part of its command line) a headless run plays no demo and goes on
// until it is closed, as the companions' tests need.
// It runs inside the crash guard: a failed start is traced to "veltramain" and
// a fault or an abort leaves a dump in "\NTQLog" when "EnableCrashDumps" is set.
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/CloseMarkers.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/utf.h"
#include "platform/window.h"
#include "veltra/Application.h"
#include "veltra/CrashGuard.h"
#include "veltra/ProgramEntry.h"
#include "veltra/ScriptModules.h"
#include "veltra/ShellState.h"

namespace {

constexpr char kKeepRunningSwitch[] = "--keep-running";

// The headless run: its steps in order, one per tick of its timer at the
// soonest. A picture waits, past its tick, for the shell to settle (see
// ShellState) after the step before, so that a slow machine writes the same
// frames as a fast one; the clock only keeps the run at a pace a person can
// follow.
enum Step { kFirstPicture, kTap, kSecondPicture, kEnter, kThirdPicture, kClose, kClosed };
constexpr UINT kTickMs = 500;
// A picture the shell has not settled for this many ticks after it was due
// is taken anyway, and the run goes on by the clock from then on; a close
// that has not ended the shell this many ticks after it is posted again. Both
// are traced. So the run ends even with a shell that never settles.
constexpr int kBoundTicks = 120;
// Where the sample's tile lies in the window.
constexpr int kTileX = 240;
constexpr int kTileY = 268;

std::filesystem::path g_CaptureFolder;
UINT_PTR g_Timer = 0;
int g_Step = kFirstPicture;
// The shell has settled since the last input was posted.
bool g_Settled = false;
// A picture has waited out the bound.
bool g_ByTheClock = false;
// A tick has come since the last step, and the ticks the due step has
// waited since then.
bool g_Due = false;
int g_WaitedTicks = 0;

bool WritePicture(const std::filesystem::path& file) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    if (!platform::GetFrameSize(&width, &height) || !platform::ReadFramePixels(0, 0, width, height, rgba))
        return false;
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    if (!bitmap) return false;
    for (int y = 0; y < height; ++y) {
        // Rows come top first; FreeImage keeps the bottom row first.
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            row[x * 3 + FI_RGBA_RED] = p[0];
            row[x * 3 + FI_RGBA_GREEN] = p[1];
            row[x * 3 + FI_RGBA_BLUE] = p[2];
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, file.string().c_str(), PNG_DEFAULT) != FALSE;
    FreeImage_Unload(bitmap);
    return saved;
}

void Trace(const std::string& text) {
    if (Veltra::Application* app = Veltra::Application::Existing()) {
        const auto log = app->GetScopedLog(u"veltramain");
        if (log->IsEnabled(3)) log->BeginMessage(3)->Stream() << platform::Utf8ToUtf16(text).c_str();
    }
}

// Posts a press and its release, then a frame, so that the shell settles
// again once they have been handled and drawn, even when they changed
// nothing on screen.
void PostInput(HWND shell, UINT down, WPARAM downParameter, UINT up, WPARAM upParameter, LPARAM where) {
    g_Settled = false;
    PostMessage(shell, down, downParameter, where);
    PostMessage(shell, up, upParameter, where);
    PostMessage(shell, Veltra::kFrameRequest, Veltra::kForceNextFrame, 0);
}

void TryStep();

void OnTick(HWND, UINT, UINT_PTR, DWORD) {
    if (g_Due) ++g_WaitedTicks;
    g_Due = true;
    TryStep();
}

// The next step is due at the next tick from now.
void StartTicking() {
    g_Due = false;
    g_WaitedTicks = 0;
    g_Timer = SetTimer(nullptr, g_Timer, kTickMs, &OnTick);
}

// Takes the due step once the shell is ready for it.
void TryStep() {
    HWND shell = Veltra::GetShellState().mainWindow;
    if (!shell || !g_Due) return;
    const bool picture = g_Step == kFirstPicture || g_Step == kSecondPicture || g_Step == kThirdPicture;
    const int number = g_Step / 2 + 1;
    if ((picture && !g_Settled && !g_ByTheClock) || g_Step == kClosed) {
        if (g_WaitedTicks < kBoundTicks) return;
        const std::string bound = std::to_string(kBoundTicks * kTickMs / 1000) + " s";
        g_ByTheClock = g_ByTheClock || picture;
        Trace(picture ? "The shell has not settled " + bound + " after picture " + std::to_string(number) +
                            " was due; the headless run goes on by the clock"
                      : "The shell has not closed " + bound +
                            " after the headless run closed it; closing it again");
    }
    switch (g_Step) {
        case kFirstPicture:
        case kSecondPicture:
        case kThirdPicture: {
            const std::filesystem::path file = g_CaptureFolder / ("frame-" + std::to_string(number) + ".png");
            if (WritePicture(file)) std::printf("Veltra: wrote %s\n", file.string().c_str());
            break;
        }
        case kTap:
            PostInput(shell, WM_LBUTTONDOWN, 1, WM_LBUTTONUP, 0, MAKELPARAM(kTileX, kTileY));
            break;
        case kEnter:
            PostInput(shell, WM_KEYDOWN, VK_RETURN, WM_KEYUP, VK_RETURN, 1);
            break;
        default: {
            const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
            PostMessage(shell, WM_CLOSE, markers.wParam, markers.lParam);
            break;
        }
    }
    if (g_Step != kClosed) ++g_Step;
    StartTicking();
}

// The program proper, run inside the crash guard.
int VeltraMain(int argc, char** argv) {
    platform::KeepHeapForRendering();
    Veltra::Application::SetScriptStateHook(&Veltra::RegisterShellScriptState);
    std::u16string line;
    bool keepRunning = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == kKeepRunningSwitch) {
            keepRunning = true;
            continue;
        }
        if (!line.empty()) line += u' ';
        line += platform::Utf8ToUtf16(argv[i]);
    }
    if (!platform::HasX11Display() && !keepRunning) {
        const char* folder = std::getenv("VELTRA_CAPTURE_DIR");
        g_CaptureFolder = folder ? std::filesystem::path(folder)
                                 : std::filesystem::path(platform::DeviceRoot()).parent_path() / "frames";
        std::error_code ec;
        std::filesystem::create_directories(g_CaptureFolder, ec);
        // The run begins with the first frame (only the first instance
        // draws); its first picture waits for the first page to come in.
        Veltra::GetShellState().firstFrameHook = [] {
            std::printf("Veltra: no display; playing headless and writing frames to %s\n",
                        g_CaptureFolder.string().c_str());
            StartTicking();
        };
        Veltra::GetShellState().settledHook = [] {
            g_Settled = true;
            TryStep();
        };
    }
    return Veltra::WinMain(nullptr, nullptr, line.data(), SW_SHOW);
}

}  // namespace

int main(int argc, char** argv) {
    return Veltra::RunWithCrashGuard(&VeltraMain, argc, argv);
}
