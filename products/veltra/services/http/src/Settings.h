// The HTTP settings of the registry (HKEY_CURRENT_USER "Software\NTQ\Veltra",
// DWORD values), read afresh at every use.
#pragma once

#include "platform/types.h"

namespace Veltra::Services::HTTP {

bool ReadHttpSetting(const char16_t* name, DWORD& value);
bool WriteHttpSetting(const char16_t* name, DWORD value);

}  // namespace Veltra::Services::HTTP
