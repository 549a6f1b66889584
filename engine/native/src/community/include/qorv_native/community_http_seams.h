#pragma once
// Seams of the real community HTTP client for its tests: the request id
// counter and a look into the memory of the four request slots. Main thread.
#include <cstdint>
#include <span>

namespace qorv_native::community::seams {

// Makes `id` (1 to 2,147,483,647) the next request id.
void set_next_request_id(std::uint32_t id);

// True when `pattern` (not empty) appears anywhere in the memory of the four
// request slots, free or not.
bool slots_contain(std::span<const std::uint8_t> pattern);

}  // namespace qorv_native::community::seams
