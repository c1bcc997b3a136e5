// The module function PhoneMakeCall: a call to a number, optionally with the
// called party's name, through the phone library. Whether the call was
// placed is not reported.
#include "CoreModule.h"
#include "platform/phone.h"

namespace Veltra::swig {

namespace {

void Call(const BString& number, const char16_t* calledParty) {
    PHONEMAKECALLINFO info{};
    info.cbSize = sizeof(info);
    info.dwFlags = PMCF_DEFAULT;
    info.pszDestAddress = number;
    info.pszCalledParty = calledParty;
    ::PhoneMakeCall(&info);
}

void CallNumber(BString number) {
    Call(number, nullptr);
}

void CallParty(BString number, BString calledParty) {
    Call(number, calledParty);
}

}  // namespace

int PhoneMakeCall(lua_State* L) {
    return B::Overload<"PhoneMakeCall", B::Case<&CallNumber>, B::Case<&CallParty>>(L);
}

}  // namespace Veltra::swig
