// The size of a text as a text node's font draws it: DrawText with
// DT_CALCRECT on a memory context of the screen, for services that lay out
// their pages around texts.
#pragma once

#include "corvane/BString.h"
#include "platform/gdi.h"

namespace nuvex {

class GLESText;

// The rectangle DrawText computes from `box` with `flags` (DT_CALCRECT added)
// in the font of the node's font properties.
RECT MeasureText(GLESText& node, const Bstrlib::BString& text, RECT box, UINT flags);

}  // namespace nuvex
