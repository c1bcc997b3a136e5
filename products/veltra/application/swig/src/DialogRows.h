// The dialog classes' rows of the module's tables: OpenCoreScriptModule.cpp
// puts them in their places.
#pragma once

#include "CoreModule.h"

namespace Veltra::swig {

extern const TypeTable kDialogTypes;
extern const TypeTable kDialogManagerTypes;

}  // namespace Veltra::swig

#define VELTRA_DIALOG_CONSTANTS                                                            \
    Int("DialogType_Custom", 0), Int("DialogType_Simple", 1), Int("DialogExitType_OK", 0), \
        Int("DialogExitType_Cancel", 1), Int("DialogExitType_Other", 2)
