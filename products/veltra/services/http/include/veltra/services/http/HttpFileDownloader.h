// The scripts' file download: fetches a web URL into a file and reports the
// outcome through OnCompletion. The body goes to a file of its own beside the
// target, which replaces the target only when the server answers 200, so an
// answer 304 or an error leaves the target as it was. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/URL.h"
#include "corvane/WebURL.h"
#include "corvane/event.h"
#include "veltra/services/http/WebRequest.h"

namespace Veltra::Services::HTTP {

struct FileDownloadStatus {
    enum Value : int32_t {
        Success = 0,  // the server answered 200 and the file is written
        Failed = 1,
        NotModified = 2,  // the server answered 304
    };
};

class HttpFileDownloader;

}  // namespace Veltra::Services::HTTP

// Handlers receive the downloader as a script object that Lua does not own.
template <>
struct corvane::LuaEventArg<Veltra::Services::HTTP::HttpFileDownloader*> {
    static void Push(const LuaStateData& d, Veltra::Services::HTTP::HttpFileDownloader* value);
};

template <>
struct corvane::LuaEventArg<Veltra::Services::HTTP::FileDownloadStatus::Value> {
    static void Push(const LuaStateData& d, Veltra::Services::HTTP::FileDownloadStatus::Value value) {
        LuaEventArg<int>::Push(d, static_cast<int>(value));
    }
};

namespace Veltra::Services::HTTP {

class HttpFileDownloader : public corvane::ScriptTracked {
public:
    // The script type record of the class, filled by the binding module that
    // registers it; null before.
    static void* s_pvSwigType;

    corvane::event<void(HttpFileDownloader*, FileDownloadStatus::Value, corvane::LuaObjectRef)> OnCompletion;

    // The target is a file URL; its device path is where the file goes.
    HttpFileDownloader(const corvane::WebURL& source, const corvane::URL& target);
    HttpFileDownloader(const corvane::WebURL& source, const corvane::URL& target,
                       corvane::LuaObjectRef context);
    // Cancels a download that runs; no event fires.
    virtual ~HttpFileDownloader();
    HttpFileDownloader(const HttpFileDownloader&) = delete;
    HttpFileDownloader& operator=(const HttpFileDownloader&) = delete;

    // Stops a running download first, then fetches into a fresh file. A
    // source other than http or https, or a target that is not a file that
    // can be written, reports Failed (from a UI-thread job).
    virtual void StartDownload();
    // A stopped download fires no event.
    virtual void StopDownload();
    virtual void HttpDownloadCallback(RequestID id, Status::Value status);

    // All ones before the first StartDownload.
    RequestID GetRequestID() const { return m_requestId; }
    corvane::WebURL GetWebURL() const { return m_source; }
    corvane::URL GetFileURL() const { return m_target; }
    corvane::LuaObjectRef GetContext() const { return m_context; }
    void SetContext(corvane::LuaObjectRef context) { m_context = context; }
    // When set, a file fetched before in this run comes back NotModified
    // unless the server has a newer one.
    bool GetOnlyDownloadIfModified() const { return m_onlyIfModified; }
    void SetOnlyDownloadIfModified(bool onlyIfModified) { m_onlyIfModified = onlyIfModified; }

private:
    void Report(FileDownloadStatus::Value result);
    void ReportLater(FileDownloadStatus::Value result);
    // Moves the finished file over the target.
    bool ReplaceTarget();
    void DiscardPart();

    RequestID m_requestId = kNoRequest;
    corvane::WebURL m_source;
    corvane::URL m_target;
    corvane::LuaObjectRef m_context;
    boost::intrusive_ptr<IHTTPClient> m_client;
    boost::shared_ptr<FileWebRequest> m_request;
    bool m_onlyIfModified = false;
    // The target's device path; empty when the target names no file.
    std::u16string m_targetPath;
    // The file the running download writes.
    std::u16string m_partPath;
    JobId m_reportJob;
    bool m_hasReportJob = false;
};

}  // namespace Veltra::Services::HTTP
