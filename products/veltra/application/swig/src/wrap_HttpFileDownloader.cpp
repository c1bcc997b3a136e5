// Script class HttpFileDownloader (a file download that scripts make and own,
// whose event hands (the downloader, the outcome, its context) to the
// handlers) and FileDownloadStatus, the holder of the outcomes' constants.
#include "CoreModule.h"
#include "corvane/URL.h"
#include "corvane/WebURL.h"
#include "veltra/services/http/HttpFileDownloader.h"

namespace Veltra::swig {

namespace {

using corvane::LuaObjectRef;
using corvane::URL;
using corvane::WebURL;
using Services::HTTP::FileDownloadStatus;
using Services::HTTP::HttpFileDownloader;
using Services::HTTP::RequestID;

// The Owned result hands the new object to the script, whose handle then has to delete it. Both
// URLs are taken by reference, so nil is refused as an invalid argument before the constructor
// runs.
nuvex::swig::Owned<HttpFileDownloader> NewDownloader(WebURL& source, URL& target) {
    return {new HttpFileDownloader(source, target)};
}

// A function of its own, so that the overload in g_downloaderClass can choose by arguments: source
// and target alone go to NewDownloader, and a third argument brings the call here.
nuvex::swig::Owned<HttpFileDownloader> NewDownloaderWithContext(WebURL& source, URL& target,
                                                                LuaObjectRef context) {
    return {new HttpFileDownloader(source, target, context)};
}

// The identifier as a value the script can only hold and hand on.
int GetRequestID(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        const HttpFileDownloader* self =
            nuvex::swig::detail::ReadSelf<CoreModule, const HttpFileDownloader>(L, failed);
        // A self that did not convert must not be used; failed is shared with Guarded, so leaving
        // with no results is enough.
        if (failed) return 0;
        const RequestID id = self->GetRequestID();
        // Copies the bytes of id into the userdata, so the local may go out of scope. Packing also
        // keeps all 64 bits: as a Lua number held in a double, 9007199254740993 would come back as
        // 9007199254740992.
        SWIG_Lua_NewPackedObj(L, &id, sizeof(id), B::TypeOf<RequestID>());
        return 1;
    });
}

const swig_lua_method kMethods[] = {
    {"StartDownload", B::Fn<&HttpFileDownloader::StartDownload>},
    {"StopDownload", B::Fn<&HttpFileDownloader::StopDownload>},
    {"GetRequestID", GetRequestID},
    {"GetWebURL", B::Fn<&HttpFileDownloader::GetWebURL>},
    {"GetFileURL", B::Fn<&HttpFileDownloader::GetFileURL>},
    {"GetContext", B::Fn<&HttpFileDownloader::GetContext>},
    {"SetContext", B::Fn<&HttpFileDownloader::SetContext>},
    {"GetOnlyDownloadIfModified", B::Fn<&HttpFileDownloader::GetOnlyDownloadIfModified>},
    {"SetOnlyDownloadIfModified", B::Fn<&HttpFileDownloader::SetOnlyDownloadIfModified>},
    {nullptr, nullptr},
};
// Each row is name, getter, setter. SWIG_Lua_set_immutable makes an assignment to OnCompletion an
// error, so handlers are added through the event object it returns. The request identifier and the
// two URLs have no row here and are reached by method only.
const swig_lua_attribute kAttributes[] = {
    {"Context", B::Fn<&HttpFileDownloader::GetContext>, B::Fn<&HttpFileDownloader::SetContext>},
    {"OnlyDownloadIfModified", B::Fn<&HttpFileDownloader::GetOnlyDownloadIfModified>,
     B::Fn<&HttpFileDownloader::SetOnlyDownloadIfModified>},
    {"OnCompletion", GetEventAttribute<HttpFileDownloader, &HttpFileDownloader::OnCompletion>,
     SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_bases[] = {nullptr};

// The fields go by position: the third is the constructor scripts call and the fourth the deleter.
// Types that scripts only borrow, such as Application, leave both null.
swig_lua_class g_downloaderClass = {
    "HttpFileDownloader",
    B::Slot<HttpFileDownloader>,
    B::Overload<"new_HttpFileDownloader", B::Case<&NewDownloader>, B::Case<&NewDownloaderWithContext>>,
    B::Delete<HttpFileDownloader>,
    kMethods,
    kAttributes,
    g_bases,
    kNoBaseNames,
    &HttpFileDownloader::s_pvSwigType,
};

swig_lua_class g_statusClass = EnumerationClass<FileDownloadStatus::Value>::Make("FileDownloadStatus");

// An entry with a null class gives the type an identity for checking arguments and handles, but no
// script class from this table. GetRequestID relies on the RequestID entry for the type it packs
// with; the bar in its text separates two names of one type.
const TypeEntry kEntries[] = {
    B::Entry<WebURL>("_p_corvane__WebURL", "corvane::WebURL *", nullptr),
    B::Entry<FileDownloadStatus::Value>("_p_Veltra__Services__HTTP__FileDownloadStatus",
                                        "Veltra::Services::HTTP::FileDownloadStatus *", &g_statusClass),
    B::Entry<HttpFileDownloader>("_p_Veltra__Services__HTTP__HttpFileDownloader",
                                 "Veltra::Services::HTTP::HttpFileDownloader *", &g_downloaderClass),
    B::Entry<RequestID>("_p_unsigned___int64", "unsigned __int64 *|Veltra::Services::HTTP::RequestID *",
                        nullptr),
};

}  // namespace

// The length is taken from the array, so a new entry is counted by itself and, unlike the method
// and attribute lists, the array needs no null row at its end.
const TypeTable kHttpFileDownloaderTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
