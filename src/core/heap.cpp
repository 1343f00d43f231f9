/*
 * Trims the glibc heap; with another C library does nothing.
 */
#include "core/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvelin {

void give_back_free_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace morvelin
