#pragma once
// Counts calls of the global operator new in this process. A test takes a
// snapshot before the code under test and compares afterwards to prove that a
// hot path allocates nothing; it can also make one allocation fail.
#include <cstdint>

namespace qorv_testing {

// Number of global allocations made so far by any thread.
std::uint64_t allocation_count();

// Makes the global allocation `count` allocations from now (0: the next one)
// throw std::bad_alloc, once, in whatever thread makes it; a negative count
// cancels. For tests of what code does when memory runs out.
void fail_allocation_after(std::int64_t count);

}  // namespace qorv_testing
