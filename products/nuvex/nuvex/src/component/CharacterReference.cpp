#include "nuvex/CharacterReference.h"

#include "corvane/NameHash.h"
#include "nuvex/Debug.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"

namespace nuvex {

using Bstrlib::BString;

namespace {

constexpr uint32_t kCharacterReference = NameHash(u"CharacterReference");
constexpr uint32_t kLibraryName = NameHash(u"LibraryName");
constexpr uint32_t kValue = NameHash(u"Value");

constexpr char16_t kHeader[] = u"include\\CharacterReference";
constexpr int kByIdLine = 30;
constexpr int kByNameLine = 53;
constexpr int kFromClipLine = 77;
constexpr int kGetLine = 106;

// The movie's library of that name, and a share in its package when it is
// another package's.
Library* FindLibrary(Movie* movie, const BString& libraryName, std::shared_ptr<Movie>& package) {
    LibraryManager* manager = movie ? movie->GetLibraryManager() : nullptr;
    Library* library = manager ? manager->GetLibrary(libraryName, false) : nullptr;
    if (library && library->GetMovie() != movie) package = manager->ShareLibraryMovie(libraryName);
    return library;
}

}  // namespace

CharacterReferenceBase::~CharacterReferenceBase() {
    Release();
}

bool CharacterReferenceBase::Load(DeserializerNodePtr& node, Movie* movie) {
    DeserializerNodePtr reference;
    BString libraryName;
    int id = 0;
    if (!node || !node->GetNode(kCharacterReference, reference) ||
        !reference->GetString(kLibraryName, libraryName) || !reference->GetInt(kValue, id)) {
        return false;
    }
    Initialize(movie, libraryName, id);
    return true;
}

bool CharacterReferenceBase::Initialize(Movie* movie, const BString& libraryName, int id) {
    if (libraryName.length() == 0 || id < 0) {
        Release();
        return false;
    }
    std::shared_ptr<Movie> package;
    Library* library = FindLibrary(movie, libraryName, package);
    boost::intrusive_ptr<BaseCharacter> found;
    if (!library || !library->GetCharacter(id, found)) return false;
    return Hold(found, std::move(package), kByIdLine);
}

bool CharacterReferenceBase::InitializeByName(Movie* movie, const BString& libraryName, const BString& name) {
    if (libraryName.length() == 0 || name.length() == 0) {
        Release();
        return false;
    }
    std::shared_ptr<Movie> package;
    Library* library = FindLibrary(movie, libraryName, package);
    boost::intrusive_ptr<BaseCharacter> found;
    if (!library || !library->GetCharacter(name, found)) return false;
    return Hold(found, std::move(package), kByNameLine);
}

// The clip's library is the package the clip itself was made from, which
// lives at least as long as the clip: no share is needed.
bool CharacterReferenceBase::InitializeFromClip(MovieClip* clip, const BString& name) {
    if (name.length() == 0) {
        Release();
        return false;
    }
    Library* library = clip ? clip->GetLibrary() : nullptr;
    boost::intrusive_ptr<BaseCharacter> found;
    if (!library || !library->GetCharacter(name, found)) return false;
    return Hold(found, nullptr, kFromClipLine);
}

// A character of another type would be asked for operations it does not
// have: it is refused rather than taken.
bool CharacterReferenceBase::Hold(const boost::intrusive_ptr<BaseCharacter>& character,
                                  std::shared_ptr<Movie> package, int line) {
    if (!character->TypeOf(m_pTypeName)) {
        Debug::AssertFailure(u"spCharacter->TypeOf(TCharacter::GetType())", kHeader, line);
        return false;
    }
    // The old character goes before the package that may hold its definition.
    m_Character = character;
    m_Package = std::move(package);
    return true;
}

void CharacterReferenceBase::Release() {
    m_Character.reset();
    m_Package.reset();
}

BaseCharacter* CharacterReferenceBase::Get() const {
    if (!m_Character) {
        Debug::AssertFailure(u"IsInitialized()", kHeader, kGetLine);
        return nullptr;
    }
    return m_Character.get();
}

}  // namespace nuvex
