/*
 * Counts engine starts and stops under one lock, so that FreeImage is initialised by the first
 * start and released by the stop that brings the count back to zero.
 */
#include <FreeImage.h>

#include <mutex>

#include "nuvex/Image.h"
#include "nuvex/Platform.h"

namespace {

std::mutex g_StartLock;
int g_nStarts = 0;

}  // namespace

bool nuvexInitialize() {
    std::lock_guard<std::mutex> lock(g_StartLock);
    if (g_nStarts++ == 0) FreeImage_Initialise(FALSE);
    nuvex::RegisterQTCPlugin();
    return true;
}

void nuvexDeinitialize() {
    std::lock_guard<std::mutex> lock(g_StartLock);
    if (g_nStarts == 0) return;
    if (--g_nStarts == 0) FreeImage_DeInitialise();
}

int nuvexGetStartCount() {
    std::lock_guard<std::mutex> lock(g_StartLock);
    return g_nStarts;
}
