/*
 * Formats a capacity error as text showing the capacity it carries.
 */
#include "veva_varu/bounded_vec.h"

namespace veva_varu {

std::string debug_string(const CapacityError& error) {
  return "CapacityError { capacity: " + std::to_string(error.capacity) + " }";
}

}  // namespace veva_varu
