#pragma once
// UiDocument<M, T>: the interface toolkit's top object. Once per frame the
// application describes the whole interface as a fresh tree (through
// UiScope); the document validates it, reconciles it against the retained
// tree, lays out and paints what is dirty and hands back an output record
// with the shared, immutable paint list. Pointer and keyboard input are
// dispatched against the tree the last update laid out and come back as a
// small batch of events carrying the application's messages. Main thread
// only.
//
// The document lays out and paints at density (1.0, 1.0): its owner scales
// the whole canvas when it publishes, with density 1.0 and text scale 1.0,
// so that every text is drawn at the size it was measured.
//
// The member bodies are in ui_document_impl.h (see ui_reconciler.h for how
// message types are instantiated).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qorv_ui/ui_build_error.h"
#include "qorv_ui/ui_input_router.h"
#include "qorv_ui/ui_node_arena.h"
#include "qorv_ui/ui_paint.h"
#include "qorv_ui/ui_scope.h"

namespace qorv_ui {

class UiTextMeasurer;
class HostUiTextMeasurer;

// One repaint's commands, shared by the document, its output records and
// whoever publishes them; never edited once made.
using UiSharedPaintList = std::shared_ptr<const std::vector<UiPaintCommand>>;

// Fixed when the document is made. The official play screen's: 256 slots, a
// node limit of 256 (the root counting as the first), depth 16, 512 paint
// commands.
struct UiDocumentLimits {
  std::uint64_t arena_capacity = 256;
  std::uint64_t node_limit = 256;
  std::uint64_t depth_limit = 16;
  std::uint64_t paint_capacity = 512;
};

enum class UiDocumentErrorKind : std::uint8_t {
  InvalidLimits = 0,  // the limits were refused when the document was made
  EmptyViewport = 1,
  Build = 2,      // `build`, raised while describing
  Reconcile = 3,  // `reconcile`, raised by validation, reconciling, layout or input
  Paint = 4,      // `paint`
};

struct UiDocumentError {
  UiDocumentErrorKind kind = UiDocumentErrorKind::InvalidLimits;
  UiBuildError build;
  UiReconcileError reconcile;
  UiPaintError paint;

  static UiDocumentError of(UiDocumentErrorKind kind) { return {kind, {}, {}, {}}; }
  static UiDocumentError of_build(UiBuildError error) { return {UiDocumentErrorKind::Build, std::move(error), {}, {}}; }
  static UiDocumentError of_reconcile(UiReconcileError error) {
    return {UiDocumentErrorKind::Reconcile, {}, std::move(error), {}};
  }
  static UiDocumentError of_paint(UiPaintError error) { return {UiDocumentErrorKind::Paint, {}, {}, std::move(error)}; }
  std::uint8_t code() const { return static_cast<std::uint8_t>(kind); }
  bool operator==(const UiDocumentError&) const = default;
};

// "EmptyViewport", "Build NodeCapacity { maximum: 256 }", "Reconcile DuplicateSiblingKey
// \"a\" \"@root\"", "Paint Capacity 512", ...
std::string detail_string(const UiDocumentError& error);

// What one update did. A record that reports no repaint still carries the
// previous paint list.
struct UiUpdateOutput {
  bool layout_ran = false;
  std::uint64_t layout_pass = 0;
  std::uint64_t measured_nodes = 0;
  std::uint64_t placed_nodes = 0;
  bool painted = false;
  std::uint64_t painted_nodes = 0;
  std::uint64_t command_count = 0;
  UiReconcileStats reconcile;  // all 0 when no description was made
  std::uint64_t live_nodes = 0;
  bool described = false;  // this update reconciled a new description
  UiSharedPaintList paints;
};

// Duplicate sibling keys anywhere below `description`, depth first: the
// first repeated key with its parent's key.
template <typename M>
std::expected<void, UiReconcileError> validate_description(const UiDescription<M>& description);

template <typename M, typename T>
class UiDocument {
 public:
  // InvalidLimits for an arena of 0 slots or a node limit of 0.
  static std::expected<UiDocument, UiDocumentError> create(UiDocumentLimits limits);

  // The per-frame update for a viewport of width x height pixels, measuring
  // with `host` when given, else with the document's own measurer.
  // `describe(UiScope<M>&)` returns void or std::expected<void, UiBuildError>
  // and is called only while a description is pending. Returns the full or
  // the idle record.
  template <typename Describe>
  std::expected<const UiUpdateOutput*, UiDocumentError> update_impl(std::uint32_t width, std::uint32_t height,
                                                                    HostUiTextMeasurer* host, Describe&& describe) {
    auto prepared = prepare_update(width, height, host);
    if (!prepared) return std::unexpected(prepared.error());
    std::optional<UiReconcileStats> stats;
    if (describe_pending_) {
      std::uint64_t nodes = 1;
      auto scope = UiScope<M>::root(nodes, limits_.node_limit, limits_.depth_limit);
      if (!scope) return std::unexpected(UiDocumentError::of_build(scope.error()));
      using Result = std::invoke_result_t<Describe&, UiScope<M>&>;
      if constexpr (std::is_void_v<Result>) {
        describe(*scope);
      } else {
        if (auto built = describe(*scope); !built) return std::unexpected(UiDocumentError::of_build(built.error()));
      }
      auto reconciled = apply_description(scope->take_children());
      if (!reconciled) return std::unexpected(reconciled.error());
      stats = *reconciled;
    }
    return finish_update(*prepared, stats);
  }

  // Input against the tree the last update laid out. Only Reconcile
  // (StaleHandle) can fail.
  std::expected<UiInputResult<M>, UiDocumentError> dispatch_pointer(UiPointerPhase phase, std::int32_t x,
                                                                    std::int32_t y);
  std::expected<UiInputResult<M>, UiDocumentError> dispatch_navigation(UiNavigation navigation);
  // Typed text for the focused node, when it takes text.
  std::expected<UiInputResult<M>, UiDocumentError> text_input(std::string_view text);

  // The application's state changed: the next update describes again.
  void request_describe() { describe_pending_ = true; }
  bool describe_pending() const { return describe_pending_; }
  bool repaint_pending() const { return repaint_pending_; }

  UiNodeArena<M>& arena() { return arena_; }
  const UiNodeArena<M>& arena() const { return arena_; }
  UiInputRouter<M>& router() { return router_; }
  UiNodeHandle root() const { return root_; }
  T& measurer() { return measurer_; }
  const UiDocumentLimits& limits() const { return limits_; }
  std::uint64_t layout_pass() const { return layout_pass_; }
  const UiSharedPaintList& paints() const { return paints_; }

 private:
  UiDocument(UiDocumentLimits limits, UiNodeArena<M> arena, UiNodeHandle root);

  // Steps before describing: the viewport check, the measurer and viewport
  // changes; returns the chosen measurer.
  std::expected<UiTextMeasurer*, UiDocumentError> prepare_update(std::uint32_t width, std::uint32_t height,
                                                                 HostUiTextMeasurer* host);
  // Validates the described children under the root and reconciles them.
  std::expected<UiReconcileStats, UiDocumentError> apply_description(std::vector<UiDescription<M>> children);
  // Layout, paint and the output record.
  std::expected<const UiUpdateOutput*, UiDocumentError> finish_update(UiTextMeasurer* measurer,
                                                                      const std::optional<UiReconcileStats>& stats);
  std::expected<UiInputResult<M>, UiDocumentError> after_dispatch(
      std::expected<UiInputResult<M>, UiReconcileError> result);

  UiNodeArena<M> arena_;
  UiNodeHandle root_;
  UiInputRouter<M> router_;
  T measurer_{};
  bool used_host_ = false;
  std::optional<std::uint64_t> metrics_revision_;
  UiDocumentLimits limits_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  UiDensity scale_{0.0f, 0.0f};  // (1.0, 1.0) once an update stored the viewport
  std::uint64_t layout_pass_ = 0;
  bool describe_pending_ = true;
  bool repaint_pending_ = true;
  UiSharedPaintList paints_;
  UiUpdateOutput full_;
  UiUpdateOutput idle_;
};

}  // namespace qorv_ui
