/*
 * Starts from the built-in pair and replaces each half on its own, so a device may set one marker
 * and keep the other.
 */
#include "corvane/CloseMarkers.h"

#include "corvane/RegistryKey.h"

namespace corvane {

CloseMarkers ReadCloseMarkers() {
    RegistryKey key(HKEY_LOCAL_MACHINE, Bstrlib::BString(kCloseMarkersPath));
    CloseMarkers markers = kDefaultCloseMarkers;
    DWORD value = 0;
    if (key.ReadDWORD(Bstrlib::BString(kCloseMarkerWParamName), value)) markers.wParam = value;
    if (key.ReadDWORD(Bstrlib::BString(kCloseMarkerLParamName), value)) markers.lParam = value;
    return markers;
}

}  // namespace corvane
