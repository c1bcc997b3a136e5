// The type merge when the engine's module opens first, as the shell does.
#include "support/MergeChecks.h"

const bool test::CoreScriptTest::kEngineFirst = true;
