/*
 * Turns an error kind into fixed text and builds a one-line description of an error around it.
 */
#include "qorv_arena_data/arena_error.h"

namespace qorv_arena_data {

std::string_view kind_name(ArenaErrorKind kind) {
  switch (kind) {
    case ArenaErrorKind::InvalidJson: return "InvalidJson";
    case ArenaErrorKind::UnsupportedSchema: return "UnsupportedSchema";
    case ArenaErrorKind::ValidationFailed: return "ValidationFailed";
    case ArenaErrorKind::AllocationFailed: return "AllocationFailed";
  }
  // Reached only by a value outside the enumerators listed above, which then reads as
  // ValidationFailed.
  return "ValidationFailed";
}

std::string debug_string(const ArenaError& error) {
  std::string out = "ArenaError { kind: ";
  out += kind_name(error.kind);
  out += ", message: \"";
  out += error.message;
  out += "\" }";
  return out;
}

}  // namespace qorv_arena_data
