// Registry values the shell-location tests set up, kept apart from the system
// shell's header (the two name the registry key type differently).
#pragma once

#include "platform/types.h"

namespace shell_test {

// The MMS client's class and account names.
void SetMmsClient();
// A mail partnership with an Exchange server whose mail engine has the given
// "Enabled" value.
void SetExchangePartner(DWORD enabled);

}  // namespace shell_test
