// The history of the music pages' browsing: entries that the scripts push
// and pop, and can flatten into one text. One stack serves the process.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <list>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"

namespace Veltra::Services::Tunedeck {

// One entry, shared by an interlocked count between the stack and the
// scripts that hold it.
class MusicBrowseStackData : public corvane::ScriptOwnedObject {
public:
    const Bstrlib::BString& GetValue() const { return m_Value; }
    void SetValue(const Bstrlib::BString& value) { m_Value = value; }
    const Bstrlib::BString& GetLink() const { return m_Link; }
    void SetLink(const Bstrlib::BString& value) { m_Link = value; }
    const Bstrlib::BString& GetTitle() const { return m_Title; }
    void SetTitle(const Bstrlib::BString& value) { m_Title = value; }

private:
    Bstrlib::BString m_Value;
    Bstrlib::BString m_Link;
    Bstrlib::BString m_Title;
};

inline void intrusive_ptr_add_ref(MusicBrowseStackData* entry) {
    entry->AddRef();
}
inline void intrusive_ptr_release(MusicBrowseStackData* entry) {
    entry->Release();
}

class MusicBrowseStack {
public:
    using EntryPtr = boost::intrusive_ptr<MusicBrowseStackData>;

    static MusicBrowseStack& Instance();

    // Puts the entry on top; none changes nothing.
    void Push(MusicBrowseStackData* entry);
    // The top entry, or none when the stack is empty.
    EntryPtr Peek() const;
    // Takes the top entry off, and every other place of the stack that holds
    // the same entry.
    EntryPtr Pop();
    void Clear() { m_Entries.clear(); }
    // The entries' values from the bottom up, joined by "|".
    Bstrlib::BString Serialize() const;
    bool GetEmpty() const { return m_Entries.empty(); }

private:
    std::list<EntryPtr> m_Entries;
};

}  // namespace Veltra::Services::Tunedeck
