/*
 * Brings a retained node tree held in an arena into line with a fresh description, keeping a node
 * only where key and kind both still match. `reconcile_children` chooses between releasing all,
 * matching by position and matching by key; kept children pass through `update_subtree` and so
 * back into it, while new ones come from `build_subtree`. It leaves its own node's modifier and
 * content alone, so a root needs `update_node` as well. Nodes refer to each other by handle, and
 * dirty flags climb the parent links through `mark_dirty`. An error stops the pass without rolling
 * back what was already updated or released.
 */
#pragma once
// The member bodies of UiReconciler<M>. Include only in the source that
// instantiates the reconciler for a message type.
#include <cstddef>
#include <utility>
#include <vector>

#include "qorv_ui/ui_reconciler.h"

namespace qorv_ui {

// The build error is the one reported; the result of the cleanup is dropped. If even the first
// allocation fails, `made` is empty and there is nothing to release.
template <typename M>
std::expected<UiNodeHandle, UiReconcileError> UiReconciler<M>::create_subtree(std::optional<UiNodeHandle> parent,
                                                                              const UiDescription<M>& description,
                                                                              UiReconcileStats& stats) {
  std::optional<UiNodeHandle> made;
  auto built = build_subtree(parent, description, stats, made);
  if (built) return *made;
  // No list holds a subtree cut short here: free it rather than lose its slots.
  if (made) (void)release_subtree(*made, stats);
  return std::unexpected(built.error());
}

// Builds parent before children, depth first. Only children count as visited here, because the
// caller accounts for the subtree's root: a root with two leaves adds 3 to `created` and 2 to
// `visited`.
template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::build_subtree(std::optional<UiNodeHandle> parent,
                                                                     const UiDescription<M>& description,
                                                                     UiReconcileStats& stats,
                                                                     std::optional<UiNodeHandle>& made) {
  auto handle = arena_->allocate(parent, description);
  if (!handle) return std::unexpected(handle.error());
  // Set before any child is tried, so that a failure further down still tells the caller which
  // root to link or release.
  made = *handle;
  ui_count(stats.created);
  for (const UiDescription<M>& child : description.children) {
    ui_count(stats.visited);
    std::optional<UiNodeHandle> child_made;
    auto built = build_subtree(*handle, child, stats, child_made);
    // Linked before the result is checked: a child cut short must be reachable from its parent, or
    // a later `release_subtree` would miss its nodes. With room for two nodes and a root
    // describing A and B, the root ends up holding [A] when B fails.
    if (child_made) arena_->get(*handle)->children.push_back(*child_made);
    if (!built) return built;
  }
  return {};
}

template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::release_subtree(UiNodeHandle handle, UiReconcileStats& stats) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  while (!node->children.empty()) {
    const UiNodeHandle child = node->children.back();
    // The handle leaves the list before its node is freed, so the list does not keep a handle to a
    // freed child if a later step fails.
    node->children.pop_back();
    auto released = release_subtree(child, stats);
    if (!released) return released;
  }
  auto freed = arena_->free(handle);
  if (!freed) return freed;
  ui_count(stats.released);
  return {};
}

// Flags are ORed in, so earlier marks survive until something clears them. A stale ancestor ends
// the walk with an error, but the nodes below it stay marked.
template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::mark_dirty(UiNodeHandle handle, std::uint8_t flags) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  node->dirty |= flags;
  if ((flags & (ui_dirty::kMeasure | ui_dirty::kPlace)) == 0) return {};
  // Measure wins when both bits are present: flags 2 or 6 send 6 upward, flags 4 send 4. The
  // structure mark, 63, contains the measure bit and therefore sends 6.
  const std::uint8_t upward =
      (flags & ui_dirty::kMeasure) != 0 ? static_cast<std::uint8_t>(ui_dirty::kMeasure | ui_dirty::kPlace) : ui_dirty::kPlace;
  std::optional<UiNodeHandle> parent = node->parent;
  while (parent) {
    UiRetainedNode<M>* up = arena_->get(*parent);
    if (up == nullptr) return std::unexpected(UiReconcileError::stale(*parent));
    up->dirty |= upward;
    parent = up->parent;
  }
  return {};
}

template <typename M>
std::expected<UiResolvedModifier, UiReconcileError> UiReconciler<M>::resolved_modifier(UiNodeHandle handle,
                                                                                       UiDensity density) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  return node->resolved_modifier(density);
}

// Leaves the node's key and kind as they are, so it suits only a description of the same kind;
// `update_subtree` is reached only after that check.
template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::update_node(UiNodeHandle handle,
                                                                   const UiDescription<M>& description,
                                                                   UiReconcileStats& stats) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  // Both impacts compare old with new, so they must be taken before the assignments below
  // overwrite the old values.
  const std::uint8_t modifier_impact = node->modifier.dirty_impact_compared_with(description.modifier);
  const std::uint8_t content_impact = content_dirty_impact(node->content, description.content);
  const bool key_flag_changed = node->explicit_key != description.explicit_key;
  node->explicit_key = description.explicit_key;
  // Two empty modifiers of different capacities differ but raise nothing.
  if (!(node->modifier == description.modifier)) {
    node->modifier = description.modifier;
    // The cached resolution belongs to the old modifier; without the reset, `resolved_modifier`
    // could return it for an unchanged density.
    node->resolved.reset();
  }
  // Differing contents always raise some flag.
  if (content_impact != 0) node->content = description.content;
  // Messages are replaced on every update and raise no flag. A description that differs only in
  // them leaves `flags` at 0 and is not counted as updated.
  node->activation = description.activation;
  node->drag = description.drag;
  node->third = description.third;
  const auto flags =
      static_cast<std::uint8_t>(modifier_impact | content_impact | (key_flag_changed ? ui_dirty::kSemantics : 0));
  if (flags == 0) return {};
  ui_count(stats.updated);
  return mark_dirty(handle, flags);
}

template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::reconcile_children(UiNodeHandle handle,
                                                                          std::span<const UiDescription<M>> described,
                                                                          UiReconcileStats& stats) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  if (node->children.empty() && described.empty()) return finish_children(handle, false);
  if (described.empty()) return release_children(handle, stats);
  // Only keys and their order are compared, not kinds. [A, B] against [B, A] takes the keyed path,
  // as does a list with a stale child; equal keys with a changed kind are handled in place.
  bool same_keys = node->children.size() == described.size();
  for (std::size_t i = 0; same_keys && i < described.size(); ++i) {
    const UiRetainedNode<M>* child = arena_->get(node->children[i]);
    same_keys = child != nullptr && child->key == described[i].key;
  }
  if (same_keys) return reconcile_in_place(handle, described, stats);
  // New children under a childless node take the keyed path too: every one
  // is created, in order, and the list changes.
  return reconcile_by_key(handle, described, stats);
}

// Relies on `reconcile_children` having found the node live. Each child is popped before its
// release, so the list counts as changed even when the first release fails.
template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::release_children(UiNodeHandle handle, UiReconcileStats& stats) {
  UiRetainedNode<M>* node = arena_->get(handle);
  while (!node->children.empty()) {
    const UiNodeHandle child = node->children.back();
    node->children.pop_back();
    auto released = release_subtree(child, stats);
    if (!released) return fail_children(handle, true, released.error());
  }
  return finish_children(handle, true);
}

template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::reconcile_in_place(UiNodeHandle handle,
                                                                          std::span<const UiDescription<M>> described,
                                                                          UiReconcileStats& stats) {
  UiRetainedNode<M>* node = arena_->get(handle);
  bool replaced = false;
  for (std::size_t i = 0; i < described.size(); ++i) {
    ui_count(stats.visited);
    const UiNodeHandle child = node->children[i];
    // No null check is needed: `reconcile_children` has just found each child live, and work on
    // one child's subtree does not release its siblings.
    if (arena_->get(child)->kind == described[i].kind) {
      if (auto kept = update_subtree(child, described[i], stats); !kept) {
        return fail_children(handle, replaced, kept.error());
      }
      continue;
    }
    replaced = true;
    std::optional<UiNodeHandle> made;
    auto renewed = replace_child(handle, child, described[i], stats, made);
    // A replacement takes the old position even when it was cut short. If the old child is gone
    // and no new root could be allocated, the entry is erased; that shifts the later indices,
    // which is harmless because `renewed` then holds an error and the loop ends.
    if (made) {
      node->children[i] = *made;
    } else if (!arena_->live(child)) {
      node->children.erase(node->children.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!renewed) return fail_children(handle, true, renewed.error());
  }
  return finish_children(handle, replaced);
}

// Builds the new order in `next` while the node's own list stays untouched until the end or a
// failure. Old [A, B, C] against [C, A] finds C at 2 and A at 0, counts both as moved, and then
// releases B.
template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::reconcile_by_key(UiNodeHandle handle,
                                                                        std::span<const UiDescription<M>> described,
                                                                        UiReconcileStats& stats) {
  UiRetainedNode<M>* node = arena_->get(handle);
  // The retained list; an entry taken by a described child is overwritten
  // with a handle that is never live, so no key is matched twice and the
  // entries still live at the end are the children no longer described.
  std::vector<UiNodeHandle> old = node->children;
  constexpr UiNodeHandle kTaken{UINT64_MAX, 0};
  std::vector<UiNodeHandle> next;
  next.reserve(described.size());
  // A failure keeps what is made or kept so far, then the untouched
  // children still live, in their old order.
  auto fail = [&](const UiReconcileError& error) {
    for (const UiNodeHandle& h : old) {
      if (arena_->live(h)) next.push_back(h);
    }
    node->children = std::move(next);
    return fail_children(handle, true, error);
  };

  for (std::size_t i = 0; i < described.size(); ++i) {
    ui_count(stats.visited);
    const UiDescription<M>& wanted = described[i];
    std::size_t found = old.size();
    for (std::size_t j = 0; j < old.size(); ++j) {
      const UiRetainedNode<M>* child = arena_->get(old[j]);
      if (child != nullptr && child->key == wanted.key) {
        found = j;
        break;
      }
    }
    // The handle at this position: the kept node, or the one made for it.
    std::optional<UiNodeHandle> placed;
    std::expected<void, UiReconcileError> done;
    if (found == old.size()) {
      done = build_subtree(handle, wanted, stats, placed);
    } else {
      const UiNodeHandle child = old[found];
      // Marked as taken before the update or replacement, so that `fail` cannot add the same child
      // a second time after `placed` has put it in `next`.
      old[found] = kTaken;
      if (found != i) ui_count(stats.moved);
      if (arena_->get(child)->kind == wanted.kind) {
        placed = child;
        done = update_subtree(child, wanted, stats);
      } else {
        done = replace_child(handle, child, wanted, stats, placed);
      }
    }
    // Comes before the error check so that a partly built subtree joins the list that `fail`
    // stores.
    if (placed) next.push_back(*placed);
    if (!done) return fail(done.error());
  }

  // Children no longer described are released only after every described child has been handled,
  // so a failure in the loop above leaves them in the tree.
  for (const UiNodeHandle& h : old) {
    if (!arena_->live(h)) continue;
    auto released = release_subtree(h, stats);
    if (!released) return fail(released.error());
  }
  if (next == node->children) return finish_children(handle, false);
  node->children = std::move(next);
  return finish_children(handle, true);
}

template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::update_subtree(UiNodeHandle child,
                                                                      const UiDescription<M>& description,
                                                                      UiReconcileStats& stats) {
  if (auto updated = update_node(child, description, stats); !updated) return updated;
  return reconcile_children(child, description.children, stats);
}

// The old subtree is gone before the new one is built, so a failed build cannot fall back to it.
// Swapping one leaf for another adds 1 each to `released`, `replaced` and `created`.
template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::replace_child(UiNodeHandle parent, UiNodeHandle child,
                                                                     const UiDescription<M>& description,
                                                                     UiReconcileStats& stats,
                                                                     std::optional<UiNodeHandle>& made) {
  if (auto released = release_subtree(child, stats); !released) return released;
  ui_count(stats.replaced);
  return build_subtree(parent, description, stats, made);
}

template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::finish_children(UiNodeHandle handle, bool list_changed) {
  if (list_changed) {
    if (auto marked = mark_dirty(handle, ui_dirty::kStructure); !marked) return marked;
  }
  // Cleared after the mark, so that no flag raised above can set the children bit again.
  arena_->get(handle)->dirty &= static_cast<std::uint8_t>(~ui_dirty::kChildren);
  return {};
}

// A failure of the mark itself is ignored so that the caller receives the error that stopped the
// reconciliation.
template <typename M>
std::unexpected<UiReconcileError> UiReconciler<M>::fail_children(UiNodeHandle handle, bool list_changed,
                                                                 UiReconcileError error) {
  // The children bit stays set: the list still has to be reconciled.
  if (list_changed) (void)mark_dirty(handle, ui_dirty::kStructure);
  return std::unexpected(std::move(error));
}

}  // namespace qorv_ui
