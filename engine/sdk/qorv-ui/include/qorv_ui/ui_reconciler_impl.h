#pragma once
// The member bodies of UiReconciler<M>. Include only in the source that
// instantiates the reconciler for a message type.
#include "qorv_ui/ui_reconciler.h"

namespace qorv_ui {

template <typename M>
std::expected<UiNodeHandle, UiReconcileError> UiReconciler<M>::create_subtree(std::optional<UiNodeHandle> parent,
                                                                              const UiDescription<M>& description,
                                                                              UiReconcileStats& stats) {
  auto handle = arena_->allocate(parent, description);
  if (!handle) return std::unexpected(handle.error());
  ui_count(stats.created);
  for (const UiDescription<M>& child : description.children) {
    ui_count(stats.visited);
    auto child_handle = create_subtree(*handle, child, stats);
    if (!child_handle) return std::unexpected(child_handle.error());
    arena_->get(*handle)->children.push_back(*child_handle);
  }
  return *handle;
}

template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::release_subtree(UiNodeHandle handle, UiReconcileStats& stats) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  while (!node->children.empty()) {
    const UiNodeHandle child = node->children.back();
    node->children.pop_back();
    auto released = release_subtree(child, stats);
    if (!released) return released;
  }
  auto freed = arena_->free(handle);
  if (!freed) return freed;
  ui_count(stats.released);
  return {};
}

template <typename M>
std::expected<void, UiReconcileError> UiReconciler<M>::mark_dirty(UiNodeHandle handle, std::uint8_t flags) {
  UiRetainedNode<M>* node = arena_->get(handle);
  if (node == nullptr) return std::unexpected(UiReconcileError::stale(handle));
  node->dirty |= flags;
  if ((flags & (ui_dirty::kMeasure | ui_dirty::kPlace)) == 0) return {};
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

}  // namespace qorv_ui
