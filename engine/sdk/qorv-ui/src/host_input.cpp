#include "qorv_ui/host_input.h"

#include <array>

#include "qorv_host_api/host_input_snapshot.h"

namespace qorv_ui::host_input {
namespace {

// The key codes of each editing key, by its number; 0 marks no second code.
constexpr std::array<std::array<std::uint16_t, 2>, kHostEditorKeyCount> kEditorKeyCodes{{
    {258, 0}, {257, 335}, {256, 0}, {263, 0}, {262, 0}, {265, 0}, {264, 0}, {268, 0},
    {269, 0}, {259, 0}, {261, 0}, {65, 0}, {67, 0}, {79, 0}, {83, 0}, {86, 0},
    {88, 0}, {90, 0}, {89, 0}, {340, 344}, {341, 345}, {343, 347}, {342, 346},
}};

}  // namespace

bool host_editor_key_pressed(HostEditorKey key, const qorv_host_api::HostInputSnapshot& input) {
  const auto index = static_cast<std::size_t>(key);
  if (index >= kEditorKeyCodes.size()) return false;
  const auto [first, second] = kEditorKeyCodes[index];
  return input.key_held(first) || (second != 0 && input.key_held(second));
}

}  // namespace qorv_ui::host_input
