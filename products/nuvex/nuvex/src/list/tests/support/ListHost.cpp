/*
 * Builds the world the list tests run in and drives its clean-up work by hand. SetUp writes a
 * small package, loads it through a real movie and takes the scene's first child as the container
 * to which the host attaches item nodes. Turn then alternates window messages and queued jobs
 * until the queue is empty. Meanwhile the assertion log gathers traced text through a static
 * callback.
 */
#include "support/ListHost.h"

#include "nuvex/Debug.h"
#include "nuvex/Node.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/window.h"

namespace nuvex::testing {

void TestItemHost::HostItem(Node* node) {
    if (node) m_container->Attach(node);
}

void TestItemHost::UnhostItem(Node* node) {
    if (node) m_container->Detach(node);
}

int TestItemHost::Turn(int maxTurns) {
    int turns = 0;
    // Messages are drained before the queue is looked at, so a job posted by a due timer still
    // runs in the same call. Passes over the queue are counted, so a call that only dispatches
    // messages returns 0.
    while (turns < maxTurns) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        if (m_dispatcher.jobs.empty()) break;
        m_dispatcher.RunPending();
        ++turns;
    }
    return turns;
}

// Shared by all instances because the callback is static: a second log created while one lives
// would clear the first one's lines.
std::vector<std::u16string> AssertLog::s_Lines;

AssertLog::AssertLog() {
    s_Lines.clear();
    Debug::OnTrace.Connect(&AssertLog::Collect);
}

AssertLog::~AssertLog() {
    Debug::OnTrace.Disconnect(&AssertLog::Collect);
    s_Lines.clear();
}

bool AssertLog::Contains(std::u16string_view text) const {
    for (const std::u16string& line : s_Lines) {
        if (line.find(text) != std::u16string::npos) return true;
    }
    return false;
}

void AssertLog::Collect(const char16_t* text) {
    s_Lines.emplace_back(text);
}

namespace {

void AddNamed(PackageNode& children, const char16_t* name, PackageNode** inner = nullptr) {
    PackageNode& object = children.Child(u"Object").Value(u"Type", u"Group");
    object.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", name);
    // The Children node is created only when the caller wants to nest something in it.
    if (inner) *inner = &object.Child(u"Children");
}

void AddCharacter(PackageNode& library, int id, const char16_t* name, bool withLabel) {
    PackageNode& character = library.Child(u"Character").Value(u"Type", u"ComponentClipCharacter");
    character.Child(u"Property").Value(u"Name", u"LibraryID").Value(u"Value", id);
    character.Child(u"Property").Value(u"Name", u"Name").Value(u"Value", name);
    PackageNode& clip = character.Child(u"Object").Value(u"Type", u"ComponentClip");
    if (!withLabel) return;
    PackageNode* labelChildren = nullptr;
    AddNamed(clip.Child(u"Children"), u"label", &labelChildren);
    AddNamed(*labelChildren, u"text");
}

}  // namespace

void ListWorld::SetUp() {
    PackageWriter writer;
    PackageNode& movie = writer.Child(u"Movie");
    movie.Child(u"Property").Value(u"Name", u"Platform").Value(u"Value", u"GLESPlatform");
    PackageNode& library = movie.Child(u"LibraryManager").Child(u"Library");
    AddCharacter(library, kItemCharacter, u"Item", true);
    AddCharacter(library, kHeadCharacter, u"Head", false);
    AddCharacter(library, kTailCharacter, u"Tail", false);
    AddCharacter(library, kHeaderCharacter, u"Header", false);
    PackageNode& scene = movie.Child(u"Scene");
    scene.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", u"main");
    AddNamed(scene.Child(u"Children"), u"list");
    // A failed ASSERT leaves SetUp at once and GoogleTest skips the test body, so tests use the
    // members below without checking them.
    ASSERT_TRUE(writer.WriteXml(u"\\ui\\Lists.nx"));

    m_movie = std::make_unique<Movie>();
    m_movie->Initialize(nullptr);
    ASSERT_TRUE(m_movie->Load(u"\\ui\\Lists.nx", u"en-us", false));
    Scene* active = m_movie->GetActiveScene();
    ASSERT_NE(active, nullptr);
    L = active->GetLuaState();
    ASSERT_NE(L, nullptr);
    ASSERT_FALSE(active->GetChildNodes().empty());
    m_container = active->GetChildNodes().front();
    m_host = std::make_unique<TestItemHost>(m_container);
}

void ListWorld::TearDown() {
    // The host keeps a raw pointer to a node of the movie, so it goes before the movie does.
    m_host.reset();
    m_movie.reset();
    L = nullptr;
}

}  // namespace nuvex::testing
