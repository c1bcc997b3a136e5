// Windows reached from other processes: the peer program (tests/peer) runs as
// a real second process on the same device root.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../src/window_internal.h"
#include "platform/window.h"
#include "window_test_util.h"

// Checks how windows behave when the caller and the window's owner are different processes:
// lookup, listing, sending, posting, the foreground window, refusal of other users and shared
// message numbers. Most tests start a Peer; where it serves windows, they read its "ready" line
// first, because its windows exist only from then on. Where the peer is the one that calls, the
// test thread has to pump messages while it waits, or its own window could not answer. Children
// are started with this process's environ, so they see the same VELTRA_DEVICE_ROOT.
extern char** environ;

namespace {

using window_test::MakeWindow;
using window_test::Recorder;

// Must stay equal to kDouble in the peer program, whose window procedure answers it with wParam *
// 2 + lParam.
constexpr UINT kDouble = WM_USER + 1;

// The longest wait for the peer (to end, to answer): it only ends a test that
// hangs, and holds on a machine loaded to five times its cores.
constexpr std::chrono::seconds kPeerWait{120};

// A running peer program with a pipe to its input and one from its output.
class Peer {
public:
    // Takes the arguments by value because argv points into these strings. After a failed pipe or
    // spawn the process id stays 0, which tests see through Pid().
    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), WINDOW_PEER_PROGRAM);
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's ends become its standard input and output, which is where the peer waits for
        // end of input and prints its lines.
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // The child must not keep the write end of its own input: while it held one, its read
        // would never see the end of input after CloseInput().
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        // posix_spawn finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        // With the write end still open here, ReadLine() would block for good after the peer's
        // death instead of meeting the end of the file.
        close(output[1]);
        // From here on the object owns both remaining ends: the input as a bare descriptor, the
        // output through a stdio stream that fclose releases.
        m_input = input[1];
        m_output = fdopen(output[0], "r");
    }
    // Does not wait for an orderly exit: a peer not yet reaped is killed and then collected, so
    // that no zombie stays behind. Once reaped, its process id may belong to another process and
    // must not be signalled.
    ~Peer() {
        CloseInput();
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output) fclose(m_output);
    }
    // A copy would close the same descriptors and kill the same process a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t Pid() const { return m_pid; }

    // Blocks until a line or the end of the output comes; the end gives an empty string. The line
    // break is cut off, and a line longer than 255 characters would come back in pieces.
    std::string ReadLine() {
        char line[256] = {};
        if (!m_output || !fgets(line, sizeof line, m_output)) return {};
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // Ends the input of a serving peer, which then posts WM_CLOSE to its window or, with --hang,
    // simply returns. Setting -1 lets the destructor call this again without closing a descriptor
    // number that has since been reused.
    void CloseInput() {
        if (m_input >= 0) close(m_input);
        m_input = -1;
    }

    // The exit status once the process ended, serving this thread's messages
    // meanwhile; -1 when it runs on after kPeerWait.
    int WaitServing() {
        // A steady clock keeps the limit right when the system time is changed.
        const auto limit = std::chrono::steady_clock::now() + kPeerWait;
        while (std::chrono::steady_clock::now() < limit) {
            int status = 0;
            // WNOHANG makes this a poll; a blocking wait would stop the pump below while the peer
            // waits for an answer from this thread.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                // Death by a signal is told apart from an exit code by adding 128: SIGKILL, number
                // 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Reading the queue is also what lets messages sent by the peer reach this thread's
            // windows.
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    // Returns only after the process was collected, so the checks that follow look at a process
    // that has really gone. The flag keeps the destructor from signalling the old id.
    void Kill() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_reaped = true;
    }

private:
    pid_t m_pid = 0;
    int m_input = -1;
    FILE* m_output = nullptr;
    bool m_reaped = false;
};

// The zeroed buffer gives an empty string when the call writes nothing; names are cut at 63
// characters plus the terminator.
std::u16string ClassOf(HWND hwnd) {
    char16_t name[64] = {};
    GetClassName(hwnd, name, 64);
    return name;
}

// The callback captures nothing, as a plain function pointer requires, so the address of the
// result vector travels through the LPARAM.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM list) {
            // The vector outlives the enumeration, which ends before the enclosing function
            // returns.
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Collects like Children(), but from EnumWindows, which should list windows of every process and
// leave out child windows.
std::vector<HWND> TopLevel() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND hwnd, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST(CrossProcess, CopyDataAndPostsFromAnotherProcessArriveWithTheirSender) {
    Recorder recorder;
    std::string bytes;
    ULONG_PTR tag = 0;
    DWORD senderProcess = 0;
    DWORD senderUser = 0;
    DWORD posterProcess = 0;
    DWORD posterUser = 0;
    // The sender is asked for inside the handler because it belongs to the message being handled;
    // the end of the test shows that it is this process again afterwards.
    recorder.handler = [&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
        if (message == WM_USER + 2) platform::GetMessageSender(&posterProcess, &posterUser);
        if (message != WM_COPYDATA) return false;
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // Copies the bytes out, since the data is lent only for the duration of the message. The
        // length must be passed: the peer sends strlen bytes, without a terminator.
        bytes.assign(static_cast<const char*>(copy->lpData), copy->cbData);
        tag = copy->dwData;
        platform::GetMessageSender(&senderProcess, &senderUser);
        *result = 42;
        return true;
    };
    HWND host = MakeWindow(&recorder, u"Cross host");
    ASSERT_NE(host, nullptr);

    // Class and title are written in another case than the window's own, so the lookup must ignore
    // case for the peer to succeed.
    Peer peer({"send", "recordingwindow", "CROSS HOST", "line from afar"});
    ASSERT_GT(peer.Pid(), 0);
    // Exit code 0 means that the answer was 42. The peer would give 3 for a window not found, 5
    // for a failed post and 4 for another answer.
    EXPECT_EQ(peer.WaitServing(), 0) << "the peer found the window and got its answer";
    EXPECT_EQ(bytes, "line from afar");
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(senderProcess, static_cast<DWORD>(peer.Pid()));
    EXPECT_EQ(senderUser, static_cast<DWORD>(getuid()));
    EXPECT_EQ(posterProcess, static_cast<DWORD>(peer.Pid())) << "a posted message names its sender too";
    EXPECT_EQ(posterUser, static_cast<DWORD>(getuid()));

    DWORD process = 0;
    DWORD user = 0;
    platform::GetMessageSender(&process, &user);
    EXPECT_EQ(process, static_cast<DWORD>(getpid())) << "outside a message from afar it is this process";
    DestroyWindow(host);
}

TEST(CrossProcess, AnotherProcessesWindowIsFoundListedAndReached) {
    Peer peer({"serve", "PeerMain", "Peer", "--image", "\\Windows\\services.exe", "--child", "Dialer",
               "--child", "sbedit"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    // Again in another case than the names the peer registered; the next lookup uses the exact
    // case and must give an equal handle.
    HWND remote = FindWindow(u"peermain", u"PEER");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(FindWindow(u"PeerMain", u"Peer"), remote) << "the same window keeps its handle";
    EXPECT_EQ(FindWindow(u"PeerMain", u"Other"), nullptr);
    EXPECT_TRUE(IsWindow(remote));
    EXPECT_TRUE(IsWindowVisible(remote));

    DWORD process = 0;
    EXPECT_NE(GetWindowThreadProcessId(remote, &process), 0u);
    EXPECT_EQ(process, static_cast<DWORD>(peer.Pid()));
    std::u16string image;
    ASSERT_TRUE(platform::GetProcessImageName(process, &image));
    // The image name is the one passed with --image, not the path of the program that really runs.
    EXPECT_EQ(image, u"\\Windows\\services.exe");
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(remote, &rect));
    // The peer creates its window at y 52 with a height of 536, so the bottom edge lies at 588.
    EXPECT_EQ(rect.top, 52);
    EXPECT_EQ(rect.bottom, 52 + 536);

    const std::vector<HWND> top = TopLevel();
    EXPECT_NE(std::find(top.begin(), top.end(), remote), top.end());
    const std::vector<HWND> children = Children(remote);
    ASSERT_EQ(children.size(), 2u) << "children are not top-level windows and belong to their parent";
    EXPECT_EQ(std::find(top.begin(), top.end(), children[0]), top.end());
    // The children are expected in the order of the --child options, which is the order of their
    // creation.
    EXPECT_EQ(ClassOf(children[0]), u"Dialer");
    EXPECT_EQ(ClassOf(children[1]), u"sbedit");
    EXPECT_EQ(GetParent(children[1]), remote);

    // The peer computes 20 * 2 + 2 = 42.
    EXPECT_EQ(SendMessage(remote, kDouble, 20, 2), 42);
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeout(remote, kDouble, 5, 1, SMTO_NORMAL,
                                   std::chrono::milliseconds(kPeerWait).count(), &answer));
    // The result comes through the pointer here, as the return value only tells success: 5 * 2 + 1
    // = 11.
    EXPECT_EQ(answer, 11u);

    // Pointers other than WM_COPYDATA's do not leave the process.
    SetLastError(0);
    EXPECT_FALSE(SetWindowText(remote, u"new title"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A window can be destroyed only by the thread that created it; other processes have to ask
    // with WM_CLOSE, as done below.
    EXPECT_FALSE(DestroyWindow(remote));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_TRUE(ShowWindow(remote, SW_HIDE)) << "it was visible";
    EXPECT_FALSE(IsWindowVisible(remote));

    // The default procedure answers WM_CLOSE by destroying the window. PeerProc then posts the
    // quit message for the window without a parent, the loop ends and the peer exits with 0.
    ASSERT_TRUE(PostMessage(remote, WM_CLOSE, 0, 0));
    EXPECT_EQ(peer.WaitServing(), 0);
    EXPECT_FALSE(IsWindow(remote));
    EXPECT_EQ(FindWindow(u"PeerMain", nullptr), nullptr);
}

// The window in front is one for the whole device: a window of another
// process in front is what every process sees, and it loses the front to a
// window of this process and takes it back.
TEST(CrossProcess, TheForegroundWindowIsOneForEveryProcess) {
    Recorder recorder;
    HWND host = MakeWindow(&recorder, u"Front host");
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(SetForegroundWindow(host));
    ASSERT_EQ(GetForegroundWindow(), host);
    // Drops the messages from creation and activation, so that lostTheFront counts only what the
    // peer causes.
    recorder.Clear();
    // Pumps first, so that a notice still waiting is delivered, then demands exactly one
    // WM_ACTIVATE whose low word says inactive. It empties the recorder so that the next call
    // judges only later changes.
    const auto lostTheFront = [&] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        const std::vector<window_test::Received> received = recorder.Take(WM_ACTIVATE);
        recorder.Clear();
        return received.size() == 1 && LOWORD(received[0].wParam) == WA_INACTIVE;
    };

    Peer peer({"serve", "PeerFront", "Front", "--image", "\\windows\\cprog.exe"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    HWND remote = FindWindow(u"PeerFront", nullptr);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(GetForegroundWindow(), remote) << "the other process's new window came to the front";
    EXPECT_TRUE(lostTheFront());
    DWORD process = 0;
    std::u16string image;
    ASSERT_NE(GetWindowThreadProcessId(GetForegroundWindow(), &process), 0u);
    ASSERT_TRUE(platform::GetProcessImageName(process, &image));
    EXPECT_EQ(image, u"\\windows\\cprog.exe");

    EXPECT_TRUE(SetForegroundWindow(host));
    EXPECT_EQ(GetForegroundWindow(), host);
    // Taking the front back may have recorded an activation of its own, which would spoil the
    // count of one in the next check.
    recorder.Clear();
    EXPECT_TRUE(SetForegroundWindow(remote));
    EXPECT_EQ(GetForegroundWindow(), remote);
    EXPECT_TRUE(lostTheFront());

    peer.Kill();
    // The dead process had the front, and it is not passed on to the host by itself: it stays
    // empty until somebody sets it.
    EXPECT_EQ(GetForegroundWindow(), nullptr) << "a process that died holds nothing";
    EXPECT_TRUE(SetForegroundWindow(host));
    EXPECT_EQ(GetForegroundWindow(), host);
    DestroyWindow(host);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST(CrossProcess, SendToAWindowThatDoesNotAnswerTimesOut) {
    Peer peer({"serve", "PeerHung", "Hung", "--hang"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    // The window is found although its thread never reads its queue, so lookup must not depend on
    // an answer from the window procedure.
    HWND remote = FindWindow(u"PeerHung", nullptr);
    ASSERT_NE(remote, nullptr);
    // A value the call could not produce by chance, to show that a timeout writes 0 to the result.
    DWORD_PTR answer = 99;
    SetLastError(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendMessageTimeout(remote, kDouble, 1, 1, SMTO_NORMAL, 200, &answer));
    // Guards against a call that gives up early and reports a timeout without having waited the
    // 200 milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(answer, 0u);
    EXPECT_TRUE(PostMessage(remote, kDouble, 0, 0)) << "posting needs no answer";
}

TEST(CrossProcess, AWindowOfAProcessThatDiedIsNoLongerFound) {
    Peer peer({"serve", "PeerDoomed", "Doomed"});
    ASSERT_EQ(peer.ReadLine(), "ready");
    HWND remote = FindWindow(u"PeerDoomed", nullptr);
    ASSERT_NE(remote, nullptr);
    const pid_t pid = peer.Pid();
    peer.Kill();
    EXPECT_FALSE(IsWindow(remote));
    EXPECT_EQ(FindWindow(u"PeerDoomed", nullptr), nullptr);
    // Clears the error so that the code checked below can only come from this post.
    SetLastError(0);
    EXPECT_FALSE(PostMessage(remote, WM_NULL, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetWindowThreadProcessId(remote, nullptr), 0u);
    std::u16string image;
    // The image name must vanish with the process too, although its id is still known to the test.
    EXPECT_FALSE(platform::GetProcessImageName(static_cast<DWORD>(pid), &image));
}

// A process that looks for windows while another one is starting must not take
// the starting one's socket for a leftover and remove it: the new window stays
// findable for good.
TEST(CrossProcess, AWindowIsFoundThoughOthersLookWhileItsProcessStarts) {
    // Read by the looking thread and written by this one, hence atomic.
    std::atomic<bool> looking{true};
    std::thread looker([&] {
        while (looking) EnumWindows([](HWND, LPARAM) -> BOOL { return TRUE; }, 0);
    });
    // The clash depends on timing, so eight starts give it several chances while the other thread
    // lists windows without a pause.
    for (int i = 0; i < 8; ++i) {
        Peer peer({"serve", "PeerStarting", "Starting"});
        ASSERT_EQ(peer.ReadLine(), "ready");
        EXPECT_NE(FindWindow(u"PeerStarting", nullptr), nullptr) << "start " << i;
        // Killed rather than closed, so the peer cannot tidy up after itself and the next start
        // happens beside what it left.
        peer.Kill();
    }
    // Must be cleared before the join, which would otherwise wait for an endless loop.
    looking = false;
    looker.join();
}

TEST(CrossProcess, OnlyAKnownProcessOfTheSameUserIsAPeer) {
    struct Case {
        DWORD self, process, user;
        bool allowed;
    };
    // Equal users and a process id other than 0 are both required. Root gets no exception: user 0
    // is refused by a process of user 1000, and the other way round.
    for (const Case& c :
         {Case{1000, 4242, 1000, true}, Case{1000, 4242, 1001, false}, Case{1000, 4242, 0, false},
          Case{0, 4242, 1000, false}, Case{0, 4242, 0, true}, Case{1000, 0, 1000, false}}) {
        EXPECT_EQ(platform::window::PeerAllowed(c.self, c.process, c.user), c.allowed)
            << c.self << " " << c.process << " " << c.user;
    }
}

// With the folders opened up to everybody, a process of another user reaches
// the socket itself and must still be refused.
TEST(CrossProcess, AProcessOfAnotherUserIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
    Recorder recorder;
    HWND host = MakeWindow(&recorder, u"Guarded host");
    ASSERT_NE(host, nullptr);
    const std::string root = std::getenv("VELTRA_DEVICE_ROOT");
    for (const std::string& path : {root, root + "/.system", root + "/.system/windows"})
        chmod(path.c_str(), 0755);
    // The socket carries the process id in its name. Connecting needs write permission on it, so
    // it is opened up as well as the folders above it.
    chmod((root + "/.system/windows/" + std::to_string(getpid()) + ".sock").c_str(), 0777);

    const pid_t child = fork();
    // The group is changed first, because after setuid the process no longer has the right to do
    // so. Codes 10 and 11 lie outside the peer's own 0 to 5, so a failed preparation cannot pass
    // for its answer.
    if (child == 0) {
        // Only calls that are safe after fork until the program is replaced.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        // Writable arrays on the stack suit execve's char* arguments and need no allocation, which
        // could deadlock in a child forked from a threaded process.
        char program[] = WINDOW_PEER_PROGRAM;
        char command[] = "send";
        char className[] = "RecordingWindow";
        char title[] = "Guarded host";
        char text[] = "from a stranger";
        char* argv[] = {program, command, className, title, text, nullptr};
        execve(program, argv, environ);
        // Reached only when execve failed. _exit leaves the test program's exit handlers and
        // buffered output alone.
        _exit(11);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    const auto limit = std::chrono::steady_clock::now() + kPeerWait;
    // Keeps serving messages as WaitServing() does: a stranger wrongly let in would get its answer
    // and show up in the checks instead of hanging.
    while (waitpid(child, &status, WNOHANG) != child && std::chrono::steady_clock::now() < limit) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After a timeout status is still -1, whose low seven bits are not zero, so it does not count
    // as a normal exit and the test stops here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 11) {
        // A build folder under a private folder (mode 0700, say) is out of
        // the other user's reach: nothing to learn here.
        DestroyWindow(host);
        GTEST_SKIP() << "another user cannot run the peer program from this build folder";
    }
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the stranger finds no window";
    EXPECT_TRUE(recorder.Take(WM_COPYDATA).empty());
    DestroyWindow(host);
}

TEST(CrossProcess, RegisteredMessagesAreTheSameInEveryProcess) {
    // Enough names that some share a hash bucket: the numbers must not depend
    // on which process registered first.
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) names.push_back("Veltra.Message." + std::to_string(i));
    std::vector<UINT> here;
    for (const std::string& name : names) {
        // Widening character by character is enough because these names are plain ASCII.
        const std::u16string wide(name.begin(), name.end());
        here.push_back(RegisterWindowMessage(wide.c_str()));
    }
    std::vector<std::string> args{"register"};
    // The peer registers in the opposite order, so numbers handed out by order of arrival within a
    // process would differ.
    args.insert(args.end(), names.rbegin(), names.rend());
    Peer peer(args);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(peer.ReadLine(), std::to_string(here[names.size() - 1 - i])) << names[names.size() - 1 - i];
    }
    EXPECT_EQ(peer.WaitServing(), 0);
}

}  // namespace
