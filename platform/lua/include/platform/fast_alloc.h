// The process allocator that the script runtime exports; the program and the
// engine allocate their strings and bodies through it.
#pragma once

#include <cstddef>

extern "C" {
void* fast_malloc(size_t size);
void* fast_realloc(void* block, size_t size);
void fast_free(void* block);
// A full collection of every live script state of the calling thread, then
// the unused heap is returned to the system.
void fast_compact();
}
