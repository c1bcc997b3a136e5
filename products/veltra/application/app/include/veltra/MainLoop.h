// The shell's message and render loop: it waits for window messages, and a
// frame request starts a burst in which the engine updates and draws whenever
// the queue is empty, until it wants no further frame. While the backlight is
// off the loop waits on the power-notification queue instead.
#pragma once

#include "platform/types.h"

namespace Veltra {

// Runs until the quit message; returns its exit code.
int RunMessageLoop();
// True exactly when the loop was suspended for the backlight and resumed.
bool PollPowerQueue();
// Connected to the Application's OnVisibilityChanged: asks for a frame.
void OnRenderRequested();
// Connected to the UI-thread dispatcher's job-posted signal (any thread).
void OnTaskPosted();

// Opens the power-notification queue of the shell state and registers it for
// every power notification; CloseShellPowerQueue undoes it.
bool OpenShellPowerQueue();
void CloseShellPowerQueue();

}  // namespace Veltra
