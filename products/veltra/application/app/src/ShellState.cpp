/*
 * Holds the single shell state, built on first use; a reset assigns a fresh value in place, so
 * references to it stay valid.
 */
#include "veltra/ShellState.h"

namespace Veltra {

ShellState& GetShellState() {
    static ShellState state;
    return state;
}

void ResetShellState() {
    GetShellState() = ShellState();
}

}  // namespace Veltra
