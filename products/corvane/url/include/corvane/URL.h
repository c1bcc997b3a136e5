// URLs of files, packages, pages and web resources: text that is parsed on
// first use into a type, an optional custom scheme, a path and query
// parameters, with the helpers that resolve and compare locations.
#pragma once

#include "corvane/BString.h"
#include "corvane/URLParameters.h"

namespace corvane {

enum URLType : int {
    URLType_Empty = 0,
    URLType_Relative = 1,
    URLType_File = 2,
    URLType_Http = 3,
    URLType_Https = 4,
    URLType_Custom = 5,
};

// The parts that URL::ToString leaves out, as bit flags.
enum URLParts : int {
    URLParts_None = 0,
    URLParts_ProtocolPrefix = 1,
    URLParts_Parameters = 2,
    URLParts_All = 3,
};

enum URLRelationships : int {
    // Unrelated locations.
    URLRelationships_RedheadedStepChild = 0,
    // The same location; scripts have no constant for it and compare with 1.
    URLRelationships_Same = 1,
    URLRelationships_Peer = 2,
    URLRelationships_Ancestor = 3,
    URLRelationships_Descendant = 4,
};

class URL {
public:
    URL();
    URL(BString text);
    URL(const char16_t* text);
    // The text is parsed as the given kind: Relative takes the whole text as
    // the path, the other non-empty kinds take what follows "://".
    URL(BString text, URLType type);
    URL(const URL& other) = default;
    URL& operator=(const URL& other) = default;

    virtual ~URL();
    // The path field as it stands: the whole text before the first parse.
    virtual BString GetPath();
    virtual void SetPath(BString path);
    virtual BString GetLocation();
    // Empty also clears the path and the parameters.
    virtual void SetType(URLType type);
    virtual void ParseString(BString text, URLType mode);
    virtual void Parse();
    virtual bool NeedsParse() const;

    // The type after parsing.
    URLType GetType();
    BString GetCustomProtocolName();
    // The URL's own parameter map (parsed first); it lives as long as the URL.
    URLParameters& GetParametersForSWIG();

    BString ToString(URLParts leaveOut = URLParts_None);
    BString GetString(URLParts leaveOut = URLParts_None) { return ToString(leaveOut); }

    // Removes and returns the first directory of the path; a last segment
    // that names a file (has a '.') is not taken.
    BString PopRootDirectory();
    void PushRootDirectory(BString dir);
    // Joins rel to the path with exactly one '\'.
    void AppendToPath(BString rel);
    // The text after the last separator of the path, query cut off.
    bool GetFileName(BString& name) const;
    // Cuts the path back to the text before its last separator.
    bool RemoveFileName();

    // The relative URL resolved against the directory of the absolute one;
    // the relative URL's parameters fill in names that absolute lacks.
    static URL MakeAbsolute(const URL& absolute, const URL& relative);
    // The part of a that lies below the directory of b, as a Relative URL that
    // MakeAbsolute (b, result) turns back into a's location; throws
    // std::runtime_error when a does not lie below that directory.
    static URL MakeRelative(URL a, URL b);
    static URLRelationships GetRelationship(URL a, URL b);
    // The program file's URL, fetched once and kept for the process.
    static URL& GetCurrentModuleUrl();

protected:
    bool m_Parsed;
    URLParameters m_Parameters;
    // For a Custom URL the text up to and including "://".
    BString m_CustomProtocol;
    URLType m_Type;
    BString m_Path;

private:
    BString PathWithoutQuery() const;
};

}  // namespace corvane
