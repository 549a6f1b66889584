// The per-frame update of a 256-node document at 1280 x 720 (limits 256
// slots, 256 nodes, depth 16, 512 paint commands), described through
// UiDocument::update_impl (bench_tree.h).
//
// BM_IdleDocumentUpdate: an update with nothing pending (no description
// asked for, no input, the same viewport); once warm it lays out nothing,
// paints nothing and allocates nothing (counted by qorv_testing's operator new).
// BM_HoverRepaint: a pointer move that moves the hover from one box to
// another, then the update, which repaints without a layout.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_ui/ui_document.h"
#include "qorv_ui/ui_input_router.h"
#include "qorv_ui/ui_text_measurer.h"
#include "qorv_testing/counting_allocator.h"
#include "bench_tree.h"

namespace {

using namespace qorv_ui;
using M = UiNoMessage;
using Description = UiDescription<M>;
using Document = UiDocument<M, DeterministicUiTextMeasurer>;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
using ui_bench::kNodes;
constexpr UiDocumentLimits kLimits{kNodes, kNodes, 16, 512};

// The root's children: the builder makes containers as boxes, so the tree is
// described in a scope of its own, its containers given their kinds, and its
// two top nodes added to the document's scope with their subtrees.
void describe(UiScope<M>& scope) {
  std::vector<Description> children = ui_bench::bench_tree();
  for (Description& child : children) {
    UiNodeSetup<M> setup;
    setup.modifier = std::move(child.modifier);
    (void)scope.add(std::move(setup), child.kind, std::move(child.content), std::move(child.children));
  }
}

// A document described, laid out and painted once; nullopt (with the
// benchmark skipped) when it is not the 256-node tree.
std::optional<Document> warm_document(benchmark::State& state) {
  auto document = Document::create(kLimits);
  if (!document) {
    state.SkipWithError("the limits were refused");
    return std::nullopt;
  }
  auto first = document->update_impl(kWidth, kHeight, nullptr, describe);
  if (!first || !(*first)->painted || (*first)->live_nodes != kNodes) {
    state.SkipWithError("the document is not 256 nodes");
    return std::nullopt;
  }
  return std::move(*document);
}

void BM_IdleDocumentUpdate(benchmark::State& state) {
  auto document = warm_document(state);
  if (!document) return;
  (void)document->update_impl(kWidth, kHeight, nullptr, describe);
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    const std::uint64_t before = qorv_testing::allocation_count();
    auto out = document->update_impl(kWidth, kHeight, nullptr, describe);
    allocated += qorv_testing::allocation_count() - before;
    if (!out || (*out)->painted || (*out)->layout_ran) state.SkipWithError("an idle update did work");
    benchmark::DoNotOptimize(out);
  }
  if (allocated != 0) state.SkipWithError("an idle update allocated");
  state.counters["allocations"] = static_cast<double>(allocated);
}
BENCHMARK(BM_IdleDocumentUpdate);

// The centres of the first two interactive nodes, depth first.
void interactive_centres(const UiNodeArena<M>& arena, UiNodeHandle handle, std::vector<UiPoint>& out) {
  const UiRetainedNode<M>* node = arena.get(handle);
  if (node == nullptr || out.size() == 2) return;
  if (ui_pointer_interactive(node->modifier)) {
    out.push_back({node->bounds.x + node->bounds.width / 2, node->bounds.y + node->bounds.height / 2});
  }
  for (const UiNodeHandle child : node->children) interactive_centres(arena, child, out);
}

void BM_HoverRepaint(benchmark::State& state) {
  auto document = warm_document(state);
  if (!document) return;
  std::vector<UiPoint> centres;
  interactive_centres(document->arena(), document->root(), centres);
  if (centres.size() != 2) {
    state.SkipWithError("no two interactive boxes");
    return;
  }
  std::size_t turn = 0;
  std::uint64_t commands = 0;
  for (auto _ : state) {
    const UiPoint at = centres[turn];
    turn ^= 1;
    auto moved = document->dispatch_pointer(UiPointerPhase::Move, at.x, at.y);
    if (!moved || !moved->target) state.SkipWithError("the move hit nothing");
    auto out = document->update_impl(kWidth, kHeight, nullptr, describe);
    if (!out || !(*out)->painted || (*out)->layout_ran) state.SkipWithError("the hover did not repaint alone");
    commands = (*out)->command_count;
  }
  state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_HoverRepaint);

}  // namespace
