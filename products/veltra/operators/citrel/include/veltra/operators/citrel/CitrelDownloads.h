// The Citrel edition's download catalogue and photo-upload state, served by
// two operator libraries bound at run time. While a library or one of its
// exports is missing, every call answers false, 0, -1 or an empty list, so
// that the pages work on phones without them.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "corvane/BString.h"
#include "corvane/event.h"
#include "nuvex/swig/OwnedCopyArg.h"
#include "platform/loader.h"
#include "veltra/services/collections/SimpleCollection.h"

namespace Veltra::Operators::Citrel {

// Binds one export of an outside library on first use: a bound function is
// kept for good; a library that failed to load, and an export that was
// missing, are tried again at the next call. Slots are process-wide and
// never released. UI thread only.
void BindExport(HMODULE& module, const char16_t* library, FARPROC& function, const char16_t* exportName);

// One category of the catalogue, with the thumbnail of its current item once
// GetNextThumbnail has filled it.
class CitrelCategory {
public:
    virtual ~CitrelCategory() = default;

    Bstrlib::BString GetCategoryName() const { return m_name; }
    Bstrlib::BString GetCategoryIcon() const { return m_icon; }
    int GetCategoryId() const { return m_id; }
    Bstrlib::BString GetThumbnailIcon() const { return m_thumbnailIcon; }
    Bstrlib::BString GetThumbnailTitle() const { return m_thumbnailTitle; }
    Bstrlib::BString GetThumbnailCopyright() const { return m_thumbnailCopyright; }
    bool GetThubmnailIsNew() const { return m_thumbnailIsNew; }

    Bstrlib::BString m_name;
    Bstrlib::BString m_icon;
    int m_id = 0;
    Bstrlib::BString m_thumbnailIcon;
    Bstrlib::BString m_thumbnailTitle;
    Bstrlib::BString m_thumbnailCopyright;
    bool m_thumbnailIsNew = false;

    // The script type record, set by the module that registers the class.
    static void* s_pvSwigType;
};

typedef Services::Collections::SimpleCollection<CitrelCategory> CitrelCategoryCollection;

// One object of the catalogue library's class "CitrelDownloads".
class CitrelDownloadsWrapper {
public:
    // The most categories a listing takes: a library that never ends its
    // enumeration cannot hold the UI thread.
    static constexpr int kMostCategories = 256;

    CitrelDownloadsWrapper();
    virtual ~CitrelDownloadsWrapper();
    CitrelDownloadsWrapper(const CitrelDownloadsWrapper&) = delete;
    CitrelDownloadsWrapper& operator=(const CitrelDownloadsWrapper&) = delete;

    // A true answer is acknowledged to the library at once.
    bool NewContentAvailable();
    bool UpdateNow();
    bool LaunchCategory(CitrelCategory& category);
    bool LaunchSettings();
    bool LaunchAbout();
    // Restarts the library's enumeration before counting.
    int GetCategoryCount();
    // A new snapshot of the categories in the order the library gives them,
    // at most kMostCategories.
    boost::intrusive_ptr<CitrelCategoryCollection> GetCategories();
    // Fills the category's thumbnail when the library delivers one; leaves it
    // as it was otherwise.
    bool GetNextThumbnail(CitrelCategory& category);
    bool SetNextThumbnail(CitrelCategory& category);
    bool LaunchCurrentThumbnail(CitrelCategory& category);

private:
    // The outside object: one pointer, its class's table of virtual functions.
    void** m_object;
    // The library's constructor ran on it: only then is there anything for the
    // library to destroy.
    bool m_built = false;
};

class CitrelPhotos {
public:
    // The upload status the photo library gives for the file, or -1.
    static int GetStatus(const Bstrlib::BString& path);
};

}  // namespace Veltra::Operators::Citrel

// A category reaches a script function native code calls (a generator's
// ItemCreated) as a copy the script owns.
template <>
struct corvane::LuaEventArg<const Veltra::Operators::Citrel::CitrelCategory*>
    : nuvex::swig::OwnedCopyArg<Veltra::Operators::Citrel::CitrelCategory> {};
