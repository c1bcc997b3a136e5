// The list tests' world: a movie loaded from a fixture package whose library
// holds the characters items are made of, a real Group under the scene as the
// item container, the real CThreadDispatcher for clean-up passes, and the test
// clock. Turn() runs the UI thread's loop: due timers, then queued jobs.
//
// Library "lists": 1 "Item" (its clip holds the group "label", which holds
// "text"), 2 "Head", 3 "Tail", 4 "Header".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "nuvex/ListGenerator.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/clock.h"

namespace nuvex::testing {

constexpr char16_t kListLibrary[] = u"lists";
constexpr int kItemCharacter = 1;
constexpr int kHeadCharacter = 2;
constexpr int kTailCharacter = 3;
constexpr int kHeaderCharacter = 4;

class TestItemHost : public IItemHost {
public:
    explicit TestItemHost(Node* container) : m_container(container) {}

    void HostItem(Node* node) override;
    void UnhostItem(Node* node) override;
    Vector3F GetViewport() override { return m_viewport; }
    void SetViewport(const Vector3F& viewport) { m_viewport = viewport; }
    Asset* GetHostObject() override { return m_container; }
    void RequestUpdate() override { ++m_requests; }
    CThreadDispatcher* GetDispatcher() override { return &m_dispatcher; }

    // Runs due timers and queued jobs until neither is left, as the UI
    // thread's message loop does; returns the number of jobs run (at most
    // maxTurns, so that a job that re-posts itself at once shows).
    int Turn(int maxTurns = 10000);
    // The item nodes hosted now.
    size_t HostedCount() const { return m_container->GetChildren()->size(); }
    // The frames requested so far.
    int Requests() const { return m_requests; }

private:
    Node* m_container;
    Vector3F m_viewport{480.0f, 536.0f, 0.0f};
    CThreadDispatcher m_dispatcher;
    int m_requests = 0;
};

// Collects the engine's assertion texts while it lives.
class AssertLog {
public:
    AssertLog();
    ~AssertLog();
    bool Contains(std::u16string_view text) const;

private:
    static void Collect(const char16_t* text);
    static std::vector<std::u16string> s_Lines;
};

class ListWorld : public LuaChunks<> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises the generator with the host and hands it back owned: the
    // owner finalises it before it deletes it, as list views do.
    template <class G>
    std::shared_ptr<G> Start(G* generator) {
        generator->Initialize(m_host.get(), m_movie->GetPlatform(), m_movie->GetLibrary());
        return std::shared_ptr<G>(generator, [](G* g) {
            if (g->IsInitialized()) g->Finalize();
            delete g;
        });
    }

    Movie* GetMovie() { return m_movie.get(); }
    Node* GetContainer() { return m_container; }

    platform::TestClock m_clock;
    std::unique_ptr<Movie> m_movie;
    Node* m_container = nullptr;
    std::unique_ptr<TestItemHost> m_host;
};

}  // namespace nuvex::testing
