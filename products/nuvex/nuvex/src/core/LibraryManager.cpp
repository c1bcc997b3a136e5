/*
 * Maps lower-case library names to entries: the movie's own library, which is not counted, and
 * libraries of other packages, which are counted and loaded on first use. Paths, URLs and movies
 * are turned into such a name by ConvertPathToLibraryName before a lookup, so callers may use
 * whichever they have. Load fills the map from the package, and the add and remove methods change
 * it later.
 */
#include <cwctype>

#include "corvane/NameHash.h"
#include "corvane/PathUtils.h"
#include "corvane/URL.h"
#include "nuvex/Debug.h"
#include "nuvex/Library.h"
#include "nuvex/Movie.h"

namespace nuvex {

using Bstrlib::BString;

namespace {

constexpr uint32_t kLibraryManager = NameHash(u"LibraryManager");
constexpr uint32_t kLibraryReference = NameHash(u"LibraryReference");
constexpr uint32_t kPath = NameHash(u"Path");

void ManagerAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, u".\\src\\LibraryManager", line);
}

BString LowerCase(std::u16string_view text) {
    BString result(text.data(), static_cast<int>(text.size()));
    result.tolower();
    return result;
}

// The movie's own library: never counted.
class LocalLibraryEntry : public LibraryEntry {
public:
    explicit LocalLibraryEntry(Movie* movie) : m_Library(new Library) { m_Library->Initialize(movie); }

    Library* GetLibrary() override { return m_Library.get(); }
    bool Load(DeserializerNodePtr& node, Movie* movie) override { return m_Library->Load(node, movie); }
    int AddReference() override {
        ManagerAssert(u"false", 38);
        return -1;
    }
    // Since -1 is never 0, RemoveReferencedLibrary can't erase the movie's own library.
    int RemoveReference() override {
        ManagerAssert(u"false", 44);
        return -1;
    }

private:
    boost::intrusive_ptr<Library> m_Library;
};

// Another package's library, loaded the first time it is asked for.
class ReferencedLibraryEntry : public LibraryEntry {
public:
    ReferencedLibraryEntry(const BString& path, const BString& locale) : m_Path(path), m_Locale(locale) {}
    // The deleter does nothing, so the shared pointer doesn't own the movie. The caller must keep
    // it alive as long as this entry, or a pointer taken through ShareLibraryMovie, is in use.
    ReferencedLibraryEntry(Movie* movie, const BString& locale)
        : m_Movie(movie, [](Movie*) {}),
          m_Path(movie->GetPath()),
          m_pLibrary(movie->GetLibrary()),
          m_Locale(locale) {}

    Library* GetLibrary() override {
        if (!m_Movie) {
            auto movie = std::make_shared<Movie>();
            // Passing true skips the scenes: only the package's library is wanted here, so no
            // scene is built or attached.
            movie->Load(m_Path, m_Locale, true);
            // This plain pointer belongs to the loaded movie, which m_Movie therefore has to keep
            // alive beside it.
            m_pLibrary = movie->GetLibrary();
            m_Movie = std::move(movie);
        }
        return m_pLibrary;
    }

    bool Load(DeserializerNodePtr& node, Movie*) override { return node->GetString(kPath, m_Path); }

    int AddReference() override { return ++m_nRefs; }

    int RemoveReference() override {
        --m_nRefs;
        if (m_nRefs < 0) ManagerAssert(u"_referenceCount > -1", 117);
        return m_nRefs;
    }

    const std::shared_ptr<Movie>& GetMovie() const { return m_Movie; }
    const BString& GetPath() const { return m_Path; }
    void SetPath(const BString& path) { m_Path = path; }

private:
    int m_nRefs = 0;
    // A movie handed in by the caller is borrowed; one loaded here is owned.
    std::shared_ptr<Movie> m_Movie;
    BString m_Path;
    Library* m_pLibrary = nullptr;
    BString m_Locale;
};

}  // namespace

void intrusive_ptr_add_ref(LibraryManager* manager) noexcept {
    manager->AddRef();
}
void intrusive_ptr_release(LibraryManager* manager) noexcept {
    manager->Release();
}

LibraryManager::~LibraryManager() = default;

// Takes the part after the last separator and before the last dot, in lower case:
// "C:\Pkg\Main.Menu.nuvex" gives "main.menu". An empty path, as a movie without a file has, gives
// "local".
BString LibraryManager::ConvertPathToLibraryName(const BString& path) {
    if (path.length() == 0) return BString(u"local");
    const std::u16string_view view = path.View();
    const size_t separator = view.find_last_of(u"\\/");
    const size_t start = separator == std::u16string_view::npos ? 0 : separator + 1;
    std::u16string_view name = view.substr(start);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos) name = name.substr(0, dot);
    return LowerCase(name);
}

BString LibraryManager::ConvertPathToLibraryName(const corvane::URL& url) {
    corvane::URL copy(url);
    if (copy.GetType() == corvane::URLType_Empty) return BString(u"local");
    const BString path = copy.GetPath();
    std::u16string_view view = path.View();
    // The query goes first, so that a slash or dot inside it can't be taken for part of the file
    // name: "/pkg/Main.nx?f=a/b.c" gives "main".
    view = view.substr(0, view.find(u'?'));
    const size_t separator = view.find_last_of(u"\\/");
    if (separator != std::u16string_view::npos) view = view.substr(separator + 1);
    view = view.substr(0, view.find(u'.'));
    return LowerCase(view);
}

void LibraryManager::Insert(const BString& name, std::unique_ptr<LibraryEntry> entry) {
    // emplace keeps an entry that already has the name, and the new one is then destroyed.
    m_Entries.emplace(name, std::move(entry));
}

bool LibraryManager::Load(DeserializerNodePtr& node, Movie* movie) {
    m_Locale = movie->GetLocale()->GetCode();
    DeserializerNodePtr element;
    if (!node->GetNode(kLibraryManager, element)) return false;
    auto local = std::make_unique<LocalLibraryEntry>(movie);
    local->Load(element, movie);
    // The movie's own library goes in before the references, so a reference with the same name
    // can't take its place.
    Insert(ConvertPathToLibraryName(movie->GetPath()), std::move(local));

    DeserializerNodeList references;
    if (!element->GetNodes(kLibraryReference, references)) return false;
    BString folder;
    RemoveFileSpec(movie->GetPath(), folder);
    for (DeserializerNodePtr& reference : references) {
        // The path is empty until Load reads it from the element; it is then resolved against the
        // movie's folder, and kept as read if the join fails.
        auto entry = std::make_unique<ReferencedLibraryEntry>(BString(), m_Locale);
        entry->Load(reference, movie);
        BString resolved;
        if (PathJoin(folder, entry->GetPath(), resolved)) entry->SetPath(resolved);
        // The name has to be worked out before the entry is moved into the map.
        const BString name = ConvertPathToLibraryName(entry->GetPath());
        Insert(name, std::move(entry));
    }
    return true;
}

bool LibraryManager::InitializeNewLocalLibrary(Movie* movie) {
    Insert(ConvertPathToLibraryName(movie->GetPath()), std::make_unique<LocalLibraryEntry>(movie));
    return true;
}

// Registers the library without loading it; the package is read when GetLibrary first asks the
// entry for it.
bool LibraryManager::AddReferencedLibrary(const BString& path) {
    const BString name = ConvertPathToLibraryName(path);
    auto it = m_Entries.find(name);
    if (it == m_Entries.end())
        it = m_Entries.emplace(name, std::make_unique<ReferencedLibraryEntry>(path, m_Locale)).first;
    // A new entry starts at 0, so the first add brings it to 1 and a repeated add only raises the
    // count.
    it->second->AddReference();
    return true;
}

bool LibraryManager::AddReferencedLibrary(Movie* movie) {
    const BString name = ConvertPathToLibraryName(movie->GetPath());
    auto it = m_Entries.find(name);
    if (it == m_Entries.end())
        it = m_Entries.emplace(name, std::make_unique<ReferencedLibraryEntry>(movie, m_Locale)).first;
    it->second->AddReference();
    return true;
}

bool LibraryManager::RemoveReferencedLibrary(const BString& path) {
    auto it = m_Entries.find(ConvertPathToLibraryName(path));
    if (it == m_Entries.end()) return false;
    // After two adds the first removal leaves 1 and keeps the entry; the second reaches 0 and
    // erases it. A movie the entry loaded goes too, unless somebody still shares it.
    if (it->second->RemoveReference() == 0) m_Entries.erase(it);
    return true;
}

bool LibraryManager::RemoveReferencedLibrary(Movie* movie) {
    return RemoveReferencedLibrary(movie->GetPath());
}

// A name without dots passes through the conversion with only its case changed, so both "Main" and
// "C:\Pkg\Main.nx" find "main". Finding a referenced library may load its package.
Library* LibraryManager::GetLibrary(const BString& nameOrPath, bool addReference) {
    auto it = m_Entries.find(ConvertPathToLibraryName(nameOrPath));
    if (it == m_Entries.end()) return nullptr;
    if (addReference) it->second->AddReference();
    return it->second->GetLibrary();
}

// Lets a caller keep a referenced package alive after its entry is erased. It doesn't load
// anything: the result is null for the movie's own library and for a reference whose library has
// not been asked for yet.
std::shared_ptr<Movie> LibraryManager::ShareLibraryMovie(const BString& nameOrPath) const {
    auto it = m_Entries.find(ConvertPathToLibraryName(nameOrPath));
    if (it == m_Entries.end()) return nullptr;
    const auto* referenced = dynamic_cast<const ReferencedLibraryEntry*>(it->second.get());
    return referenced ? referenced->GetMovie() : nullptr;
}

Library* LibraryManager::GetLibrary(Movie* movie, bool addReference) {
    // A null movie is looked up by the empty path, which means "local".
    return GetLibrary(movie ? movie->GetPath() : BString(), addReference);
}

Library* LibraryManager::GetLibrary(const corvane::URL& url, bool addReference) {
    corvane::URL copy(url);
    return GetLibrary(copy.ToString(corvane::URLParts_Parameters), addReference);
}

}  // namespace nuvex
