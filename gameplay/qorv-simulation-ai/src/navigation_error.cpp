/*
 * Gives each NavigationError a fixed English text, returned as a view of a string literal that
 * needs no freeing.
 */
#include "qorv_simulation_ai/navigation_error.h"

namespace qorv_simulation_ai {

std::string_view message(NavigationError error) {
  switch (error) {
    case NavigationError::NonFinitePoint: return "navigation point must be finite";
    case NavigationError::InvalidGrid: return "navigation grid dimensions and tile size must be positive 16-bit values";
    case NavigationError::PlaneMismatch: return "navigation planes do not match the arena grid";
    case NavigationError::CellCapacity: return "navigation cell capacity exceeds the safe range";
    case NavigationError::RevisionReused: return "navigation revision was reused for different arena data";
    case NavigationError::ReplanTickOverflow: return "navigation replan tick overflows";
  }
  // Only a value outside the cases above gets here, and it shares the InvalidGrid text.
  return "navigation grid dimensions and tile size must be positive 16-bit values";
}

}  // namespace qorv_simulation_ai
