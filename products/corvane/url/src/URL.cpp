/*
 * Holds URL text unparsed until its parts are needed, then splits it into a type, a path and query
 * parameters, and builds text from them again. Constructors store the raw text in the path field;
 * Parse hands it to ParseString, which leaves the path alone there. Methods that depend on the
 * split call Parse first, while GetPath, SetPath, GetFileName and RemoveFileName work on the field
 * as it stands. Parsing and GetLocation are virtual, so a subclass can split off more.
 */
#include "corvane/URL.h"

#include "URLText.h"

namespace corvane {

using detail::FirstSeparator;
using detail::IsSeparator;
using detail::LastSeparator;

namespace {

const char16_t kFilePrefix[] = u"file://";
const char16_t kHttpPrefix[] = u"http://";
const char16_t kHttpsPrefix[] = u"https://";
const char16_t kSchemeEnd[] = u"://";

int PrefixLength(const char16_t* prefix) {
    int n = 0;
    while (prefix[n] != 0) ++n;
    return n;
}

}  // namespace

URL::URL() : m_Parsed(false), m_Type(URLType_Empty) {}

URL::URL(BString text) : m_Parsed(false), m_Type(URLType_Empty), m_Path(text) {}

URL::URL(const char16_t* text) : m_Parsed(false), m_Type(URLType_Empty), m_Path(text) {}

URL::URL(BString text, URLType type) : m_Parsed(false), m_Type(type), m_Path(text) {}

URL::~URL() = default;

BString URL::GetPath() {
    return m_Path;
}

// The parsed flag is left alone: before the first parse the new text is still parsed as a URL
// later, afterwards it is taken literally, with a '?' kept in the path.
void URL::SetPath(BString path) {
    m_Path = path;
}

BString URL::GetLocation() {
    Parse();
    return m_Path;
}

void URL::SetType(URLType type) {
    m_Type = type;
    if (type == URLType_Empty) {
        m_Path = BString();
        m_Parameters.Clear();
    }
}

void URL::ParseString(BString text, URLType mode) {
    if (text.length() == 0) {
        SetType(URLType_Empty);
        return;
    }
    m_CustomProtocol = BString();

    // The prefix searches are not anchored: the first occurrence anywhere counts.
    int start = 0;
    // Only the Empty mode detects a type. With another mode m_Type keeps its value, which Parse
    // passes in as the mode.
    if (mode == URLType_Empty) {
        int at;
        if ((at = text.findcaseless(kFilePrefix)) >= 0) {
            m_Type = URLType_File;
            start = at + PrefixLength(kFilePrefix);
        } else if ((at = text.findcaseless(kHttpPrefix)) >= 0) {
            m_Type = URLType_Http;
            start = at + PrefixLength(kHttpPrefix);
        } else if ((at = text.findcaseless(kHttpsPrefix)) >= 0) {
            m_Type = URLType_Https;
            start = at + PrefixLength(kHttpsPrefix);
        } else if (IsSeparator(text.character(0))) {
            m_Type = URLType_File;
        } else if ((at = text.find(kSchemeEnd, 0)) >= 0) {
            m_Type = URLType_Custom;
            start = at + PrefixLength(kSchemeEnd);
        } else {
            m_Type = URLType_Relative;
        }
    } else if (mode != URLType_Relative) {
        const int at = text.findcaseless(kSchemeEnd);
        if (at >= 0) start = at + PrefixLength(kSchemeEnd);
    }
    if (m_Type == URLType_Custom) m_CustomProtocol = text.midstr(0, start);

    BString rest = text.midstr(start);
    const int query = rest.find(u'?', 0);
    if (query < 0) {
        m_Path = rest;
        return;
    }
    m_Path = rest.midstr(0, query);
    BStringList pieces;
    SplitQuery(pieces, rest.midstr(query + 1));
    for (const BString& piece : pieces) {
        BString key;
        BString value;
        if (SplitAt(piece, '=', key, value)) m_Parameters.AddParameter(key, value);
    }
}

void URL::Parse() {
    if (!NeedsParse()) return;
    // The flag is set before the virtual call, so a getter used inside an override of ParseString
    // does not start the parse again.
    m_Parsed = true;
    ParseString(m_Path, m_Type);
}

// An empty path does not count as parsed, so text that SetPath supplies later still gets its
// parse.
bool URL::NeedsParse() const {
    return !m_Parsed && m_Path.length() != 0;
}

URLType URL::GetType() {
    Parse();
    return m_Type;
}

BString URL::GetCustomProtocolName() {
    Parse();
    return m_CustomProtocol;
}

URLParameters& URL::GetParametersForSWIG() {
    // A parse after the caller has changed the map would add the query's pairs on top of those
    // changes.
    Parse();
    return m_Parameters;
}

BString URL::ToString(URLParts leaveOut) {
    Parse();
    BString text;
    if (!(leaveOut & URLParts_ProtocolPrefix)) {
        switch (m_Type) {
            case URLType_Http:
                text = kHttpPrefix;
                break;
            case URLType_Https:
                text = kHttpsPrefix;
                break;
            case URLType_Custom:
                text = m_CustomProtocol;
                break;
            default:
                break;
        }
    }
    text += GetLocation();
    if (!(leaveOut & URLParts_Parameters)) text += m_Parameters.ToString();
    return text;
}

// "\a\b.txt" gives "a" and becomes the Relative path "b.txt". A last segment without a '.' is
// taken as well: "\a" gives "a" and leaves the URL Empty, with its parameters cleared.
BString URL::PopRootDirectory() {
    Parse();
    // All leading '\', then all leading '/': a root written "/\a" keeps its
    // '\' and so pops an empty first directory.
    int start = 0;
    while (start < m_Path.length() && m_Path.character(start) == u'\\') ++start;
    while (start < m_Path.length() && m_Path.character(start) == u'/') ++start;
    BString rest = m_Path.midstr(start);
    const int separator = FirstSeparator(rest);
    if (separator >= 0) {
        BString segment = rest.midstr(0, separator);
        SetType(URLType_Relative);
        m_Path = rest.midstr(separator + 1);
        return segment;
    }
    // A last segment with a '.' names a file and stays where it is.
    if (rest.find(u'.', 0) >= 0) return BString();
    SetType(URLType_Empty);
    return rest;
}

void URL::PushRootDirectory(BString dir) {
    if (dir.length() == 0) return;
    Parse();
    if (!IsSeparator(dir.character(dir.length() - 1))) dir += u'/';
    // A leading separator stays in front: "a" pushed onto "\b" gives "\a/b".
    if (m_Path.length() > 0 && IsSeparator(m_Path.character(0))) {
        BString path = m_Path.midstr(0, 1);
        path += dir;
        path += m_Path.midstr(1);
        m_Path = path;
    } else {
        dir += m_Path;
        m_Path = dir;
    }
}

void URL::AppendToPath(BString rel) {
    Parse();
    BString path = m_Path;
    int end = path.length();
    while (end > 0 && IsSeparator(path.character(end - 1))) --end;
    path.trunc(end);
    if (end > 0) path += u'\\';
    path += rel;
    m_Path = path;
}

// GetFileName and RemoveFileName do not parse, so the field may still hold a query, and a '/' in
// it must not count as a path separator.
BString URL::PathWithoutQuery() const {
    const int query = m_Path.find(u'?', 0);
    return query < 0 ? m_Path : m_Path.midstr(0, query);
}

bool URL::GetFileName(BString& name) const {
    const BString path = PathWithoutQuery();
    if (path.length() == 0) return false;
    const BString file = path.midstr(LastSeparator(path) + 1);
    if (file.length() == 0) return false;
    name = file;
    return true;
}

bool URL::RemoveFileName() {
    const BString path = PathWithoutQuery();
    if (path.length() == 0) return false;
    const int separator = LastSeparator(path);
    // The query goes with the file name: "\a\b.txt?x=1" becomes "\a". A path without a separator
    // becomes empty, and the result is still true.
    m_Path = separator < 0 ? BString() : path.midstr(0, separator);
    return true;
}

}  // namespace corvane
