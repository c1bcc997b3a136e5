/*
 * Fetches a web URL into a local file without touching the old file until a full reply is in.
 * StartDownload sends the body to a numbered part file beside the target, HttpDownloadCallback
 * judges how the request ended, and Report fires OnCompletion with the result. Failures found
 * before submission go through ReportLater, as a main-thread job where a dispatcher exists.
 * StopDownload undoes either kind of pending work, so it runs before each start and on
 * destruction.
 */
#include "veltra/services/http/HttpFileDownloader.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

void corvane::LuaEventArg<Veltra::Services::HTTP::HttpFileDownloader*>::Push(
    const LuaStateData& d, Veltra::Services::HTTP::HttpFileDownloader* value) {
    SwigScriptObject{Veltra::Services::HTTP::HttpFileDownloader::s_pvSwigType, value, 0}.Push(d.L);
}

namespace Veltra::Services::HTTP {

void* HttpFileDownloader::s_pvSwigType = nullptr;

namespace {

// Tells apart the files of downloads that run side by side.
unsigned int g_nextPart = 1;

// The device path of a file URL; empty for any other kind of URL.
std::u16string DevicePath(corvane::URL url) {
    if (url.GetType() != corvane::URLType_File) return {};
    return std::u16string(url.GetLocation().View());
}

bool IsWebSource(corvane::WebURL url) {
    const corvane::URLType type = url.GetType();
    return type == corvane::URLType_Http || type == corvane::URLType_Https;
}

}  // namespace

HttpFileDownloader::HttpFileDownloader(const corvane::WebURL& source, const corvane::URL& target)
    : HttpFileDownloader(source, target, corvane::LuaObjectRef()) {}

// The target path is worked out once here; a target that is no file URL leaves it empty, which
// StartDownload turns into a Failed result.
HttpFileDownloader::HttpFileDownloader(const corvane::WebURL& source, const corvane::URL& target,
                                       corvane::LuaObjectRef context)
    : m_source(source),
      m_target(target),
      m_context(context),
      m_client(WinInetHTTPClient::Instance()),
      m_targetPath(DevicePath(target)) {}

HttpFileDownloader::~HttpFileDownloader() {
    EndScriptLifeline();
    // Both the submitted callback and the posted job hold a bare this, so they must be cancelled
    // before the object goes.
    StopDownload();
}

void HttpFileDownloader::StartDownload() {
    StopDownload();
    if (!IsWebSource(m_source) || m_targetPath.empty()) {
        ReportLater(FileDownloadStatus::Failed);
        return;
    }
    // For a target ending in data.bin and serial 7, the body goes to data.bin.7.part. The serial
    // is plain digits, so widening it char by char is exact.
    const std::string serial = std::to_string(g_nextPart++);
    m_partPath = m_targetPath + u"." + std::u16string(serial.begin(), serial.end()) + u".part";
    m_request = boost::make_shared<FileWebRequest>(m_client, m_source, m_partPath.c_str());
    if (!m_request->GetFileStream()->IsOpen()) {
        m_request.reset();
        // With the path cleared, a later DiscardPart does not delete a file this request failed to
        // open.
        m_partPath.clear();
        ReportLater(FileDownloadStatus::Failed);
        return;
    }
    m_request->GetRequestInfo().useLastModifiedCache = m_onlyIfModified ? 1 : 0;
    m_requestId = m_request->Submit(boost::bind(&HttpFileDownloader::HttpDownloadCallback, this,
                                                boost::placeholders::_1, boost::placeholders::_2));
}

// Ends pending work without firing OnCompletion. The stream is closed before DiscardPart because
// the file is opened without sharing and could not be deleted while its handle is open.
void HttpFileDownloader::StopDownload() {
    if (m_hasReportJob) {
        MachineStatus::CancelMainThreadJobs(m_reportJob);
        m_hasReportJob = false;
    }
    if (!m_request) return;
    m_client->CancelRequest(m_requestId);
    m_request->GetFileStream()->Close();
    m_request.reset();
    DiscardPart();
}

void HttpFileDownloader::DiscardPart() {
    if (m_partPath.empty()) return;
    DeleteFile(m_partPath.c_str());
    m_partPath.clear();
}

// MoveFile does not overwrite, so the old target is deleted first. The part path is cleared only
// on success; after a failed move DiscardPart still finds the part file and removes it.
bool HttpFileDownloader::ReplaceTarget() {
    DeleteFile(m_targetPath.c_str());
    if (!MoveFile(m_partPath.c_str(), m_targetPath.c_str())) return false;
    m_partPath.clear();
    return true;
}

void HttpFileDownloader::HttpDownloadCallback(RequestID id, Status::Value status) {
    // A status for an earlier request, say id 5 after a restart that got id 6, must not decide the
    // result of the current one.
    if (!m_request || id != m_requestId) return;
    FileDownloadStatus::Value result;
    if (status == Status::Completed) {
        boost::shared_ptr<FileWebResponse> response = m_request->GetResponse();
        // A missing response counts as code 0 and so ends as Failed.
        const int code = response ? response->GetHeaders().statusCode : 0;
        // The file is closed at every end; only a whole body replaces the target.
        const bool written = m_request->GetFileStream()->Close();
        // The tests run left to right: the target is replaced only for a 200 whose last bytes
        // reached the file. A 200 with a failed write falls through to Failed.
        if (code == 200 && written && ReplaceTarget()) {
            OutputDebugStringA("HttpDownloadCallback: File Downloaded!\n");
            result = FileDownloadStatus::Success;
        } else if (code == 304) {
            OutputDebugStringA("HttpDownloadCallback: File Not Modified!\n");
            result = FileDownloadStatus::NotModified;
        } else {
            OutputDebugStringA("HttpDownloadCallback: Invalid Response\n");
            result = FileDownloadStatus::Failed;
        }
    } else if (Status::HasEnded(status)) {
        OutputDebugStringA("HttpDownloadCallback: HTTP Status Error\n");
        m_request->GetFileStream()->Close();
        result = FileDownloadStatus::Failed;
    } else {
        // Still in progress: keep the part file and wait for a later status.
        return;
    }
    // Must precede Report, which may end this object's life. After Success the path is already
    // empty, so this does nothing then.
    DiscardPart();
    Report(result);
}

// Handlers may drop the downloader: nothing is touched after the event.
void HttpFileDownloader::Report(FileDownloadStatus::Value result) {
    // The local copy keeps the context valid even if a handler destroys the downloader during the
    // event.
    const corvane::LuaObjectRef context = m_context;
    OnCompletion.Fire(this, result, context);
}

// Lets StartDownload return before its failure is announced. Without a main dispatcher there is
// nothing to post to, so the event fires at once, inside the call.
void HttpFileDownloader::ReportLater(FileDownloadStatus::Value result) {
    if (!CThreadDispatcher::FindMain()) {
        Report(result);
        return;
    }
    m_reportJob = MachineStatus::NewMainThreadJobId();
    m_hasReportJob = true;
    MachineStatus::PostChangeToMainThread(
        m_reportJob,
        [this, result] {
            // Cleared before the event: a handler may destroy this object or start a new download,
            // whose own pending job must not be forgotten.
            m_hasReportJob = false;
            try {
                Report(result);
            } catch (const std::exception& e) {
                OutputDebugStringA(
                    (std::string("HttpDownloadCallback: a handler failed: ") + e.what() + "\n").c_str());
            }
        },
        u"HttpFileDownloader");
}

}  // namespace Veltra::Services::HTTP
