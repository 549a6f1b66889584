#pragma once
// The steps an interface document takes for one update, taken by hand:
// a permanent root "@root", the described children validated and reconciled
// under it, a layout pass when the root is marked for measure or place, and
// a paint of the whole tree. Deterministic text measurer; main thread only.
#include <cstdint>
#include <expected>
#include <vector>

#include "qorv_ui/ui_layout.h"
#include "qorv_ui/ui_node_arena.h"
#include "qorv_ui/ui_paint.h"
#include "qorv_ui/ui_text_measurer.h"
#include "tree_document.h"

namespace ui_probe {

using Arena = qorv_ui::UiNodeArena<qorv_ui::UiNoMessage>;

struct LayoutCounts {
  bool ran = false;
  std::uint64_t measured = 0;  // measure calls of the pass
  std::uint64_t placed = 0;    // place calls of the pass
};

struct Painting {
  std::vector<qorv_ui::UiPaintCommand> commands;
  std::uint64_t painted_nodes = 0;
};

class ProbeDocument {
 public:
  // An arena of `capacity` slots holding the root (InvalidCapacity for 0,
  // ArenaExhausted cannot happen otherwise).
  static std::expected<ProbeDocument, qorv_ui::UiReconcileError> create(std::uint64_t capacity);

  // A viewport or density unlike the last one marks the root for measure,
  // place, paint and input geometry (0x1e), as does the first.
  void set_viewport(std::int32_t width, std::int32_t height, qorv_ui::UiDensity density);
  // Refuses a repeated sibling key anywhere (DuplicateSiblingKey, nothing
  // reconciled), then reconciles the root's children against `children`.
  // The counters start with the root visited.
  std::expected<qorv_ui::UiReconcileStats, qorv_ui::UiReconcileError> describe(
      const std::vector<Description>& children);
  // A pass (the next pass number) when the root is marked for measure or
  // place: the root measured tight to the viewport when it is marked for
  // measure or its size differs, then placed at (0, 0).
  std::expected<LayoutCounts, qorv_ui::UiReconcileError> layout();
  // The whole tree recorded from the root at opacity 1 into at most `limit`
  // commands.
  std::expected<Painting, qorv_ui::UiPaintError> paint(std::uint64_t limit);

  Arena& arena() { return arena_; }
  const Arena& arena() const { return arena_; }
  qorv_ui::UiNodeHandle root() const { return root_; }

 private:
  ProbeDocument(Arena arena, qorv_ui::UiNodeHandle root) : arena_(std::move(arena)), root_(root) {}

  Arena arena_;
  qorv_ui::UiNodeHandle root_;
  qorv_ui::DeterministicUiTextMeasurer measurer_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  qorv_ui::UiDensity density_;
  std::uint64_t pass_ = 0;
};

}  // namespace ui_probe
