// The shell's own pages as the configuration file lists them: the first page
// group of the first navigation element, each page with the preview
// component that its "icon_selected" component reference names. The preview
// packages are loaded once per package and stay referenced from the shell's
// root movie, so that the previews can be shown in the shell's scene.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/XmlDocument.h"
#include "veltra/services/launcher/LaunchItem.h"
#include "veltra/services/launcher/LaunchManager.h"

struct lua_State;

namespace nuvex {
class Movie;
}

namespace Veltra::Services::Launcher {

// One page: {Title, NuvexPath, Component, Name} as read from the file, then
// {title shown, page name, component name, library name} once resolved.
struct PageRecord {
    Bstrlib::BString first;
    Bstrlib::BString second;
    Bstrlib::BString third;
    Bstrlib::BString fourth;
};

// A loaded preview package: its movie, the name of its library, and the
// root movie whose library manager references that library.
struct PagePreview {
    PagePreview();
    ~PagePreview();
    PagePreview(const PagePreview&) = delete;
    PagePreview& operator=(const PagePreview&) = delete;

    std::shared_ptr<nuvex::Movie> movie;
    Bstrlib::BString libraryName;
    corvane::ScriptWeakPtr<nuvex::Movie> referencedBy;
};

// Gives a preview package's Lua states the machine-status module and no
// other service module.
void PreloadMachineStatusService(lua_State* L);

// The reading of the configuration file's pages.
struct VeltraXMLParser {
    // The pages of the root element; false without Navigation or PageGroup,
    // or when a page has no "icon_selected" reference.
    static bool ReadNavigation(const corvane::XmlNode& root, std::vector<PageRecord>& records);
    // The page's title, package path and component; false when the page has
    // no "icon_selected" reference.
    static bool ReadPreviewComponent(const corvane::XmlNode& page, PageRecord& record);
};

class VeltraReader {
public:
    using PreviewMap = std::map<Bstrlib::BString, std::shared_ptr<PagePreview>>;

    // Reads the file (a name under "\Windows\") into the records; false, with
    // the assertion traced and no records, on any failure. Previews come from
    // and go to previews, one per package path.
    bool operator()(const Bstrlib::BString& fileName, LaunchRecords<VeltraItem>& records,
                    PreviewMap& previews);

    // The device path of the file under "\Windows\", when it can be opened.
    static bool CheckFileExist(const Bstrlib::BString& fileName, Bstrlib::BString& path);
    // A "[[key]]" title in the preview package's strings; others unchanged.
    static Bstrlib::BString LocalizeTitle(const PagePreview& preview, const Bstrlib::BString& title);

private:
    bool LoadPreviews(PreviewMap& previews);
    void ResolveRecords(const PreviewMap& previews);

    std::vector<PageRecord> m_Read;
    std::vector<PageRecord> m_Resolved;
};

// The source of the page items. It keeps the preview packages it loaded, so
// that later reads reuse them and components shown from them keep their
// library, until the root movie they were shown in has gone; it lets go of
// the root movie's references when it goes.
class VeltraBuilder {
public:
    VeltraBuilder();
    ~VeltraBuilder();
    VeltraBuilder(const VeltraBuilder&) = delete;
    VeltraBuilder& operator=(const VeltraBuilder&) = delete;

    bool Read(LaunchRecords<VeltraItem>& records);
    bool Update(LaunchRecords<VeltraItem>& records, VeltraItem& item);

private:
    Bstrlib::BString m_FileName;
    VeltraReader::PreviewMap m_Previews;
    corvane::ScriptWeakPtr<nuvex::Movie> m_Root;
};

}  // namespace Veltra::Services::Launcher
