// The locale of a movie: which string table a package shows, where its files
// are, and the expansion of identifiers embedded in texts. Every movie owns
// one; scripts see it as the global "Locale".
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstddef>
#include <vector>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "nuvex/Language.h"

namespace nuvex {

class IDeserializerNode;

// A locale holds its own table for the current code and may link further
// tables (another locale's, or one loaded from any file) as fall-backs, in
// link order. Links are weak: a table that is gone is skipped. Copying a
// locale copies its strings and links and shares the own table.
class Locale : public corvane::ScriptTracked {
public:
    // A text rewritten this many times by ProcessString is returned as it
    // stands, markers and all.
    static constexpr int kMaxReplacements = 1024;

    Locale();

    // Stores the code and the package path, takes the locale directory from
    // the package (the string "Value" of the node Locale/Directory under
    // root) and loads the table of the code. False for a null root, code or
    // path, when the package names no directory (code and path stay stored),
    // or when the table does not load.
    bool Load(const boost::intrusive_ptr<IDeserializerNode>& root, const char16_t* code,
              const char16_t* path);

    // Makes code current and loads its table from the locale directory, in
    // place of the one before. False for a null code, a code that is not a
    // plain name (see GetLanguagePath), or a table that does not load (the
    // own table is then empty).
    bool Set(const char16_t* code);

    // The text of id: the own table first, then each linked table that still
    // exists, in link order. An identifier found nowhere is its own text.
    BString GetString(const BString& id) const;

    // Creates or replaces id's text in the own table; false for an empty id.
    bool AddString(const BString& id, const BString& text);

    // Replaces each identifier written between "[[" and "]]" with its text.
    // The search restarts at the first marker after every replacement, so
    // markers inside replacement texts are expanded too. At most
    // kMaxReplacements replacements are made, which ends texts that keep
    // producing their own marker (the text "[[a]]" stored for a); the markers
    // still left then stay in the text. A text with "[[" and no "]]" after it
    // is returned unchanged.
    BString ProcessString(const BString& text) const;

    // Empties the own table and drops every link.
    void Clear();

    // Links the other locale's own table; false for null.
    bool Link(const Locale* other);
    // Drops links to tables that are gone, then appends table unless it is
    // already linked; false for an empty pointer.
    bool Link(const boost::shared_ptr<Language>& table);
    // Links whose tables may still exist (those that are gone are dropped by
    // the next Link).
    size_t GetLinkCount() const noexcept { return m_links.size(); }

    // out = drive, folder, locale directory, code, "\", package file name,
    // ".", code, ".xml": for \Windows\App\home.nx, ".\locales\" and "de-de"
    // it is \Windows\App\.\locales\de-de\home.de-de.xml. False for a null
    // code or path, and for a code that holds a path separator or a drive
    // colon, so that a code only ever names a folder of the locale directory.
    bool GetLanguagePath(const char16_t* code, const char16_t* path, BString& out) const;
    // The file of the string table called name (a file name without
    // extension; the package's own name when null) for the current code and
    // package; empty when no package path is stored or the code is refused.
    BString GetLanguagePath(const char16_t* name) const;

    BString GetDirectory() const { return m_directory; }
    void SetDirectory(const BString& directory) { m_directory = directory; }
    BString GetCode() const { return m_code; }

    // The script type of the class; the engine's binding module fills it.
    static void* s_pvSwigType;

private:
    // The file of the table called name (the package's file name when null).
    bool BuildLanguagePath(const char16_t* code, const char16_t* path, const char16_t* name,
                           BString& out) const;

    BString m_directory;
    BString m_code;
    BString m_path;
    boost::shared_ptr<Language> m_language;
    std::vector<boost::weak_ptr<Language>> m_links;
};

}  // namespace nuvex
