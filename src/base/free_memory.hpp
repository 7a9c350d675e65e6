#pragma once
// Memory that the allocator keeps after a burst of short-lived allocations (a queue of a hundred
// thousand log records, say) stays resident until it is handed back explicitly.

namespace qor {

// Hands the allocator's free memory back to the operating system where the C library offers a
// way (glibc); elsewhere it does nothing.
void release_free_memory();

}  // namespace qor
