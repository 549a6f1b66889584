/*
 * Puts the field name in front of a phrase chosen by the error kind; an unlisted kind yields the
 * bare name.
 */
#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

std::string message(const SimulationInputError& error) {
  std::string text(error.field);
  switch (error.kind) {
    case SimulationInputErrorKind::NonFinite:
      text += " must be finite";
      break;
    case SimulationInputErrorKind::OutOfRange:
      text += " is outside its valid range";
      break;
  }
  return text;
}

}  // namespace qorv_simulation
