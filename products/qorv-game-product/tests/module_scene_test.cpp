// The arena module scene: level-of-detail pairs, placement, progress
// interpolation, route colours and publication, hangar defence and the
// decimal conversion of arena doubles.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/arena/module_meshes.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/arena/route_plan.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"
#include "support/strategic_states.h"
#include "veva_varu/numeric.h"

namespace module_scene_test {
namespace {

namespace ms = qorv_game_product::arena_presentation::module_scene;
namespace ar = qorv_game_product::arena_routes;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicSocketState;

qorv_protocol::StrategicState strategic(std::uint64_t tick, std::span<const StrategicSocketState> sockets) {
  return qorv_game_product_testing::strategic_state(tick, sockets);
}

// Builds a finished lane: structure 1 at 1000 permille of construction. Only owner and power
// differ between callers, and a test that wants an unfinished lane overwrites the field
// afterwards, as the hangar defence test does with 999.
StrategicSocketState socket_state(ReplicatedTeam owner, bool powered) {
  StrategicSocketState s;
  s.owner = owner;
  s.powered = powered;
  s.structure = 1;
  s.construction_permille = 1000;
  s.health = 1000;
  return s;
}

TEST(ModuleScene, LevelOfDetailPairsComeOnlyForBarrierAndHabBlockModels) {
  // The second row shows that the extension is matched in any case while the pair is always
  // spelled with a lower-case .glb. A path that already ends in -lod1 gets no pair, so the suffix
  // is not added twice.
  const struct {
    std::string_view path;
    std::optional<std::string_view> lod;
  } cases[] = {
      {"models/modules/barrier-corner-l-2x2.glb", "models/modules/barrier-corner-l-2x2-lod1.glb"},
      {"models/modules/hab-block-a.GLB", "models/modules/hab-block-a-lod1.glb"},
      {"models/modules/hab-block-c-8x7-l3-lod1.glb", std::nullopt},
      {"models/modules/platform-4x4.glb", std::nullopt},
      {"models/modules/barrier-x.gltf", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto lods = qorv_game_product::arena_presentation::module_meshes::module_lods(c.path);
    // A model without a pair is still a success that holds two empty slots, so the result itself
    // is asserted before either slot is read.
    ASSERT_TRUE(lods) << c.path;
    if (c.lod) {
      ASSERT_TRUE((*lods)[0] && (*lods)[1]) << c.path;
      EXPECT_EQ((*lods)[0]->as_str(), *c.lod);
      // Both slots carry the same locator; there is one -lod1 file, not a second, coarser one.
      EXPECT_EQ((*lods)[1]->as_str(), *c.lod);
    } else {
      EXPECT_FALSE((*lods)[0] || (*lods)[1]) << c.path;
    }
  }
}

TEST(ModuleScene, ModulesStandOnTheirTurnedFootprint) {
  qorv_arena_data::ArenaModule module;
  module.model = "models/modules/hab-block-a.glb";
  module.footprint_width_cells = 2;
  module.footprint_height_cells = 4;
  module.world_x = 100;
  module.world_y = 3;
  module.world_z = -40;
  // With cells of 4 units the 2 by 4 footprint has half extents 2*4/2 = 4 and 4*4/2 = 8. Unturned,
  // x is 100 + 4 = 104 and z is -40 + 8 = -32. After an odd number of turns the two trade places:
  // 100 + 8 = 108 and -40 + 4 = -36. The height passes through unchanged. Seven turns is 111 in
  // binary, whose low bits give 3, so the last row stands where the second does.
  const struct {
    std::uint32_t turns;
    bool reflected;
    qorv_presentation::Vec3 at;
    float sign;
  } cases[] = {
      {0, false, {104.0f, 3.0f, -32.0f}, 1.0f},
      {3, false, {108.0f, 3.0f, -36.0f}, 1.0f},  // odd turns swap the extents
      {7, true, {108.0f, 3.0f, -36.0f}, -1.0f},   // only the two low bits count
  };
  for (const auto& c : cases) {
    module.rotation_quarter_turns = c.turns;
    module.reflected = c.reflected;
    const auto t = ms::module_transform(module, 4);
    EXPECT_EQ(t.translation, c.at) << c.turns;
    // Reflection is a negative x scale and leaves the translation alone.
    EXPECT_EQ(t.scale[0], c.sign);
  }
  // One turn is -90 degrees about y, and a quaternion holds half the angle, hence -pi/4. The
  // comparison is exact, so the cosine and sine have to be taken in double and narrowed last.
  module.rotation_quarter_turns = 1;
  const auto quarter = ms::module_transform(module, 4).rotation;
  EXPECT_EQ(quarter.w, veva_varu::numeric::f64_to_f32(std::cos(-M_PI / 4.0)));
  EXPECT_EQ(quarter.y, veva_varu::numeric::f64_to_f32(std::sin(-M_PI / 4.0)));
  EXPECT_EQ(quarter.x, 0.0f);
  EXPECT_EQ(quarter.z, 0.0f);
}

TEST(ModuleScene, ModuleMaterialsCarryTheirLooksAndSurfaceStyle) {
  qorv_arena_data::ArenaModule module;
  module.model = "models/modules/Ridge-spine.glb";
  module.material_set = "industrial-dark";
  module.surface_seed = 77;
  module.damage_permille = 500;
  module.relief_permille = 1000;
  const auto plain = ms::module_material(module, false);
  // The three optional parts are dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(plain.surface_treatment && plain.procedural_material && plain.procedural_terrain);
  // The surface seed travels as a plain float in the strength field, while the damage of 500
  // permille becomes the fraction 0.5 in the first weight.
  EXPECT_EQ(plain.surface_treatment->strength, 77.0f);
  EXPECT_EQ(plain.surface_treatment->weights[0], 0.5f);
  EXPECT_EQ(plain.surface_treatment->mode_selector, 1.0f);
  EXPECT_EQ((*plain.procedural_material)[0], 1.5f);
  EXPECT_EQ((*plain.procedural_terrain)[3], 2.0f);  // "ridge" in any case
  EXPECT_FALSE(plain.debug_colour);
  EXPECT_EQ(plain.lod_class, 2u);
  EXPECT_TRUE(plain.is_valid());
  // The flag is the only change from the plain material above, and it is what brings the debug
  // colour in.
  const auto highlighted = ms::module_material(module, true);
  ASSERT_TRUE(highlighted.debug_colour);
  EXPECT_EQ((*highlighted.debug_colour)[2], 0.96f);
  // The model is still the ridge one, yet the entry goes from 2 to 7: this material set takes
  // precedence over the word in the model path.
  module.material_set = "compiled-industrial-v2";
  EXPECT_EQ((*ms::module_material(module, false).procedural_terrain)[3], 7.0f);

  // A model without a variant suffix gets one chosen by the surface seed, here -v2 for seed 5. A
  // path that already names its variant is kept, although the seed is still 5.
  module.model = "models/modules/cover-1x1.glb";
  module.surface_seed = 5;
  EXPECT_EQ(ms::module_variant(module), "models/modules/cover-1x1-v2.glb");
  module.model = "models/modules/cover-1x1-v1.glb";
  EXPECT_EQ(ms::module_variant(module), "models/modules/cover-1x1-v1.glb");
}

TEST(ModuleScene, PresentationAxisFollowsItsWindow) {
  // Progress runs on the same 0 to 1000 scale as the window. Halfway through 0 to 1000 the axis is
  // 0 + 100 * 0.5 = 50, and progress 100 before a window that opens at 200 stays at the start
  // value -20. In the first row progress is also before the window, but the end value wins: the
  // empty window is decided first, which also avoids a division by zero.
  const struct {
    std::int32_t start, end, from, to;
    float progress;
    float expected;
  } cases[] = {
      {100, 100, 0, 50, 0.0f, 50.0f},   // an empty window jumps to the end
      {0, 1000, 0, 100, 2000.0f, 100.0f},  // progress clamped to 1000
      {0, 1000, 0, 100, 500.0f, 50.0f},
      {200, 400, 10, 10, 300.0f, 10.0f},
      {200, 400, -20, 20, 100.0f, -20.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ms::presentation_axis(c.start, c.end, c.from, c.to, c.progress), c.expected) << c.start << " " << c.progress;
  }
}

// Three sockets, despite the name, with socket 0 as the hub: edge 0 joins it to socket 1 and edge
// 1 joins it to socket 2. Each socket's index equals its position.
struct TwoSockets {
  qorv_arena_data::PreparedArenaData arena;
  TwoSockets() {
    arena.sockets.resize(3);
    for (std::uint32_t i = 0; i < 3; ++i) arena.sockets[i].index = i;
    arena.edges.resize(2);
    arena.edges[0] = {0, "e0", 0, 1, 1, 0, 0};
    arena.edges[1] = {1, "e1", 0, 2, 1, 0, 0};
  }
};

TEST(ModuleScene, RoutesShowWhoPowersThem) {
  const TwoSockets s;
  // Only edge 0 touches the route, so the lanes of sockets 0 and 1 decide the look and two lanes
  // are enough.
  const std::uint32_t first[] = {0};
  // Both ends powered by A give state 1. A B route with one unpowered end gives 16 and a dimmer
  // colour, and ends powered by different teams give 4. A powered end without an owner leaves the
  // route neutral at 0, even though A powers the other end.
  const struct {
    StrategicSocketState a, b;
    std::uint32_t state;
    qorv_presentation::Vec3 colour;
    float intensity;
  } cases[] = {
      {socket_state(ReplicatedTeam::A, true), socket_state(ReplicatedTeam::A, true), 1, {0.06f, 1.0f, 0.24f}, 1.0f},
      {socket_state(ReplicatedTeam::B, true), socket_state(ReplicatedTeam::B, false), 16, {0.34f, 0.035f, 0.055f}, 0.76f},
      {socket_state(ReplicatedTeam::A, true), socket_state(ReplicatedTeam::B, true), 4, {1.0f, 0.48f, 0.04f}, 0.92f},
      {socket_state(ReplicatedTeam::None, true), socket_state(ReplicatedTeam::A, true), 0, {0.04f, 0.72f, 0.96f}, 0.58f},
  };
  for (const auto& c : cases) {
    const StrategicSocketState lanes[] = {c.a, c.b};
    const auto state = strategic(1000, lanes);
    const auto look = ms::route_presentation(s.arena.edges, first, &state);
    EXPECT_EQ(look.state, c.state);
    EXPECT_EQ(look.colour, c.colour);
    EXPECT_EQ(look.intensity, c.intensity);
  }
  // Edge ends beyond the strategic lanes are skipped.
  const StrategicSocketState one[] = {socket_state(ReplicatedTeam::A, true)};
  const auto short_state = strategic(1000, one);
  // Socket 1 has no lane here, and the powered A end alone is not enough to colour the route. A
  // null state, below, gives the neutral intensity of the last row above.
  EXPECT_EQ(ms::route_presentation(s.arena.edges, first, &short_state).state, 0u);
  EXPECT_EQ(ms::route_presentation(s.arena.edges, first, nullptr).intensity, 0.58f);
}

TEST(ModuleScene, HangarDefenceCountsFinishedPoweredNeighbours) {
  TwoSockets s;
  // Socket 0 reaches its neighbours through a span of this list: entries 0 and 1 name the edges to
  // sockets 1 and 2, which contribute 1 each.
  s.arena.socket_edge_indices = {0, 1};
  s.arena.sockets[0].first_adjacent_edge = 0;
  s.arena.sockets[0].adjacent_edge_count = 2;
  s.arena.sockets[1].defence_contribution = 1;
  s.arena.sockets[2].defence_contribution = 1;
  const StrategicSocketState both[] = {socket_state(ReplicatedTeam::A, true), socket_state(ReplicatedTeam::A, true),
                                       socket_state(ReplicatedTeam::A, true)};
  StrategicSocketState one[] = {both[0], both[1], both[2]};
  one[2].construction_permille = 999;
  StrategicSocketState enemy[] = {both[0], both[1], both[2]};
  enemy[1].owner = ReplicatedTeam::B;
  enemy[2].owner = ReplicatedTeam::B;
  // The result is what is missing from the defence, so 0 means nothing is exposed, as it also does
  // without a state. From tick 900 two finished neighbours of the hangar's own team give 0, one of
  // them at 999 permille gives 1, and two held by B give 2.
  EXPECT_EQ(ms::hangar_defence(s.arena, 0, 0, nullptr), 0);
  const auto early = strategic(899, enemy);
  EXPECT_EQ(ms::hangar_defence(s.arena, 0, 0, &early), 0);  // before tick 900 nothing is exposed
  const auto defended = strategic(900, both);
  EXPECT_EQ(ms::hangar_defence(s.arena, 0, 0, &defended), 0);
  const auto partly = strategic(900, one);
  EXPECT_EQ(ms::hangar_defence(s.arena, 0, 0, &partly), 1);
  const auto exposed = strategic(900, enemy);
  EXPECT_EQ(ms::hangar_defence(s.arena, 0, 0, &exposed), 2);
  EXPECT_EQ(ms::hangar_defence(s.arena, 2, 0, &exposed), 0);  // lane 2 is no hangar
  s.arena.sockets[0].adjacent_edge_count = 3;                 // a span past the adjacency list
  // The same state gave 0 with a valid span. A span that runs past the list credits no neighbour
  // at all, not even the two entries that exist.
  EXPECT_EQ(ms::hangar_defence(s.arena, 0, 0, &defended), 2);

  // Hangar lanes: the two teams, then one lane of its own per other hangar.
  EXPECT_EQ(ms::hangar_lane("team-a", 1), 0u);
  EXPECT_EQ(ms::hangar_lane("team-b", 0), 1u);
  EXPECT_EQ(ms::hangar_lane("team-c", 0), 2u);
  EXPECT_EQ(ms::hangar_lane("", 1), 3u);
}

TEST(ModuleScene, DecimalConversionReadsTheShortestDecimal) {
  EXPECT_EQ(*ms::decimal_to_f32(0.1), 0.1f);
  EXPECT_EQ(*ms::decimal_to_f32(-2.5), -2.5f);
  // 1e39 is above the largest float, about 3.4e38, and is refused like the non-finite inputs
  // instead of becoming infinity. Underflow is no error: 1e-60 below reads as zero.
  EXPECT_EQ(ms::decimal_to_f32(1e39).error(), 71u);
  EXPECT_EQ(ms::decimal_to_f32(std::nan("")).error(), 71u);
  EXPECT_EQ(ms::decimal_to_f32(-INFINITY).error(), 71u);
  EXPECT_EQ(*ms::decimal_to_f32(1e-60), 0.0f);
  // A double exactly halfway between two floats: the binary conversion
  // rounds the tie to even, the decimal one reads "13.52298879623413",
  // which lies below the tie. The two conversions stay distinct.
  const double tie = 0x1.b0bc53p+3;
  // The two expected values are neighbouring floats: between 8 and 16 the step is 2^-20, about
  // 9.5e-7.
  EXPECT_EQ(veva_varu::numeric::f64_to_f32(tie), 13.522989273071289f);
  EXPECT_EQ(*ms::decimal_to_f32(tie), 13.522988319396973f);
}

// A plan with two segments and two junctions of which one each is published, so a route needs two
// values.
struct RouteFixture {
  TwoSockets s;
  ar::PowerRoutePlanWire plan;
  qorv_presentation::PresentationStore store =
      qorv_presentation::PresentationStore::new_with_particle_emitters({16, 1, 1, 1}, 0);
  RouteFixture() {
    ar::SegmentWire segment;
    segment.incident_edge_indices = {0};
    segment.geometry = {10.0, 2.0, -4.0, 6.0, 0.5, 0.0};
    segment.index = 0;
    plan.segments.push_back(segment);
    // The same local is pushed again, so the second segment keeps the edge and placement of the
    // first and differs only in length and index.
    segment.geometry.length = 0.01;  // too short to draw
    segment.index = 1;
    plan.segments.push_back(segment);
    plan.junctions.push_back({{0, 1}, 1.0, 2.0, 3.0, 0, true});
    plan.junctions.push_back({{1}, 1.0, 2.0, 3.0, 1, false});
  }
};

TEST(ModuleScene, RoutesPublishOneConduitAndJunctionPerValue) {
  RouteFixture f;
  EXPECT_EQ(ms::route_item_count(f.plan), 2u);
  const struct {
    std::size_t values;
    bool published;
  } cases[] = {{2, true}, {3, false}, {1, false}};
  // The value list must match the item count exactly; one too many is refused just as one too few
  // is.
  for (const auto& c : cases) {
    std::vector<ms::RouteValue> values(c.values);
    auto draft = f.store.begin(1, 1, 1.0f);
    ASSERT_TRUE(draft);
    EXPECT_EQ(ms::publish_routes(*draft, f.s.arena, f.plan, values, {}), c.published) << c.values;
    if (c.published) {
      const auto& meshes = draft->frame().meshes;
      ASSERT_EQ(meshes.size(), 2u);
      // The top digit separates conduits (2) from junctions (3), and the low part is the plan
      // index plus one. Segment 0 and junction 0 therefore get different ids.
      EXPECT_EQ(meshes[0].id, 0x2000000000000001ull);
      EXPECT_EQ(meshes[0].locator.as_str(), ms::kConduitModel);
      EXPECT_EQ(meshes[0].scale[0], 6.0f);
      EXPECT_EQ(meshes[1].id, 0x3000000000000001ull);
      EXPECT_EQ(meshes[1].locator.as_str(), ms::kJunctionModel);
      EXPECT_EQ(values[0].state, 0u);
      EXPECT_EQ(values[0].blend, 1.0f);
    }
  }
}

TEST(ModuleScene, AnimatedRoutesFadeInANewState) {
  RouteFixture f;
  std::vector<ms::RouteValue> values(2);
  const StrategicSocketState lanes[] = {socket_state(ReplicatedTeam::A, true), socket_state(ReplicatedTeam::A, true),
                                        socket_state(ReplicatedTeam::A, true)};
  const auto powered = strategic(1000, lanes);
  // Every call starts a new draft but shares the values, which carry the state and blend from one
  // frame to the next.
  const auto frame = [&](const qorv_protocol::StrategicState* state, float delta) {
    auto draft = f.store.begin(1, 1, 1.0f);
    ASSERT_TRUE(ms::publish_routes(*draft, f.s.arena, f.plan, values, {state, delta, 255, false, true}));
  };
  frame(nullptr, 0.1f);  // the first state is taken without a fade
  EXPECT_EQ(values[0].blend, 1.0f);
  frame(&powered, 0.1f);
  EXPECT_EQ(values[0].state, 1u);
  // The change from state 0 to 1 restarts the blend at 0, and the 0.1 of that frame is not added.
  // Later frames add their delta, so 0.25 gives 0.25, and a negative delta takes nothing back.
  EXPECT_EQ(values[0].blend, 0.0f);
  frame(&powered, 0.25f);
  EXPECT_EQ(values[0].blend, 0.25f);
  frame(&powered, -1.0f);
  EXPECT_EQ(values[0].blend, 0.25f);
  // A frame time that is not a number leaves the blend where it is instead
  // of making the conduit's material invalid.
  frame(&powered, std::nanf(""));
  EXPECT_EQ(values[0].blend, 0.25f);
}

TEST(ModuleScene, FallbackTowersCheckTheirLocatorAndClass) {
  qorv_arena_data::ArenaSocket socket;
  socket.index = 4;
  socket.world_x = 12;
  socket.world_z = -8;
  ms::FallbackTower tower;
  tower.model = "models/towers/relay.glb";
  // The tower only points at the socket, which has to outlive it.
  tower.socket = &socket;
  tower.id = 0xA1;
  tower.height = 3.5f;
  tower.material_class = 3;
  tower.emissive_wear = std::nanf("");
  const auto mesh = ms::fallback_tower_mesh(tower);
  // The emissive wear is not a number, yet the mesh comes out valid with finite weights.
  ASSERT_TRUE(mesh);
  // x and z come from the socket; y is the tower's height of 3.5, with the socket's own world_y
  // left at its default.
  EXPECT_EQ(mesh->position, (qorv_presentation::Vec3{12.0f, 3.5f, -8.0f}));
  EXPECT_EQ(mesh->material.surface_treatment->weights, (std::array<float, 4>{0.05f, 0.2f, 0.04f, 0.03f}));
  EXPECT_EQ(mesh->material.surface_treatment->parameter, 4.0f);
  EXPECT_TRUE(mesh->is_valid());
  tower.material_class = 7;
  EXPECT_EQ(ms::fallback_tower_mesh(tower).error(), 73u);
  tower.material_class = 11;
  EXPECT_EQ(ms::fallback_tower_mesh(tower).error(), 73u);
  // Moving off the refused class 11 leaves the absolute path as the fault under test, which has
  // its own error code, 72 instead of 73.
  tower.material_class = 2;
  tower.model = "/absolute.glb";
  EXPECT_EQ(ms::fallback_tower_mesh(tower).error(), 72u);
}

}  // namespace

}  // namespace module_scene_test
