/*
 * Forwards catalogue and photo calls to two outside libraries whose exports are looked up by name
 * when first needed. Wrapper methods pass through Bound, which yields a typed function pointer or
 * null, and null becomes the neutral answer. The library handles and function slots are file
 * globals shared by all wrapper objects, with no locking. Each wrapper owns one outside object,
 * and whether the library's constructor ran on it decides how it is destroyed.
 */
#include "veltra/operators/citrel/CitrelDownloads.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Veltra::Operators::Citrel {

void* CitrelCategory::s_pvSwigType = nullptr;

void BindExport(HMODULE& module, const char16_t* library, FARPROC& function, const char16_t* exportName) {
    // A bound slot returns before the library is touched. A failed lookup leaves null in the slot,
    // which is what makes the next call try again.
    if (function) return;
    if (!module) module = LoadLibraryW(library);
    if (!module) return;
    function = GetProcAddressW(module, exportName);
}

namespace {

constexpr char16_t kDownloadsLibrary[] = u"CitrelDownloads.DLL";
constexpr char16_t kPhotoLibrary[] = u"nbCitrelPhotoAPI.DLL";

// The handles are kept for the life of the process, because the function pointers stored below are
// valid only while their library stays loaded.
HMODULE g_downloadsLibrary = nullptr;
HMODULE g_photoLibrary = nullptr;

// A member of the library's class, found by its decorated name; the object
// is the first argument.
struct Member {
    const char16_t* name;
    FARPROC function;
};

// These names must match the exports exactly. The decoration also encodes the signature, so it has
// to agree with the typedef used at the call: in launchCategory, _N is the bool result and H the
// int argument.
Member g_construct{u"??0CitrelDownloads@@QAA@XZ", nullptr};
Member g_destruct{u"??1CitrelDownloads@@UAA@XZ", nullptr};
Member g_newContentAvailable{u"?newContentAvailable@CitrelDownloads@@QAA_NXZ", nullptr};
Member g_acceptNewContent{u"?acceptNewContent@CitrelDownloads@@QAAXXZ", nullptr};
Member g_updateNow{u"?updateNow@CitrelDownloads@@QAA_NXZ", nullptr};
Member g_launchCategory{u"?launchCategory@CitrelDownloads@@QAA_NH@Z", nullptr};
Member g_launchSettings{u"?launchSettings@CitrelDownloads@@QAA_NXZ", nullptr};
Member g_launchAbout{u"?launchAbout@CitrelDownloads@@QAA_NXZ", nullptr};
Member g_resetCategories{u"?resetCategories@CitrelDownloads@@QAAXXZ", nullptr};
Member g_getCategoryCount{u"?getCategoryCount@CitrelDownloads@@QAAHXZ", nullptr};
// PAPA_W is a pointer to a wide-text pointer, 0 repeats that type, and PAH is an int pointer,
// which gives the three outputs of NextCategory.
Member g_getNextCategory{u"?getNextCategory@CitrelDownloads@@QAA_NPAPA_W0PAH@Z", nullptr};
Member g_getNextThumbnail{u"?getNextThumbnail@CitrelDownloads@@QAA_NHPAPA_W00PA_N@Z", nullptr};
Member g_setNextThumbnail{u"?setNextThumbnail@CitrelDownloads@@QAA_NH@Z", nullptr};
Member g_actionCurrentThumbnail{u"?actionCurrentThumbnail@CitrelDownloads@@QAA_NH@Z", nullptr};

FARPROC g_getUploadStatus = nullptr;

// The member bound, as its own type; null while it cannot be bound.
template <class F>
F Bound(Member& member) {
    // The cast below checks nothing, so F must be the type that fits this member's name.
    BindExport(g_downloadsLibrary, kDownloadsLibrary, member.function, member.name);
    return reinterpret_cast<F>(member.function);
}

typedef void (*Procedure)(void* self);
typedef bool (*Question)(void* self);
typedef bool (*CategoryAction)(void* self, int id);
typedef int (*Count)(void* self);
typedef bool (*NextCategory)(void* self, char16_t** icon, char16_t** name, int* id);
typedef bool (*NextThumbnail)(void* self, int id, char16_t** icon, char16_t** title, char16_t** copyright,
                              bool* isNew);
// The first entry of the class's table of virtual functions: the deleting
// destructor (flags 1: destroy and free).
typedef void (*DeletingDestructor)(void* self, unsigned int flags);

// A library text: null becomes empty.
Bstrlib::BString Text(const char16_t* text) {
    // Callers preset their text outputs to null, so one the library leaves unset also ends up
    // empty.
    return text ? Bstrlib::BString(text) : Bstrlib::BString();
}

bool Ask(Member& member, void* object) {
    const Question question = Bound<Question>(member);
    // An unbound member gives the same false as a library that answers no.
    return question && question(object);
}

bool Act(Member& member, void* object, int id) {
    const CategoryAction action = Bound<CategoryAction>(member);
    return action && action(object, id);
}

// The destructor of an object the library's constructor built without
// giving it a table of its own: its exported destructor when there is one,
// then the block goes.
void LocalDeletingDestructor(void* self, unsigned int flags) {
    // Bit 0 of flags asks for the memory as well; free matches the malloc in the wrapper's
    // constructor.
    if (const Procedure destruct = Bound<Procedure>(g_destruct)) destruct(self);
    if (flags & 1) std::free(self);
}

// Laid out like a class's own table, so the wrapper's destructor can call entry 0 without knowing
// whose table it is.
const DeletingDestructor kLocalVirtualTable[] = {&LocalDeletingDestructor};

}  // namespace

CitrelDownloadsWrapper::CitrelDownloadsWrapper() {
    m_object = static_cast<void**>(std::malloc(sizeof(void*)));
    if (!m_object) throw std::bad_alloc();
    *m_object = const_cast<DeletingDestructor*>(kLocalVirtualTable);
    // The local table is already in place, so the object has a usable one even if the library's
    // constructor sets none. Without the constructor m_built stays false, and the destructor then
    // only frees the block.
    if (const Procedure construct = Bound<Procedure>(g_construct)) {
        construct(m_object);
        m_built = true;
    }
}

CitrelDownloadsWrapper::~CitrelDownloadsWrapper() {
    if (!m_object) return;
    // Made while the library was missing: the block is ours alone, even if
    // the library has been installed since.
    if (!m_built) {
        std::free(m_object);
        return;
    }
    // The table is read from the object itself: the library's if its constructor stored one,
    // otherwise the local one. Flags 1 destroys and frees, so the block must not be freed again
    // here.
    const auto* table = static_cast<const DeletingDestructor*>(*m_object);
    table[0](m_object, 1);
}

bool CitrelDownloadsWrapper::NewContentAvailable() {
    const bool available = Ask(g_newContentAvailable, m_object);
    if (available) {
        // The answer stays true even when the acknowledging export cannot be bound.
        if (const Procedure accept = Bound<Procedure>(g_acceptNewContent)) accept(m_object);
    }
    return available;
}

bool CitrelDownloadsWrapper::UpdateNow() {
    return Ask(g_updateNow, m_object);
}

bool CitrelDownloadsWrapper::LaunchCategory(CitrelCategory& category) {
    return Act(g_launchCategory, m_object, category.m_id);
}

bool CitrelDownloadsWrapper::LaunchSettings() {
    return Ask(g_launchSettings, m_object);
}

bool CitrelDownloadsWrapper::LaunchAbout() {
    return Ask(g_launchAbout, m_object);
}

int CitrelDownloadsWrapper::GetCategoryCount() {
    // Counting moves the same enumeration that GetCategories reads, so a count must not be put in
    // the middle of a listing.
    if (const Procedure reset = Bound<Procedure>(g_resetCategories)) reset(m_object);
    const Count count = Bound<Count>(g_getCategoryCount);
    return count ? count(m_object) : 0;
}

boost::intrusive_ptr<CitrelCategoryCollection> CitrelDownloadsWrapper::GetCategories() {
    boost::intrusive_ptr<CitrelCategoryCollection> categories(new CitrelCategoryCollection);
    // Starts again at the first category, whatever an earlier count or listing consumed.
    if (const Procedure reset = Bound<Procedure>(g_resetCategories)) reset(m_object);
    for (int taken = 0; taken < kMostCategories; ++taken) {
        const NextCategory next = Bound<NextCategory>(g_getNextCategory);
        // Fresh outputs on each pass keep one category's text or id from carrying over to the next
        // when the library leaves an output unset.
        char16_t* icon = nullptr;
        char16_t* name = nullptr;
        int id = 0;
        // Stops at the first refusal: with three categories, passes 0 to 2 add an item and pass 3
        // ends the loop. A missing export ends it on pass 0 with an empty list.
        if (!next || !next(m_object, &icon, &name, &id)) break;
        CitrelCategory category;
        category.m_name = Text(name);
        category.m_icon = Text(icon);
        category.m_id = id;
        categories->AddItem(category);
    }
    return categories;
}

bool CitrelDownloadsWrapper::GetNextThumbnail(CitrelCategory& category) {
    const NextThumbnail next = Bound<NextThumbnail>(g_getNextThumbnail);
    char16_t* icon = nullptr;
    char16_t* title = nullptr;
    char16_t* copyright = nullptr;
    bool isNew = false;
    // Outputs go to locals first, so a refusal returns before the category is changed. On success
    // all four thumbnail fields are replaced, and a null text clears the old one.
    if (!next || !next(m_object, category.m_id, &icon, &title, &copyright, &isNew)) return false;
    category.m_thumbnailIcon = Text(icon);
    category.m_thumbnailTitle = Text(title);
    category.m_thumbnailCopyright = Text(copyright);
    category.m_thumbnailIsNew = isNew;
    return true;
}

bool CitrelDownloadsWrapper::SetNextThumbnail(CitrelCategory& category) {
    return Act(g_setNextThumbnail, m_object, category.m_id);
}

bool CitrelDownloadsWrapper::LaunchCurrentThumbnail(CitrelCategory& category) {
    return Act(g_actionCurrentThumbnail, m_object, category.m_id);
}

int CitrelPhotos::GetStatus(const Bstrlib::BString& path) {
    constexpr size_t kRecordSize = 516;
    typedef int (*GetUploadStatus)(const char16_t* path, void* record);
    // Zeroed, so a successful call that writes nothing gives status 0, distinct from the -1 of a
    // failed or unavailable one.
    unsigned char record[kRecordSize] = {};
    int status = -1;
    BindExport(g_photoLibrary, kPhotoLibrary, g_getUploadStatus, u"PAPIGetUploadStatus");
    const auto getUploadStatus = reinterpret_cast<GetUploadStatus>(g_getUploadStatus);
    if (getUploadStatus && getUploadStatus(path, record)) {
        int32_t word = 0;
        // The status is the first four bytes of the record in the machine's byte order. Copying
        // them avoids reading a byte array through an int pointer, with its alignment and aliasing
        // rules.
        std::memcpy(&word, record, sizeof word);
        status = word;
    }
    return status;
}

}  // namespace Veltra::Operators::Citrel
