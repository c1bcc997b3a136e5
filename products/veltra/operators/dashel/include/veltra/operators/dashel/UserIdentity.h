// The device's identities that the operator's provisioning server takes: the
// MEID, the phone number (MSISDN) and the network access identifier (NAI).
// They are read only on a phone with its radio library ("ril.dll") and a
// radio that opens; otherwise all three stay empty.
#pragma once

#include "corvane/BString.h"

namespace Veltra::Operators::Dashel {

struct UserIdentity {
    Bstrlib::BString meid;
    Bstrlib::BString msisdn;
    Bstrlib::BString nai;
};

// Reads them now; the debug output tells which were found, never their values.
UserIdentity ReadUserIdentity();

}  // namespace Veltra::Operators::Dashel
