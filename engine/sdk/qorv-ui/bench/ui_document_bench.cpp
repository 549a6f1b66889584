// Layout and paint of a 256-node document (the official screen's arena:
// the root and 255 described nodes) at 1280 x 720 with the deterministic
// text measurer: a column of sixteen rows of fourteen children (texts,
// images, weighted boxes with backgrounds and borders) and a clipped scroll
// column of thirteen texts. Each layout iteration is a whole pass (the root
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

namespace {

using namespace qorv_ui;
using M = UiNoMessage;
using Description = UiDescription<M>;

constexpr std::int32_t kWidth = 1280;
constexpr std::int32_t kHeight = 720;
constexpr std::uint64_t kNodes = 256;
constexpr std::uint64_t kPaintLimit = 512;

// An unkeyed node with these modifier elements.
UiNodeSetup<M> with(std::initializer_list<UiModifierElement> elements) {
  UiNodeSetup<M> setup;
  for (const UiModifierElement& e : elements) setup.modifier = *std::move(setup.modifier).then(e);
  return setup;
}

UiTextOptions label() {
  UiTextOptions options;
  options.style.size = 14.0f;
  options.style.line_height = 18.0f;
  return options;
}

// Fourteen children: texts, images and weighted boxes with backgrounds and
// borders.
void describe_row(UiScope<M>& row, int r) {
  for (int c = 0; c < 14; ++c) {
    if (c % 3 == 0) {
      (void)row.text({}, "cell " + std::to_string(r * 14 + c), label());
    } else if (c % 3 == 1) {
      (void)row.add({}, UiNodeKind::Image, *ui_image_content("ui/badge.png", 16, 16, {0, 0, 1, 1}, 0xFFFFFFFFu));
    } else {
      (void)row.add(with({UiWeight{1, true}, UiBackground{0x0E151EBEu}, UiBorder{1, 0x4F6C81FFu, 3}}),
                    UiNodeKind::Box, UiContentEmpty{});
    }
  }
}

// The root's 255 described children and descendants; the builder makes
// containers as boxes, and they are given their kind here.
std::vector<Description> describe() {
  std::uint64_t nodes = 1;
  auto scope = *UiScope<M>::root(nodes, kNodes, 16);
  (void)scope.container(with({UiFraction{1.0f, 1.0f}, UiPadding{16, 16, 16, 16}}), UiContentLinear{0, 0, 4.0f},
                        [](UiScope<M>& screen) {
                          for (int r = 0; r < 16; ++r) {
                            (void)screen.container(with({UiHeight{32}, UiBackground{0x19232FCCu}}),
                                                   UiContentLinear{0, 1, 6.0f},
                                                   [r](UiScope<M>& row) { describe_row(row, r); });
                          }
                        });
  (void)scope.container(with({UiHeight{200}, UiClip{6}}), UiContentLinear{0, 0, 2.0f}, [](UiScope<M>& list) {
    for (int i = 0; i < 13; ++i) (void)list.text({}, "line " + std::to_string(i), label());
  });
  std::vector<Description> children = scope.take_children();
  children[0].kind = UiNodeKind::Column;
  for (Description& row : children[0].children) row.kind = UiNodeKind::Row;
  children[1].kind = UiNodeKind::ScrollColumn;
  return children;
}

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
    const std::vector<Description> children = describe();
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
