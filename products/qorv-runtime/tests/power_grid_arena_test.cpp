// The runtime's power-grid topology from the default arena, and one table of
// every refusal of topology validation and of the arena preparation (every
// arena refusal but the allocation failure), each with its exact text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/power_grid_arena.h"
#include "qorv_testing/files.h"
#include "topology_builders.h"

namespace qorv_runtime::power_grid_arena {
namespace power_grid_arena_test {
namespace {

using namespace qorv_simulation;
using test_support::chain_spec;

const qorv_arena_data::PreparedArena& rift_crucible() {
  static const qorv_arena_data::PreparedArena arena = [] {
    const std::string bytes =
        qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
    auto prepared = qorv_arena_data::arena::prepare(bytes);
    if (!prepared) throw std::runtime_error(std::string(prepared.error().message));
    return std::move(*prepared);
  }();
  return arena;
}

TEST(PowerGridArena, TheDefaultArenaGivesItsTopology) {
  const auto topology = prepare_power_grid_topology(rift_crucible(), kDefaultMatchRules);
  ASSERT_TRUE(topology) << message(topology.error());
  EXPECT_EQ(topology->sockets().size(), 17u);
  EXPECT_EQ(topology->edges().size(), 22u);
  EXPECT_EQ(topology->match_duration_ticks(), 9000u);  // roots 984 m apart

  // Socket 0: the side-A root at (84, 396) m with its hangar core's box;
  // socket 1 a relay with the relay tower's 9 m box; utilities have none.
  const PowerGridSocketSpec& root = topology->sockets()[0];
  EXPECT_EQ(root.kind, PowerGridSocketKind::HangarRoot);
  EXPECT_EQ(root.position, (PlanarPosition{84, 396}));
  EXPECT_EQ(root.deployment_exclusion, (PowerGridDeploymentExclusion{0, 0, 6000, 6000}));
  EXPECT_EQ(topology->sockets()[1].kind, PowerGridSocketKind::Relay);
  EXPECT_EQ(topology->sockets()[1].deployment_exclusion, (PowerGridDeploymentExclusion{0, 0, 9000, 9000}));
  EXPECT_EQ(topology->sockets()[13].kind, PowerGridSocketKind::Utility);
  EXPECT_EQ(topology->sockets()[13].deployment_exclusion, std::nullopt);
  EXPECT_EQ(topology->edges()[16], (PowerGridEdgeSpec{12, 10}));

  const auto& hangars = topology->hangars();
  EXPECT_EQ(hangars[0].side, PhysicalSide::A);
  EXPECT_EQ(hangars[0].root, 0);
  EXPECT_EQ(hangars[1].root, 12);
  ASSERT_EQ(hangars[0].staging_pads.size(), 12u);
  EXPECT_EQ(hangars[0].staging_pads[1], (PowerGridStagingPad{{288, 144}, 1}));  // faces +x
  EXPECT_EQ(hangars[1].staging_pads[0], (PowerGridStagingPad{{1032, 144}, 0}));  // faces -x
}

TEST(PowerGridArena, PadFacingsMapToTheirCodes) {
  const std::pair<std::pair<int, int>, std::uint8_t> facings[] = {{{-1, 0}, 0}, {{1, 0}, 1}, {{0, -1}, 2}, {{0, 1}, 3}};
  for (const auto& [facing, code] : facings) {
    qorv_arena_data::PreparedArena arena = rift_crucible();
    arena.data.hangars[0].staging_pads[4].facing_x = facing.first;
    arena.data.hangars[0].staging_pads[4].facing_z = facing.second;
    const auto topology = prepare_power_grid_topology(arena, kDefaultMatchRules);
    ASSERT_TRUE(topology);
    EXPECT_EQ(topology->hangars()[0].staging_pads[4].facing, code);
  }
}

// A refusal row: a name and the text its case must produce.
struct RefusalRow {
  const char* name;
  std::function<std::string()> refusal;
  std::string expected;
};

// The text of refusing `spec` with the default rules ("accepted" when it passes).
std::string validate_text(PowerGridTopologySpec spec, const MatchRules& rules = kDefaultMatchRules) {
  const auto topology = std::move(spec).validate(rules);
  return topology ? "accepted" : message(topology.error());
}

// The text of preparing the default arena after `change` ("accepted" when it passes).
std::string arena_text(const std::function<void(qorv_arena_data::PreparedArena&)>& change) {
  qorv_arena_data::PreparedArena arena = rift_crucible();
  change(arena);
  const auto topology = prepare_power_grid_topology(arena, kDefaultMatchRules);
  return topology ? "accepted" : message(topology.error());
}

// Grows the default arena (17 sockets, 22 edges) to 32 sockets and `edges`
// edges: fifteen more utility sockets, each joined to utility socket 13, then
// a chain through them.
void extend_edges(qorv_arena_data::PreparedArena& arena, std::size_t edges) {
  auto& data = arena.data;
  const auto join = [&](std::uint32_t from, std::uint32_t to) {
    qorv_arena_data::ArenaPowerEdge edge = data.edges[0];
    edge.from_socket_index = from;
    edge.to_socket_index = to;
    data.edges.push_back(edge);
  };
  while (data.sockets.size() < 32) {
    data.sockets.push_back(data.sockets[13]);
    join(13, static_cast<std::uint32_t>(data.sockets.size() - 1));
  }
  for (std::uint32_t s = 17; data.edges.size() < edges; ++s) join(s, s + 1);
}

std::function<std::string()> spec_case(std::function<void(PowerGridTopologySpec&)> change, std::size_t sockets = 8) {
  return [change, sockets] {
    PowerGridTopologySpec spec = chain_spec(sockets);
    change(spec);
    return validate_text(std::move(spec));
  };
}

TEST(PowerGridArena, EveryRefusalHasItsText) {
  using Arena = qorv_arena_data::PreparedArena;
  const std::vector<RefusalRow> rows = {
      // Topology validation, in the order of its checks.
      {"no sockets", [] { return validate_text({}); }, "power-grid topology has no sockets"},
      {"65,536 sockets", [] { return validate_text(chain_spec(65536)); }, "accepted"},
      {"65,537 sockets", spec_case([](auto& s) { s.sockets.resize(65537); }),
       "power-grid socket count exceeds the compact index range"},
      {"65,536 edges", spec_case([](auto& s) { s.edges.resize(65536, {0, 0}); }),
       "power-grid edge 7 connects a socket to itself"},
      {"65,537 edges", spec_case([](auto& s) { s.edges.resize(65537, {0, 0}); }),
       "power-grid edge count exceeds the compact index range"},
      {"three hangars", spec_case([](auto& s) { s.hangars.push_back(s.hangars[0]); }),
       "power-grid topology requires two hangars, found 3"},
      {"one hangar", spec_case([](auto& s) { s.hangars.pop_back(); }), "power-grid topology requires two hangars, found 1"},
      {"both hangars on side B", spec_case([](auto& s) { s.hangars[0].side = PhysicalSide::B; }),
       "power-grid topology repeats physical side B"},
      {"one root for both", spec_case([](auto& s) { s.hangars[1].root = 0; }), "power-grid hangars repeat root socket 0"},
      {"root beyond the sockets", spec_case([](auto& s) { s.hangars[1].root = 8; }), "power-grid hangar root 8 is out of range"},
      {"root on a relay socket", spec_case([](auto& s) { s.hangars[0].root = 3; }),
       "power-grid hangar root 3 is not a hangar-root socket"},
      {"repeated pad position", spec_case([](auto& s) { s.hangars[1].staging_pads = {{{4, 4}, 0}, {{5, 4}, 1}, {{4, 4}, 2}}; }),
       "power-grid hangar B repeats a staging pad"},
      {"edge endpoint beyond the sockets", spec_case([](auto& s) { s.edges[3].to = 8; }),
       "power-grid edge 3 has an out-of-range endpoint"},
      {"self edge", spec_case([](auto& s) { s.edges[4] = {4, 4}; }), "power-grid edge 4 connects a socket to itself"},
      {"edges (1,2), (3,4), (2,1)",
       [] {
         PowerGridTopologySpec spec = chain_spec(8);
         spec.edges = {{1, 2}, {3, 4}, {2, 1}};
         return validate_text(std::move(spec));
       },
       "power-grid edge 2 duplicates an endpoint pair"},
      {"a utility neighbour is no defence branch",
       spec_case([](auto& s) { s.sockets[1].kind = PowerGridSocketKind::Utility; }),
       "power-grid hangar A has 1 defence branches; 2 required"},
      {"a root neighbour is no defence branch",
       spec_case([](auto& s) { s.sockets[6].kind = PowerGridSocketKind::HangarRoot; }),
       "power-grid hangar B has 1 defence branches; 2 required"},
      {"roots without a common backbone",
       spec_case([](auto& s) { s.edges.erase(s.edges.begin() + 3); }),  // the chain's (3, 4)
       "power-grid hangar roots do not share a conduit backbone"},
      {"a score that overflows 63 bits",
       [] {
         MatchRules rules;
         rules.structure_score_per_tick = 4'000'000'000u;
         rules.match_duration_ticks = 4'000'000'000u;
         return validate_text(chain_spec(8), rules);
       },
       "power-grid topology could overflow the signed authoritative score accumulator"},

      // Arena preparation, in the order of its steps.
      {"the default arena", [] { return arena_text([](Arena&) {}); }, "accepted"},
      {"another ruleset", [] { return arena_text([](Arena& a) { a.data.artifact.ruleset_version = "power-grid-v2"; }); },
       "arena and power-grid ruleset compatibility do not match"},
      {"no ruleset", [] { return arena_text([](Arena& a) { a.data.artifact.ruleset_version.reset(); }); },
       "arena and power-grid ruleset compatibility do not match"},
      {"a power-core socket",
       [] {
         return arena_text([](Arena& a) {
           a.data.sockets[5].kind = qorv_arena_data::ArenaSocketKind::PowerCore;
           a.data.sockets[5].deployment_assembly_index.reset();
         });
       },
       "arena socket 5 is not a shipping power-grid socket"},
      {"an assembly beyond the products",
       [] { return arena_text([](Arena& a) { a.data.sockets[3].deployment_assembly_index = 9; }); },
       "arena socket 3 references missing infrastructure product 9"},
      {"a relay tower on a utility socket",
       [] { return arena_text([](Arena& a) { a.data.sockets[13].deployment_assembly_index = 0; }); },
       "arena socket 13 and infrastructure product 0 have different kinds"},
      {"a negative exclusion half extent",
       [] {
         return arena_text([](Arena& a) {
           for (auto& envelope : a.data.infrastructure_products[0].envelopes) envelope.half_extent_z_millimeters = -1;
         });
       },
       "arena socket 1 has an invalid deployment exclusion envelope"},
      {"edge capacity 99", [] { return arena_text([](Arena& a) { a.data.edges[7].capacity = 99; }); },
       "arena edge 7 is not a binary power link"},
      {"edge capacity 101", [] { return arena_text([](Arena& a) { a.data.edges[7].capacity = 101; }); },
       "arena edge 7 is not a binary power link"},
      {"an edge beyond the compact range",
       [] { return arena_text([](Arena& a) { a.data.edges[3].to_socket_index = 65536; }); },
       "arena socket index 65536 exceeds the compact simulation range"},
      {"an edge to socket 65,535 passes the range",
       [] { return arena_text([](Arena& a) { a.data.edges[3].to_socket_index = 65535; }); },
       "power-grid edge 3 has an out-of-range endpoint"},
      {"team slot Team-A", [] { return arena_text([](Arena& a) { a.data.hangars[1].team_slot = "Team-A"; }); },
       "arena hangar 1 has an unsupported physical side"},
      {"pad facing (1, 1)",
       [] {
         return arena_text([](Arena& a) {
           a.data.hangars[0].staging_pads[2].facing_x = 1;
           a.data.hangars[0].staging_pads[2].facing_z = 1;
         });
       },
       "arena hangar 0 staging pad 2 does not use a cardinal unit facing"},
      {"a root beyond the compact range",
       [] { return arena_text([](Arena& a) { a.data.hangars[1].root_socket_index = 70000; }); },
       "arena socket index 70000 exceeds the compact simulation range"},
      {"a refused topology", [] { return arena_text([](Arena& a) { a.data.hangars[1].team_slot = "team-a"; }); },
       "power-grid topology repeats physical side A"},

      // The replicated capacity: the strategic state holds 32 sockets and 48
      // edges, checked before any table row.
      {"32 sockets",
       [] { return arena_text([](Arena& a) { a.data.sockets.resize(32, a.data.sockets[13]); }); }, "accepted"},
      {"33 sockets",
       [] { return arena_text([](Arena& a) { a.data.sockets.resize(33, a.data.sockets[13]); }); },
       "arena socket count 33 exceeds the replicated capacity 32"},
      {"33 sockets, the first a power core",
       [] {
         return arena_text([](Arena& a) {
           a.data.sockets.resize(33, a.data.sockets[13]);
           a.data.sockets[0].kind = qorv_arena_data::ArenaSocketKind::PowerCore;
         });
       },
       "arena socket count 33 exceeds the replicated capacity 32"},
      {"48 edges", [] { return arena_text([](Arena& a) { extend_edges(a, 48); }); }, "accepted"},
      {"49 edges", [] { return arena_text([](Arena& a) { extend_edges(a, 49); }); },
       "arena edge count 49 exceeds the replicated capacity 48"},
      {"49 edges and 40 sockets",
       [] {
         return arena_text([](Arena& a) {
           extend_edges(a, 49);
           a.data.sockets.resize(40, a.data.sockets[13]);
         });
       },
       "arena socket count 40 exceeds the replicated capacity 32"},
  };
  for (const RefusalRow& row : rows) EXPECT_EQ(row.refusal(), row.expected) << row.name;
}

}  // namespace
}  // namespace power_grid_arena_test
}  // namespace qorv_runtime::power_grid_arena
