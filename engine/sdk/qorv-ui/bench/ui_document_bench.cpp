// Layout and paint of a 256-node document (the official screen's arena:
// the root and 255 described nodes) at 1280 x 720 with the deterministic
// text measurer (bench_tree.h). Each layout iteration is a whole pass (the root
// marked for measure, as a viewport change marks it); each paint records the
// whole tree into a fresh list of at most 512 commands. A republication
// publishes the painted list again, as every frame does, with one publisher
// into one presentation paint list emptied before each pass.
#include <benchmark/benchmark.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_ui/ui_layout.h"
#include "qorv_presentation/ui_paint_list.h"
#include "qorv_ui/ui_paint.h"
#include "qorv_ui/ui_presentation_publisher.h"
#include "qorv_ui/ui_reconciler.h"
#include "qorv_ui/ui_scope.h"
#include "qorv_ui/ui_text_measurer.h"
#include "bench_tree.h"

namespace {

using namespace qorv_ui;
using M = UiNoMessage;
using Description = UiDescription<M>;

constexpr std::int32_t kWidth = 1280;
constexpr std::int32_t kHeight = 720;
using ui_bench::kNodes;
constexpr std::uint64_t kPaintLimit = 512;

// The reconciled tree, laid out once.
struct Document {
  UiNodeArena<M> arena = *UiNodeArena<M>::create(kNodes);
  UiNodeHandle root;
  DeterministicUiTextMeasurer measurer;
  std::uint64_t pass = 0;

  Document() {
    const Description root_description{UiModifier{}, {}, UiContentEmpty{}, *UiKey::try_new("@root"),
                                       std::nullopt, std::nullopt, std::nullopt, true, UiNodeKind::Root};
    root = *arena.allocate(std::nullopt, root_description);
    const std::vector<Description> children = ui_bench::bench_tree();
    UiReconcileStats stats;
    UiReconciler<M> reconciler(arena);
    if (!reconciler.reconcile_children(root, std::span<const Description>(children), stats)) std::abort();
    if (!layout()) std::abort();
  }

  bool layout() {
    arena.get(root)->dirty |= 0x1e;
    LayoutContext<M> context(arena, measurer, UiDensity{}, ++pass);
    return context.measure_node(root, UiConstraints::tight(kWidth, kHeight)).has_value() &&
           context.place_node(root, 0, 0).has_value();
  }
};

void BM_Layout256Nodes(benchmark::State& state) {
  Document document;
  if (document.arena.live_nodes() != kNodes) state.SkipWithError("the document is not 256 nodes");
  for (auto _ : state) {
    if (!document.layout()) state.SkipWithError("layout refused");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNodes));
}
BENCHMARK(BM_Layout256Nodes);

void BM_Paint256Nodes(benchmark::State& state) {
  Document document;
  std::size_t commands = 0;
  for (auto _ : state) {
    auto context = *PaintContext<M>::create(document.arena, document.measurer, kPaintLimit, UiDensity{});
    if (!context.record_node(document.root, 1.0f)) state.SkipWithError("paint refused");
    commands = context.commands().size();
    benchmark::DoNotOptimize(commands);
  }
  state.counters["commands"] = static_cast<double>(commands);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNodes));
}
BENCHMARK(BM_Paint256Nodes);

void BM_RepublishDocument(benchmark::State& state) {
  Document document;
  auto context = *PaintContext<M>::create(document.arena, document.measurer, kPaintLimit, UiDensity{});
  if (!context.record_node(document.root, 1.0f)) state.SkipWithError("paint refused");
  const std::vector<UiPaintCommand> paints = context.take_commands();
  UiPresentationPublisher publisher(1);
  qorv_presentation::UiPaintList list(kPaintLimit, kPaintLimit, kPaintLimit);
  std::uint64_t commands = 0;
  for (auto _ : state) {
    list.clear();
    const auto stats = publisher.publish_paints(paints, kWidth, kHeight, list, 1.0f, 1.0f);
    if (!stats) {
      state.SkipWithError(detail_string(stats.error()).c_str());
      break;
    }
    commands = stats->appended;
    benchmark::DoNotOptimize(list.commands().size());
  }
  state.counters["paints"] = static_cast<double>(paints.size());
  state.counters["commands"] = static_cast<double>(commands);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands));
}
BENCHMARK(BM_RepublishDocument);

}  // namespace
