// A replacement of every global allocation function that counts live allocations and, when armed,
// fails the Nth allocation from the moment it was armed (throwing std::bad_alloc, or returning null
// for the nothrow forms). Test-only: linking this into an executable replaces operator new and
// delete for the whole process, the library's calls included.
#ifndef MIRTOLAN_TESTS_ALLOC_COUNTING_ALLOCATOR_H
#define MIRTOLAN_TESTS_ALLOC_COUNTING_ALLOCATOR_H

#include <cstddef>

namespace mirtolan_test {

// Allocations made and not yet released, over the whole process.
long live_allocations();

// Arms the allocator: allocation number `n` (1-based, counted from now) fails, all later succeed.
void arm_failure_at(long n);
// Disarms it and returns how many allocations were requested while armed.
long disarm();
// Whether the armed failure happened.
bool failure_fired();

}  // namespace mirtolan_test

#endif
