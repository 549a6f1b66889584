#pragma once
// Layout: a measured size and a placed rectangle in whole pixels for every
// retained node. `measure_node` walks down with constraints and returns
// sizes; `place_node` walks down again with positions. A context lives for
// one pass; every node is measured at most once and placed at most once in
// it, and nothing is allocated.
//
// The member bodies of LayoutContext<M> are in ui_layout_impl.h (see
// ui_reconciler.h for how message types are instantiated).
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "qorv_ui/ui_node_arena.h"

namespace qorv_ui {

class UiTextMeasurer;

// Pixel bounds; a maximum of kUiUnbounded means unbounded, any maximum up to
// 999,999,999 is bounded.
struct UiConstraints {
  std::int32_t min_width = 0;
  std::int32_t max_width = 0;
  std::int32_t min_height = 0;
  std::int32_t max_height = 0;

  static UiConstraints tight(std::int32_t width, std::int32_t height) { return {width, width, height, height}; }
  static UiConstraints loose(std::int32_t max_width, std::int32_t max_height) { return {0, max_width, 0, max_height}; }
  // 0 <= min <= max on both axes.
  bool ordered() const;
  // Each value clamped into [min, max] of its axis.
  UiSize constrain(std::int32_t width, std::int32_t height) const;
  bool operator==(const UiConstraints&) const = default;
};

template <typename M>
class LayoutContext {
 public:
  LayoutContext(UiNodeArena<M>& arena, UiTextMeasurer& measurer, UiDensity density, std::uint64_t pass)
      : arena_(&arena), measurer_(&measurer), density_(density), pass_(pass) {}

  // The node's size within `constraints`, measuring its subtree; StaleHandle
  // or InvalidRetainedContent.
  std::expected<UiSize, UiReconcileError> measure_node(UiNodeHandle handle, UiConstraints constraints);
  // Places the node at (x, y) plus its offset, and its subtree inside it.
  std::expected<void, UiReconcileError> place_node(UiNodeHandle handle, std::int32_t x, std::int32_t y);

  // The inner operations, by node kind.
  std::expected<UiSize, UiReconcileError> measure_stack(UiNodeHandle handle, std::int32_t max_width,
                                                        std::int32_t max_height);
  std::expected<UiSize, UiReconcileError> measure_linear(UiNodeHandle handle, UiConstraints inner, bool horizontal);
  std::expected<UiSize, UiReconcileError> measure_flow(UiNodeHandle handle, std::int32_t max_width,
                                                       std::int32_t max_height);
  std::expected<UiSize, UiReconcileError> measure_text(UiNodeHandle handle, std::int32_t max_width);
  std::expected<void, UiReconcileError> place_linear(UiNodeHandle handle, UiRect content, bool horizontal);
  static UiConstraints weighted_child_constraints(bool horizontal, bool fill, std::int32_t share,
                                                  UiConstraints parent);

  std::uint64_t pass() const { return pass_; }
  std::uint64_t measured() const { return measured_; }  // measure calls this pass
  std::uint64_t placed() const { return placed_; }      // place calls this pass

 private:
  std::expected<void, UiReconcileError> place_flow(UiNodeHandle handle, UiRect content);

  UiNodeArena<M>* arena_;
  UiTextMeasurer* measurer_;
  UiDensity density_;
  std::uint64_t pass_;
  std::uint64_t measured_ = 0;
  std::uint64_t placed_ = 0;
};

// The surface and the player's scale settings, and the density an interface
// is laid out with on that surface.
class UiDisplay {
 public:
  UiDisplay(float ui_scale, float text_scale) : ui_scale_(ui_scale), text_scale_(text_scale) {}

  // The sizes the host last reported; empties the cache.
  void set_sizes(std::int32_t framebuffer_width, std::int32_t framebuffer_height, std::int32_t window_width,
                 std::int32_t window_height);
  // The player's settings; empties the cache.
  void set_scales(float ui_scale, float text_scale);

  // (density, text density) for a surface of width x height pixels;
  // `native_only` ignores the 1920 x 1080 reference and takes only the
  // backing scale. Repeated calls with the same arguments return the cached pair.
  std::pair<float, float> density_for(std::int32_t width, std::int32_t height, bool native_only);

 private:
  struct Cached {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float density = 1.0f;
    float text_density = 1.0f;
    bool native_only = false;
  };

  std::int32_t framebuffer_width_ = 0;
  std::int32_t framebuffer_height_ = 0;
  std::int32_t window_width_ = 0;
  std::int32_t window_height_ = 0;
  float ui_scale_;
  float text_scale_;
  std::optional<Cached> cache_;
};

}  // namespace qorv_ui
