// A string table of a package: the user-visible texts for one locale, looked
// up by identifier. Tables are loaded from XLIFF files and shared between a
// locale and the locales that link them as fall-backs.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <map>

#include "corvane/BString.h"

namespace nuvex {

using Bstrlib::BString;

class Language {
public:
    Language() = default;
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    // A new table loaded from the XLIFF file at path (a table that failed to
    // load is returned empty). A null path raises the assertion "wszPath" and
    // gives an empty pointer. Scripts reach it as "Language_Create".
    static boost::shared_ptr<Language> Create(const char16_t* path);

    // Empties the table, then reads the XLIFF file at path: UTF-16 with a
    // byte-order mark (either byte order), the "trans-unit" elements of
    // xliff/file/body, each giving its "id" the text of its first "source".
    // False, with the table left empty, for a missing or unreadable file, a
    // file without a byte-order mark, XML that is not well formed, or a
    // document without xliff/file/body. Units without an "id" (or with an
    // empty one) or without a "source" add nothing; a later unit replaces an
    // earlier one of the same id.
    bool Load(const char16_t* path);

    // The text of id, when the table has one.
    bool Find(const BString& id, BString& text) const;
    // Creates or replaces the text of id.
    void Set(const BString& id, const BString& text);
    void Clear() noexcept { m_strings.clear(); }
    size_t GetCount() const noexcept { return m_strings.size(); }

private:
    // Identifiers compare by their exact units.
    std::map<BString, BString> m_strings;
};

}  // namespace nuvex
