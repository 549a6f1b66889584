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
  // described children below it, in order. The caller links the returned
  // handle into the parent's children. When the arena runs out part way, the
  // part already made is released again (nothing could reach it) and the
  // error is returned.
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
  // recurses into every kept child. A changed child list marks the node 63.
  // A failure returns at once and leaves the child list holding exactly the
  // live children made or kept so far (a subtree cut short by a full arena
  // included), with the node marked 63 when its list changed.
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
  // Allocates `description` and its descendants under `parent`; `made`
  // receives the subtree's root as soon as it exists, so that the caller can
  // link a subtree that a full arena cut short.
  std::expected<void, UiReconcileError> build_subtree(std::optional<UiNodeHandle> parent,
                                                      const UiDescription<M>& description, UiReconcileStats& stats,
                                                      std::optional<UiNodeHandle>& made);
  // The three cases of a node with retained children and a described list.
  std::expected<void, UiReconcileError> release_children(UiNodeHandle handle, UiReconcileStats& stats);
  std::expected<void, UiReconcileError> reconcile_in_place(UiNodeHandle handle,
                                                           std::span<const UiDescription<M>> described,
                                                           UiReconcileStats& stats);
  std::expected<void, UiReconcileError> reconcile_by_key(UiNodeHandle handle,
                                                         std::span<const UiDescription<M>> described,
                                                         UiReconcileStats& stats);
  // A kept child: its update, then its own children.
  std::expected<void, UiReconcileError> update_subtree(UiNodeHandle child, const UiDescription<M>& description,
                                                       UiReconcileStats& stats);
  // A kept key of another kind: the old subtree released, a new one built
  // under `parent` (`made` as for build_subtree).
  std::expected<void, UiReconcileError> replace_child(UiNodeHandle parent, UiNodeHandle child,
                                                      const UiDescription<M>& description, UiReconcileStats& stats,
                                                      std::optional<UiNodeHandle>& made);
  // Clears the node's children bit, first marking it 63 when its list changed.
  std::expected<void, UiReconcileError> finish_children(UiNodeHandle handle, bool list_changed);
  // Returns `error`, first marking the node 63 when its list changed.
  std::unexpected<UiReconcileError> fail_children(UiNodeHandle handle, bool list_changed, UiReconcileError error);

  UiNodeArena<M>* arena_;
};

}  // namespace qorv_ui
