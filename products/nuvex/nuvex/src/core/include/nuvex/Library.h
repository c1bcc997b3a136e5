// Libraries of characters, the reusable definitions from which the engine
// makes content on demand, and the manager through which a movie reaches its
// own library and the libraries of the packages it refers to.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <map>
#include <memory>
#include <vector>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"
#include "nuvex/Binary.h"
#include "nuvex/Property.h"
#include "nuvex/PropertyList.h"

namespace corvane {
class URL;
}

namespace nuvex {

class Movie;

// A library definition, shared by intrusive reference count.
class BaseCharacter {
public:
    BaseCharacter();
    BaseCharacter(const BaseCharacter&) = delete;
    BaseCharacter& operator=(const BaseCharacter&) = delete;
    virtual ~BaseCharacter();
    virtual bool Load(DeserializerNodePtr& node, Movie* movie);

    void AddType(const char16_t* name);
    bool TypeOf(const char16_t* name) const;
    const char16_t* GetType() const { return m_pTypeName; }
    int GetLibraryID() const { return m_LibraryID.Get(); }
    Bstrlib::BString GetName() const { return m_Name.Get(); }
    PropertyList& GetPropertyList() { return m_Properties; }
    Movie* GetMovie() const { return m_pMovie; }

    void AddRef() noexcept { ++m_nRefs; }
    void Release() noexcept {
        if (--m_nRefs == 0) delete this;
    }

protected:
    const char16_t* m_pTypeName = u"BaseCharacter";

private:
    std::atomic<int32_t> m_nRefs{0};
    std::vector<int32_t> m_Types;
    IntProperty m_LibraryID;
    StringProperty m_Name;
    PropertyList m_Properties;
    Movie* m_pMovie = nullptr;
};

inline void intrusive_ptr_add_ref(BaseCharacter* c) noexcept {
    c->AddRef();
}
inline void intrusive_ptr_release(BaseCharacter* c) noexcept {
    c->Release();
}

class Library : public corvane::ScriptTracked {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    virtual ~Library();

    bool Initialize(Movie* movie);
    Movie* GetMovie() const { return m_pMovie; }
    bool Load(DeserializerNodePtr& node, Movie* movie);
    bool GetCharacter(int id, boost::intrusive_ptr<BaseCharacter>& out) const;
    bool GetCharacter(const Bstrlib::BString& name, boost::intrusive_ptr<BaseCharacter>& out) const;
    Bstrlib::BString GetName() const;
    const std::vector<boost::intrusive_ptr<BaseCharacter>>& GetCharacters() const { return m_Characters; }
    int GetNextID() const;

    void AddRef() noexcept { ++m_nRefs; }
    void Release() noexcept {
        if (--m_nRefs == 0) delete this;
    }

    static void* s_pvSwigType;

protected:
    corvane::SwigScriptObject CreateScriptObject() { return {s_pvSwigType, this, 0}; }

private:
    std::atomic<int32_t> m_nRefs{0};
    Movie* m_pMovie = nullptr;
    std::vector<boost::intrusive_ptr<BaseCharacter>> m_Characters;
};

inline void intrusive_ptr_add_ref(Library* l) noexcept {
    l->AddRef();
}
inline void intrusive_ptr_release(Library* l) noexcept {
    l->Release();
}

class LibraryEntry {
public:
    virtual ~LibraryEntry() = default;
    virtual Library* GetLibrary() = 0;
    virtual bool Load(DeserializerNodePtr& node, Movie* movie) = 0;
    virtual int AddReference() = 0;
    virtual int RemoveReference() = 0;
};

class LibraryManager {
public:
    LibraryManager() = default;
    LibraryManager(const LibraryManager&) = delete;
    LibraryManager& operator=(const LibraryManager&) = delete;
    virtual ~LibraryManager();

    bool Load(DeserializerNodePtr& node, Movie* movie);
    bool InitializeNewLocalLibrary(Movie* movie);
    bool AddReferencedLibrary(const Bstrlib::BString& path);
    bool AddReferencedLibrary(Movie* movie);
    bool RemoveReferencedLibrary(const Bstrlib::BString& path);
    bool RemoveReferencedLibrary(Movie* movie);
    Library* GetLibrary(const Bstrlib::BString& nameOrPath, bool addReference);
    Library* GetLibrary(Movie* movie, bool addReference);
    Library* GetLibrary(const corvane::URL& url, bool addReference);
    // A share in the movie that a referenced library was loaded from, so that
    // whoever holds its characters keeps that package loaded after its entry
    // is removed; empty for the movie's own library and unknown names.
    std::shared_ptr<Movie> ShareLibraryMovie(const Bstrlib::BString& nameOrPath) const;
    // A name or path given as text (it would otherwise also read as a URL).
    Library* GetLibrary(const char16_t* nameOrPath, bool addReference) {
        return GetLibrary(Bstrlib::BString(nameOrPath), addReference);
    }

    static Bstrlib::BString ConvertPathToLibraryName(const Bstrlib::BString& path);
    static Bstrlib::BString ConvertPathToLibraryName(const corvane::URL& url);

    void AddRef() noexcept { ++m_nRefs; }
    void Release() noexcept {
        if (--m_nRefs == 0) delete this;
    }

private:
    // Keeps an existing entry under the name and drops the new one.
    void Insert(const Bstrlib::BString& name, std::unique_ptr<LibraryEntry> entry);

    std::atomic<int32_t> m_nRefs{0};
    std::map<Bstrlib::BString, std::unique_ptr<LibraryEntry>> m_Entries;
    Bstrlib::BString m_Locale;
};

}  // namespace nuvex
