#pragma once
// Outbound fault injection of the UDP transport: every D-th send request is
// dropped, every R-th is held back and sent right after the next one that is
// not dropped. D and R come from QORV_NETWORK_DROP_EVERY and
// QORV_NETWORK_REORDER_EVERY at each bind.
#include <cstdint>

namespace qorv_native {

// The least and greatest period taken; anything else switches the fault off.
inline constexpr std::uint32_t kMinFaultPeriod = 2;
inline constexpr std::uint32_t kMaxFaultPeriod = 1000000;

// The period a variable's text gives: its leading decimal digits (trailing
// text ignored) when they read 2 to 1,000,000, else 0 (off). Null, empty, a
// sign or no leading digit is off.
std::uint32_t network_fault_period(const char* text);

}  // namespace qorv_native
