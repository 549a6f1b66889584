/*
 * Runs a document's frame in three steps that update_impl calls in order: prepare_update notes
 * what changed around the tree, apply_description brings the retained tree in line with a new
 * description, and finish_update lays out, paints and picks the record to return. The steps
 * communicate through the root node's dirty bits and through two flags, describe_pending_ and
 * repaint_pending_, each cleared only once its work has succeeded, so an update that fails there
 * is tried again. Input goes through the router between updates and reaches the next frame by
 * setting repaint_pending_.
 */
#pragma once
// The member bodies of UiDocument<M, T> and validate_description<M>.
// Include only in the source that instantiates a document for a message
// type; it brings the reconciler, layout, paint and input bodies with it.
#include <algorithm>
#include <span>
#include <utility>

#include "qorv_ui/ui_document.h"
#include "qorv_ui/ui_input_router_impl.h"
#include "qorv_ui/ui_layout_impl.h"
#include "qorv_ui/ui_paint_impl.h"
#include "qorv_ui/ui_reconciler_impl.h"
#include "qorv_ui/ui_text_measurer.h"
#include "veva_varu/panic.h"

namespace qorv_ui {

namespace ui_document_detail {

inline constexpr std::string_view kRootKey = "@root";
// Measure, place, paint and input geometry.
inline constexpr std::uint8_t kRelayoutAll =
    ui_dirty::kMeasure | ui_dirty::kPlace | ui_dirty::kPaint | ui_dirty::kInputGeometry;
// Layout, paint and pointer input all take this one density; with differing ones a press would be
// tested against other geometry than was drawn.
inline constexpr UiDensity kUnitDensity{1.0f, 1.0f};

// Serves twice: with no children to allocate the permanent root, and around each described list so
// that the top-level siblings go through the same duplicate check as the rest. The key is
// dereferenced unchecked, so kRootKey must stay one that UiKey::try_new accepts.
template <typename M>
UiDescription<M> root_description(std::vector<UiDescription<M>> children) {
  return UiDescription<M>{UiModifier(UiModifier::kDefaultCapacity),
                          std::move(children),
                          UiContentEmpty{},
                          *UiKey::try_new(kRootKey),
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          true,
                          UiNodeKind::Root};
}

}  // namespace ui_document_detail

// Compares each child with the siblings before it, then descends into it before moving to the
// next, so the cost grows with the square of the sibling count. With children a, b, a where b
// itself holds a duplicate, the error names the one inside b, as b is entered before the second a
// is compared. Equal keys under different parents pass.
template <typename M>
std::expected<void, UiReconcileError> validate_description(const UiDescription<M>& description) {
  const auto& children = description.children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (children[j].key == children[i].key) {
        return std::unexpected(UiReconcileError::duplicate_key(children[i].key.as_str(), description.key.as_str()));
      }
    }
    if (auto nested = validate_description(children[i]); !nested) return nested;
  }
  return {};
}

template <typename M, typename T>
UiDocument<M, T>::UiDocument(UiDocumentLimits limits, UiNodeArena<M> arena, UiNodeHandle root)
    : arena_(std::move(arena)),
      root_(root),
      limits_(limits),
      paints_(std::make_shared<const std::vector<UiPaintCommand>>()) {
  // Both records share the empty list from the start, so their paints pointer is not null even
  // before the first repaint.
  full_.paints = paints_;
  idle_.paints = paints_;
}

template <typename M, typename T>
std::expected<UiDocument<M, T>, UiDocumentError> UiDocument<M, T>::create(UiDocumentLimits limits) {
  if (limits.arena_capacity == 0 || limits.node_limit == 0) {
    return std::unexpected(UiDocumentError::of(UiDocumentErrorKind::InvalidLimits));
  }
  auto arena = UiNodeArena<M>::create(limits.arena_capacity);
  if (!arena) return std::unexpected(UiDocumentError::of_reconcile(arena.error()));
  auto root = arena->allocate(std::nullopt, ui_document_detail::root_description<M>({}));
  if (!root) return std::unexpected(UiDocumentError::of_reconcile(root.error()));
  // The root is kept as a handle, not a pointer, because the arena is moved into the document
  // here.
  return UiDocument(limits, std::move(*arena), *root);
}

// An empty viewport is refused before anything is stored. Changes are recorded as dirty bits on
// the root, so a describe that fails later in the same update does not lose the relayout.
template <typename M, typename T>
std::expected<UiTextMeasurer*, UiDocumentError> UiDocument<M, T>::prepare_update(std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 HostUiTextMeasurer* host) {
  if (width == 0 || height == 0) return std::unexpected(UiDocumentError::of(UiDocumentErrorKind::EmptyViewport));
  UiRetainedNode<M>* root = arena_.get(root_);
  if (root == nullptr) veva_varu::panic("the permanent retained root is always live");

  UiTextMeasurer* measurer = host != nullptr ? static_cast<UiTextMeasurer*>(host) : &measurer_;
  const bool use_host = host != nullptr;
  const std::uint64_t revision = measurer->metrics_revision();
  // metrics_revision_ starts empty and so differs from any revision, which forces a full layout on
  // the first update. The used_host_ test catches a switch of measurer when both happen to report
  // the same revision.
  if (use_host != used_host_ || metrics_revision_ != revision) {
    used_host_ = use_host;
    metrics_revision_ = revision;
    root->dirty = static_cast<std::uint8_t>(root->dirty | ui_document_detail::kRelayoutAll);
  }
  if (width != width_ || height != height_ || !(scale_ == ui_document_detail::kUnitDensity)) {
    width_ = width;
    height_ = height;
    scale_ = ui_document_detail::kUnitDensity;
    root->dirty = static_cast<std::uint8_t>(root->dirty | ui_document_detail::kRelayoutAll);
  }
  return measurer;
}

template <typename M, typename T>
std::expected<UiReconcileStats, UiDocumentError> UiDocument<M, T>::apply_description(
    std::vector<UiDescription<M>> children) {
  const UiDescription<M> described = ui_document_detail::root_description<M>(std::move(children));
  // Validation comes before the reconciler touches the arena, so a duplicate key leaves the
  // retained tree as it was.
  if (auto valid = validate_description(described); !valid) {
    return std::unexpected(UiDocumentError::of_reconcile(valid.error()));
  }
  UiReconcileStats stats;
  // Counts the root, since only its children are handed to the reconciler.
  stats.visited = 1;
  UiReconciler<M> reconciler(arena_);
  auto reconciled = reconciler.reconcile_children(root_, std::span<const UiDescription<M>>(described.children), stats);
  if (!reconciled) return std::unexpected(UiDocumentError::of_reconcile(reconciled.error()));
  UiRetainedNode<M>* root = arena_.get(root_);
  if (root == nullptr) veva_varu::panic("the permanent retained root is always live");
  // The root's child list is now up to date, so only that bit goes; measure and place bits must
  // survive for finish_update.
  root->dirty = static_cast<std::uint8_t>(root->dirty & ~ui_dirty::kChildren);
  router_.sanitize(arena_);
  // Cleared last: after any error return above, the next update describes again.
  describe_pending_ = false;
  return stats;
}

// Returns a pointer to one of two member records, which later updates overwrite; a caller that
// needs the values longer must copy them. `stats` is empty when this update did not describe.
template <typename M, typename T>
std::expected<const UiUpdateOutput*, UiDocumentError> UiDocument<M, T>::finish_update(
    UiTextMeasurer* measurer, const std::optional<UiReconcileStats>& stats) {
  using ui_document_detail::kUnitDensity;
  UiRetainedNode<M>* root = arena_.get(root_);
  if (root == nullptr) veva_varu::panic("the permanent retained root is always live");

  bool layout_ran = false;
  std::uint64_t measured = 0;
  std::uint64_t placed = 0;
  if ((root->dirty & (ui_dirty::kMeasure | ui_dirty::kPlace)) != 0) {
    ui_count(layout_pass_);
    LayoutContext<M> context(arena_, *measurer, kUnitDensity, layout_pass_);
    // Beyond 999,999,999 pixels a maximum would read as unbounded.
    const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(width_, kUiUnbounded - 1));
    const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(height_, kUiUnbounded - 1));
    // Measuring is skipped when only placement is dirty and the root already has the viewport's
    // size; placement then works from the sizes kept.
    if ((root->dirty & ui_dirty::kMeasure) != 0 || !(root->measured == UiSize{w, h})) {
      if (auto r = context.measure_node(root_, UiConstraints::tight(w, h)); !r) {
        return std::unexpected(UiDocumentError::of_reconcile(r.error()));
      }
    }
    if (auto r = context.place_node(root_, 0, 0); !r) return std::unexpected(UiDocumentError::of_reconcile(r.error()));
    layout_ran = true;
    measured = context.measured();
    placed = context.placed();
  }

  const UiReconcileStats counters = stats.value_or(UiReconcileStats{});
  // `visited` is left out on purpose: a description that visits 40 nodes and changes none needs no
  // repaint.
  const bool structure_changed = counters.created != 0 || counters.updated != 0 || counters.moved != 0 ||
                                 counters.released != 0 || counters.replaced != 0;
  if (layout_ran || structure_changed || repaint_pending_) {
    // A failed paint leaves the tree unlike the list kept: the next update
    // paints again even when nothing else changes.
    repaint_pending_ = true;
    auto context = PaintContext<M>::create(arena_, *measurer, limits_.paint_capacity, kUnitDensity);
    if (!context) return std::unexpected(UiDocumentError::of_paint(context.error()));
    if (auto r = context->record_node(root_, 1.0f); !r) return std::unexpected(UiDocumentError::of_paint(r.error()));
    // A new list replaces the old one instead of editing it, so whoever still holds the earlier
    // list can go on reading it.
    paints_ = std::make_shared<const std::vector<UiPaintCommand>>(context->take_commands());
    repaint_pending_ = false;
    full_ = UiUpdateOutput{layout_ran,         layout_pass_, measured,           placed,
                           true,               context->painted_nodes(), paints_->size(), counters,
                           arena_.live_nodes(), stats.has_value(),      paints_};
    // paints_ changes only here after construction, so resetting the idle record now lets the idle
    // path below refresh just two fields.
    idle_ = UiUpdateOutput{};
    idle_.layout_pass = layout_pass_;
    idle_.live_nodes = arena_.live_nodes();
    idle_.paints = paints_;
    return &full_;
  }
  // Described, but nothing changed: the counters tested above are all 0, so only `visited` is
  // carried over. command_count stays 0 although `paints` still holds the previous list.
  if (stats) {
    full_ = UiUpdateOutput{};
    full_.layout_pass = layout_pass_;
    full_.reconcile.visited = counters.visited;
    full_.live_nodes = arena_.live_nodes();
    full_.described = true;
    full_.paints = paints_;
    return &full_;
  }
  idle_.layout_pass = layout_pass_;
  idle_.live_nodes = arena_.live_nodes();
  return &idle_;
}

template <typename M, typename T>
std::expected<UiInputResult<M>, UiDocumentError> UiDocument<M, T>::after_dispatch(
    std::expected<UiInputResult<M>, UiReconcileError> result) {
  // Taken before the result is checked, so an interaction change made by a dispatch that then
  // fails still gets its repaint. The flag alone makes the next update paint, without a layout if
  // the root is not dirty.
  if (router_.take_interaction_changed()) repaint_pending_ = true;
  if (!result) return std::unexpected(UiDocumentError::of_reconcile(result.error()));
  return std::move(*result);
}

// x and y are pixels of the laid-out canvas, whose root is placed at (0, 0); an owner that shows
// the canvas scaled has to convert the pointer position first.
template <typename M, typename T>
std::expected<UiInputResult<M>, UiDocumentError> UiDocument<M, T>::dispatch_pointer(UiPointerPhase phase,
                                                                                    std::int32_t x, std::int32_t y) {
  return after_dispatch(
      router_.dispatch_pointer(arena_, root_, phase, x, y, ui_document_detail::kUnitDensity));
}

template <typename M, typename T>
std::expected<UiInputResult<M>, UiDocumentError> UiDocument<M, T>::dispatch_navigation(UiNavigation navigation) {
  return after_dispatch(router_.dispatch_navigation(arena_, root_, navigation));
}

template <typename M, typename T>
std::expected<UiInputResult<M>, UiDocumentError> UiDocument<M, T>::text_input(std::string_view text) {
  return after_dispatch(router_.text_input(arena_, text));
}

}  // namespace qorv_ui
