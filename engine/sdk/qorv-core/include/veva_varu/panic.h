#pragma once
// Invariant violations. Code that finds a state that cannot happen calls
// panic(); the exception travels up to the entry boundary, which catches every
// exception and reports status 5 ("the application failed inside the call").
#include <stdexcept>
#include <string>
#include <string_view>

namespace veva_varu {

// The one exception type for broken invariants; what() is the message.
class InvariantViolation : public std::logic_error {
 public:
  explicit InvariantViolation(const std::string& message) : std::logic_error(message) {}
};

// Stops the current operation with an invariant violation carrying `message`.
[[noreturn]] void panic(std::string_view message);

}  // namespace veva_varu
