/*
 * Reads the leading decimal digits of a text as a fault period, giving 0 for a null text or a
 * value outside the permitted range.
 */
#include "qorv_native/network_fault_injection.h"

namespace qorv_native {

std::uint32_t network_fault_period(const char* text) {
  if (text == nullptr) return 0;
  std::uint64_t value = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    if (value > kMaxFaultPeriod) return 0;  // stops before the value can overflow
  }
  return value >= kMinFaultPeriod ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace qorv_native
