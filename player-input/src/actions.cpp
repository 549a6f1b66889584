/*
 * Answers questions about an action by indexing the compiled action table, and lists the actions
 * in index order for code that loops over them.
 */
#include "qorv_player_input/actions.h"

#include "action_table.h"

namespace qorv_player_input {
namespace {

// Casts each index to its action, which relies on the enum values running from 0 without gaps.
constexpr std::array<QorvAction, kActionCount> make_all() {
  std::array<QorvAction, kActionCount> all{};
  for (std::size_t i = 0; i < kActionCount; ++i) all[i] = static_cast<QorvAction>(i);
  return all;
}
constexpr std::array<QorvAction, kActionCount> kAll = make_all();

// The position must equal the ActionGroup value, which label uses as the index.
constexpr std::array<std::string_view, kActionGroupCount> kGroupLabels = {"FLIGHT",    "COMBAT", "TACTICAL",
                                                                          "LOBBY",     "INTERFACE", "MEDIA"};

}  // namespace

// The span views static storage, so it stays valid after the call.
std::span<const QorvAction> all_actions() { return kAll; }
std::string_view name(QorvAction action) { return detail::kActionTable[index(action)].name; }
std::string_view label(QorvAction action) { return detail::kActionTable[index(action)].label; }
ActionGroup group(QorvAction action) { return detail::kActionTable[index(action)].group; }
ConflictClass conflict_class(QorvAction action) { return detail::kActionTable[index(action)].conflict; }
std::string_view label(ActionGroup group) { return kGroupLabels[static_cast<std::size_t>(group)]; }

}  // namespace qorv_player_input
