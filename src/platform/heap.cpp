#include "platform/heap.h"

#include <cstdlib>   // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneHeapForUiThread()
{
#if defined(__GLIBC__)
    // No fast bins: the per-thread caches still serve the small blocks that come and go often.
    mallopt(M_MXFAST, 0);
#endif
}
