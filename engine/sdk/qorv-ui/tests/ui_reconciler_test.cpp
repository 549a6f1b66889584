// The node arena (allocation, reuse, stale handles) and the reconciler:
// matching described children by key, the stats, the dirty flags a change
// raises on a node and its ancestors, the order nodes are freed in, and what
// a full arena leaves behind. Trees are described with UiScope, as an
// application describes its interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_ui/ui_reconciler_impl.h"
#include "qorv_ui/ui_scope.h"

namespace qorv_ui {
namespace ui_reconciler_test {
namespace {

// A message type with a payload, as an application's would be.
struct Message {
  int action = 0;
  // The update test compares the activation and third messages a node holds with the described
  // ones, which needs equality on the payload.
  bool operator==(const Message&) const = default;
};

using Scope = UiScope<Message>;
using Describe = std::function<void(Scope&)>;
using Description = UiDescription<Message>;

// The result is dereferenced unchecked, so callers must pass text that try_new accepts. The "@"
// names used below are accepted too.
UiKey key(std::string_view text) { return *UiKey::try_new(text); }

// An explicit key is what lets a test find the node again by path. The other fields keep their
// defaults, so two setups with the same text are equal.
UiNodeSetup<Message> keyed(std::string_view text) {
  UiNodeSetup<Message> setup;
  setup.key = key(text);
  return setup;
}

// A childless description made by hand, as the document makes its root's.
Description bare(std::string_view text, UiNodeKind kind = UiNodeKind::Box) {
  // The values are positional and must follow the field order of UiDescription. A field added or
  // moved there has to be matched here.
  return Description{UiModifier{}, {}, UiContentEmpty{}, key(text), std::nullopt, std::nullopt, std::nullopt, true, kind};
}

UiTextOptions coloured(std::uint32_t colour) {
  UiTextOptions options;
  options.style.colour = colour;
  return options;
}

// A document's retained tree in small: the permanent root "@root" and the
// children each call to `reconcile` describes below it.
struct Tree {
  // Must stay declared above the reconciler, whose initialiser binds to it: members are built in
  // declaration order, not in the order a constructor lists them.
  UiNodeArena<Message> arena;
  UiReconciler<Message> reconciler{arena};
  UiNodeHandle root;

  // The capacity includes the root, so Tree(4) has room for three described nodes. It must not be
  // zero, which create refuses.
  explicit Tree(std::uint64_t capacity = 64) : arena(*UiNodeArena<Message>::create(capacity)) {
    UiReconcileStats stats;
    // No parent is given because this node is the top of the tree. The stats are local and
    // dropped, so making the root never shows in a test's counts: the first panel tree reports
    // seven visited but six created.
    root = *reconciler.create_subtree(std::nullopt, bare("@root", UiNodeKind::Root), stats);
  }

  // Runs the callback on a fresh root scope and takes out the top-level descriptions. No arena is
  // involved, so tests also use it to get a description to compare with a node or to hand to
  // create_subtree.
  static std::vector<Description> describe(const Describe& build) {
    std::uint64_t nodes = 1;
    Scope scope = *Scope::root(nodes, 256, 16);
    build(scope);
    return scope.take_children();
  }

  // Reconciles the root's children as the document does: the root counts
  // as the first visited node.
  std::expected<UiReconcileStats, UiReconcileError> reconcile(const Describe& build) {
    const std::vector<Description> children = describe(build);
    UiReconcileStats stats;
    stats.visited = 1;
    auto done = reconciler.reconcile_children(root, children, stats);
    // A failure passes on only the error and drops the counts gathered so far. The tree is not
    // rolled back here, so a test can look at what the failed call left.
    if (!done) return std::unexpected(done.error());
    return stats;
  }

  // Expects a live handle. Code that may meet a stale one, such as the search in at and the walk
  // in reachable, asks arena.live first. The reference is writable, which lets settle and the mark
  // test set flags directly.
  UiRetainedNode<Message>& node(UiNodeHandle handle) {
    UiRetainedNode<Message>* n = arena.get(handle);
    EXPECT_NE(n, nullptr);
    return *n;
  }
  // The node at `path`: child keys from the root, joined by "/".
  UiNodeHandle at(std::string_view path) {
    // An empty path skips the loop and gives the root. For "panel/b/c" the parts are "panel", "b"
    // and "c", with "b/c", "c" and nothing left over after each step.
    UiNodeHandle h = root;
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      // The last part has no slash: find gives npos, substr(0, npos) has already taken the whole
      // rest, and emptying the path ends the loop.
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      const auto& children = node(h).children;
      const auto it = std::find_if(children.begin(), children.end(),
                                   [&](UiNodeHandle c) { return arena.live(c) && node(c).key.as_str() == part; });
      if (it == children.end()) {
        // ADD_FAILURE does not stop the test. The deepest node found is returned so that the
        // caller still has a usable handle while the test is already marked as failed.
        ADD_FAILURE() << "no node " << part;
        return h;
      }
      h = *it;
    }
    return h;
  }
  std::uint8_t dirty(std::string_view path) { return node(at(path)).dirty; }
  // Keys come back in child list order, so comparing the result checks the order of the children
  // as well as which ones there are.
  std::vector<std::string> child_keys(std::string_view path) {
    std::vector<std::string> keys;
    for (UiNodeHandle c : node(at(path)).children) keys.emplace_back(node(c).key.as_str());
    return keys;
  }

  // What a finished layout and paint leave: no flag set anywhere.
  void settle(UiNodeHandle h) {
    // Clearing every flag between two reconciles is what makes later flag checks exact: whatever
    // is set afterwards was raised by the second call, not left over from creation.
    node(h).dirty = 0;
    for (UiNodeHandle c : node(h).children) settle(c);
  }
  void settle() { settle(root); }

  // Nodes reachable from the root, each child list entry live.
  std::uint64_t reachable(UiNodeHandle h) {
    // Liveness is checked before the node is read. A dead entry records a failure and counts as
    // nothing, so the walk goes on with its siblings.
    if (!arena.live(h)) {
      ADD_FAILURE() << "a child list holds a freed handle " << h.index << ":" << h.generation;
      return 0;
    }
    std::uint64_t count = 1;
    for (UiNodeHandle c : node(h).children) {
      // Checks the upward link as well, since dirty marks climb from a node through its ancestors.
      EXPECT_EQ(node(c).parent, h);
      count += reachable(c);
    }
    return count;
  }
  // Equality catches errors both ways: a live node missing from every child list makes the arena's
  // count larger, and a node listed twice makes the walk's count larger.
  void expect_every_live_node_reachable() { EXPECT_EQ(reachable(root), arena.live_nodes()); }
};

// Positional, in the field order of UiReconcileStats. Comparing the whole struct at once means a
// counter that a test did not expect to change fails it too.
UiReconcileStats stats_of(std::uint64_t visited, std::uint64_t created, std::uint64_t updated, std::uint64_t moved,
                          std::uint64_t released, std::uint64_t replaced) {
  return {visited, created, updated, moved, released, replaced};
}

using Keys = std::vector<std::string>;

void texts(Scope& s, const Keys& keys) {
  // The key doubles as the text, so a key kept between two descriptions also keeps its content.
  // Tests that reorder keys can therefore expect no updates. ASSERT_TRUE needs a void function and
  // leaves only this helper, not the calling test.
  for (const std::string& k : keys) ASSERT_TRUE(s.text(keyed(k), k, UiTextOptions{}).has_value());
}

// panel(a, b(c, d)) and a status text: the tree most cases start from.
void panel_tree(Scope& s, std::uint32_t status_colour = 0xFFFFFFFFu) {
  ASSERT_TRUE(s.container(keyed("panel"), UiContentLinear{}, [](Scope& panel) {
                 texts(panel, {"a"});
                 (void)panel.container(keyed("b"), UiContentEmpty{}, [](Scope& b) { texts(b, {"c", "d"}); });
               }).has_value());
  // Only this node uses the colour parameter, so two calls with different colours describe trees
  // that differ in one field of one node.
  ASSERT_TRUE(s.text(keyed("status"), "Ready", coloured(status_colour)).has_value());
}

TEST(UiNodeArena, FullArenaRefusesThenReusesTheLastFreedSlotWithANewGeneration) {
  // A capacity of zero is refused when the arena is made, before there is any slot to ask for.
  EXPECT_EQ(UiNodeArena<Message>::create(0).error().kind, UiReconcileErrorKind::InvalidCapacity);

  Tree tree(4);
  // The root and three texts fill all four slots, so the next allocation has to be refused.
  ASSERT_TRUE(tree.reconcile([](Scope& s) { texts(s, {"a", "b", "c"}); }).has_value());
  EXPECT_EQ(tree.arena.live_nodes(), 4u);
  const UiNodeHandle b = tree.at("b");
  EXPECT_EQ(b.generation, 1u);

  const Description extra = bare("extra");
  const auto refused = tree.arena.allocate(tree.root, extra);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), UiReconcileError::exhausted(4));
  EXPECT_EQ(detail_string(refused.error()), "ArenaExhausted 4");
  EXPECT_EQ(tree.arena.live_nodes(), 4u) << "a refusal changes nothing";

  UiReconcileStats stats;
  ASSERT_TRUE(tree.reconciler.release_subtree(b, stats).has_value());
  EXPECT_EQ(stats.released, 1u);
  EXPECT_EQ(tree.arena.live_nodes(), 3u);
  // The slot b left is the only free one, so the new node must take its index. The generation goes
  // from 1 to 2, and that difference is how the old handle is told apart from the new node in the
  // same slot.
  const auto reused = tree.arena.allocate(tree.root, extra);
  ASSERT_TRUE(reused.has_value());
  EXPECT_EQ(reused->index, b.index);
  EXPECT_EQ(reused->generation, b.generation + 1);
  EXPECT_EQ(tree.node(*reused).dirty, ui_dirty::kAll);
  EXPECT_FALSE(tree.arena.live(b));

  // Every operation refuses the old handle and names it.
  const UiReconcileError stale = UiReconcileError::stale(b);
  EXPECT_EQ(tree.reconciler.mark_dirty(b, ui_dirty::kPaint).error(), stale);
  EXPECT_EQ(tree.reconciler.update_node(b, extra, stats).error(), stale);
  EXPECT_EQ(tree.reconciler.reconcile_children(b, {}, stats).error(), stale);
  EXPECT_EQ(tree.reconciler.release_subtree(b, stats).error(), stale);
  EXPECT_EQ(tree.reconciler.resolved_modifier(b, UiDensity{}).error(), stale);
  EXPECT_EQ(tree.arena.free(b).error(), stale);
  EXPECT_EQ(detail_string(stale), "StaleHandle " + std::to_string(b.index) + ":1");
  // Four slots have indices 0 to 3, so 4 is the first one past the end. The lookup gives null
  // instead of reading there.
  EXPECT_EQ(tree.arena.get(UiNodeHandle{4, 1}), nullptr) << "out of range";
}

TEST(UiReconciler, ReconcilingTheSameDescriptionOnlyVisits) {
  Tree tree;
  const auto first = tree.reconcile([](Scope& s) { panel_tree(s); });
  ASSERT_TRUE(first.has_value());
  // Root, panel, a, b, c, d, status.
  EXPECT_EQ(*first, stats_of(7, 6, 0, 0, 0, 0));
  EXPECT_EQ(tree.child_keys("panel/b"), (std::vector<std::string>{"c", "d"}));
  // All seven flags are 0x7f. Finishing the children clears the children bit, 0x01, which leaves
  // 0x7e.
  EXPECT_EQ(tree.dirty(""), 0x7e) << "a new root keeps its first flags but the children bit";
  EXPECT_EQ(tree.dirty("panel/b/c"), ui_dirty::kAll) << "new nodes start with every flag";
  tree.expect_every_live_node_reachable();

  // Without this the creation flags would still be set, and the zeros expected below could not
  // show that the second run raised nothing.
  tree.settle();
  const UiNodeHandle c = tree.at("panel/b/c");
  const auto again = tree.reconcile([](Scope& s) { panel_tree(s); });
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, stats_of(7, 0, 0, 0, 0, 0));
  // A handle compares index and generation, so equality means the node was kept, not freed and
  // made again in the same slot.
  EXPECT_EQ(tree.at("panel/b/c"), c);
  for (const char* path : {"", "panel", "panel/a", "panel/b", "panel/b/c", "panel/b/d", "status"}) {
    EXPECT_EQ(tree.dirty(path), 0) << path;
  }
}

TEST(UiReconciler, ChildrenAreMatchedByKeyWhateverTheirOrder) {
  struct Row {
    std::string name;
    Keys before;
    Keys after;
    std::uint64_t created;
    std::uint64_t moved;
    std::uint64_t released;
  };
  // A kept child counts as moved when its index changes. In "rotated" a goes 0 to 1, b 1 to 2 and
  // x 2 to 0, which makes three. In "inserted in the middle" only b shifts, 1 to 2. In "first and
  // last dropped" b goes 1 to 0 while two nodes are released. A renamed key is one release and one
  // creation, with no move.
  const Row rows[] = {
      {"rotated", {"a", "b", "x"}, {"x", "a", "b"}, 0, 3, 0},
      {"swapped", {"a", "b"}, {"b", "a"}, 0, 2, 0},
      {"inserted in the middle", {"a", "b"}, {"a", "n", "b"}, 1, 1, 0},
      {"one key renamed", {"a", "b"}, {"a", "c"}, 1, 0, 1},
      {"first and last dropped", {"a", "b", "x"}, {"b"}, 0, 1, 2},
      {"all new", {"a"}, {"p", "q"}, 2, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    const Keys& before = row.before;
    ASSERT_TRUE(tree.reconcile([&](Scope& s) {
                       (void)s.container(keyed("list"), UiContentLinear{}, [&](Scope& l) { texts(l, before); });
                     })
                    .has_value());
    // The handles are taken before the second reconcile, because afterwards a path finds only what
    // the new tree holds and a dropped key cannot be looked up.
    std::vector<std::pair<std::string, UiNodeHandle>> kept;
    for (const std::string& k : row.before) kept.emplace_back(k, tree.at("list/" + k));
    tree.settle();

    const Keys& after = row.after;
    const auto stats = tree.reconcile([&](Scope& s) {
      (void)s.container(keyed("list"), UiContentLinear{}, [&](Scope& l) { texts(l, after); });
    });
    ASSERT_TRUE(stats.has_value());
    // Visited is the root, the list and each child now described. Dropped children are not
    // visited: going from three keys to one gives 2 + 1 = 3, with the two others counted only as
    // released.
    EXPECT_EQ(*stats, stats_of(2 + row.after.size(), row.created, 0, row.moved, row.released, 0));
    EXPECT_EQ(tree.child_keys("list"), row.after);
    for (const auto& [k, handle] : kept) {
      const bool still_described = std::find(row.after.begin(), row.after.end(), k) != row.after.end();
      EXPECT_EQ(tree.arena.live(handle), still_described) << k;
      if (still_described) {
        EXPECT_EQ(tree.at("list/" + k), handle) << k << " is the same node";
      }
    }
    EXPECT_EQ(tree.dirty("list"), 0x3e) << "marked 63, children bit cleared";
    EXPECT_EQ(tree.dirty(""), ui_dirty::kMeasure | ui_dirty::kPlace) << "the measure mark climbs as 6";
    for (const std::string& k : row.after) {
      const bool is_new = std::find(row.before.begin(), row.before.end(), k) == row.before.end();
      // A kept child has no flags even if it moved. The change of order is recorded on the list,
      // and only new children carry flags of their own.
      EXPECT_EQ(tree.dirty("list/" + k), is_new ? ui_dirty::kAll : 0) << k;
    }
    EXPECT_EQ(tree.arena.live_nodes(), 2 + row.after.size());
    tree.expect_every_live_node_reachable();
  }
}

// The key x stays while its kind goes from a container with a child to an image. Matching by key
// alone is not enough to keep a node: the kind must agree too.
TEST(UiReconciler, AKeptKeyOfAnotherKindIsReplaced) {
  // In place (same keys, same order) and by key (the list also changed).
  for (const bool also_reordered : {false, true}) {
    SCOPED_TRACE(also_reordered ? "reordered" : "in place");
    Tree tree;
    ASSERT_TRUE(tree.reconcile([](Scope& s) {
                       texts(s, {"a"});
                       (void)s.container(keyed("x"), UiContentEmpty{}, [](Scope& x) { texts(x, {"inner"}); });
                     })
                    .has_value());
    const UiNodeHandle a = tree.at("a");
    const UiNodeHandle x = tree.at("x");
    const UiNodeHandle inner = tree.at("x/inner");
    tree.settle();

    const auto stats = tree.reconcile([&](Scope& s) {
      const auto image = ui_image_content("icons/x", 16, 16, {0.0f, 0.0f, 1.0f, 1.0f}, 0xFFFFFFFFu);
      // Calling texts before or after the image sets the order: a, x leaves the order as it was,
      // and x, a forces the children to be matched by key.
      if (!also_reordered) texts(s, {"a"});
      ASSERT_TRUE(s.add(keyed("x"), UiNodeKind::Image, *image).has_value());
      if (also_reordered) texts(s, {"a"});
    });
    ASSERT_TRUE(stats.has_value());
    // A replacement also shows in the other counters: one replaced here comes with two released,
    // the old x and its child, and one created.
    EXPECT_EQ(stats->replaced, 1u);
    EXPECT_EQ(stats->released, 2u) << "x and its child";
    EXPECT_EQ(stats->created, 1u);
    // Reordered, a goes from 0 to 1 and x from 1 to 0. The replaced x counts as moved although its
    // node is new, hence two.
    EXPECT_EQ(stats->moved, also_reordered ? 2u : 0u);
    EXPECT_FALSE(tree.arena.live(x));
    EXPECT_FALSE(tree.arena.live(inner));
    EXPECT_EQ(tree.at("a"), a);
    EXPECT_EQ(tree.node(tree.at("x")).kind, UiNodeKind::Image);
    EXPECT_EQ(tree.node(tree.at("x")).children.size(), 0u);
    // Even in place, with the same keys in the same order, the parent is marked as for a changed
    // list, because one entry now names another node.
    EXPECT_EQ(tree.dirty(""), 0x3e);
    EXPECT_EQ(tree.dirty("a"), 0);
    tree.expect_every_live_node_reachable();
  }
}

TEST(UiReconciler, AColourOnlyChangeMarksPaintAlone) {
  Tree tree;
  ASSERT_TRUE(tree.reconcile([](Scope& s) { panel_tree(s, 0xFFFFFFFFu); }).has_value());
  tree.settle();
  const auto stats = tree.reconcile([](Scope& s) { panel_tree(s, 0xFF0000FFu); });
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(*stats, stats_of(7, 0, 1, 0, 0, 0));
  EXPECT_EQ(tree.dirty("status"), ui_dirty::kPaint);
  EXPECT_EQ(tree.dirty(""), 0) << "no measure or place reaches the root, so no layout runs";
  EXPECT_EQ(std::get<UiContentText>(tree.node(tree.at("status")).content).style.colour, 0xFF0000FFu);

  // The text itself changing measures again, up to the root.
  tree.settle();
  // This description also drops the panel, so the root's child list changes along with the text.
  ASSERT_TRUE(tree.reconcile([](Scope& s) {
                     ASSERT_TRUE(s.text(keyed("status"), "Deploying", UiTextOptions{}).has_value());
                   })
                  .has_value());
  // The bits of 0x1e include measure (0x02), place (0x04) and paint (0x08), where the colour
  // change raised paint alone.
  EXPECT_EQ(tree.dirty("status"), 0x1e);
  // The 0x06 that climbs from the text is already contained in 0x3e, so this value covers both
  // causes at once.
  EXPECT_EQ(tree.dirty(""), 0x3e) << "panel went: 63 on the root";
}

TEST(UiReconciler, UpdateMarksWhatTheModifierKeyFlagAndMessagesChanged) {
  struct Row {
    std::string name;
    std::function<void(UiNodeSetup<Message>&)> change;
    std::uint8_t node;
    std::uint8_t ancestors;
  };
  const auto with = [](UiModifierElement element) {
    return [element](UiNodeSetup<Message>& setup) { setup.modifier = *std::move(setup.modifier).then(element); };
  };
  // The ancestors' flags follow from the node's. Width raises 0x1e, which has the measure bit, so
  // 0x06 climbs. Offset raises 0x1c, with place but not measure, so only 0x04 climbs. Paint and
  // 0x20 stay on the node. The key row gives the text the same key it would have been generated,
  // so the node still matches and only the explicit flag differs.
  const Row rows[] = {
      {"nothing", [](UiNodeSetup<Message>&) {}, 0, 0},
      {"messages only", [](UiNodeSetup<Message>& s) { s.activation = Message{7}; s.third = Message{9}; }, 0, 0},
      {"background", with(UiBackground{0x112233FFu}), ui_dirty::kPaint, 0},
      {"width", with(UiWidth{120.0f}), 0x1e, 0x06},
      {"offset", with(UiOffset{4.0f, 0.0f}), 0x1c, 0x04},
      {"semantics", with(UiSemantics{UiSharedText("button"), UiSharedText("Deploy")}), 0x20, 0},
      {"key given instead of generated", [](UiNodeSetup<Message>& s) { s.key = key("@text:0"); }, 0x20, 0},
      {"capacity only, no elements", [](UiNodeSetup<Message>& s) { s.modifier = UiModifier(8); }, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    const auto build = [](const std::function<void(UiNodeSetup<Message>&)>& change) {
      // The change is captured by value because the returned callback runs after build has ended
      // and its reference parameter may be gone.
      return [change](Scope& s) {
        (void)s.container(keyed("panel"), UiContentEmpty{}, [&](Scope& panel) {
          UiNodeSetup<Message> setup;
          change(setup);
          ASSERT_TRUE(panel.text(std::move(setup), "Deploy", UiTextOptions{}).has_value());
        });
      };
    };
    // The baseline sets nothing, so the text gets its generated key, "@text:0", and an empty
    // modifier that each row is measured against.
    ASSERT_TRUE(tree.reconcile(build([](UiNodeSetup<Message>&) {})).has_value());
    const UiNodeHandle text = tree.at("panel/@text:0");
    (void)*tree.reconciler.resolved_modifier(text, UiDensity{});
    // This clears flags only, so the modifier resolved just above stays cached for the last check
    // of the loop.
    tree.settle();

    const auto stats = tree.reconcile(build(row.change));
    ASSERT_TRUE(stats.has_value());
    // Updated counts nodes that had flags raised. New messages are stored without a flag, so that
    // row expects zero here even though the node's values change.
    EXPECT_EQ(stats->updated, row.node != 0 ? 1u : 0u);
    EXPECT_EQ(tree.at("panel/@text:0"), text);
    EXPECT_EQ(tree.node(text).dirty, row.node);
    EXPECT_EQ(tree.dirty("panel"), row.ancestors);
    EXPECT_EQ(tree.dirty(""), row.ancestors);

    // The node holds the description's values whatever they raised.
    const Description described = Tree::describe(build(row.change)).front().children.front();
    const UiRetainedNode<Message>& n = tree.node(text);
    EXPECT_EQ(n.modifier, described.modifier);
    EXPECT_EQ(n.activation, described.activation);
    EXPECT_EQ(n.third, described.third);
    EXPECT_EQ(n.explicit_key, described.explicit_key);
    // The baseline modifier was empty. A node whose modifier still equals it must keep the cache,
    // and one whose modifier differs must have lost it.
    EXPECT_EQ(n.resolved.has_value(), n.modifier == UiModifier{})
        << "the resolved cache is emptied when the modifier changes";
  }
}

TEST(UiReconciler, ReleasedSubtreesFreeTheirLastDescendantsFirst) {
  // Removing the trailing child of two, and removing every child. The slot
  // freed last is reused first, so the next allocations name the slots in
  // the reverse of the order they were freed in.
  struct Row {
    std::string name;
    Describe after;
    std::vector<std::string> gone;        // in the order the slots come back
    std::vector<std::string> remaining;   // the root's children after
  };
  // Read each list backwards for the order of freeing: h0, g1, g0, gone, and then keep when every
  // child goes. Descendants go before their parent and later siblings before earlier ones.
  const Row rows[] = {
      {"last child with its subtree", [](Scope& s) { texts(s, {"keep"}); },
       {"gone", "gone/g0", "gone/g1", "gone/g1/h0"}, {"keep"}},
      {"every child", [](Scope&) {}, {"keep", "gone", "gone/g0", "gone/g1", "gone/g1/h0"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    ASSERT_TRUE(tree.reconcile([](Scope& s) {
                       texts(s, {"keep"});
                       (void)s.container(keyed("gone"), UiContentEmpty{}, [](Scope& gone) {
                         texts(gone, {"g0"});
                         (void)gone.container(keyed("g1"), UiContentEmpty{}, [](Scope& g1) { texts(g1, {"h0"}); });
                       });
                     })
                    .has_value());
    std::vector<UiNodeHandle> gone;
    for (const std::string& path : row.gone) gone.push_back(tree.at(path));
    tree.settle();

    const auto stats = tree.reconcile(row.after);
    ASSERT_TRUE(stats.has_value());
    // Released counts the whole subtree: dropping one child of the root gives four here, not one.
    EXPECT_EQ(stats->released, gone.size());
    EXPECT_EQ(stats->created, 0u);
    EXPECT_EQ(tree.child_keys(""), row.remaining);
    EXPECT_EQ(tree.dirty(""), 0x3e) << "marked 63, children bit cleared";
    for (UiNodeHandle h : gone) EXPECT_FALSE(tree.arena.live(h));
    EXPECT_EQ(tree.arena.live_nodes(), 1 + row.remaining.size());

    const Description probe = bare("probe");
    // Nothing is freed inside this loop, so each allocation takes exactly one slot off the free
    // ones and the order can be compared entry by entry.
    for (std::size_t i = 0; i < gone.size(); ++i) {
      const auto h = tree.arena.allocate(tree.root, probe);
      ASSERT_TRUE(h.has_value());
      EXPECT_EQ(h->index, gone[i].index) << row.gone[i];
      // One step up shows that each slot was freed exactly once.
      EXPECT_EQ(h->generation, gone[i].generation + 1) << row.gone[i];
    }
    const auto fresh = tree.arena.allocate(tree.root, probe);
    ASSERT_TRUE(fresh.has_value());
    // With the freed slots used up, the arena takes an index it has not used before. next_fresh
    // has already moved past it, hence the minus one.
    EXPECT_EQ(fresh->index, tree.arena.next_fresh() - 1) << "then fresh slots again";
  }
}

TEST(UiReconciler, MarkDirtyClimbsOnlyForMeasureAndPlace) {
  struct Row {
    std::uint8_t flags;
    std::uint8_t ancestors;
  };
  // Measure climbs as measure and place together (2 + 4 = 6), and place climbs as itself (4). Of
  // 0x1e only those two bits climb, again 6, and 0x70 has neither, so the ancestors get nothing.
  for (const Row row : {Row{ui_dirty::kPaint, 0}, Row{ui_dirty::kMeasure, 6}, Row{ui_dirty::kPlace, 4},
                        Row{0x70, 0}, Row{0x1e, 6}}) {
    // The cast makes the trace print a number, since a stream would write an uint8_t as a
    // character.
    SCOPED_TRACE(static_cast<int>(row.flags));
    Tree tree;
    ASSERT_TRUE(tree.reconcile([](Scope& s) {
                       (void)s.container(keyed("p"), UiContentEmpty{}, [](Scope& p) {
                         (void)p.container(keyed("q"), UiContentEmpty{}, [](Scope& q) { texts(q, {"deep", "beside"}); });
                       });
                     })
                    .has_value());
    tree.settle();
    // Set on an ancestor in the middle of the path, so the check on p would fail if the climbing
    // mark overwrote flags instead of adding to them.
    tree.node(tree.at("p")).dirty = ui_dirty::kSemantics;  // kept: marks only add
    ASSERT_TRUE(tree.reconciler.mark_dirty(tree.at("p/q/deep"), row.flags).has_value());
    EXPECT_EQ(tree.dirty("p/q/deep"), row.flags);
    EXPECT_EQ(tree.dirty("p/q"), row.ancestors);
    EXPECT_EQ(tree.dirty("p"), row.ancestors | ui_dirty::kSemantics);
    EXPECT_EQ(tree.dirty(""), row.ancestors);
    EXPECT_EQ(tree.dirty("p/q/beside"), 0) << "siblings are left alone";
  }
}

TEST(UiReconciler, AFullArenaLeavesEveryMadeNodeReachable) {
  // Root + a, then b(c, d, e) needs six slots of five: e is refused.
  Tree tree(5);
  ASSERT_TRUE(tree.reconcile([](Scope& s) { texts(s, {"a"}); }).has_value());
  tree.settle();
  const auto big = [](Scope& s) {
    texts(s, {"a"});
    (void)s.container(keyed("b"), UiContentEmpty{}, [](Scope& b) { texts(b, {"c", "d", "e"}); });
  };
  // The root and a hold two slots, and b, c and d take the remaining three. The failed call keeps
  // these nodes, linked into the tree, so that a later reconcile can find or release them.
  const auto refused = tree.reconcile(big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), UiReconcileError::exhausted(5));
  EXPECT_EQ(tree.arena.live_nodes(), 5u);
  tree.expect_every_live_node_reachable();
  EXPECT_EQ(tree.child_keys(""), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tree.child_keys("b"), (std::vector<std::string>{"c", "d"}));
  // A finished reconcile leaves 0x3e here. The extra bit shows that the root's children were not
  // completed. The mask leaves any higher bit out of the check.
  EXPECT_EQ(tree.dirty("") & 0x3f, 0x3f) << "marked 63, the children bit left set";

  // The next, smaller description takes up what the failed one left.
  const UiNodeHandle b = tree.at("b");
  const auto smaller = tree.reconcile([](Scope& s) {
    texts(s, {"a"});
    (void)s.container(keyed("b"), UiContentEmpty{}, [](Scope& b) { texts(b, {"d"}); });
  });
  ASSERT_TRUE(smaller.has_value());
  // b is matched again and so is d, by key. Only c goes, which leaves the root, a, b and d.
  EXPECT_EQ(smaller->released, 1u);
  EXPECT_EQ(tree.at("b"), b);
  EXPECT_EQ(tree.arena.live_nodes(), 4u);
  tree.expect_every_live_node_reachable();

  // A subtree made on its own that does not fit is freed again: nothing
  // else could reach it.
  const std::vector<Description> too_big = Tree::describe(big);
  // Fresh counters, so the last check sees only this call. The subtree needs four slots and one is
  // free. Whatever was made before the refusal must be counted as released too.
  UiReconcileStats stats;
  const std::uint64_t live = tree.arena.live_nodes();
  EXPECT_EQ(tree.reconciler.create_subtree(tree.root, too_big[1], stats).error(), UiReconcileError::exhausted(5));
  EXPECT_EQ(tree.arena.live_nodes(), live);
  EXPECT_EQ(stats.created, stats.released);
}

// Tests the comparison on its own, without a tree: two contents go in and the flags a node would
// be marked with come out.
TEST(ContentDirtyImpact, ByKindAndField) {
  const UiTextOptions options;
  const UiNodeContent text = *ui_text_content("Ready", options);
  UiContentEditableText field_value;
  field_value.text = UiSharedText("callsign");
  field_value.placeholder = UiSharedText("Name");
  field_value.style = options.style;
  const UiNodeContent field = field_value;
  const UiNodeContent image = *ui_image_content("icons/a", 16, 16, {0.0f, 0.0f, 1.0f, 1.0f}, 0xFFFFFFFFu);
  const UiNodeContent line = *ui_line_content(0xFFFFFFFFu, 1.0f, {0.0f, 0.0f, 1.0f, 1.0f});
  // The same segments are used again in the "lines thickness" row, so the thickness is the only
  // thing that differs there.
  const UiLineSegment segments[] = {{0.0f, 0.0f, 1.0f, 1.0f}};
  const UiNodeContent lines = *ui_lines_content(segments, 0xFFFFFFFFu, 1.0f);

  using Change = std::function<void(UiNodeContent&)>;
  // These helpers wrap an edit to one alternative of the content variant. std::get throws if a row
  // pairs the edit with content of another kind.
  const auto text_style = [](std::function<void(UiTextStyle&)> f) -> Change {
    return [f](UiNodeContent& c) { f(std::get<UiContentText>(c).style); };
  };
  const auto text_field = [](std::function<void(UiContentText&)> f) -> Change {
    return [f](UiNodeContent& c) { f(std::get<UiContentText>(c)); };
  };
  const auto edit = [](std::function<void(UiContentEditableText&)> f) -> Change {
    return [f](UiNodeContent& c) { f(std::get<UiContentEditableText>(c)); };
  };
  const auto edit_style = [](std::function<void(UiTextStyle&)> f) -> Change {
    return [f](UiNodeContent& c) { f(std::get<UiContentEditableText>(c).style); };
  };
  const auto picture = [](std::function<void(UiContentImage&)> f) -> Change {
    return [f](UiNodeContent& c) { f(std::get<UiContentImage>(c)); };
  };
  // Swaps the whole content, for rows that change the kind or compare equal values built
  // separately.
  const auto replace_by = [](UiNodeContent other) -> Change {
    return [other](UiNodeContent& c) { c = other; };
  };

  struct Row {
    std::string name;
    UiNodeContent old_content;
    Change change;
    std::uint8_t flags;
  };
  // Text fields give 0x1e, except the colour, which gives 0x08. Editable fields add 0x20 to the
  // same values: 0x1e becomes 0x3e and 0x08 becomes 0x28. Several changes combine, so colour with
  // size is 0x08 | 0x1e = 0x1e. A changed line or lines content and a change of kind give all
  // flags, 0x7f. Equal text in separate storage gives 0, so the bytes are compared, not the
  // addresses.
  const Row rows[] = {
      {"empty, unchanged", UiContentEmpty{}, [](UiNodeContent&) {}, 0},
      {"text, same bytes in another block", text, replace_by(*ui_text_content("Ready", options)), 0},
      {"linear spacing", UiContentLinear{}, replace_by(UiContentLinear{0, 0, 4.0f}), 0x1e},
      {"linear alignment", UiContentLinear{}, replace_by(UiContentLinear{0, 1, 0.0f}), 0x1e},

      {"text colour", text, text_style([](UiTextStyle& s) { s.colour = 0x00FF00FFu; }), 0x08},
      {"text bytes", text, text_field([](UiContentText& t) { t.text = UiSharedText("Readz"); }), 0x1e},
      {"text family", text, text_style([](UiTextStyle& s) { s.family = UiSharedText("ui-display"); }), 0x1e},
      {"text size", text, text_style([](UiTextStyle& s) { s.size = 17.0f; }), 0x1e},
      {"text line height", text, text_style([](UiTextStyle& s) { s.line_height = 21.0f; }), 0x1e},
      {"text weight", text, text_style([](UiTextStyle& s) { s.weight = 700; }), 0x1e},
      {"text letter spacing", text, text_style([](UiTextStyle& s) { s.letter_spacing = 0.5f; }), 0x1e},
      {"text alignment", text, text_style([](UiTextStyle& s) { s.alignment = 2; }), 0x1e},
      {"text italic", text, text_style([](UiTextStyle& s) { s.italic = 1; }), 0x1e},
      {"text maximum lines", text, text_field([](UiContentText& t) { t.max_lines = 1; }), 0x1e},
      {"text overflow", text, text_field([](UiContentText& t) { t.overflow = UiTextOverflow::EndEllipsis; }), 0x1e},
      {"text colour and size", text, text_style([](UiTextStyle& s) { s.colour = 0; s.size = 12.0f; }), 0x1e},

      {"field text", field, edit([](UiContentEditableText& e) { e.text = UiSharedText("callsigns"); }), 0x3e},
      {"field placeholder", field, edit([](UiContentEditableText& e) { e.placeholder = UiSharedText("Who"); }), 0x3e},
      {"field family", field, edit_style([](UiTextStyle& s) { s.family = UiSharedText("mono"); }), 0x3e},
      {"field size", field, edit_style([](UiTextStyle& s) { s.size = 12.0f; }), 0x3e},
      {"field italic", field, edit_style([](UiTextStyle& s) { s.italic = 1; }), 0x3e},
      {"field text colour", field, edit_style([](UiTextStyle& s) { s.colour = 0x808080FFu; }), 0x28},
      {"field placeholder colour", field, edit([](UiContentEditableText& e) { e.placeholder_colour = 1; }), 0x28},
      {"field selection colour", field, edit([](UiContentEditableText& e) { e.selection_colour = 1; }), 0x28},
      {"field caret colour", field, edit([](UiContentEditableText& e) { e.caret_colour = 1; }), 0x28},
      {"field caret", field, edit([](UiContentEditableText& e) { e.caret = 3; }), 0x28},
      {"field selection", field, edit([](UiContentEditableText& e) { e.selection_start = 1; e.selection_end = 4; }),
       0x28},

      {"image locator", image, picture([](UiContentImage& i) { i.locator = UiSharedText("icons/b"); }), 0x1e},
      {"image width", image, picture([](UiContentImage& i) { i.width = 32; }), 0x1e},
      {"image height", image, picture([](UiContentImage& i) { i.height = 8; }), 0x1e},
      {"image tint", image, picture([](UiContentImage& i) { i.tint = 0xFF0000FFu; }), 0x08},
      {"image source", image, picture([](UiContentImage& i) { i.source = {0.0f, 0.0f, 0.5f, 0.5f}; }), 0x08},

      {"line colour", line, replace_by(*ui_line_content(0xFF0000FFu, 1.0f, {0.0f, 0.0f, 1.0f, 1.0f})), 0x7f},
      {"lines thickness", lines, replace_by(*ui_lines_content(segments, 0xFFFFFFFFu, 2.0f)), 0x7f},

      {"text to image", text, replace_by(image), 0x7f},
      {"empty to linear", UiContentEmpty{}, replace_by(UiContentLinear{}), 0x7f},
      {"line to lines", line, replace_by(lines), 0x7f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The edit is made on a copy, so the row's old content stays as it was for both comparisons.
    UiNodeContent changed = row.old_content;
    row.change(changed);
    EXPECT_EQ(content_dirty_impact(row.old_content, changed), row.flags);
    EXPECT_EQ(content_dirty_impact(changed, row.old_content), row.flags) << "either way round";
  }
}

}  // namespace
}  // namespace ui_reconciler_test
}  // namespace qorv_ui
