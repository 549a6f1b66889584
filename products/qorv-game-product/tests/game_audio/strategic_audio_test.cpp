#include "qorv_game_product/arena_presentation/strategic_audio.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_testing/counting_allocator.h"
#include "strategic/strategic_fixture.h"

namespace strategic_audio_test {
namespace {

using namespace qorv_game_product::strategic_audio;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicHangarState;
using qorv_protocol::StrategicSocketState;
using strategic_test::StateRecords;

// "rift-crucible": tile size 24; socket 0 and 12 are the hangar roots of
// teams A and B, 1..11 relays (3 raised 1 unit, 6 raised 6 units), 13..16
// utility sockets.
constexpr std::size_t kSockets = 17;

// Every relay standing with a full shield of 600.
StateRecords standing() {
  StateRecords records;
  records.sockets.assign(kSockets, StrategicSocketState{});
  for (std::size_t i = 1; i <= 11; ++i) {
    records.sockets[i] = StateRecords::built(i < 6 ? ReplicatedTeam::A : ReplicatedTeam::B, 1000);
    records.sockets[i].shield_active = true;
    records.sockets[i].shield = 600;
  }
  return records;
}

struct Capture {
  StrategicAudio previous;
  std::vector<StrategicSocketState> current;
  explicit Capture(const StateRecords& before, const StateRecords& after) {
    previous.capture(ScopeKey{}, before.build());
    current = after.sockets;
  }
};

Position shield_centre(std::uint32_t socket) {
  const auto geometry = qorv_game_presentation::relay_shield::relay_shield_geometry(
      strategic_test::default_arena().data, socket);
  EXPECT_TRUE(geometry.has_value());
  return geometry ? geometry->centre : Position{};
}

TEST(StrategicAudio, CaptureCopiesTheStateAndZeroesTheRest) {
  StrategicAudio audio;
  EXPECT_FALSE(audio.scope_captured);
  EXPECT_FALSE(audio.captured);
  ScopeKey key{};
  key[0] = 3;
  key[31] = 9;
  audio.capture(key);
  EXPECT_TRUE(audio.scope_captured);
  EXPECT_EQ(audio.scope_key, key);
  EXPECT_FALSE(audio.captured);

  StateRecords records = standing();
  records.tick = 4321;
  records.hangars[1].health = 0;
  // A larger capture first: its entries past the new count must not survive.
  StateRecords wide = standing();
  wide.sockets.resize(32, StateRecords::built(ReplicatedTeam::A, 5));
  audio.capture(key, wide.build());
  EXPECT_EQ(audio.socket_count, 32u);
  audio.capture(key, records.build());
  EXPECT_TRUE(audio.captured);
  EXPECT_EQ(audio.tick, 4321u);
  ASSERT_EQ(audio.socket_count, kSockets);
  for (std::size_t i = 0; i < kSockets; ++i) EXPECT_EQ(audio.sockets[i], records.sockets[i]) << i;
  for (std::size_t i = kSockets; i < kMaxSockets; ++i) EXPECT_EQ(audio.sockets[i], StrategicSocketState{}) << i;
  ASSERT_TRUE(audio.hangars[0] && audio.hangars[1]);
  EXPECT_EQ(*audio.hangars[0], records.hangars[0]);
  EXPECT_EQ(audio.hangars[1]->health, 0);

  // The key-only form keeps what was captured.
  audio.capture(ScopeKey{});
  EXPECT_EQ(audio.scope_key, ScopeKey{});
  EXPECT_TRUE(audio.captured);
  EXPECT_EQ(audio.socket_count, kSockets);
}

TEST(StrategicAudio, RelayCuePicksTheHighestRankThenTheLowestSocket) {
  struct Change {
    std::size_t socket;
    std::int32_t shield;
    bool active;
  };
  struct Case {
    const char* name;
    std::vector<Change> before;  // applied to the standing relays
    std::vector<Change> after;
    std::optional<RelayCueKind> kind;
    std::uint32_t socket;
  };
  const Case cases[] = {
      {"nothing changed", {}, {}, std::nullopt, 0},
      {"two collapse: the lower socket", {}, {{9, 0, true}, {4, 0, true}}, RelayCueKind::ShieldCollapse, 4},
      {"a hit on 5, a collapse on 9", {}, {{5, 400, true}, {9, 0, true}}, RelayCueKind::ShieldCollapse, 9},
      {"two hits: the lower socket", {}, {{8, 500, true}, {3, 100, true}}, RelayCueKind::ShieldHit, 3},
      {"restored beats a hit", {{7, 0, true}}, {{2, 100, true}, {7, 50, true}}, RelayCueKind::ShieldRestored, 7},
      {"collapse beats restored", {{2, 0, true}}, {{2, 50, true}, {10, 0, true}}, RelayCueKind::ShieldCollapse, 10},
      {"rise from 0 without the restore flag", {{7, 0, false}}, {{7, 50, false}}, std::nullopt, 0},
      {"a rising shield is no cue", {{7, 300, true}}, {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRecords before = standing();
    for (const Change& change : c.before) {
      before.sockets[change.socket].shield = change.shield;
      before.sockets[change.socket].shield_active = change.active;
    }
    StateRecords after = before;
    for (const Change& change : c.after) {
      after.sockets[change.socket].shield = change.shield;
      after.sockets[change.socket].shield_active = change.active;
    }
    const Capture capture(before, after);
    const auto cue =
        select_relay_cue(strategic_test::default_arena(), capture.previous.entries(), capture.current, kSockets);
    ASSERT_EQ(cue.has_value(), c.kind.has_value());
    if (!cue) continue;
    EXPECT_EQ(cue->kind, *c.kind);
    EXPECT_EQ(cue->socket, c.socket);
    EXPECT_EQ(cue->position, shield_centre(c.socket));
  }
}

// The cue's shield is fitted to the relay's tower every time one is chosen;
// choosing it allocates nothing.
TEST(StrategicAudio, ChoosingARelayCueAllocatesNothing) {
  const StateRecords before = standing();
  StateRecords after = before;
  after.sockets[4].shield = 0;
  const Capture capture(before, after);
  const auto& arena = strategic_test::default_arena();
  const std::uint64_t allocations = qorv_testing::allocation_count();
  const auto cue = select_relay_cue(arena, capture.previous.entries(), capture.current, kSockets);
  EXPECT_EQ(qorv_testing::allocation_count(), allocations);
  ASSERT_TRUE(cue.has_value());
  EXPECT_EQ(cue->kind, RelayCueKind::ShieldCollapse);
  EXPECT_EQ(cue->position, shield_centre(4));
}

TEST(StrategicAudio, RelayCueWithoutShieldGeometryOrPastTheCountIsNone) {
  StateRecords before = standing();
  before.sockets[12].shield = 600;  // a hangar root has no relay shield
  StateRecords after = before;
  after.sockets[12].shield = 0;
  after.sockets[11].shield = 10;  // only a hit: the collapse outranks it
  const Capture capture(before, after);
  const auto& arena = strategic_test::default_arena();
  EXPECT_FALSE(select_relay_cue(arena, capture.previous.entries(), capture.current, kSockets));
  // Socket 11's hit is the only change within the first 12 sockets.
  const auto hit = select_relay_cue(arena, capture.previous.entries(), capture.current, 12);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->socket, 11u);
  // A count larger than either table compares only what both hold.
  EXPECT_FALSE(select_relay_cue(arena, capture.previous.entries(), capture.current, 1000));
}

TEST(StrategicAudio, SocketExplosionOfTheFirstDestroyedStructure) {
  const auto arena = strategic_test::default_arena();
  const auto explosion = [&](const qorv_arena_data::PreparedArena& in, std::vector<std::size_t> destroyed,
                             std::size_t count = kSockets) {
    StateRecords before = standing();
    before.sockets[0] = StateRecords::built(ReplicatedTeam::A, 1000, true, 2);
    before.sockets[12] = StateRecords::built(ReplicatedTeam::B, 1000, true, 2);
    StateRecords after = before;
    for (std::size_t i : destroyed) after.sockets[i] = StrategicSocketState{};
    const Capture capture(before, after);
    return first_socket_explosion(in, capture.previous.entries(), capture.current, count);
  };
  // 0.55 tile sizes up from the ground, plus the socket's elevation over the
  // default socket base of 0.155 tile sizes (socket 3 is raised by 1 and
  // socket 6 by 6).
  EXPECT_EQ(explosion(arena, {9, 3}), (Position{420.0f, 0.55f * 24.0f + 1.0f - 0.155f * 24.0f, 252.0f}));
  EXPECT_EQ(explosion(arena, {6}), (Position{588.0f, 0.55f * 24.0f + 6.0f - 0.155f * 24.0f, 396.0f}));
  // A hangar root's structure is the hangar's, not a socket explosion.
  EXPECT_FALSE(explosion(arena, {0, 12}));
  EXPECT_EQ(explosion(arena, {0, 12, 7}), (Position{588.0f, 0.55f * 24.0f - 0.155f * 24.0f, 684.0f}));
  EXPECT_FALSE(explosion(arena, {}));
  EXPECT_FALSE(explosion(arena, {7}, 7));  // past the count
  // Without an elevation the socket sits at its default base: 0.55 tiles.
  auto flat = arena;
  flat.data.sockets[6].world_y.reset();
  EXPECT_EQ(explosion(flat, {6}), (Position{588.0f, 0.55f * 24.0f + 0.155f * 24.0f - 0.155f * 24.0f, 396.0f}));
  // A socket the arena does not hold is passed over.
  auto short_table = arena;
  short_table.data.sockets.resize(5);
  EXPECT_FALSE(explosion(short_table, {9}));
}

TEST(StrategicAudio, HangarExplosionPosition) {
  auto arena = strategic_test::default_arena();
  // Team A's objective (84, 2, 396) raised by 0.38 tile sizes.
  EXPECT_EQ(hangar_explosion_position(arena, 0), (Position{84.0f, 0.38f * 24.0f + 2.0f, 396.0f}));
  EXPECT_FALSE(hangar_explosion_position(arena, 2));
  // Without an objective: the root socket's x and z, no height offset.
  auto& b = arena.data.hangars[1];
  b.compiled_objective_world_x.reset();
  b.compiled_objective_world_y.reset();
  b.compiled_objective_world_z.reset();
  EXPECT_EQ(hangar_explosion_position(arena, 1), (Position{1068.0f, 0.38f * 24.0f, 396.0f}));
  b.root_socket_index = 99;  // outside the socket table
  EXPECT_FALSE(hangar_explosion_position(arena, 1));
}

TEST(StrategicAudio, EachHangarIsJudgedOnItsOwnRecords) {
  auto arena = strategic_test::default_arena();
  const StrategicHangarState up{3000, 0, ReplicatedTeam::A};
  const StrategicHangarState down{0, 0, ReplicatedTeam::A};
  const std::optional<StrategicHangarState> none;
  const auto a = hangar_explosion_position(arena, 0);
  const auto b = hangar_explosion_position(arena, 1);
  ASSERT_TRUE(a && b);
  struct Case {
    const char* name;
    std::optional<StrategicHangarState> p0, p1, c0, c1;
    std::optional<Position> expected;
  };
  const Case cases[] = {
      {"none fell", up, up, up, up, std::nullopt},
      {"hangar 0 fell", up, up, down, up, a},
      {"both fell: hangar 0", up, up, down, down, a},
      {"hangar 1 fell", up, up, up, down, b},
      {"hangar 1 already down", up, down, up, down, std::nullopt},
      {"hangar 1 missing now", up, up, up, none, std::nullopt},
      // A missing record of hangar 0 does not hide hangar 1's fall.
      {"hangar 0 missing before, hangar 1 fell", none, up, up, down, b},
      {"hangar 0 missing now, hangar 1 fell", up, up, none, down, b},
      {"nothing captured", none, none, up, down, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_hangar_explosion(arena, c.p0, c.p1, c.c0, c.c1), c.expected);
  }
  // Hangar 0 fell but has no position: hangar 1 is still examined.
  arena.data.hangars[0].root_socket_index = 99;
  EXPECT_EQ(first_hangar_explosion(arena, up, up, down, down), b);
}

TEST(StrategicAudio, AnEmptyCaptureReportsNothing) {
  // After a rebase the capture is empty: the first update compares against
  // nothing, whatever the current state.
  const StrategicAudio empty;
  StateRecords now = standing();
  now.sockets[3] = StrategicSocketState{};
  now.hangars[0].health = 0;
  const auto state = now.build();
  const auto& arena = strategic_test::default_arena();
  EXPECT_FALSE(select_relay_cue(arena, empty.entries(), state.sockets(), empty.socket_count));
  EXPECT_FALSE(first_socket_explosion(arena, empty.entries(), state.sockets(), empty.socket_count));
  EXPECT_FALSE(first_hangar_explosion(arena, empty.hangars[0], empty.hangars[1], state.hangars()[0],
                                      state.hangars()[1]));
}

}  // namespace

}  // namespace strategic_audio_test
