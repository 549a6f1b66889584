#pragma once
// UiReconciler<M>: matches a new description against the retained tree by
// key, updating kept nodes in place, creating nodes for new keys and
// releasing nodes whose keys disappeared, and marks in the dirty flags what
// layout, paint and input must do again.
//
// The member bodies are in ui_reconciler_impl.h; the library instantiates
// them for UiNoMessage, and an application with its own message type
// includes that file in the one source that instantiates them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_ui/ui_node_arena.h"

namespace qorv_ui {

// The dirty flags a change of content raises: 0 for equal contents, 0x7f
// for contents of different kinds, otherwise by kind and field.
std::uint8_t content_dirty_impact(const UiNodeContent& old_content, const UiNodeContent& new_content);

template <typename M>
class UiReconciler {
 public:
  explicit UiReconciler(UiNodeArena<M>& arena) : arena_(&arena) {}

  // Allocates `description` under `parent` (none for the root) and its
  // described children below it, in order. A failure stops at once; nodes
  // already made stay (reachable from their parent).
  std::expected<UiNodeHandle, UiReconcileError> create_subtree(std::optional<UiNodeHandle> parent,
                                                               const UiDescription<M>& description,
                                                               UiReconcileStats& stats);
  // Takes the description's modifier, content, messages and explicit-key
  // flag into the node and marks what changed. Children are not looked at.
  std::expected<void, UiReconcileError> update_node(UiNodeHandle handle, const UiDescription<M>& description,
                                                    UiReconcileStats& stats);
  // Frees the node and its descendants, last child first, depth first.
  // The handle is not removed from its parent's children.
  std::expected<void, UiReconcileError> release_subtree(UiNodeHandle handle, UiReconcileStats& stats);
  // Matches the node's retained children against `described` by key and
  // recurses into every kept child.
  std::expected<void, UiReconcileError> reconcile_children(UiNodeHandle handle,
                                                           std::span<const UiDescription<M>> described,
                                                           UiReconcileStats& stats);
  // ORs `flags` into the node; measure (2) marks every ancestor 6, place (4)
  // marks every ancestor 4.
  std::expected<void, UiReconcileError> mark_dirty(UiNodeHandle handle, std::uint8_t flags);
  // The node's modifier resolved for `density`, from its cache when the
  // cache was made for exactly this pair.
  std::expected<UiResolvedModifier, UiReconcileError> resolved_modifier(UiNodeHandle handle, UiDensity density);

  UiNodeArena<M>& arena() { return *arena_; }

 private:
  UiNodeArena<M>* arena_;
};

}  // namespace qorv_ui
