#pragma once
// The refusals of the presentation draft's pushes and of `begin`.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_presentation {

enum class PresentationErrorKind : std::uint8_t {
  Invalid,            // the value failed its validation
  DuplicateIdentity,  // the identity or paint key is already in the draft
  Capacity,           // a list (or the text bytes) reached `capacity`
};

struct PresentationError {
  PresentationErrorKind kind = PresentationErrorKind::Invalid;
  std::uint64_t capacity = 0;  // for Capacity: the limit that was reached

  static PresentationError invalid() { return {PresentationErrorKind::Invalid, 0}; }
  static PresentationError duplicate() { return {PresentationErrorKind::DuplicateIdentity, 0}; }
  static PresentationError full(std::uint64_t capacity) { return {PresentationErrorKind::Capacity, capacity}; }

  bool operator==(const PresentationError&) const = default;
};

// Fixed English text of the error's kind.
std::string_view message(const PresentationError& error);
// "Invalid", "DuplicateIdentity" or "Capacity(N)".
std::string debug_string(const PresentationError& error);

enum class PresentationBeginError : std::uint8_t {
  InvalidViewport,      // a zero width or height
  InvalidSceneOpacity,  // not finite, or outside [0, 1]
};

std::string_view message(PresentationBeginError error);

}  // namespace qorv_presentation
