// The operator edition's registration with its provisioning server: a page
// gives the server's address, the service posts the device's identities there
// as a form through the bootstrap HTTP client, and reports the progress and a
// redirect target, or the end of the exchange, through two script events.
// Also the helpers such a page needs: whether a non-cellular data path is up,
// bringing up a data connection, and a file's age. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "corvane/BString.h"
#include "corvane/Log.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/WebURL.h"
#include "corvane/event.h"
#include "veltra/operators/dashel/DashelHTTPClient.h"
#include "veltra/operators/dashel/UserIdentity.h"

namespace Veltra::Operators::Dashel {

using Bstrlib::BString;
using Services::HTTP::RequestID;

struct DashelBootstrapStatus {
    enum Value : int32_t {
        Idle = 0,
        Connecting = 1,
        Connected = 2,
        SendingRequest = 3,
        Redirect = 4,
        ReceiveResponse = 5,
        Closed = 6,
        Unknown = 7,
        Error = 8,
        Completed = 9,
        Disconnected = 10,
    };
};

class CDashelBootstrap : public corvane::ScriptTracked {
public:
    // The log, when given, becomes the trace source of the shared web client.
    explicit CDashelBootstrap(Log::IScopedLog* log);
    // Cancels the request under way: no callback reaches a service that went.
    ~CDashelBootstrap();
    CDashelBootstrap(const CDashelBootstrap&) = delete;
    CDashelBootstrap& operator=(const CDashelBootstrap&) = delete;

    // Raised with each status change (a DashelBootstrapStatus value).
    corvane::event<void(int)> OnStatus;
    // Raised with each redirect target, or "Closed" when the exchange ends
    // without one.
    corvane::event<void(BString)> OnCompletion;

    // Cancels what is under way and posts the identities to the URL.
    void Start(BString url);
    // Cancels the request under way without an event; back to Idle.
    void Stop();
    // The receive time-out of the next Start, in milliseconds.
    void SetTimeout(int milliseconds);
    // Whether a network card, Bluetooth, modem or desktop link with an
    // address is up; cellular data does not count.
    bool IsOnline();
    // Whether the file was last written more than 60 whole minutes ago; a
    // file that cannot be opened counts as out of date.
    bool IsUpdated(BString path);
    // Brings up a data connection over the Internet, Corp, WAP or secure WAP
    // destination, first that connects, waiting up to 60 s for each; the
    // connection stays up. Connected or Disconnected.
    static DashelBootstrapStatus::Value ConnectToNetwork();
    BString GetRedirectURL();
    DashelBootstrapStatus::Value GetStatus() const { return m_status; }
    BString GetMEID() const { return m_identity.meid; }
    BString GetMSISDN() const { return m_identity.msisdn; }
    BString GetNAI() const { return m_identity.nai; }

    // The client's reports of the request.
    void OnHttpStatus(RequestID id, DashelHTTPStatus::Value status,
                      const boost::shared_array<BYTE>& information, DWORD length);
    void OnHttpHeaders(RequestID id, Services::HTTP::ResponseHeaders headers);

    // The form the identities are posted as, each value percent-encoded.
    static BString FormBody(const UserIdentity& identity);

private:
    static constexpr RequestID kNoRequest = ~RequestID(0);

    RequestID m_requestId = kNoRequest;
    boost::intrusive_ptr<CDashelHTTPClient> m_client;
    DashelBootstrapStatus::Value m_status = DashelBootstrapStatus::Idle;
    corvane::WebURL m_redirectURL;
    Services::HTTP::RequestInfo m_request;
    bool m_redirected = false;
    int m_timeoutMs = -1;
    UserIdentity m_identity;
};

}  // namespace Veltra::Operators::Dashel
