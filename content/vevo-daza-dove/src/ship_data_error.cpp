/*
 * Renders ship data errors as text: the name of the kind, the bare message, or both combined for
 * debugging.
 */
#include "vevo_daza_dove/ship_data_error.h"

namespace vevo_daza_dove {

std::string_view variant_name(ShipDataErrorKind kind) {
  switch (kind) {
    case ShipDataErrorKind::Capacity: return "Capacity";
    case ShipDataErrorKind::InvalidJson: return "InvalidJson";
    case ShipDataErrorKind::UnsupportedSchema: return "UnsupportedSchema";
    case ShipDataErrorKind::Validation: return "Validation";
    case ShipDataErrorKind::Identity: return "Identity";
  }
  // Reached only by a value outside the listed kinds, for example one cast from an integer.
  return "Validation";
}

std::string_view display(const ShipDataError& error) { return error.message; }

// An Identity error yields ShipDataError { kind: Identity, message: "..." } with its own message
// between the quotes.
std::string debug_string(const ShipDataError& error) {
  std::string out = "ShipDataError { kind: ";
  out.append(variant_name(error.kind));
  out.append(", message: \"");
  out.append(error.message);
  out.append("\" }");
  return out;
}

}  // namespace vevo_daza_dove
