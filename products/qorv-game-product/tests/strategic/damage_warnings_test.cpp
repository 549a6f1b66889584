// The damage-warning plumes over the real default arena ("rift-crucible",
// tile 24 m, relays on sockets 1..11, hangar roots 0 and 12, utility sockets
// 13..16 without an assembly): where a plume is anchored, which damaged
// structures and turrets win the fixed slots, and what the sixteen emitters
// carry into a real draft.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena_presentation/damage_warnings.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "strategic/strategic_fixture.h"

namespace damage_warnings_test {
namespace {

namespace ap = qorv_game_product::arena_presentation;
namespace dw = ap::damage_warnings;
namespace dd = ap::deployable_damage;
using qorv_presentation::ParticleEmitter;
using qorv_presentation::Vec3;
using qorv_protocol::ReplicatedTeam;
using strategic_test::StateRecords;

constexpr std::size_t kArenaSockets = 17;

// A state whose listed sockets stand as team A's complete relays at the
// given health; every other lane is empty.
StateRecords relays(std::initializer_list<std::pair<std::uint32_t, std::int32_t>> damaged) {
  StateRecords records;
  records.sockets.resize(kArenaSockets);
  for (const auto& [socket, health] : damaged) records.sockets[socket] = StateRecords::built(ReplicatedTeam::A, health);
  return records;
}

std::vector<std::optional<std::uint32_t>> slot_sockets(const dw::StructureSlots& slots) {
  std::vector<std::optional<std::uint32_t>> out;
  for (const auto& slot : slots) out.push_back(slot ? std::optional(slot->socket) : std::nullopt);
  return out;
}

// The emitters of the draft, in push order.
std::vector<ParticleEmitter> emitters(const strategic_test::Draft& draft) {
  const auto& list = draft.frame().particle_emitters;
  return {list.as_slice().begin(), list.as_slice().end()};
}

bool same_emitter(const ParticleEmitter& a, const ParticleEmitter& b) {
  return a.id == b.id && a.config.compute_shader == b.config.compute_shader && a.position == b.position &&
         a.intensity == b.intensity && a.opacity == b.opacity && a.states == b.states &&
         a.control_mask == b.control_mask && a.program.empty() && b.program.empty();
}

TEST(WarningRoot, StandsAboveTheTallestTowerPartOrAShareOfTheTile) {
  auto arena = strategic_test::default_arena();
  auto& data = arena.data;
  ASSERT_EQ(data.tile_size, 24u);

  // A relay's assembly, drawn at three times its model size: the beacon's
  // origin is 0 + 26.7 m up its chain (collar, beacon), reaching 3 x 0.4 m
  // further, above the crown's 23.7 + 3 x 0.6 and the frame's 9.9 + 3 x 3.0;
  // the plume stands 0.75 m above.
  EXPECT_FLOAT_EQ(ap::warning_root(data, data.sockets[1])[1], 27.9f + 0.75f);
  // Its own base height lifts it (mid-core stands 6 m up).
  const Vec3 core = ap::warning_root(data, data.sockets[6]);
  EXPECT_FLOAT_EQ(core[1], 6.0f + 27.9f + 0.75f);
  EXPECT_EQ(core[0], 588.0f);
  EXPECT_EQ(core[2], 396.0f);

  // Without a product or a base height, by socket kind.
  using Kind = qorv_arena_data::ArenaSocketKind;
  struct Case {
    Kind kind;
    float top_share;
  };
  for (const Case c : {Case{Kind::Relay, 0.34f}, Case{Kind::Utility, 0.34f}, Case{Kind::PowerCore, 0.48f},
                       Case{Kind::HangarRoot, 0.0f}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    auto socket = data.sockets[13];
    socket.kind = c.kind;
    socket.world_y.reset();
    socket.deployment_assembly_index.reset();
    EXPECT_NEAR(ap::warning_root(data, socket)[1], 24.0f * (0.155f + c.top_share) + 0.75f, 1e-5f);
    // An assembly index past the table names no product.
    socket.deployment_assembly_index = static_cast<std::uint32_t>(data.infrastructure_products.size());
    EXPECT_NEAR(ap::warning_root(data, socket)[1], 24.0f * (0.155f + c.top_share) + 0.75f, 1e-5f);
  }

  // The product's own base height stands in for a missing socket height.
  auto socket = data.sockets[1];
  socket.world_y.reset();
  data.infrastructure_products[0].root_y_millimeters = 2500;
  EXPECT_FLOAT_EQ(ap::warning_root(data, socket)[1], 2.5f + 27.9f + 0.75f);
}

TEST(WarningRoot, AChainThatCannotBeFollowedFallsBackToTheTileShare) {
  auto arena = strategic_test::default_arena();
  auto& data = arena.data;
  auto& components = data.infrastructure_products[0].components;
  const auto beacon = std::ranges::find(components, qorv_arena_data::ArenaInfrastructureRole::Beacon,
                                        &qorv_arena_data::ArenaInfrastructureComponent::role);
  ASSERT_NE(beacon, components.end());
  const float fallback = 24.0f * 0.34f + 0.75f;  // relay socket 1 stands at height 0

  // A parent that names no component.
  beacon->parent_index = 99;
  EXPECT_NEAR(ap::warning_root(data, data.sockets[1])[1], fallback, 1e-5f);

  // A loop never ends.
  beacon->parent_index = beacon->index;
  EXPECT_NEAR(ap::warning_root(data, data.sockets[1])[1], fallback, 1e-5f);

  // Heights whose sum leaves 32 bits.
  beacon->parent_index = 3;
  beacon->final_y_millimeters = 2'147'480'000;  // + 23.7 m of ancestors
  EXPECT_NEAR(ap::warning_root(data, data.sockets[1])[1], fallback, 1e-5f);
}

TEST(StructureWarnings, SeverityFollowsTheShareOfTheRelaysMaximum) {
  const auto arena = strategic_test::default_arena();
  struct Case {
    std::int32_t health;
    std::uint8_t severity;  // 0: no warning
  };
  for (const Case c : {Case{2500, 0}, Case{1251, 0}, Case{1250, 1}, Case{876, 1}, Case{875, 2}, Case{1, 2},
                       Case{0, 0}}) {
    SCOPED_TRACE(c.health);
    const auto state = relays({{3, c.health}}).build();
    const auto slots = dw::select(arena.data, state, std::nullopt);
    if (c.severity == 0) {
      EXPECT_FALSE(slots[0]);
      continue;
    }
    ASSERT_TRUE(slots[0]);
    EXPECT_EQ(slots[0]->socket, 3u);
    EXPECT_EQ(slots[0]->severity, c.severity);
    EXPECT_FALSE(slots[1]);
  }
}

TEST(StructureWarnings, OnlyCompleteStandingStructuresOnStructureSocketsWarn) {
  auto records = relays({});
  records.sockets[2] = StateRecords::built(ReplicatedTeam::B, 800);
  records.sockets[2].construction_permille = 999;
  records.sockets[4] = StateRecords::built(ReplicatedTeam::B, 800, true, 0);  // no structure
  records.sockets[0] = StateRecords::built(ReplicatedTeam::A, 800);           // a hangar root
  records.sockets[5] = StateRecords::built(ReplicatedTeam::B, 800, false);    // unpowered still warns
  auto arena = strategic_test::default_arena();
  const auto slots = dw::select(arena.data, records.build(), std::nullopt);
  EXPECT_EQ(slot_sockets(slots), (std::vector<std::optional<std::uint32_t>>{5u, std::nullopt, std::nullopt,
                                                                             std::nullopt}));

  // A power-core socket is full at 3750: 1875 is half, 1313 just above 35 %.
  arena.data.sockets[5].kind = qorv_arena_data::ArenaSocketKind::PowerCore;
  for (const auto& [health, severity] : std::vector<std::pair<std::int32_t, std::uint8_t>>{
           {1876, 0}, {1875, 1}, {1313, 1}, {1312, 2}, {2600, 0}}) {
    SCOPED_TRACE(health);
    auto core = relays({{5, health}});
    const auto ranked = dw::select(arena.data, core.build(), std::nullopt);
    EXPECT_EQ(ranked[0] ? ranked[0]->severity : 0, severity);
  }
  // So is a power core on a utility socket, where the power grid builds them.
  arena.data.sockets[5].kind = qorv_arena_data::ArenaSocketKind::Utility;
  for (const auto& [health, severity] : std::vector<std::pair<std::int32_t, std::uint8_t>>{
           {1876, 0}, {1313, 1}, {1312, 2}}) {
    SCOPED_TRACE(health);
    auto core = relays({});
    core.sockets[5] = StateRecords::built(ReplicatedTeam::A, health, true, 2);
    const auto ranked = dw::select(arena.data, core.build(), std::nullopt);
    EXPECT_EQ(ranked[0] ? ranked[0]->severity : 0, severity);
  }
}

TEST(StructureWarnings, SlotsRankSeverityThenDistanceFromTheFocusThenSocket) {
  const auto arena = strategic_test::default_arena();
  const auto& sockets = arena.data.sockets;
  // The focus on relay 1's plume: relay 3 is 91 m away, 5 120 m, 4 161 m
  // and 2 200 m.
  const auto focus = ap::warning_root(arena.data, sockets[1]);

  // Five at severity 2: the four nearest win, the farthest gets nothing.
  const auto five = relays({{1, 800}, {2, 800}, {3, 800}, {4, 800}, {5, 800}}).build();
  const auto slots = dw::select(arena.data, five, focus);
  EXPECT_EQ(slot_sockets(slots), (std::vector<std::optional<std::uint32_t>>{1u, 3u, 5u, 4u}));
  ASSERT_TRUE(slots[1]);
  const auto root = ap::warning_root(arena.data, sockets[3]);
  const float dx = root[0] - focus[0], dy = root[1] - focus[1], dz = root[2] - focus[2];
  EXPECT_FLOAT_EQ(slots[1]->distance, dx * dx + dy * dy + dz * dz);
  EXPECT_EQ(slots[1]->root, root);

  // A severity-1 relay under the focus loses to four worse ones anywhere.
  const auto worse = relays({{1, 1000}, {2, 800}, {5, 800}, {10, 800}, {11, 800}}).build();
  for (const auto& slot : dw::select(arena.data, worse, focus)) {
    ASSERT_TRUE(slot);
    EXPECT_NE(slot->socket, 1u);
    EXPECT_EQ(slot->severity, 2);
  }

  // Without a focus all distances are 0: severity, then socket order.
  const auto unfocused = relays({{11, 800}, {7, 800}, {1, 1000}, {9, 800}}).build();
  const auto ordered = dw::select(arena.data, unfocused, std::nullopt);
  EXPECT_EQ(slot_sockets(ordered), (std::vector<std::optional<std::uint32_t>>{7u, 9u, 11u, 1u}));
  for (const auto& slot : ordered) EXPECT_EQ(slot->distance, 0.0f);
}

TEST(StructureWarnings, FilledSlotsCarryTheRootTimeSeverityAndSocket) {
  const auto arena = strategic_test::default_arena();
  auto records = relays({{6, 1000}, {9, 700}});
  records.tick = 216000 + 90;  // an hour and a second and a half
  const auto state = records.build();
  strategic_test::Draft draft;
  ASSERT_TRUE(dw::publish(*draft, arena.data, &state, std::nullopt, false));

  const auto pushed = emitters(draft);
  ASSERT_EQ(pushed.size(), ap::kStructureWarningSlots);
  for (std::uint32_t slot = 0; slot < pushed.size(); ++slot) EXPECT_EQ(pushed[slot].id, 0xB000000000000001ull + slot);

  EXPECT_EQ(pushed[0].position, ap::warning_root(arena.data, arena.data.sockets[9]));
  EXPECT_FLOAT_EQ(pushed[0].intensity, 1.5f);
  EXPECT_EQ(pushed[0].opacity, 1.0f);
  EXPECT_EQ(pushed[0].states[0], 2);
  EXPECT_EQ(pushed[0].control_mask, 10u);

  EXPECT_EQ(pushed[1].position, ap::warning_root(arena.data, arena.data.sockets[6]));
  EXPECT_FLOAT_EQ(pushed[1].opacity, 0.48f);
  EXPECT_EQ(pushed[1].states[0], 1);
  EXPECT_EQ(pushed[1].control_mask, 7u);

  for (const std::uint32_t slot : {2u, 3u}) {
    auto empty = dw::retained_emitter(slot);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(same_emitter(pushed[slot], *empty));
  }
}

TEST(WarningEmitters, TheRetainedEmittersAndTheirRefusedSlots) {
  auto structure = dw::retained_emitter(3);
  ASSERT_TRUE(structure);
  EXPECT_TRUE(structure->is_valid());
  EXPECT_EQ(structure->id, 0xB000000000000004ull);
  EXPECT_EQ(structure->config.compute_shader.as_str(), "shaders/strategic_damage_warning.comp.spv");
  EXPECT_EQ(structure->config.vertex_shader.as_str(), "shaders/strategic_damage_warning.vert.spv");
  EXPECT_EQ(structure->config.fragment_shader.as_str(), "shaders/strategic_damage_warning.frag.spv");
  EXPECT_EQ(structure->config.count_limit, 48);
  EXPECT_EQ(structure->config.spawn_min, (Vec3{-13.0f, -13.0f, -13.0f}));
  EXPECT_EQ(structure->config.spawn_max, (Vec3{13.0f, 42.0f, 13.0f}));
  EXPECT_EQ(structure->config.velocity_max, (Vec3{0.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(structure->program.empty());
  EXPECT_EQ(structure->opacity, 0.0f);

  auto turret = dd::retained_emitter(5, 1);
  ASSERT_TRUE(turret);
  EXPECT_TRUE(turret->is_valid());
  EXPECT_EQ(turret->id, 0xF00000000000000Cull);
  EXPECT_EQ(turret->config.compute_shader.as_str(), "shaders/deployable_damage_warning.comp.spv");
  EXPECT_EQ(turret->config.count_limit, 24);
  EXPECT_EQ(turret->config.spawn_max, (Vec3{0.0f, 0.0f, 0.0f}));

  EXPECT_EQ(dw::retained_emitter(4).error(), 74u);
  EXPECT_EQ(dw::retained_emitter(0xFFFFFFFFu).error(), 74u);
  EXPECT_EQ(dd::retained_emitter(6, 0).error(), 75u);
  EXPECT_EQ(dd::retained_emitter(0, 2).error(), 75u);
}

TEST(WarningEmitters, WithoutAStateOrMutedAllSixteenArePushedEmpty) {
  const auto arena = strategic_test::default_arena();
  auto records = relays({{1, 800}, {2, 1000}});
  auto turret = StateRecords::turret(7, 1, ReplicatedTeam::A, 1000, 0, 1000);
  turret.health = 100;
  records.deployables.push_back(turret);
  const auto state = records.build();

  for (const bool with_state : {false, true}) {
    SCOPED_TRACE(with_state ? "muted" : "no state");
    strategic_test::Draft draft;
    const auto* strategic = with_state ? &state : nullptr;
    ASSERT_TRUE(dw::publish(*draft, arena.data, strategic, Vec3{0.0f, 0.0f, 0.0f}, with_state));
    ASSERT_TRUE(dd::publish(*draft, strategic, Vec3{0.0f, 0.0f, 0.0f}, with_state));
    const auto pushed = emitters(draft);
    ASSERT_EQ(pushed.size(), 16u);
    for (std::uint32_t slot = 0; slot < 4; ++slot) EXPECT_TRUE(same_emitter(pushed[slot], *dw::retained_emitter(slot)));
    for (std::uint32_t slot = 0; slot < 6; ++slot) {
      for (std::uint32_t member = 0; member < 2; ++member) {
        EXPECT_TRUE(same_emitter(pushed[4 + 2 * slot + member], *dd::retained_emitter(slot, member)));
      }
    }
  }
}

TEST(WarningEmitters, ARefusedPushEndsEachBankWithItsCode) {
  const auto arena = strategic_test::default_arena();
  const auto state = relays({{1, 800}}).build();
  {
    strategic_test::Draft draft(8192, 3);
    EXPECT_EQ(dw::publish(*draft, arena.data, &state, std::nullopt, false).error(), ap::kStructureWarningError);
  }
  {
    strategic_test::Draft draft(8192, 11);
    EXPECT_EQ(dd::publish(*draft, &state, std::nullopt, false).error(), ap::kDeployableWarningError);
  }
  {
    // The same identities twice are refused too.
    strategic_test::Draft draft;
    ASSERT_TRUE(dw::publish(*draft, arena.data, &state, std::nullopt, false));
    EXPECT_EQ(dw::publish(*draft, arena.data, &state, std::nullopt, false).error(), ap::kStructureWarningError);
  }
}

TEST(DeployableWarnings, OperationalTurretsAtOrBelowAThirdAndABitWarnHarderAsTheyFail) {
  struct Case {
    std::int32_t health;
    std::int32_t maximum;
    std::uint8_t lifecycle;
    float intensity;  // 0: no warning
  };
  const float one_left = 0.52f + 0.48f * ((0.35f - 0.001f) / 0.35f);
  for (const Case c : {Case{350, 1000, 2, 0.52f}, Case{351, 1000, 2, 0.0f}, Case{1, 1000, 2, one_left},
                       Case{175, 1000, 2, 0.76f}, Case{0, 1000, 2, 0.0f}, Case{100, 1000, 1, 0.0f},
                       Case{100, 1000, 3, 0.0f}, Case{7, 20, 2, 0.52f},
                       // Health far beyond what a thousandfold fits in 32 bits.
                       Case{600'000'000, 2'000'000'000, 2, 0.52f + 0.48f * (0.05f / 0.35f)},
                       Case{800'000'000, 2'000'000'000, 2, 0.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.health << "/" << c.maximum << " lifecycle " << int{c.lifecycle});
    StateRecords records;
    auto turret = StateRecords::turret(9, 1, ReplicatedTeam::B, 40000, 2000, -12000);
    turret.health = c.health;
    turret.maximum_health = c.maximum;
    turret.lifecycle = c.lifecycle;
    records.deployables.push_back(turret);
    const auto state = records.build();
    strategic_test::Draft draft;
    ASSERT_TRUE(dd::publish(*draft, &state, std::nullopt, false));
    const auto pushed = emitters(draft);
    ASSERT_EQ(pushed.size(), 12u);
    EXPECT_NEAR(pushed[0].opacity, c.intensity, 1e-5f);
    EXPECT_EQ(pushed[1].opacity, pushed[0].opacity);
    EXPECT_EQ(pushed[2].opacity, 0.0f);
  }
}

TEST(DeployableWarnings, TheTwoMembersStandBesideTheTurretTurnedByItsYaw) {
  StateRecords records;
  records.tick = 120;
  auto turret = StateRecords::turret(0x1'0000'0041ull, 1, ReplicatedTeam::A, 40000, 2000, -12000);
  turret.health = 100;
  turret.yaw = 90000;  // a quarter turn: local +x points to world -z
  records.deployables.push_back(turret);
  const auto state = records.build();
  strategic_test::Draft draft;
  ASSERT_TRUE(dd::publish(*draft, &state, std::nullopt, false));
  const auto pushed = emitters(draft);
  ASSERT_EQ(pushed.size(), 12u);

  // Local (-2.28, 6.5, 1.8) and (2.2, 5.2, -1.8) about (40, 2, -12).
  const std::array<Vec3, 2> expected = {{{40.0f + 1.8f, 8.5f, -12.0f + 2.28f}, {40.0f - 1.8f, 7.2f, -12.0f - 2.2f}}};
  for (std::uint32_t member = 0; member < 2; ++member) {
    SCOPED_TRACE(member);
    const auto& emitter = pushed[member];
    EXPECT_EQ(emitter.id, 0xF000000000000001ull + member);
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(emitter.position[axis], expected[member][axis], 1e-4f);
    EXPECT_EQ(emitter.states[0], static_cast<std::int32_t>(member + 1));
    EXPECT_EQ(emitter.control_mask, 0x42u);  // the id's low word + 1
    EXPECT_EQ(emitter.states[1], 0);         // not in a state word: a subject may pass 2^31 - 1
    EXPECT_FLOAT_EQ(emitter.intensity, 2.0f);
  }

  // At yaw 0 the offsets are taken as they are.
  records.deployables[0].yaw = 0;
  const auto straight = records.build();
  strategic_test::Draft again;
  ASSERT_TRUE(dd::publish(*again, &straight, std::nullopt, false));
  const auto member0 = emitters(again)[0].position;
  EXPECT_NEAR(member0[0], 40.0f - 2.28f, 1e-4f);
  EXPECT_NEAR(member0[2], -12.0f + 1.8f, 1e-4f);
}

TEST(DeployableWarnings, SixSlotsNearestFirstThenLowerId) {
  StateRecords records;
  // Seven failing turrets along x, 10 m apart, ids out of order; the two at
  // 30 m tie and fall to their ids.
  const std::array<std::pair<std::uint64_t, std::int32_t>, 7> turrets = {
      {{50, 60000}, {40, 30000}, {10, 0}, {30, 30000}, {20, 10000}, {70, 20000}, {60, 90000}}};
  std::uint8_t player = 1;
  for (const auto& [id, x] : turrets) {
    auto turret = StateRecords::turret(id, player++, ReplicatedTeam::A, x, 0, 0);
    turret.health = 300;
    records.deployables.push_back(turret);
  }
  auto healthy = StateRecords::turret(80, 9, ReplicatedTeam::A, 1000, 0, 0);
  records.deployables.push_back(healthy);
  auto low_word = StateRecords::turret(0xFFFF'FFFFull, 10, ReplicatedTeam::A, 500000, 0, 0);
  low_word.health = 1;
  records.deployables.push_back(low_word);
  const auto state = records.build();

  const auto subjects = [&](const std::optional<Vec3>& focus) {
    strategic_test::Draft draft;
    EXPECT_TRUE(dd::publish(*draft, &state, focus, false));
    std::vector<std::uint64_t> out;
    const auto pushed = emitters(draft);
    for (std::size_t slot = 0; slot < 6; ++slot) {
      EXPECT_EQ(pushed[2 * slot].control_mask, pushed[2 * slot + 1].control_mask);
      out.push_back(pushed[2 * slot].control_mask);
    }
    return out;
  };
  // From the origin: 10 (0 m), 20 (10 m), 70 (20 m), 30 and 40 (30 m), 50.
  EXPECT_EQ(subjects(Vec3{0.0f, 0.0f, 0.0f}), (std::vector<std::uint64_t>{11, 21, 71, 31, 41, 51}));
  // From far along x the all-ones low word stays all ones.
  EXPECT_EQ(subjects(Vec3{600.0f, 0.0f, 0.0f}).front(), 0xFFFF'FFFFull);
  // Without a focus: id order.
  EXPECT_EQ(subjects(std::nullopt), (std::vector<std::uint64_t>{11, 21, 31, 41, 51, 61}));
}

TEST(WarningTime, TheTickWithinOneHourInSeconds) {
  EXPECT_EQ(ap::warning_time(0), 0.0f);
  EXPECT_EQ(ap::warning_time(90), 1.5f);
  EXPECT_EQ(ap::warning_time(215999), 215999.0f / 60.0f);
  EXPECT_EQ(ap::warning_time(216000), 0.0f);
  EXPECT_EQ(ap::warning_time(216000ull * 1000 + 60), 1.0f);
}

}  // namespace

}  // namespace damage_warnings_test
