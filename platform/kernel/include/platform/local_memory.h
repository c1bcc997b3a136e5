// The kernel's local memory: fixed blocks, as the platform's read buffers are
// allocated, grown and given back. LocalFree gives null when it freed the
// block; LocalReAlloc keeps the contents and gives null, with the block left
// as it was, when it cannot grow it.
#pragma once

#include <cstddef>

#include "platform/types.h"

typedef void* HLOCAL;
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalReAlloc(HLOCAL memory, size_t bytes, UINT flags);
HLOCAL LocalFree(HLOCAL memory);
