// The two 32-bit values a close request to the shell's window carries in
// wParam and lParam: the shell closes only on a WM_CLOSE that carries both,
// and its companions send them. They are settings, so that a device can carry
// values of its own; the built-in values serve where none is set.
#pragma once

#include <cstdint>

namespace corvane {

struct CloseMarkers {
    uint32_t wParam;
    uint32_t lParam;
};

inline constexpr CloseMarkers kDefaultCloseMarkers = {0x7E1C4A93u, 0x2D85F06Bu};

// Where the settings live: two DWORD values under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kCloseMarkersPath[] = u"Software\\NTQ\\Veltra";
inline constexpr char16_t kCloseMarkerWParamName[] = u"CloseMarkerWParam";
inline constexpr char16_t kCloseMarkerLParamName[] = u"CloseMarkerLParam";

// Each value from its setting, or its built-in value when that is absent or
// not a DWORD.
CloseMarkers ReadCloseMarkers();

}  // namespace corvane
