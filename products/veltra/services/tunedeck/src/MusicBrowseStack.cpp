/*
 * Keeps one shared stack of browse entries with the newest at the back. Peek and Pop give an empty
 * EntryPtr when nothing is stored, and Serialize joins the entry values from oldest to newest.
 */
#include "veltra/services/tunedeck/MusicBrowseStack.h"

namespace Veltra::Services::Tunedeck {

MusicBrowseStack& MusicBrowseStack::Instance() {
    static MusicBrowseStack stack;
    return stack;
}

void MusicBrowseStack::Push(MusicBrowseStackData* entry) {
    if (entry) m_Entries.emplace_back(entry);
}

MusicBrowseStack::EntryPtr MusicBrowseStack::Peek() const {
    return m_Entries.empty() ? EntryPtr() : m_Entries.back();
}

MusicBrowseStack::EntryPtr MusicBrowseStack::Pop() {
    EntryPtr top = Peek();
    if (top) m_Entries.remove(top);
    return top;
}

Bstrlib::BString MusicBrowseStack::Serialize() const {
    Bstrlib::BString text;
    bool first = true;
    for (const EntryPtr& entry : m_Entries) {
        // The bar goes only between entries: values a and b give a|b, and a single entry gives no
        // bar.
        if (!first) text += u"|";
        text += entry->GetValue();
        first = false;
    }
    return text;
}

}  // namespace Veltra::Services::Tunedeck
