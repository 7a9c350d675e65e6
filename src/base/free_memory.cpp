/*
 * Trims the heap through malloc_trim on glibc; otherwise does nothing.
 */
#include "base/free_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qor {

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace qor
