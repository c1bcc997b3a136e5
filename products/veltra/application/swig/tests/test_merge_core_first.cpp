// The type merge when the core module opens before the engine's.
#include "support/MergeChecks.h"

const bool test::CoreScriptTest::kEngineFirst = false;
