/*
 * Holds the characters of one package and finds them by ID or name. Load walks the package's
 * Character elements, has the movie's platform create an object for each type name, and lets that
 * object read its own properties from the same element. BaseCharacter keeps its class names as
 * hashes, which TypeOf compares instead of strings.
 */
#include "nuvex/Library.h"

#include <algorithm>

#include "corvane/NameHash.h"
#include "corvane/PathUtils.h"
#include "corvane/URL.h"
#include "nuvex/Debug.h"
#include "nuvex/Movie.h"
#include "nuvex/Platform.h"

namespace nuvex {

using Bstrlib::BString;

void* Library::s_pvSwigType = nullptr;

namespace {

constexpr uint32_t kLibrary = NameHash(u"Library");
constexpr uint32_t kCharacter = NameHash(u"Character");
constexpr uint32_t kType = NameHash(u"Type");

}  // namespace

BaseCharacter::BaseCharacter() {
    // The list is given the members' addresses, so Load writes straight into them.
    m_Properties.Add(NameHash(u"LibraryID"), &m_LibraryID);
    m_Properties.Add(NameHash(u"Name"), &m_Name);
    AddType(u"BaseCharacter");
}

BaseCharacter::~BaseCharacter() = default;

bool BaseCharacter::Load(DeserializerNodePtr& node, Movie* movie) {
    m_pMovie = movie;
    return m_Properties.Load(node);
}

void BaseCharacter::AddType(const char16_t* name) {
    const int32_t key = static_cast<int32_t>(NameHash(name));
    // Zero marks a name that has no type; TypeOf refuses it too, so it can never match.
    if (key != 0) m_Types.push_back(key);
}

bool BaseCharacter::TypeOf(const char16_t* name) const {
    const int32_t key = static_cast<int32_t>(NameHash(name));
    return key != 0 && std::find(m_Types.begin(), m_Types.end(), key) != m_Types.end();
}

Library::~Library() = default;

bool Library::Initialize(Movie* movie) {
    if (!movie) return false;
    m_pMovie = movie;
    return true;
}

bool Library::Load(DeserializerNodePtr& node, Movie* movie) {
    if (!m_Characters.empty()) Debug::AssertFailure(u"m_vCharacters.empty()", u".\\src\\Library", 65);
    m_pMovie = movie;
    DeserializerNodePtr library;
    if (!node->GetNode(kLibrary, library)) return false;
    DeserializerNodeList elements;
    if (!library->GetNodes(kCharacter, elements)) return false;
    Platform* platform = movie ? movie->GetPlatform() : nullptr;
    for (DeserializerNodePtr& element : elements) {
        BString type;
        if (!element->GetString(kType, type)) return false;
        boost::intrusive_ptr<BaseCharacter> character;
        // A type the platform can't create is skipped and loading goes on, while a character that
        // fails to read its properties ends the whole load.
        if (!platform || !platform->CreateCharacter(type, character) || !character) continue;
        if (!character->Load(element, movie)) return false;
        m_Characters.push_back(character);
    }
    return true;
}

bool Library::GetCharacter(int id, boost::intrusive_ptr<BaseCharacter>& out) const {
    for (const auto& character : m_Characters) {
        // With duplicate IDs the one loaded first wins.
        if (character->GetLibraryID() == id) {
            out = character;
            return true;
        }
    }
    return false;
}

bool Library::GetCharacter(const BString& name, boost::intrusive_ptr<BaseCharacter>& out) const {
    for (const auto& character : m_Characters) {
        if (character->GetName() == name) {
            out = character;
            return true;
        }
    }
    return false;
}

BString Library::GetName() const {
    return LibraryManager::ConvertPathToLibraryName(m_pMovie ? m_pMovie->GetPath() : BString());
}

int Library::GetNextID() const {
    // One above the highest ID, so gaps are not filled: IDs 0, 4 and 2 give 5, and an empty
    // library gives 0.
    int next = 0;
    for (const auto& character : m_Characters) {
        if (character->GetLibraryID() >= next) next = character->GetLibraryID() + 1;
    }
    return next;
}

}  // namespace nuvex
