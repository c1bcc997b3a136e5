/*
 * Hooks the GLES stage and the script module into Platform during static initialisation, and
 * counts starts under a lock.
 */
#include "nuvex/EngineStartup.h"

#include <FreeImage.h>

#include <mutex>
#include <new>

#include "nuvex/GLESStage.h"
#include "nuvex/Image.h"
#include "nuvex/Platform.h"
#include "nuvex/swig/EngineModule.h"

namespace {

std::mutex g_StartLock;
int g_nStarts = 0;

// Gives null instead of throwing when memory runs out.
nuvex::Stage* NewGLESStage() {
    return new (std::nothrow) nuvex::GLESStage;
}

// Registered when the program starts, as the areas register their plug-ins.
[[maybe_unused]] const bool g_bRegistered = (nuvex::Platform::SetGLESStageFactory(&NewGLESStage),
                                             nuvex::Platform::SetScriptModuleOpener(&luaopen_nuvex), true);

}  // namespace

bool nuvexInitialize() {
    std::lock_guard<std::mutex> lock(g_StartLock);
    // Only the step from 0 to 1 starts the library.
    if (g_nStarts++ == 0) FreeImage_Initialise(FALSE);
    nuvex::RegisterQTCPlugin();
    return true;
}

void nuvexDeinitialize() {
    std::lock_guard<std::mutex> lock(g_StartLock);
    // A surplus stop is ignored; a negative count would keep the next start from initialising.
    if (g_nStarts == 0) return;
    if (--g_nStarts == 0) FreeImage_DeInitialise();
}

int nuvexGetStartCount() {
    std::lock_guard<std::mutex> lock(g_StartLock);
    return g_nStarts;
}
