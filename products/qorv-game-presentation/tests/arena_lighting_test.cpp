// Practical lights: socket light placement (anchor, bay collar, default),
// underpass and module lights, the 128-light bound, light ids that never
// repeat, and the shipped default arena.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "arena_fixture.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_game_presentation/arena_lighting.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_game_presentation/socket_frame.h"
#include "qorv_testing/files.h"

namespace arena_lighting_test {
namespace {

namespace lighting = qorv_game_presentation::arena_lighting;
using game_presentation_testing::arena_with;
using game_presentation_testing::component;
using game_presentation_testing::socket;
using lighting::ArenaPracticalLight;
using lighting::PracticalLightSource;
using qorv_arena_data::ArenaInfrastructureProduct;
using qorv_arena_data::ArenaInfrastructureRole;
using qorv_arena_data::ArenaModule;
using qorv_arena_data::ArenaModulePracticalLight;
using qorv_arena_data::ArenaModulePracticalLightKind;
using qorv_arena_data::ArenaRelayUnderpass;
using qorv_arena_data::ArenaSocketKind;
using qorv_arena_data::ArenaUnderpassPracticalLight;
using qorv_arena_data::PreparedArenaData;
using qorv_presentation::Vec3;

// Every light id distinct and every light a valid scene light.
void expect_publishable(const lighting::ArenaPracticalLights& compiled) {
  // A set refuses a value it already holds, so a false insert result marks the second light with
  // the same id. These are non-fatal checks, so one run reports each bad light.
  std::set<std::uint32_t> ids;
  for (const ArenaPracticalLight& light : compiled.lights) {
    EXPECT_TRUE(ids.insert(light.light_id).second) << "light id " << light.light_id << " repeats";
    EXPECT_TRUE(lighting::scene_light(light).is_valid()) << "light id " << light.light_id;
  }
}

// The values are picked so that each conversion shows. The direction has length 5000 and must come
// out as (0, -0.6, 0.8), the position becomes (1.5, 2.5, -0.5), and the priority of -2 must be
// raised to 0.
ArenaModulePracticalLight module_light(ArenaModulePracticalLightKind kind = ArenaModulePracticalLightKind::Point) {
  ArenaModulePracticalLight l;
  l.emitter_id = "lamp";
  l.kind = kind;
  l.world_position_millimeters = {1500, 2500, -500};
  l.direction_permille = {0, -3000, 4000};
  l.color_milli = {1000, 500, 250};
  l.intensity_milli = 2000;
  l.range_millimeters = 12000;
  l.outer_cone_cosine_milli = 800;
  l.priority = -2;
  return l;
}

// Unlike a module light, the position and range here are whole world units and are not divided by
// 1000. Only the colour, intensity, direction and cone are in thousandths.
ArenaUnderpassPracticalLight underpass_light() {
  ArenaUnderpassPracticalLight l;
  l.emitter_solid_id = "under-lamp";
  l.world_x = 10;
  l.world_y = -4;
  l.world_z = 20;
  l.direction_x_permille = 0;
  l.direction_y_permille = -1000;
  l.direction_z_permille = 0;
  l.color_red_milli = 500;
  l.color_green_milli = 1000;
  l.color_blue_milli = 1500;
  l.intensity_milli = 3000;
  l.range = 30;
  l.outer_cone_cosine_milli = 700;
  l.priority = 7;
  return l;
}

// The lights are identical copies that share one emitter id. That does no harm, because light ids
// come from the module index and the place in this list.
ArenaModule module_with_lights(std::uint32_t index, std::size_t count) {
  ArenaModule m;
  m.index = index;
  m.practical_lights.assign(count, module_light());
  return m;
}

// Module index 3 is only carried through to the compiled light. The ordering test has no module 3
// in its arena and still expects to read 3 back.
ArenaRelayUnderpass underpass_with_lights(std::uint32_t index, std::size_t count) {
  ArenaRelayUnderpass u;
  u.index = index;
  u.module_index = 3;
  u.practical_lights.assign(count, underpass_light());
  return u;
}

// Thirty lights are two for each of fifteen sockets. The light list is walked in step with the
// socket list, so this also checks that lights come out in socket order.
TEST(ArenaPracticalLights, ShippedDefaultArenaHasThirtySocketLightsAndItsShields) {
  const auto bytes = qorv_testing::read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap");
  const auto package = qorv_arena_data::kelmap::prepare_kelmap(bytes, {});
  ASSERT_TRUE(package.has_value());
  const PreparedArenaData& arena = package->arena.data;

  const auto compiled = lighting::compile_arena_practical_lights(arena);
  EXPECT_EQ(compiled.dropped, 0u);
  ASSERT_EQ(compiled.lights.size(), 30u);
  expect_publishable(compiled);
  // Position in the flat light list. It moves on by two for each socket with lights and stays put
  // for a hangar root, which has none.
  std::size_t k = 0;
  for (const auto& s : arena.sockets) {
    if (s.kind == ArenaSocketKind::HangarRoot) {
      EXPECT_FALSE(qorv_game_presentation::relay_shield::relay_shield_geometry(arena, s.index).has_value());
      continue;
    }
    for (std::uint8_t ordinal = 0; ordinal < 2; ++ordinal, ++k) {
      const ArenaPracticalLight& light = compiled.lights[k];
      EXPECT_EQ(light.source, PracticalLightSource::Socket);
      EXPECT_EQ(light.owner_index, s.index);
      EXPECT_EQ(light.ordinal, ordinal);
      EXPECT_EQ(light.socket_kind, s.kind);
      // Each socket owns two ids from 4096 on, taken from its index and not from the number of
      // lights before it. Socket 3 gets 4102 and 4103 even if an earlier socket has no lights.
      EXPECT_EQ(light.light_id, 4096u + 2 * s.index + ordinal);
      EXPECT_GT(light.position[1], 0.0f) << s.id;
    }
    // Every socket with lights has a shield sphere above its deck.
    const auto shield = qorv_game_presentation::relay_shield::relay_shield_geometry(arena, s.index);
    ASSERT_TRUE(shield.has_value()) << s.id;
    EXPECT_GT(shield->radius, 0.0f) << s.id;
    EXPECT_GT(shield->centre[1], 0.0f) << s.id;
    // The pair stands on either side of its socket.
    const float x = static_cast<float>(s.world_x);
    // The inner loop has already moved k past this pair, so k - 2 and k - 1 are its two lights.
    // The product of their x offsets is negative only when they lie on opposite sides.
    EXPECT_LT((compiled.lights[k - 2].position[0] - x) * (compiled.lights[k - 1].position[0] - x), 0.0f) << s.id;
  }
}

// The collar's light anchors are in the collar model's millimetres and the
// reader scales them by the collar's scale: a generator that wrote them
// already scaled would put the lamps of a scaled-up relay far off its collar.
TEST(ArenaPracticalLights, ShippedDefaultArenaSocketLightsSitOnTheirCollar) {
  namespace socket_frame = qorv_game_presentation::socket_frame;
  const auto bytes = qorv_testing::read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap");
  const auto package = qorv_arena_data::kelmap::prepare_kelmap(bytes, {});
  ASSERT_TRUE(package.has_value());
  const PreparedArenaData& arena = package->arena.data;
  const auto compiled = lighting::compile_arena_practical_lights(arena);

  // Counts the lights that reach the position checks. Without it the test would pass even if the
  // loop skipped every light.
  std::size_t checked = 0;
  for (const ArenaPracticalLight& light : compiled.lights) {
    if (light.source != PracticalLightSource::Socket) continue;
    const auto& s = arena.sockets.at(light.owner_index);
    const ArenaInfrastructureProduct* product = socket_frame::socket_product(arena, s);
    // Sockets without a product or without anchors get their lights by another rule, so the collar
    // bounds below do not apply to them.
    if (product == nullptr || product->practical_light_anchors.empty()) continue;
    const auto collar = std::ranges::find(product->components, ArenaInfrastructureRole::BayCollar,
                                          &qorv_arena_data::ArenaInfrastructureComponent::role);
    ASSERT_NE(collar, product->components.end()) << s.id;
    const float scale = static_cast<float>(collar->scale_permille) / 1000.0f;
    // At scale 1 an anchor that was scaled twice would land on the same spot as a correct one, so
    // the test could show nothing. The scale must be above 1 for the comparison to mean something.
    ASSERT_GT(scale, 1.0f) << s.id << ": the default arena's relay is drawn above model size";
    // Half extents are in model millimetres, so they need the collar's scale as well as the
    // division by 1000. At 2000 permille, 2500 mm becomes 5.0.
    const float half_x = scale * static_cast<float>(collar->local_half_extent_x_millimeters) / 1000.0f;
    const float half_y = scale * static_cast<float>(collar->local_half_extent_y_millimeters) / 1000.0f;
    const float half_z = scale * static_cast<float>(collar->local_half_extent_z_millimeters) / 1000.0f;
    // The collar's own offset is added without the scale, since it is already a world distance
    // from the socket. Only sizes and anchors inside the collar are scaled.
    const Vec3 centre{static_cast<float>(s.world_x) + static_cast<float>(collar->final_x_millimeters) / 1000.0f,
                      socket_frame::socket_base_height(arena, s, true) +
                          static_cast<float>(collar->final_y_millimeters) / 1000.0f,
                      static_cast<float>(s.world_z) + static_cast<float>(collar->final_z_millimeters) / 1000.0f};
    const std::string where = s.id + " lamp " + std::to_string(light.ordinal);
    EXPECT_LE(std::abs(light.position[0] - centre[0]), half_x) << where;
    EXPECT_LE(std::abs(light.position[2] - centre[2]), half_z) << where;
    // On the collar's top, lifted no more than the collar is thick (plus
    // the lamp's own lift).
    EXPECT_GE(light.position[1], centre[1]) << where;
    // With a scaled half height of 0.6 the lamp may stand up to 1.85 above the collar's top: 1.2
    // for the thickness and 0.65 for the lift.
    EXPECT_LE(light.position[1] - (centre[1] + half_y), 2.0f * half_y + 0.65f) << where;
    ++checked;
  }
  EXPECT_GT(checked, 0u) << "no anchored socket light in the default arena";
}

// Runs one socket through each way of placing its pair: anchors first, then the bay collar, then
// the tile-sized default. The products differ from each other in as little as possible, so each
// case shows which rule was used.
TEST(ArenaPracticalLights, SocketLightsStandOnAnchorCollarOrBesideTheSocket) {
  ArenaInfrastructureProduct anchored;
  // Serves as the base height when the socket has no height of its own. The anchored case expects
  // 2.5 from it, while the collar cases set a world height of 1 and must ignore it.
  anchored.root_y_millimeters = 2500;
  anchored.components = {
      component(0, ArenaInfrastructureRole::BayCollar, std::nullopt, {100, 200, 300}, {2500, 300, 2500}, 2000, 1),
      component(1, ArenaInfrastructureRole::TowerFrame, 0, {0, 3000, 0}, {1200, 3000, 1200})};
  // Each entry gives the lamp ordinal, the component it hangs on and an offset in that component's
  // millimetres. At scale 2, 1800 becomes 3.6, 400 becomes 0.8 and 50 becomes 0.1. One quarter
  // turn then maps (x, z) to (-z, x), so (3.6, 0.1) becomes (-0.1, 3.6).
  anchored.practical_light_anchors = {{0, 0, 1800, 400, 50}, {1, 0, -1800, 400, 0}};

  ArenaInfrastructureProduct collar_only = anchored;
  collar_only.practical_light_anchors.clear();
  // Without a turn the pair spreads along x, at 0.8604118 times the half extent of 2.5, which is
  // about 2.15 to either side of the collar's centre.
  collar_only.components[0].yaw_quarter_turns = 0;

  // Component 9 is outside the two-entry list, so neither anchor can be resolved and the result
  // must equal that of the product with no anchors.
  ArenaInfrastructureProduct stray_anchor = collar_only;  // anchors name a missing component
  stray_anchor.practical_light_anchors = {{0, 9, 1800, 400, 0}, {1, 9, -1800, 400, 0}};

  // A product without a collar still supplies the base height: -1 from its root plus the lift of 3
  // puts the default lights at 2.
  ArenaInfrastructureProduct bare;  // neither anchors nor a collar
  bare.root_y_millimeters = -1000;
  bare.components = {component(0, ArenaInfrastructureRole::TowerFrame, std::nullopt, {0, 0, 0}, {1, 1, 1})};

  // The product is a position in the table filled in the loop below: 0 anchored, 1 collar only, 2
  // stray anchor, 3 bare. Position 7 lies outside it and must act like no product.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> product;
    std::optional<std::int32_t> world_y;
    // By default the lights stand 0.16 of a tile to each side, 1.28 on tile 8, so at x 38.72 and
    // 41.28. With no height given the base is 0.155 of a tile, 1.24, and the lift of 3 makes 4.24.
    Vec3 first;
    Vec3 second;
  };
  // Socket at (40, y, 80) on tile 8. Anchored, yaw 1, scale 2: the offset
  // (3.6, 0.05) turns into (-0.1, 3.6) and (-0, -3.6).
  const Case cases[] = {
      {"default, no world y", std::nullopt, std::nullopt, {40.0f - 0.16f * 8.0f, 0.155f * 8.0f + 3.0f, 80.0f}, {40.0f + 0.16f * 8.0f, 0.155f * 8.0f + 3.0f, 80.0f}},
      {"default, world y", std::nullopt, 5, {40.0f - 0.16f * 8.0f, 8.0f, 80.0f}, {40.0f + 0.16f * 8.0f, 8.0f, 80.0f}},
      {"product outside the table", 7, std::nullopt, {40.0f - 0.16f * 8.0f, 0.155f * 8.0f + 3.0f, 80.0f}, {40.0f + 0.16f * 8.0f, 0.155f * 8.0f + 3.0f, 80.0f}},
      {"anchored on root height", 0, std::nullopt,
       {40.0f + 0.1f + -0.1f, 2.5f + 0.2f + 2.0f * 0.4f + 0.65f, 80.0f + 0.3f + 3.6f},
       {40.0f + 0.1f + -0.0f, 2.5f + 0.2f + 2.0f * 0.4f + 0.65f, 80.0f + 0.3f + -3.6f}},
      {"bay collar", 1, 1,
       {40.0f + 0.1f - 0.8604118f * 2.5f, 1.0f + 0.2f + 0.3f + 0.65f, 80.0f + 0.3f},
       {40.0f + 0.1f + 0.8604118f * 2.5f, 1.0f + 0.2f + 0.3f + 0.65f, 80.0f + 0.3f}},
      {"stray anchor falls back to the collar", 2, 1,
       {40.0f + 0.1f - 0.8604118f * 2.5f, 1.0f + 0.2f + 0.3f + 0.65f, 80.0f + 0.3f},
       {40.0f + 0.1f + 0.8604118f * 2.5f, 1.0f + 0.2f + 0.3f + 0.65f, 80.0f + 0.3f}},
      {"bare product: default on root height", 3, std::nullopt, {40.0f - 0.16f * 8.0f, -1.0f + 3.0f, 80.0f},
       {40.0f + 0.16f * 8.0f, -1.0f + 3.0f, 80.0f}},
  };
  for (const Case& c : cases) {
    auto s = socket(0, 40, 80);
    s.world_y = c.world_y;
    s.deployment_assembly_index = c.product;
    PreparedArenaData arena = arena_with({s});
    // The order must match the product numbers in the cases above.
    arena.infrastructure_products = {anchored, collar_only, stray_anchor, bare};
    const auto compiled = lighting::compile_arena_practical_lights(arena);
    ASSERT_EQ(compiled.lights.size(), 2u) << c.name;
    // This comparison is exact. The expected values are written as float sums, and folding them
    // into rounded literals could change the last bit and fail the test.
    EXPECT_EQ(compiled.lights[0].position, c.first) << c.name;
    EXPECT_EQ(compiled.lights[1].position, c.second) << c.name;
  }
}

// The four sockets share one place, so only their kind can make the lights differ. Lights 0, 2 and
// 4 are the first of each pair for the power core, the utility socket and the relay.
TEST(ArenaPracticalLights, SocketKindsSetColourIntensityRangeAndPriority) {
  PreparedArenaData arena = arena_with({socket(0, 0, 0, ArenaSocketKind::HangarRoot),
                                        socket(1, 0, 0, ArenaSocketKind::PowerCore),
                                        socket(2, 0, 0, ArenaSocketKind::Utility), socket(3, 0, 0)});
  const auto compiled = lighting::compile_arena_practical_lights(arena);
  ASSERT_EQ(compiled.lights.size(), 6u);  // none for the hangar root
  const auto& core = compiled.lights[0];
  // The hangar root has no lights but its two ids stay unused, so socket 1 starts at 4096 + 2 =
  // 4098.
  EXPECT_EQ(core.light_id, 4098u);
  EXPECT_EQ(core.colour, (Vec3{1.0f, 0.38f, 0.075f}));
  EXPECT_EQ(core.intensity, 6.1f);
  EXPECT_EQ(core.range, 92.0f);
  EXPECT_EQ(core.priority, 5u);
  EXPECT_EQ(compiled.lights[2].colour, (Vec3{0.32f, 0.72f, 1.0f}));
  EXPECT_EQ(compiled.lights[2].priority, 3u);
  EXPECT_EQ(compiled.lights[4].colour, (Vec3{0.075f, 0.58f, 1.0f}));
  EXPECT_EQ(compiled.lights[5].light_id, 4103u);
  for (const auto& light : compiled.lights) {
    EXPECT_FALSE(light.directional);
    EXPECT_EQ(light.direction, (Vec3{0.0f, 0.0f, 0.0f}));
  }
}

// The arena lists two sockets' worth of other sources around one socket pair, so lights 0 and 1
// are the socket's, 2 is the underpass's, and 3 and 4 are the module's.
TEST(ArenaPracticalLights, UnderpassAndModuleLightsFollowInThatOrder) {
  PreparedArenaData arena = arena_with({socket(0, 0, 0)});
  // Index 2 sits at position 1 of the module list. The id and owner expected below can therefore
  // only come from the index, not from the position.
  ArenaModule lamps = module_with_lights(2, 0);
  lamps.practical_lights = {module_light(), module_light(ArenaModulePracticalLightKind::Spot)};
  arena.modules = {module_with_lights(0, 0), lamps};
  arena.relay_underpasses = {underpass_with_lights(1, 1)};
  const auto compiled = lighting::compile_arena_practical_lights(arena);
  ASSERT_EQ(compiled.lights.size(), 5u);
  expect_publishable(compiled);

  const ArenaPracticalLight& under = compiled.lights[2];
  EXPECT_EQ(under.source, PracticalLightSource::RelayUnderpass);
  EXPECT_EQ(under.owner_index, 1u);
  EXPECT_EQ(under.module_index, 3u);
  // Each underpass owns sixteen ids from 12288 on, so underpass 1 starts at 12304.
  EXPECT_EQ(under.light_id, 12288u + 16u);
  EXPECT_EQ(under.position, (Vec3{10.0f, -4.0f, 20.0f}));
  EXPECT_EQ(under.direction, (Vec3{0.0f, -1.0f, 0.0f}));
  EXPECT_TRUE(under.directional);
  // The blue value of 1500 must stay 1.5; colours above 1 are not cut off.
  EXPECT_EQ(under.colour, (Vec3{0.5f, 1.0f, 1.5f}));
  EXPECT_EQ(under.intensity, 3.0f);
  EXPECT_EQ(under.range, 30.0f);
  EXPECT_EQ(under.cone, 0.7f);
  EXPECT_EQ(under.priority, 7u);
  EXPECT_EQ(lighting::scene_light(under).kind, static_cast<std::uint8_t>(qorv_presentation::LightKind::Spot));

  const ArenaPracticalLight& point = compiled.lights[3];
  EXPECT_EQ(point.source, PracticalLightSource::Module);
  EXPECT_EQ(point.owner_index, 2u);
  // Each module owns four ids from 8192 on, so module 2 starts at 8200 and its second light is
  // 8201.
  EXPECT_EQ(point.light_id, 8192u + 8u);
  EXPECT_EQ(point.position, (Vec3{1.5f, 2.5f, -0.5f}));
  EXPECT_FALSE(point.directional);
  // The source light does have a direction, but a point light drops it, and the cone is likewise 0
  // in the scene light below.
  EXPECT_EQ(point.direction, (Vec3{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(point.range, 12.0f);
  EXPECT_EQ(point.priority, 0u);  // negative priorities count as 0
  const auto point_scene = lighting::scene_light(point);
  EXPECT_EQ(point_scene.kind, static_cast<std::uint8_t>(qorv_presentation::LightKind::Point));
  EXPECT_EQ(point_scene.cone, 0.0f);
  // The scene id is the light id added to a fixed base, so distinct light ids stay distinct in the
  // scene.
  EXPECT_EQ(point_scene.id, 0xA000000000000000ull + 8200u);

  const ArenaPracticalLight& spot = compiled.lights[4];
  EXPECT_EQ(spot.light_id, 8192u + 9u);
  EXPECT_EQ(spot.emitter, 1u);
  EXPECT_TRUE(spot.directional);
  // The length of (0, -3000, 4000) is 5000, and dividing by it gives a unit direction.
  EXPECT_EQ(spot.direction, (Vec3{0.0f, -0.6f, 0.8f}));
  EXPECT_EQ(spot.cone, 0.8f);
}

// Seventy sockets would need 140 lights. The bound is reached after 64 pairs, so the last six
// sockets, the underpass and the module get none.
TEST(ArenaPracticalLights, StopsAt128WithTheFirst64Sockets) {
  std::vector<qorv_arena_data::ArenaSocket> sockets;
  for (std::uint32_t i = 0; i < 70; ++i) sockets.push_back(socket(i, static_cast<std::int32_t>(i), 0));
  PreparedArenaData arena = arena_with(sockets);
  arena.modules = {module_with_lights(0, 1)};
  arena.relay_underpasses = {underpass_with_lights(0, 1)};
  const auto compiled = lighting::compile_arena_practical_lights(arena);
  ASSERT_EQ(compiled.lights.size(), 128u);
  EXPECT_EQ(compiled.lights.capacity(), 128u);
  for (const auto& light : compiled.lights) {
    // The owner check alone is not enough, because the module and the underpass both have index 0,
    // which is also below 64.
    EXPECT_EQ(light.source, PracticalLightSource::Socket);
    EXPECT_LT(light.owner_index, 64u);
  }
}

// Light ids are positions in their owner's list, and a light whose id would
// run into the next owner's or the next family's range is left out: a
// repeated id would make the whole frame's light list refused.
TEST(ArenaPracticalLights, LightsWhoseIdWouldRepeatAreLeftOutAndCounted) {
  // The expected counts follow from the id ranges. Module 1023 ends at 8192 + 4092 + 3 = 12287,
  // just below the first underpass id, and underpass 255 ends at 12288 + 4080 + 15 = 16383.
  // Underpass 0's seventeenth light would take 12304, the first id of underpass 1, so 16 + 1
  // lights remain.
  struct Case {
    const char* name;
    std::vector<ArenaModule> modules;
    std::vector<ArenaRelayUnderpass> underpasses;
    std::size_t kept;
    std::uint32_t dropped;
  };
  // Module 0's fifth light would take module 1's first id (8196).
  const Case cases[] = {
      {"module with five lights", {module_with_lights(0, 5), module_with_lights(1, 1)}, {}, 5, 1},
      {"module 1023 fits", {module_with_lights(1023, 4)}, {}, 4, 0},
      {"module 1024 leaves the family", {module_with_lights(1024, 1)}, {}, 0, 1},
      {"underpass 255 fits", {}, {underpass_with_lights(255, 16)}, 16, 0},
      {"underpass 256 leaves the family", {}, {underpass_with_lights(256, 2)}, 0, 2},
      {"underpass with 17 lights", {}, {underpass_with_lights(0, 17), underpass_with_lights(1, 1)}, 17, 1},
  };
  for (const Case& c : cases) {
    PreparedArenaData arena = arena_with({});
    arena.modules = c.modules;
    arena.relay_underpasses = c.underpasses;
    const auto compiled = lighting::compile_arena_practical_lights(arena);
    EXPECT_EQ(compiled.lights.size(), c.kept) << c.name;
    EXPECT_EQ(compiled.dropped, c.dropped) << c.name;
    expect_publishable(compiled);
  }

  // Socket 2048 would take the first module id (8192).
  std::vector<qorv_arena_data::ArenaSocket> sockets;
  // Hangar roots fill the indices without making lights, so the 128-light bound stays out of play
  // and only the id rule can drop something.
  for (std::uint32_t i = 0; i < 2048; ++i) sockets.push_back(socket(i, 0, 0, ArenaSocketKind::HangarRoot));
  sockets.push_back(socket(2048, 0, 0));
  PreparedArenaData crowded = arena_with(sockets);
  crowded.modules = {module_with_lights(0, 1)};
  const auto compiled = lighting::compile_arena_practical_lights(crowded);
  ASSERT_EQ(compiled.lights.size(), 1u);
  EXPECT_EQ(compiled.lights[0].light_id, 8192u);
  // Both lights of socket 2048 are dropped, as their ids would be 8192 and 8193.
  EXPECT_EQ(compiled.dropped, 2u);
}

TEST(ArenaPracticalLights, ModuleLightsThatNoSceneAcceptsAreLeftOut) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing. Each one spoils
    // a single field of an otherwise valid light.
    void (*spoil)(ArenaModulePracticalLight&);
  };
  const Case cases[] = {
      {"zero range", [](ArenaModulePracticalLight& l) { l.range_millimeters = 0; }},
      {"negative intensity", [](ArenaModulePracticalLight& l) { l.intensity_milli = -1; }},
      {"negative colour", [](ArenaModulePracticalLight& l) { l.color_milli[1] = -5; }},
      {"spot cone of 1", [](ArenaModulePracticalLight& l) {
         // The kind must change too: a point light does not use its cone, so the cosine of 1 would
         // go unnoticed.
         l.kind = ArenaModulePracticalLightKind::Spot;
         l.outer_cone_cosine_milli = 1000;
       }},
  };
  for (const Case& c : cases) {
    PreparedArenaData arena = arena_with({});
    arena.modules = {module_with_lights(0, 2)};
    // Only the first of two equal lights is spoiled, so the second shows that its neighbour is
    // unaffected.
    c.spoil(arena.modules[0].practical_lights[0]);
    const auto compiled = lighting::compile_arena_practical_lights(arena);
    ASSERT_EQ(compiled.lights.size(), 1u) << c.name;
    // The surviving light keeps the id of its place in the list. A light that is left out leaves a
    // gap at 8192 and the later ones do not move up.
    EXPECT_EQ(compiled.lights[0].light_id, 8193u) << c.name;
    EXPECT_EQ(compiled.dropped, 1u) << c.name;
  }
  // A spot without a direction is a point light.
  PreparedArenaData arena = arena_with({});
  arena.modules = {module_with_lights(0, 1)};
  // A zero vector has no length to divide by, so the light must lose its direction instead of
  // being dropped.
  arena.modules[0].practical_lights[0].kind = ArenaModulePracticalLightKind::Spot;
  arena.modules[0].practical_lights[0].direction_permille = {0, 0, 0};
  const auto compiled = lighting::compile_arena_practical_lights(arena);
  ASSERT_EQ(compiled.lights.size(), 1u);
  EXPECT_FALSE(compiled.lights[0].directional);
}

}  // namespace

}  // namespace arena_lighting_test
