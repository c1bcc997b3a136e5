/*
 * Resolves identifiers to user-visible texts for the current locale code and works out which table
 * file belongs to that code. Load takes the locale directory from the package, then Set builds the
 * file name from code, package path and directory and fills the own table. GetString asks the own
 * table and then the linked ones, and ProcessString resolves marked identifiers through it. Set
 * refills the own table in place and does not replace the object, so locales that link it see the
 * new texts as well.
 */
#include "nuvex/Locale.h"

#include <algorithm>

#include "corvane/NameHash.h"
#include "corvane/PathUtils.h"
#include "nuvex/Binary.h"
#include "platform/utf.h"

namespace nuvex {

namespace {

// The closing backslash is needed, because BuildLanguagePath puts no separator between the
// directory and the code.
constexpr char16_t kDefaultDirectory[] = u".\\locales\\";
constexpr char16_t kOpenMarker[] = u"[[";
constexpr char16_t kCloseMarker[] = u"]]";
constexpr int kMarkerLength = 2;

constexpr uint32_t kLocaleKey = NameHash(u"Locale");
constexpr uint32_t kDirectoryKey = NameHash(u"Directory");
constexpr uint32_t kValueKey = NameHash(u"Value");

// A code becomes a folder and part of a file name: it may not climb out of
// the locale directory or name a drive.
bool IsPlainCode(const char16_t* code) {
    for (const char16_t* c = code; *c; ++c) {
        if (*c == u'\\' || *c == u'/' || *c == u':') return false;
    }
    return true;
}

struct PathParts {
    char16_t drive[kSplitPathBufferSize];
    char16_t dir[kSplitPathBufferSize];
    char16_t name[kSplitPathBufferSize];
};

}  // namespace

void* Locale::s_pvSwigType = nullptr;

// No method below reassigns m_language, which is why they use it without a null test.
Locale::Locale() : m_directory(kDefaultDirectory), m_language(new Language()) {}

bool Locale::Load(const boost::intrusive_ptr<IDeserializerNode>& root, const char16_t* code,
                  const char16_t* path) {
    if (!code || !path) return false;
    // Stored before the root is tested, so that GetLanguagePath(name) can still build paths when
    // the package gives no directory.
    m_path = path;
    m_code = code;
    if (!root) return false;

    boost::intrusive_ptr<IDeserializerNode> locale;
    boost::intrusive_ptr<IDeserializerNode> directory;
    BString value;
    // Each call needs the node fetched by the one before it. m_directory is assigned only after
    // all three succeed, so a failure keeps the earlier directory.
    if (!root->GetNode(kLocaleKey, locale) || !locale->GetNode(kDirectoryKey, directory) ||
        !directory->GetString(kValueKey, value)) {
        return false;
    }
    m_directory = value;
    return Set(code);
}

bool Locale::Set(const char16_t* code) {
    if (!code) return false;
    m_code = code;
    BString file;
    // A refused code leaves the table's texts as they were, since Language::Load, which clears
    // them first, is not reached.
    if (!GetLanguagePath(m_code, m_path, file)) return false;
    return m_language->Load(file);
}

BString Locale::GetString(const BString& id) const {
    BString text;
    if (m_language->Find(id, text)) return text;
    for (const boost::weak_ptr<Language>& link : m_links) {
        // Locking keeps the table alive during the lookup. Only the table itself is searched:
        // links held by the locale that owns it are not followed.
        const boost::shared_ptr<Language> table = link.lock();
        if (table && table->Find(id, text)) return text;
    }
    return id;
}

bool Locale::AddString(const BString& id, const BString& text) {
    if (id.length() == 0) return false;
    m_language->Set(id, text);
    return true;
}

BString Locale::ProcessString(const BString& text) const {
    BString result(text);
    // Text before the first marker holds no marker, and a replacement cannot
    // make one there ("[" before the marker would have been found first), so
    // each search may restart at the last marker's place instead of at 0.
    int from = 0;
    for (int count = 0; count < kMaxReplacements; ++count) {
        const int open = result.find(kOpenMarker, from);
        if (open < 0) break;
        const int close = result.find(kCloseMarker, open + kMarkerLength);
        if (close < 0) break;

        // An identifier without a text comes back as itself, so "[[x]]" becomes plain "x" and the
        // marker is gone.
        const BString replacement =
            GetString(result.midstr(open + kMarkerLength, close - open - kMarkerLength));
        // For "Hi [[name]]!" open is 3 and close is 9, so the identifier has 9 - 3 - 2 = 4 units
        // and marked is 8. With "Bob" as the text, expected is 12 - 8 + 3 = 7, the length of "Hi
        // Bob!".
        const int marked = close + kMarkerLength - open;
        const int expected = result.length() - marked +
                             static_cast<int>(platform::U16Length(static_cast<const char16_t*>(replacement)));
        result.replace(open, marked, replacement);
        // The string class has reported a failed replacement; going on would
        // find the same marker again.
        if (result.length() != expected) break;
        from = open;
    }
    return result;
}

void Locale::Clear() {
    // The table is emptied, not released, so locales that link it lose these texts too. Directory,
    // code and path stay.
    m_language->Clear();
    m_links.clear();
}

bool Locale::Link(const Locale* other) {
    return other ? Link(other->m_language) : false;
}

bool Locale::Link(const boost::shared_ptr<Language>& table) {
    if (!table) return false;
    // Erasing this way keeps the remaining links in their order, which is the order GetString
    // searches them.
    m_links.erase(std::remove_if(m_links.begin(), m_links.end(),
                                 [](const boost::weak_ptr<Language>& link) { return link.expired(); }),
                  m_links.end());
    // Tables are compared by object, not by content: two tables loaded from the same file count as
    // different links.
    const bool linked =
        std::any_of(m_links.begin(), m_links.end(),
                    [&](const boost::weak_ptr<Language>& link) { return link.lock() == table; });
    if (!linked) m_links.emplace_back(table);
    return true;
}

bool Locale::GetLanguagePath(const char16_t* code, const char16_t* path, BString& out) const {
    return BuildLanguagePath(code, path, nullptr, out);
}

BString Locale::GetLanguagePath(const char16_t* name) const {
    BString out;
    if (m_path.length() == 0 || !BuildLanguagePath(m_code, m_path, name, out)) return BString();
    return out;
}

bool Locale::BuildLanguagePath(const char16_t* code, const char16_t* path, const char16_t* name,
                               BString& out) const {
    if (!code || !path || !IsPlainCode(code)) return false;
    PathParts parts;
    SplitPath(path, parts.drive, parts.dir, parts.name, nullptr);
    // Formatted aside: code or path may point into out.
    BString file;
    // With path \Windows\App\home.nx, directory ".\locales\", code "de-de" and name "menu" this
    // gives \Windows\App\.\locales\de-de\menu.de-de.xml. The package's extension is not used.
    file.format(u"%s%s%s%s\\%s.%s.xml", parts.drive, parts.dir, static_cast<const char16_t*>(m_directory),
                code, name ? name : parts.name, code);
    out = file;
    return true;
}

}  // namespace nuvex
