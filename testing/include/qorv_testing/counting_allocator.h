#pragma once
// Counts calls of the global operator new in this process. A test takes a
// snapshot before the code under test and compares afterwards to prove that a
// hot path allocates nothing.
#include <cstdint>

namespace qorv_testing {

// Number of global allocations made so far by any thread.
std::uint64_t allocation_count();

}  // namespace qorv_testing
