/*
 * Carries one retained tree through the steps of an update, with the arena and the root handle
 * shared by them all. The root's dirty flags link the steps: a new viewport sets them, describing
 * children clears the children flag, and layout reads the measure and place flags to decide
 * whether to run. Painting does not look at the flags, so the caller decides when it is worth
 * doing. Set the viewport and describe the children before layout, and lay out before painting,
 * since each step works on what the previous ones left in the arena.
 */
#include "probe_document.h"

#include <span>
#include <string_view>

#include "qorv_ui/ui_reconciler.h"

namespace ui_probe {
namespace {

using qorv_ui::UiReconcileError;

// The first repeated key among siblings, depth first; `parent` names the
// siblings' parent.
std::expected<void, UiReconcileError> unique_sibling_keys(const std::vector<Description>& children,
                                                          std::string_view parent) {
  // Compares each child with those before it, so 4 siblings take 6 comparisons. A child's own
  // subtree is searched before the next sibling is compared, which decides which repeat is
  // reported when there are several. The same key under two different parents is allowed.
  for (std::size_t i = 0; i < children.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (children[j].key == children[i].key) {
        return std::unexpected(UiReconcileError::duplicate_key(children[i].key.as_str(), parent));
      }
    }
    auto nested = unique_sibling_keys(children[i].children, children[i].key.as_str());
    if (!nested) return nested;
  }
  return {};
}

// Also the parent name reported when two top-level children share a key.
constexpr std::string_view kRootKey = "@root";

}  // namespace

std::expected<ProbeDocument, UiReconcileError> ProbeDocument::create(std::uint64_t capacity) {
  auto arena = Arena::create(capacity);
  if (!arena) return std::unexpected(arena.error());
  const Description root{qorv_ui::UiModifier{}, {}, qorv_ui::UiContentEmpty{}, *qorv_ui::UiKey::try_new(kRootKey),
                         std::nullopt, std::nullopt, std::nullopt, true, qorv_ui::UiNodeKind::Root};
  auto handle = arena->allocate(std::nullopt, root);
  if (!handle) return std::unexpected(handle.error());
  return ProbeDocument(std::move(*arena), *handle);
}

void ProbeDocument::set_viewport(std::int32_t width, std::int32_t height, qorv_ui::UiDensity density) {
  // An unchanged viewport must leave the flags alone, or layout() could never skip a pass.
  if (width == width_ && height == height_ && density == density_) return;
  width_ = width;
  height_ = height;
  density_ = density;
  // Sets bits 1 to 4 and keeps bits already set, so 0x01 becomes 0x1f.
  arena_.get(root_)->dirty |= 0x1e;
}

std::expected<qorv_ui::UiReconcileStats, UiReconcileError> ProbeDocument::describe(
    const std::vector<Description>& children) {
  // The whole description is checked before the reconciler runs, so a repeated key leaves the
  // retained tree as it was.
  auto unique = unique_sibling_keys(children, kRootKey);
  if (!unique) return std::unexpected(unique.error());
  qorv_ui::UiReconcileStats stats;
  stats.visited = 1;
  qorv_ui::UiReconciler<qorv_ui::UiNoMessage> reconciler(arena_);
  auto reconciled = reconciler.reconcile_children(root_, std::span<const Description>(children), stats);
  if (!reconciled) return std::unexpected(reconciled.error());
  // Reached only when the reconcile succeeded. The cast is needed because ~ widens the flag to
  // int.
  arena_.get(root_)->dirty &= static_cast<std::uint8_t>(~qorv_ui::ui_dirty::kChildren);
  return stats;
}

std::expected<LayoutCounts, UiReconcileError> ProbeDocument::layout() {
  const auto* root = arena_.get(root_);
  // The default LayoutCounts has ran = false and zero counts, which tells the caller that the
  // retained geometry still stands.
  if ((root->dirty & (qorv_ui::ui_dirty::kMeasure | qorv_ui::ui_dirty::kPlace)) == 0) return LayoutCounts{};
  // The first pass is number 1. At the maximum the number stays put instead of wrapping to 0.
  if (pass_ != UINT64_MAX) ++pass_;
  qorv_ui::LayoutContext<qorv_ui::UiNoMessage> context(arena_, measurer_, density_, pass_);
  // The size test covers a root marked only for place whose retained size no longer matches the
  // viewport. If the size matches as well, measuring is skipped and the root is only placed.
  if ((root->dirty & qorv_ui::ui_dirty::kMeasure) != 0 || !(root->measured == qorv_ui::UiSize{width_, height_})) {
    auto measured = context.measure_node(root_, qorv_ui::UiConstraints::tight(width_, height_));
    if (!measured) return std::unexpected(measured.error());
  }
  auto placed = context.place_node(root_, 0, 0);
  if (!placed) return std::unexpected(placed.error());
  return LayoutCounts{true, context.measured(), context.placed()};
}

std::expected<Painting, qorv_ui::UiPaintError> ProbeDocument::paint(std::uint64_t limit) {
  auto context = qorv_ui::PaintContext<qorv_ui::UiNoMessage>::create(arena_, measurer_, limit, density_);
  if (!context) return std::unexpected(context.error());
  auto recorded = context->record_node(root_, 1.0f);
  if (!recorded) return std::unexpected(recorded.error());
  return Painting{context->take_commands(), context->painted_nodes()};
}

}  // namespace ui_probe
