/*
 * Turns the pages listed in an XML file into launch items and loads the movie package that holds
 * each page's preview. A read runs in a fixed order: find and parse the file, gather one raw
 * record per page, load the previews, resolve titles and library names through them, and only then
 * make the items. The previews sit in a map owned by the builder, so they outlast a read and are
 * used again, and the current root movie is made to reference their libraries. When a step fails
 * the list stays empty and the read returns false.
 */
#include "veltra/services/launcher/VeltraBuilder.h"

#include "corvane/FileStream.h"
#include "corvane/URL.h"
#include "nuvex/Debug.h"
#include "nuvex/Library.h"
#include "nuvex/Movie.h"
#include "nuvex/localeid.h"
#include "platform/debug_output.h"
#include "platform/locale.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/launcher/Builders.h"
#include "veltra/services/machine_status/MachineStatusScriptModule.h"

namespace Veltra::Services::Launcher {

using Bstrlib::BString;

namespace {

constexpr char16_t kPagesFolder[] = u"\\Windows\\";
constexpr char16_t kPreviewReference[] = u"icon_selected";

// A missing attribute reads as an empty text, so callers cannot tell it from an empty one.
BString Attribute(const corvane::XmlNode& node, const char16_t* name) {
    BString value(u"");
    node.GetStringAttribute(name, value);
    return value;
}

// Makes the root movie reference the preview's library, once per root.
void ReferenceFromRoot(PagePreview& preview) {
    nuvex::Movie* root = Veltra::Services::Host::ServiceHost::GetRootMovie();
    nuvex::Movie* current = preview.referencedBy.Get();
    // A reference that has expired does not count as current, even where both pointers compare
    // equal, as two nulls do.
    if (current == root && !preview.referencedBy.Expired()) return;
    if (current) current->GetLibraryManager()->RemoveReferencedLibrary(preview.movie.get());
    // Cleared before the early return, so that without a usable root the preview counts as
    // unreferenced and its destructor does not try to remove it again.
    preview.referencedBy = corvane::ScriptWeakPtr<nuvex::Movie>();
    if (!root || !root->GetLibraryManager()) return;
    root->GetLibraryManager()->AddReferencedLibrary(preview.movie.get());
    preview.referencedBy = corvane::ScriptWeakPtr<nuvex::Movie>(root);
}

}  // namespace

PagePreview::PagePreview() = default;

// The root's library manager was given a bare movie pointer, so it must be taken back here, while
// the movie member still exists.
PagePreview::~PagePreview() {
    if (nuvex::Movie* root = referencedBy.Get())
        root->GetLibraryManager()->RemoveReferencedLibrary(movie.get());
}

// Puts the opener in package.preload, where a script's require finds it; the module is not opened
// here. A state without these tables is left unchanged, and the pops restore the Lua stack on each
// path.
void PreloadMachineStatusService(lua_State* L) {
    // A preview package plays in a movie of its own, which the shell's module
    // registration never reaches: its states get no service module but this one.
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "preload");
        if (lua_istable(L, -1)) {
            lua_pushcfunction(L, luaopen_machine_status_svc);
            lua_setfield(L, -2, "machine_status_svc");
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

bool VeltraItem::LoadPreviewMovie(PagePreview& preview, const BString& path) {
    preview.movie = std::make_shared<nuvex::Movie>();
    // Connected before Load, so the handler is in place for states set up while the package loads.
    preview.movie->OnConnectExternalLuaBindings.Connect(&PreloadMachineStatusService);
    const nuvex::LocaleID& locale = nuvex::LocaleID::GetLocaleIDByLCID(GetUserDefaultUILanguage());
    if (!preview.movie->Load(path, locale.GetCode(), true)) return false;
    // A package without a library of its own still counts as loaded; only libraryName stays unset.
    if (nuvex::Library* library =
            preview.movie->GetLibraryManager()->GetLibrary(preview.movie->GetPath(), false))
        preview.libraryName = library->GetName();
    return true;
}

// Reads the first PageGroup of the first Navigation element. One page without a preview fails the
// whole read and can leave earlier pages in records, which the caller has to clear.
bool VeltraXMLParser::ReadNavigation(const corvane::XmlNode& root, std::vector<PageRecord>& records) {
    const corvane::XmlNode navigation = root.GetChild(u"Navigation");
    if (!navigation.IsValid()) return false;
    const corvane::XmlNode group = navigation.GetChild(u"PageGroup");
    if (!group.IsValid()) return false;
    for (corvane::XmlNode page = group.GetChild(u"Page"); page.IsValid();
         page = page.GetNextSibling(u"Page")) {
        PageRecord record;
        // In a raw record, first is the title, second the package path, third the component and
        // fourth the page name. ResolveRecords puts them in another order.
        record.fourth = Attribute(page, u"Name");
        if (!ReadPreviewComponent(page, record)) {
            OutputDebugString(u"VeltraXMLParser::ReadPreviewComponent failed");
            return false;
        }
        records.push_back(record);
    }
    return true;
}

bool VeltraXMLParser::ReadPreviewComponent(const corvane::XmlNode& page, PageRecord& record) {
    record.first = Attribute(page, u"Title");
    for (corvane::XmlNode reference = page.GetChild(u"ComponentReference"); reference.IsValid();
         reference = reference.GetNextSibling(u"ComponentReference")) {
        // Other references are passed over, and the first one named "icon_selected" wins.
        if (Attribute(reference, u"Name") != kPreviewReference) continue;
        record.second = Attribute(reference, u"NuvexPath");
        record.third = Attribute(reference, u"Component");
        return true;
    }
    return false;
}

// The path is filled in even when the file is missing. The stream is opened only to test for the
// file and is closed at once.
bool VeltraReader::CheckFileExist(const BString& fileName, BString& path) {
    path = corvane::URL::MakeAbsolute(corvane::URL(kPagesFolder), corvane::URL(fileName)).ToString();
    corvane::FileStream stream;
    if (stream.Open(path, 0)) {
        stream.Close();
        return true;
    }
    BString line;
    line.format(u"CheckFileExist(VeltraDeserializer): can not find %s", static_cast<const char16_t*>(path));
    OutputDebugString(line);
    return false;
}

BString VeltraReader::LocalizeTitle(const PagePreview& preview, const BString& title) {
    // A title in double brackets is a key into the preview's own texts: "[[Home]]" has 8
    // characters, so 4 are taken from position 2, giving "Home". The length test keeps the count
    // from going below zero.
    if (title.length() < 4 || title.View().substr(0, 2) != u"[[") return title;
    return preview.movie->GetLocale()->GetString(title.midstr(2, title.length() - 4));
}

bool VeltraReader::LoadPreviews(PreviewMap& previews) {
    for (const PageRecord& record : m_Read) {
        // Keyed by package path, so pages that share a package share one movie. Looking up a new
        // path adds an empty entry, which is filled only after a good load.
        std::shared_ptr<PagePreview>& preview = previews[record.second];
        if (!preview) {
            auto loaded = std::make_shared<PagePreview>();
            if (!VeltraItem::LoadPreviewMovie(*loaded, kPagesFolder + record.second)) {
                // Without this the empty entry would stay in the builder's map after the failure.
                previews.erase(record.second);
                return false;
            }
            preview = std::move(loaded);
        }
        // Done for kept previews as well, because the root movie may have changed since they were
        // loaded.
        ReferenceFromRoot(*preview);
    }
    return true;
}

// Needs LoadPreviews to have succeeded for the same records, as at() throws on a path that is not
// in the map.
void VeltraReader::ResolveRecords(const PreviewMap& previews) {
    for (const PageRecord& record : m_Read) {
        const PagePreview& preview = *previews.at(record.second);
        // Here second is the page name, third the component and fourth the library name, the order
        // in which the items are filled.
        m_Resolved.push_back(
            {LocalizeTitle(preview, record.first), record.fourth, record.third, preview.libraryName});
    }
}

bool VeltraReader::operator()(const BString& fileName, LaunchRecords<VeltraItem>& records,
                              PreviewMap& previews) {
    records.clear();
    m_Read.clear();
    m_Resolved.clear();
    BString path;
    bool read = CheckFileExist(fileName, path);
    if (read) {
        const corvane::XmlNode root = corvane::XmlDocument::Create(corvane::URL(path));
        read = root.IsValid() && VeltraXMLParser::ReadNavigation(root, m_Read);
    }
    // A file that lists no pages is a valid read with an empty result, not a failure.
    if (read && !m_Read.empty()) read = LoadPreviews(previews);
    if (!read) {
        nuvex::Debug::AssertFailure(u"false", u"VeltraBuilder", 33);
        OutputDebugString(u"VeltraReader:operator(): xmlDoc.Parse failed");
        m_Read.clear();
        return false;
    }
    ResolveRecords(previews);
    for (size_t i = 0; i < m_Resolved.size(); ++i) {
        const PageRecord& record = m_Resolved[i];
        auto item = std::make_shared<VeltraItem>();
        item->SetName(record.first);
        item->SetIndex(static_cast<int>(i));
        item->SetPageName(record.second);
        item->SetComponentName(record.third);
        item->SetLibraryName(record.fourth);
        records.push_back(std::move(item));
    }
    return true;
}

VeltraBuilder::VeltraBuilder() : m_FileName(u"Veltra.xml") {}

VeltraBuilder::~VeltraBuilder() = default;

bool VeltraBuilder::Read(LaunchRecords<VeltraItem>& records) {
    // With the root movie gone, nothing shows the previews any more.
    if (m_Root.Expired()) m_Previews.clear();
    // Remembered only after the check above; stored sooner, the new root would hide that the old
    // one is gone.
    m_Root = corvane::ScriptWeakPtr<nuvex::Movie>(Veltra::Services::Host::ServiceHost::GetRootMovie());
    return VeltraReader()(m_FileName, records, m_Previews);
}

// Pages come from the XML file and are not written back, so an update is refused.
bool VeltraBuilder::Update(LaunchRecords<VeltraItem>&, VeltraItem&) {
    detail::RefuseUpdate();
    return false;
}

}  // namespace Veltra::Services::Launcher
