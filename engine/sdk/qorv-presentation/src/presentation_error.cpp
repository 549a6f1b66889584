/*
 * Turns draft and begin errors into text. The message overloads return views of string literals,
 * which stay valid for the whole program, while debug_string builds an owned string because it may
 * append a number.
 */
#include "qorv_presentation/presentation_error.h"

namespace qorv_presentation {

std::string_view message(const PresentationError& error) {
  switch (error.kind) {
    case PresentationErrorKind::Invalid: return "presentation value is invalid";
    case PresentationErrorKind::DuplicateIdentity: return "presentation identity is already in the draft";
    case PresentationErrorKind::Capacity: return "presentation list is full";
  }
  // Reached only when kind holds a value outside the listed cases.
  return "presentation value is invalid";
}

std::string debug_string(const PresentationError& error) {
  switch (error.kind) {
    case PresentationErrorKind::Invalid: return "Invalid";
    case PresentationErrorKind::DuplicateIdentity: return "DuplicateIdentity";
    // A list that holds 8 entries gives "Capacity(8)".
    case PresentationErrorKind::Capacity: return "Capacity(" + std::to_string(error.capacity) + ")";
  }
  return "Invalid";
}

std::string_view message(PresentationBeginError error) {
  switch (error) {
    case PresentationBeginError::InvalidViewport: return "presentation viewport has a zero width or height";
    case PresentationBeginError::InvalidSceneOpacity: return "presentation scene opacity is not within [0, 1]";
  }
  return "presentation viewport has a zero width or height";
}

}  // namespace qorv_presentation
