/*
 * Turns a failed invariant into an InvariantViolation exception carrying the message.
 */
#include "veva_varu/panic.h"

namespace veva_varu {

void panic(std::string_view message) { throw InvariantViolation(std::string(message)); }

}  // namespace veva_varu
