// The interface document's update: when it describes, lays out and paints,
// what each failure leaves behind, and the shared paint list it hands out.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_ui/ui_document_impl.h"
#include "qorv_ui/ui_text_measurer.h"

namespace qorv_ui {
namespace ui_document_test {
namespace {

using M = UiNoMessage;
using Document = UiDocument<M, DeterministicUiTextMeasurer>;
using Scope = UiScope<M>;

// The result is dereferenced unchecked, so the name must be one that try_new() accepts.
UiKey key(std::string_view text) { return *UiKey::try_new(text); }

// Elements are appended in the order given. then() consumes the modifier, hence the move out and
// the assignment back in each round.
UiNodeSetup<M> keyed(std::string_view name, std::initializer_list<UiModifierElement> elements = {}) {
  UiNodeSetup<M> setup;
  setup.key = key(name);
  for (const UiModifierElement& e : elements) setup.modifier = *std::move(setup.modifier).then(e);
  return setup;
}

// The order is hover overlay, pressed overlay, focus ring, ring width and enabled, as in the text
// field.
const UiInteraction kButton{0x11111111u, 0x22222222u, 0x33333333u, 2.0f, true};

// Two buttons and a label in a column.
void panel(Scope& s) {
  (void)s.container(keyed("panel", {UiBackground{0x202020FFu}}), UiContentLinear{}, [](Scope& inner) {
    (void)inner.text(keyed("title"), "Settings", UiTextOptions());
    (void)inner.add(keyed("ok", {UiWidth{80}, UiHeight{30}, kButton}), UiNodeKind::Box, UiContentEmpty{});
    (void)inner.add(keyed("cancel", {UiWidth{80}, UiHeight{30}, kButton}), UiNodeKind::Box, UiContentEmpty{});
  });
}

Document make(UiDocumentLimits limits = {}) { return *Document::create(limits); }

// A null `host` leaves measuring to the document's own deterministic measurer.
std::expected<const UiUpdateOutput*, UiDocumentError> update(Document& d, std::uint32_t w, std::uint32_t h,
                                                             const std::function<void(Scope&)>& describe,
                                                             HostUiTextMeasurer* host = nullptr) {
  return d.update_impl(w, h, host, [&](Scope& s) { describe(s); });
}

TEST(UiDocument, RefusesLimitsThatHoldNothing) {
  // The first case has a zero arena size, the second a zero node limit; both fail in create(),
  // before there is a document.
  EXPECT_EQ(Document::create({0, 256, 16, 512}).error().kind, UiDocumentErrorKind::InvalidLimits);
  EXPECT_EQ(Document::create({256, 0, 16, 512}).error().kind, UiDocumentErrorKind::InvalidLimits);
  // A paint capacity of 0 is refused by the first paint instead.
  Document d = make({16, 16, 4, 0});
  // Sixteen nodes are enough for the panel, so this update gets as far as painting.
  const auto out = update(d, 100, 100, panel);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(detail_string(out.error()), "Paint InvalidCapacity");
}

// Takes one document through a refused viewport, a first update, an idle one, an identical
// description and a resize, so each block relies on the state the one before it left.
TEST(UiDocument, FirstUpdateDoesEverythingAndAnIdleOneNothing) {
  Document d = make();
  // A new document already hands out a list, empty but not null.
  const UiSharedPaintList empty = d.paints();
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->empty());

  // A zero width is refused before describing: the root stays the one live node, the description
  // is still due and the list is the same object.
  const auto empty_viewport = update(d, 0, 600, panel);
  ASSERT_FALSE(empty_viewport.has_value());
  EXPECT_EQ(empty_viewport.error().kind, UiDocumentErrorKind::EmptyViewport);
  EXPECT_TRUE(d.describe_pending());
  EXPECT_EQ(d.layout_pass(), 0u);
  EXPECT_EQ(d.arena().live_nodes(), 1u);
  EXPECT_EQ(d.paints(), empty);

  // The first star unwraps the expected and the second copies the output, so `first` can still be
  // compared after later updates.
  const UiUpdateOutput first = **update(d, 640, 480, panel);
  EXPECT_TRUE(first.described);
  EXPECT_TRUE(first.layout_ran);
  EXPECT_EQ(first.layout_pass, 1u);
  // Root, panel, title, ok and cancel make five.
  EXPECT_EQ(first.measured_nodes, 5u);
  EXPECT_EQ(first.placed_nodes, 5u);
  EXPECT_TRUE(first.painted);
  EXPECT_EQ(first.painted_nodes, 5u);
  // Five nodes are reconciled but four are new, because the root was live before the first
  // description.
  EXPECT_EQ(first.reconcile, (UiReconcileStats{5, 4, 0, 0, 0, 0}));
  EXPECT_EQ(first.live_nodes, 5u);
  ASSERT_NE(first.paints, empty);
  EXPECT_EQ(first.command_count, first.paints->size());
  EXPECT_FALSE(d.describe_pending());
  EXPECT_FALSE(d.repaint_pending());

  int described = 0;
  // The counter shows that the describe function is not called when nothing asks for a
  // description.
  const UiUpdateOutput idle = **update(d, 640, 480, [&](Scope& s) {
    ++described;
    panel(s);
  });
  EXPECT_EQ(described, 0);
  EXPECT_FALSE(idle.layout_ran);
  EXPECT_FALSE(idle.painted);
  EXPECT_FALSE(idle.described);
  EXPECT_EQ(idle.reconcile, UiReconcileStats{});
  // Counts what this update painted: 0, although the list handed out still holds the earlier
  // commands.
  EXPECT_EQ(idle.command_count, 0u);
  EXPECT_EQ(idle.paints, first.paints);  // the very same list
  EXPECT_EQ(d.layout_pass(), 1u);

  // Describing the same tree again: reconciled, but nothing to lay out or paint.
  d.request_describe();
  const UiUpdateOutput same = **update(d, 640, 480, panel);
  EXPECT_TRUE(same.described);
  EXPECT_FALSE(same.layout_ran);
  EXPECT_FALSE(same.painted);
  EXPECT_EQ(same.reconcile, (UiReconcileStats{5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(same.paints, first.paints);

  // A new viewport lays out and paints the whole tree again.
  const UiUpdateOutput resized = **update(d, 800, 480, panel);
  EXPECT_TRUE(resized.layout_ran);
  EXPECT_EQ(resized.measured_nodes, 5u);
  EXPECT_TRUE(resized.painted);
  // Repainting makes a new list instead of refilling the one already handed out.
  EXPECT_NE(resized.paints, first.paints);
  // The earlier list is untouched: whoever still holds it reads what it read.
  EXPECT_EQ(first.paints->size(), first.command_count);
}

// Layout has to run again when the measurer in use or its metrics change, although the tree and
// the viewport stay the same.
TEST(UiDocument, AChangedMeasurerLaysEverythingOutAgain) {
  qorv_entry_abi::HostServicesTableV1 table;
  auto host = std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
  // Starts with the host unavailable, so the first layout uses the deterministic estimate.
  HostUiTextMeasurer measurer(host, 1.0f, false);
  Document d = make();
  ASSERT_TRUE(update(d, 640, 480, panel, &measurer).has_value());
  EXPECT_FALSE((*update(d, 640, 480, panel, &measurer))->layout_ran);

  struct Step {
    std::string name;
    std::function<void()> change;
    bool use_host;
  };
  // The steps share one document and one measurer and run in order. The first two change
  // metrics_revision(); the last two change which measurer the update gets.
  const Step steps[] = {
      {"host becomes available", [&] { measurer.set_host_available(true); }, true},
      {"host scale changes", [&] { measurer.set_host_scale(2.0f); }, true},
      {"own measurer instead of the host's", [] {}, false},
      {"host again", [] {}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const UiUpdateOutput out = **update(d, 640, 480, panel, step.use_host ? &measurer : nullptr);
    EXPECT_TRUE(out.layout_ran);
    EXPECT_EQ(out.measured_nodes, 5u);
    EXPECT_EQ(out.placed_nodes, 5u);
    EXPECT_TRUE(out.painted);
    EXPECT_EQ(out.painted_nodes, 5u);
    // Unchanged the next time.
    EXPECT_FALSE((*update(d, 640, 480, panel, step.use_host ? &measurer : nullptr))->layout_ran);
  }
}

// For each row a good tree is painted, a failing description follows, and then the good tree is
// described again. The list painted first must survive the failure as the same object.
TEST(UiDocument, FailedUpdatesKeepThePreviousListAndDescribeAgain) {
  using Built = std::expected<void, UiBuildError>;
  struct Row {
    std::string name;
    UiDocumentLimits limits;
    std::function<Built(Scope&)> describe;
    std::string error;
    bool still_pending;  // describe_pending after the failure
    std::uint64_t live;  // nodes live after the failure
  };
  // `filled` gives each box a background and so something to paint, which the paint capacity row
  // needs.
  const auto boxes = [](int n, bool filled) {
    return [n, filled](Scope& s) -> Built {
      for (int i = 0; i < n; ++i) {
        UiNodeSetup<M> setup = keyed("b" + std::to_string(i));
        if (filled) setup.modifier = *std::move(setup.modifier).then(UiBackground{0xFFu});
        // Stops at the first refusal and returns it, so the builder's error reaches the update.
        if (auto added = s.add(std::move(setup), UiNodeKind::Box, UiContentEmpty{}); !added) return added;
      }
      return {};
    };
  };
  const auto duplicate = [](Scope& s) -> Built {
    (void)s.add(keyed("a"), UiNodeKind::Box, UiContentEmpty{});
    // The builder accepts the second "a"; the expected error shows that it is the reconciler that
    // refuses it.
    return s.add(keyed("a"), UiNodeKind::Box, UiContentEmpty{});
  };
  // The limits are written with the arena size first, the described nodes second and the paint
  // capacity last. A live count of 2 is the root and "kept", so the tree was left alone. The arena
  // row ends with its 6 slots in use, and the paint row with the root and five boxes.
  const Row rows[] = {
      {"duplicate sibling keys", {}, duplicate, "Reconcile DuplicateSiblingKey \"a\" \"@root\"", true, 2},
      // The builder counts nodes: the limit stops it before anything is reconciled.
      {"more nodes than the limit", {64, 8, 16, 512}, boxes(10, false), "Build NodeCapacity { maximum: 8 }", true, 2},
      {"an arena too small", {6, 64, 16, 512}, boxes(10, false), "Reconcile ArenaExhausted 6", true, 6},
      {"paint over capacity", {64, 64, 16, 4}, boxes(5, true), "Paint Capacity 4", false, 6},
  };
  const auto kept = [](Scope& s) { (void)s.add(keyed("kept"), UiNodeKind::Box, UiContentEmpty{}); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Document d = make(row.limits);
    const auto first = update(d, 100, 100, kept);
    ASSERT_TRUE(first.has_value());
    // Holding the shared list keeps it alive, so comparing pointers later is meaningful.
    const UiSharedPaintList before = (*first)->paints;

    d.request_describe();
    const auto failed = d.update_impl(100, 100, nullptr, row.describe);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(detail_string(failed.error()), row.error);
    // Pending is false for the paint row alone: its description had already been taken over when
    // painting failed.
    EXPECT_EQ(d.describe_pending(), row.still_pending);
    EXPECT_EQ(d.arena().live_nodes(), row.live);
    EXPECT_EQ(d.paints(), before);
    if (!row.still_pending) {
      // Nothing else changed, yet the tree no longer matches the list: the
      // next update paints again instead of handing out the stale list.
      const auto retried = d.update_impl(100, 100, nullptr, row.describe);
      ASSERT_FALSE(retried.has_value());
      EXPECT_EQ(detail_string(retried.error()), row.error);
    }

    // The next good description succeeds; it paints when the failure had
    // changed the tree, else the list is still the one before the failure.
    d.request_describe();
    const auto next = update(d, 100, 100, kept);
    ASSERT_TRUE(next.has_value()) << detail_string(next.error());
    EXPECT_EQ((*next)->live_nodes, 2u);
    // Any live count other than the root and "kept" means the failed update altered the tree.
    const bool tree_changed = row.live != 2;
    EXPECT_EQ((*next)->painted, tree_changed);
    EXPECT_EQ((*next)->paints == before, !tree_changed);
  }
}

// Keys have to be unique among siblings, not across the tree. The second half builds a description
// by hand, without the builder, and passes it straight to validate_description().
TEST(UiDocument, TheSameKeyUnderTwoParentsIsAccepted) {
  Document d = make();
  const auto out = update(d, 100, 100, [](Scope& s) {
    for (const char* parent : {"left", "right"}) {
      (void)s.container(keyed(parent), UiContentEmpty{},
                        [](Scope& inner) { (void)inner.add(keyed("item"), UiNodeKind::Box, UiContentEmpty{}); });
    }
  });
  ASSERT_TRUE(out.has_value());
  // The root, two parents and one item under each.
  EXPECT_EQ((*out)->live_nodes, 5u);

  UiDescription<M> nested{UiModifier{}, {}, UiContentEmpty{}, key("outer"), {}, {}, {}, true, UiNodeKind::Box};
  UiDescription<M> leaf{UiModifier{}, {}, UiContentEmpty{}, key("x"), {}, {}, {}, true, UiNodeKind::Box};
  // Copying the leaf twice gives two siblings with the key "x"; the error names the key and then
  // the parent.
  nested.children = {leaf, leaf};
  const auto refused = validate_description(nested);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), UiReconcileError::duplicate_key("x", "outer"));
}

TEST(UiDocument, HoverRepaintsWithoutLayout) {
  Document d = make();
  ASSERT_TRUE(update(d, 640, 480, panel).has_value());
  // Goes from the root to the panel and on to its second child, since the title is child 0.
  const UiRect ok = d.arena().get(d.arena().get(d.arena().get(d.root())->children[0])->children[1])->bounds;

  const auto moved = d.dispatch_pointer(UiPointerPhase::Move, ok.x + 1, ok.y + 1);
  ASSERT_TRUE(moved.has_value());
  // Hovering asks for a repaint but not for a description, so the next update paints the existing
  // tree and layout.
  EXPECT_TRUE(d.repaint_pending());
  const UiUpdateOutput repainted = **update(d, 640, 480, panel);
  EXPECT_FALSE(repainted.layout_ran);
  EXPECT_TRUE(repainted.painted);
  EXPECT_FALSE(repainted.described);
  // The hover overlay is one more rectangle than before.
  const UiUpdateOutput idle = **update(d, 640, 480, panel);
  EXPECT_FALSE(idle.painted);
  EXPECT_EQ(idle.paints, repainted.paints);

  // A move that changes nothing asks for no repaint.
  ASSERT_TRUE(d.dispatch_pointer(UiPointerPhase::Move, ok.x + 2, ok.y + 2).has_value());
  // The pointer is still inside the same 80 by 30 button, so its hover state is unchanged.
  EXPECT_FALSE(d.repaint_pending());
}

}  // namespace
}  // namespace ui_document_test
}  // namespace qorv_ui
