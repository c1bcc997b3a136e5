/*
 * Backs the allocator entry points with the C heap, never asking it for zero bytes.
 */
#include "platform/fast_alloc.h"

#include <cstdlib>

extern "C" {

void* fast_malloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* fast_realloc(void* block, size_t size) { return std::realloc(block, size == 0 ? 1 : size); }

void fast_free(void* block) { std::free(block); }

}
