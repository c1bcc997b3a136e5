// The browser's bookmarks as the favourites pages show them: the record, the
// loader interface and the reader of the browser's text hotlist.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <string_view>

#include "corvane/BString.h"
#include "corvane/event.h"
#include "nuvex/swig/OwnedCopyArg.h"
#include "platform/clock.h"
#include "veltra/services/collections/SimpleCollection.h"

namespace Veltra::Services::Favorites {

struct WebFavorite {
    int Id = 0;
    Bstrlib::BString Name;
    // The hotlist's creation times are read and discarded: always zero.
    FILETIME Created{};
    Bstrlib::BString Url;

    // The script type record, set by the module that registers the class.
    static void* s_pvSwigType;
};

typedef Collections::SimpleCollection<WebFavorite> WebFavoriteCollection;

class WebFavoriteLoader {
public:
    virtual ~WebFavoriteLoader() = default;
    // A new collection of the favourites, or null when the source cannot be
    // read. A negative count means no limit; 0 and 1 both give one favourite.
    virtual boost::intrusive_ptr<WebFavoriteCollection> Load(bool skipFolders, int count) = 0;
    // True when the source was written after the last Load.
    virtual bool IsDataStaleSinceLoad() = 0;
};

// Reads the browser's hotlist (UTF-8 text, version 3). Without skipFolders
// the favourites inside folders are read as if they stood at the top level;
// with it a folder is passed over up to the first folder end that follows.
class OperaFavoriteLoader : public WebFavoriteLoader {
public:
    // The first line of every hotlist.
    static constexpr std::string_view kHeader = "Opera Hotlist version 2.0";

    explicit OperaFavoriteLoader(Bstrlib::BString path) : m_path(std::move(path)) {}

    boost::intrusive_ptr<WebFavoriteCollection> Load(bool skipFolders, int count) override;
    // False when the file cannot be opened; true before the first Load that
    // succeeded while the file exists (nothing was loaded from it yet).
    bool IsDataStaleSinceLoad() override;

    // The parse of the file's text (terminated by a NUL; a byte-order mark
    // already skipped): the favourites, or null when the header or the
    // options are not those of a readable hotlist.
    static boost::intrusive_ptr<WebFavoriteCollection> Parse(const char* text, bool skipFolders, int count);

private:
    boost::intrusive_ptr<WebFavoriteCollection> m_result;
    Bstrlib::BString m_path;
    FILETIME m_lastWrite{};
};

}  // namespace Veltra::Services::Favorites

// A favourite reaches a script function native code calls (a generator's
// ItemCreated) as a copy the script owns.
template <>
struct corvane::LuaEventArg<const Veltra::Services::Favorites::WebFavorite*>
    : nuvex::swig::OwnedCopyArg<Veltra::Services::Favorites::WebFavorite> {};
