/*
 * Formats reconcile errors as text, starting from the kind's name and adding only the fields that
 * belong to that kind.
 */
#include "qorv_ui/ui_node_arena.h"

#include <array>

namespace qorv_ui {

// Indexed by the enum's number, so the order must match it; `at` throws for a number outside the
// table.
std::string_view name(UiReconcileErrorKind kind) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "InvalidCapacity", "ArenaExhausted", "DescriptionMustBeginWithRoot",
      "DuplicateSiblingKey", "StaleHandle", "InvalidRetainedContent",
  };
  return kNames.at(static_cast<std::size_t>(kind));
}

// A stale handle with index 5 and generation 2 reads "StaleHandle 5:2". A duplicate key is
// followed by its parent's key, both in quotes.
std::string detail_string(const UiReconcileError& error) {
  std::string out(name(error.kind));
  switch (error.kind) {
    case UiReconcileErrorKind::ArenaExhausted:
      out += " " + std::to_string(error.capacity);
      break;
    case UiReconcileErrorKind::StaleHandle:
    case UiReconcileErrorKind::InvalidRetainedContent:
      out += " " + std::to_string(error.handle.index) + ":" + std::to_string(error.handle.generation);
      break;
    case UiReconcileErrorKind::DuplicateSiblingKey:
      out += " \"" + error.duplicate + "\" \"" + error.parent_key + "\"";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace qorv_ui
