/*
 * Maps each validation error to a fixed text; the returned views refer to string literals and stay
 * valid for the whole run.
 */
#include "qorv_protocol/strategic_state_value_error.h"

namespace qorv_protocol {

std::string_view message(StrategicStateValueError error) {
  switch (error) {
    case StrategicStateValueError::Capacity:
      return "strategic state exceeds its fixed protocol capacity";
    case StrategicStateValueError::Timeline:
      return "strategic timeline is outside signed 64-bit range";
    case StrategicStateValueError::Counter:
      return "strategic counter is outside signed 32-bit range";
    case StrategicStateValueError::Team:
      return "strategic team relationship is invalid";
    case StrategicStateValueError::Identity:
      return "strategic actor identity is invalid";
    case StrategicStateValueError::Enum:
      return "strategic enum value is invalid";
  }
  // Reached only by a value outside the listed enumerators, such as one made by a cast. Without a
  // default case, compilers can warn about an unhandled enumerator.
  return "strategic enum value is invalid";
}

}  // namespace qorv_protocol
