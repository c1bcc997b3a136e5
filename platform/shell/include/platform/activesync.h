// Starting and stopping an ActiveSync synchronisation, and the configuration
// manager's provisioning documents. There is no sync partner here: a started
// synchronisation shows in HKLM "System\State\ActiveSync" "Synchronizing"
// (1) until it is stopped (0).
//
// The provisioning processor knows the configuration service "Sync": each
// parm of a document's characteristic type="Sync" is kept in the device
// root's registry, under HKLM "Comm\Provisioning\Sync" and the path of its
// nested characteristics ("Connection" "Server", "Settings" "PeakFrequency"
// and so on), as text; a parm-query is answered in the result document as a
// parm with the kept value, an empty one when nothing was kept.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

HRESULT ActiveSyncStart();
HRESULT ActiveSyncStop();

#define CFGFLAG_PROCESS 0x0001u
#define CFGFLAG_METADATA 0x0002u

// Processes the document (with CFGFLAG_PROCESS) and returns the result
// document in *xmlOut, which the caller frees with delete[]. A document that
// is not XML, has another root than "wap-provisioningdoc" or names another
// configuration service changes nothing: E_INVALIDARG, E_NOTIMPL.
HRESULT DMProcessConfigXML(LPCWSTR xmlIn, DWORD flags, LPWSTR* xmlOut);

namespace platform {

// Every document this process processes fails with `failure`, changing
// nothing, until S_OK is set again.
void SetConfigXmlFailure(HRESULT failure);
// The documents this process handed the processor, oldest first, also those
// refused.
std::vector<std::u16string> ConfigXmlDocuments();

}  // namespace platform
