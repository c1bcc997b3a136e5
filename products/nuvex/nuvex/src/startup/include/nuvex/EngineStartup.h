// The engine put together: linking the start-up area gives every GLES platform
// its GLESStage and every clip's Lua state the engine's script module, and
// these functions start and stop the engine's image library.
#pragma once

// Start and stop the engine's image library; nested pairs are counted and
// only the outermost pair starts and stops it.
bool nuvexInitialize();
void nuvexDeinitialize();
// How many starts are outstanding.
int nuvexGetStartCount();
