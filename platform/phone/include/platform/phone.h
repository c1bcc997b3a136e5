// The phone library. No radio exists here: a request to call or to show the
// call log is recorded in the device root, where every process of the device
// (and a test) reads it back, and the call reports that nothing was placed.
#pragma once

#include <string>
#include <vector>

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

namespace platform {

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
