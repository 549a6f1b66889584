// Section rules called directly, for cases that a whole valid manifest cannot
// isolate.
#include <gtest/gtest.h>

#include <string>

#include "support/ship_fixture.h"
#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"

namespace section_rules_test {
namespace {

using namespace vevo_daza_dove;
using validation_support::GeometryRange;

// Success is turned into the text "ok", so one column of expected values can hold passing and
// failing rows alike.
std::string_view message_of(const ShipResult<void>& r) { return r ? std::string_view("ok") : r.error().message; }

TEST(ExactCoverage, RangesTileTheirResourceInOrderOfStart) {
  struct Row {
    std::vector<GeometryRange> ranges;
    std::int32_t total;
    std::string_view expected;
  };
  // A range is a start and a count. After {0, 10} the next range must start at 10: 11 leaves a
  // gap, 5 overlaps, and an end of 19 falls short of 20. In the last row the first range already
  // ends at 2147483647, so one more would overflow 32 bits, and that gets a message of its own.
  const Row rows[] = {
      {{{0, 10}, {10, 10}}, 20, "ok"},
      {{{10, 10}, {0, 10}}, 20, "ok"},
      {{{0, 10}, {11, 9}}, 20, msg::kRangesNotContiguous},
      {{{0, 10}, {10, 9}}, 20, msg::kRangesDoNotCover},
      {{{0, 10}, {5, 15}}, 20, msg::kRangesNotContiguous},
      {{}, 0, "ok"},
      {{}, 3, msg::kRangesDoNotCover},
      {{{1, 19}}, 20, msg::kRangesNotContiguous},
      {{{0, 2147483647}, {2147483647, 1}}, 2147483647, msg::kInconsistentReferences},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(message_of(validation_support::exact_coverage(row.ranges, row.total)), row.expected);
  }
}

TEST(ReachesRoot, FollowsParentsWithinTheNodeCount) {
  const ShipManifest m = ship_fixture::golden_typed();
  validation::NodeMap map;
  // Even the root's own id does not count as reached until the map holds that node.
  EXPECT_FALSE(validation_support::reaches_root("ship-root", map));
  for (const auto& n : m.nodes) map.emplace(n.id, &n);
  EXPECT_TRUE(validation_support::reaches_root("ship-root", map));
  EXPECT_TRUE(validation_support::reaches_root("plasma-cannon", map));
  EXPECT_FALSE(validation_support::reaches_root("wing", map));

  ShipNode a = m.nodes[1];
  ShipNode b = m.nodes[2];
  a.parent_node_id = b.id;
  b.parent_node_id = a.id;
  // The root is in the map, so the loop between a and b is what makes the answer false, and the
  // walk has to end by itself.
  validation::NodeMap cycle{{m.nodes[0].id, &m.nodes[0]}, {a.id, &a}, {b.id, &b}};
  EXPECT_FALSE(validation_support::reaches_root(a.id, cycle));
  EXPECT_EQ(model::root_node(), "ship-root");
}

TEST(JointRules, WithoutJointsOnlyRootAndCockpitOnlyNodesPass) {
  ShipManifest m = ship_fixture::golden_typed();
  m.joints.clear();
  // Erase before the map is filled: it holds pointers into m.nodes, and erasing shifts the later
  // elements. The former third node becomes nodes[1].
  m.nodes.erase(m.nodes.begin() + 1);  // the turned cannon node
  validation::NodeMap map;
  for (const auto& n : m.nodes) map.emplace(n.id, &n);
  EXPECT_EQ(message_of(validation::joints(m, map)), "ok");
  // The map points at this same node, so the change is seen without building the map again.
  m.nodes[1].cockpit_only = false;
  EXPECT_EQ(message_of(validation::joints(m, map)), msg::kArticulatedNodeWithoutJoint);
}

TEST(SocketRules, EmptyListAndUninstalledSocketsPass) {
  ShipManifest m = ship_fixture::golden_typed();
  validation::ModuleIdSet ids;
  for (const auto& module : m.modules) ids.insert(module.id);
  const auto none = validation::sockets({}, ids);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  for (auto& s : m.equipment_sockets) {
    // Type and identifier are cleared together, because one without the other is refused.
    s.installed_module.reset();
    s.installed_module_id.reset();
  }
  const auto map = validation::sockets(m.equipment_sockets, ids);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->begin()->first, "hardpoint-primary-cannon");
}

TEST(RenderResourceRules, OneResourceOfOneTriangle) {
  ShipRenderResource hull = ship_fixture::golden_typed().render_resources[0];
  hull.vertex_count = 3;
  hull.index_count = 3;
  // Passing the hull's own digest satisfies the root comparison; 1, 3 and 3 are the totals that
  // the single record has to add up to.
  const auto map = validation::render_resources({&hull, 1}, hull.sha256, 1, 3, 3);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("ship-hull"), &hull) << "the map borrows the record";

  ShipModule shell = ship_fixture::golden_typed().modules[0];
  shell.vertex_count = 3;
  shell.index_count = 3;
  const auto ids = validation::modules({&shell, 1}, *map);
  ASSERT_TRUE(ids);
  EXPECT_EQ(message_of(validation::interfaces({}, *ids)), "ok") << "hull-shell alone needs no interface";
}

}  // namespace

}  // namespace section_rules_test
