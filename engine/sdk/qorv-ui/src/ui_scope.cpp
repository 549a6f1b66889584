/*
 * Builds the key for a node from its kind and a number, in the form "@row:12".
 */
#include "qorv_ui/ui_scope.h"

#include <charconv>

namespace qorv_ui {

std::expected<UiKey, UiBuildError> ui_generated_key(UiNodeKind kind, std::uint64_t n) {
  const std::string_view name = ui_node_kind_name(kind);
  // Twenty digits hold the largest 64-bit number, so `to_chars` can't run out of room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  const std::size_t length = 1 + name.size() + 1 + static_cast<std::size_t>(end - digits);
  // Must come before the copying, as nothing below checks the buffer's end. "@row:12" needs 1 + 3
  // + 1 + 2 = 7.
  if (length > UiKey::kCapacity) return std::unexpected(UiBuildError::of(UiBuildErrorKind::Capacity, UiKey::kCapacity));
  char text[UiKey::kCapacity];
  std::size_t at = 0;
  text[at++] = '@';
  for (char c : name) text[at++] = c;
  text[at++] = ':';
  for (const char* d = digits; d != end; ++d) text[at++] = *d;
  return UiKey::try_new(std::string_view(text, at));
}

}  // namespace qorv_ui
