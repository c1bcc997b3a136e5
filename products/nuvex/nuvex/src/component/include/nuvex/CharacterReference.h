// A reference to a library character: the character that a package element
// names by library and id, or that a script names by library and character
// name, or by a name in the library of a clip. A character of another package
// keeps that package loaded for as long as it is referenced, even after the
// last counted user of its library has let go of it.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <memory>

#include "corvane/BString.h"
#include "nuvex/Binary.h"
#include "nuvex/Library.h"

namespace nuvex {

class Movie;
class MovieClip;

// What every CharacterReference<T> does, for characters whose type list
// holds the type name it was made with.
class CharacterReferenceBase {
public:
    CharacterReferenceBase(const CharacterReferenceBase&) = delete;
    CharacterReferenceBase& operator=(const CharacterReferenceBase&) = delete;

    // Reads the child element "CharacterReference" ("LibraryName" and the id
    // "Value") and initializes from it; false when any of them is missing,
    // true otherwise, whether or not the character was found.
    virtual bool Load(DeserializerNodePtr& node, Movie* movie);
    virtual ~CharacterReferenceBase();

    // The character with the id in the movie's library of that name (a name
    // or a package path). An empty name or a negative id lets go of the
    // character; a library or character that is not found leaves the
    // reference as it was. False unless a character is now held from there.
    bool Initialize(Movie* movie, const Bstrlib::BString& libraryName, int id);
    // The same by character name; both names must be non-empty.
    bool InitializeByName(Movie* movie, const Bstrlib::BString& libraryName, const Bstrlib::BString& name);
    // The character of that name in the clip's library.
    bool InitializeFromClip(MovieClip* clip, const Bstrlib::BString& name);

    // Lets go of the character and of its package.
    void Release();
    bool IsInitialized() const noexcept { return m_Character != nullptr; }
    // The other package the character came from; empty for the referring
    // movie's own.
    const std::shared_ptr<Movie>& GetPackage() const noexcept { return m_Package; }

protected:
    explicit CharacterReferenceBase(const char16_t* typeName) : m_pTypeName(typeName) {}

    // The held character; traces "IsInitialized()" and answers null when none.
    BaseCharacter* Get() const;
    // Takes the character unless it is of another type (traced with the
    // line of the caller's lookup).
    bool Hold(const boost::intrusive_ptr<BaseCharacter>& character, std::shared_ptr<Movie> package, int line);

private:
    const char16_t* m_pTypeName;
    boost::intrusive_ptr<BaseCharacter> m_Character;
    // The package the character came from when it is not the referring
    // movie's own; empty otherwise.
    std::shared_ptr<Movie> m_Package;
};

template <class T>
class CharacterReference : public CharacterReferenceBase {
public:
    CharacterReference() : CharacterReferenceBase(T::GetTypeName()) {}

    // The referenced character; null, with the assertion traced, when none.
    T* GetCharacter() const { return static_cast<T*>(Get()); }

    // Holds the given character (null lets go). A character handed in
    // directly does not keep a package of its own loaded: its holder does.
    void SetCharacter(T* character) {
        if (!character)
            Release();
        else
            Hold(boost::intrusive_ptr<BaseCharacter>(character), nullptr, 0);
    }
};

}  // namespace nuvex
