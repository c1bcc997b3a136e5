// The phone library. No radio exists here: a request to call or to show the
// call log is recorded in the device root, where every process of the device
// (and a test) reads it back, and the call reports that nothing was placed.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/types.h"

#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#endif

#define PMCF_DEFAULT 0x00000001u
#define PMCF_PROMPTBEFORECALLING 0x00000002u

struct PHONEMAKECALLINFO {
    DWORD cbSize;  // sizeof(PHONEMAKECALLINFO)
    DWORD dwFlags;
    LPCTSTR pszDestAddress;
    LPCTSTR pszAppName;
    LPCTSTR pszCalledParty;
    LPCTSTR pszComment;
    DWORD dwReserved;
};

// Records the request (destination and called party). Returns E_INVALIDARG
// for a record of the wrong size or without a destination (or an empty
// one), and otherwise what the device's call answer says (E_FAIL unless a
// test set another): the request is kept whatever the answer.
LONG PhoneMakeCall(PHONEMAKECALLINFO* info);

// Records a request to show the call log; returns FALSE, as nothing is shown.
BOOL PhoneShowCallLog(DWORD filter);

// The call log: the phone's record of calls, kept in the database "clog.db"
// on the volume "\pim.vol" (so that the same records can be read and deleted
// through the database engine too), newest call first. The phone's library
// exports the four operations at these ordinals; here they are linked as
// they are.
#define PHONE_OPENCALLLOG_ORDINAL 1
#define PHONE_GETCALLLOGENTRY_ORDINAL 2
#define PHONE_CLOSECALLLOG_ORDINAL 3
#define PHONE_SEEKCALLLOG_ORDINAL 4

enum IOM { IOM_MISSED = 0, IOM_INCOMING = 1, IOM_OUTGOING = 2 };
enum CALLERIDTYPE { CALLERIDTYPE_UNAVAILABLE = 0, CALLERIDTYPE_BLOCKED = 1, CALLERIDTYPE_AVAILABLE = 2 };
enum CALLLOGSEEK { CALLLOGSEEK_BEGINNING = 2, CALLLOGSEEK_END = 4 };

// One call. The four texts are allocated with LocalAlloc for each read and
// belong to the caller, who frees them with LocalFree; null when the call
// has none.
struct CALLLOGENTRY {
    DWORD cbSize;          // sizeof(CALLLOGENTRY), set by the caller
    FILETIME ftStartTime;  // UTC
    FILETIME ftEndTime;    // UTC; zero while the call goes on
    IOM iom;
    BOOL fOutgoing : 1;
    BOOL fConnected : 1;
    BOOL fEnded : 1;
    BOOL fRoam : 1;
    CALLERIDTYPE cidt;
    LPTSTR pszNumber;
    LPTSTR pszName;
    LPTSTR pszNameType;
    LPTSTR pszNote;
};

// Opens the log for reading and counts its records; the handle is closed
// with PhoneCloseCallLog. Indexes are those of the log as it stood at the last
// count (the opening or a seek from the end): calls recorded since are not
// read, and a call deleted since is read past.
HRESULT PhoneOpenCallLog(HANDLE* log);
// Moves to the record at `offset` from the beginning, or at `offset`
// before the last one from the end after counting again, and gives its
// index. E_FAIL with no such record (an empty log has no last one).
HRESULT PhoneSeekCallLog(HANDLE log, CALLLOGSEEK seek, DWORD offset, LPDWORD index);
// Reads the current record and moves to the next; S_FALSE past the last
// record, E_INVALIDARG for an entry whose size is not the entry's.
HRESULT PhoneGetCallLogEntry(HANDLE log, CALLLOGENTRY* entry);
HRESULT PhoneCloseCallLog(HANDLE log);

namespace platform {

// The call log's place and the properties of its records.
inline constexpr char16_t kCallLogVolume[] = u"\\pim.vol";
inline constexpr char16_t kCallLogDatabase[] = u"clog.db";
namespace calllog {
inline constexpr DWORD kStartTime = 0x00020040;  // FILETIME
inline constexpr DWORD kEndTime = 0x00030040;    // FILETIME
inline constexpr DWORD kKind = 0x00040013;       // IOM
inline constexpr DWORD kFlags = 0x00050013;      // bit 0 outgoing, 1 connected, 2 ended, 3 roaming
inline constexpr DWORD kCallerIdType = 0x00060013;
inline constexpr DWORD kNumber = 0x0007001f;
inline constexpr DWORD kName = 0x0008001f;
inline constexpr DWORD kNameType = 0x0009001f;
inline constexpr DWORD kNote = 0x000a001f;
}  // namespace calllog

// A call as the phone records it when it ends; empty texts are left out.
struct RecordedCall {
    IOM kind = IOM_INCOMING;
    DWORD flags = 0;  // as the kFlags property
    FILETIME start{};
    FILETIME end{};
    std::u16string number;
    std::u16string name;
    std::u16string nameType;
    std::u16string note;
};
// Adds the call to the log of this device root; false when it cannot.
bool RecordCall(const RecordedCall& call);

struct PhoneRequest {
    enum class Kind { Call, ShowCallLog };
    Kind kind;
    std::u16string number;       // Call: the destination
    std::u16string calledParty;  // Call: empty when none was given
    DWORD flags;                 // Call: the record's flags; ShowCallLog: the filter
};

// The requests recorded on this device root, oldest first, by any process.
std::vector<PhoneRequest> PhoneRequests();
// Forgets them.
void ClearPhoneRequests();

// What PhoneMakeCall answers from now on, in every process of the device
// root: NotPlaced (E_FAIL, the default, as there is no radio), Placed (S_OK,
// as a phone that dialled) or Refused (E_ACCESSDENIED, as a phone that
// refused to dial). A setting for tests; the request is recorded all the same.
enum class PhoneCallAnswer { NotPlaced, Placed, Refused };
void SetPhoneCallAnswer(PhoneCallAnswer answer);

}  // namespace platform
