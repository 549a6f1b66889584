// What the in-client authority hands the client's presentation each frame:
// the ship table of a real match over a real Bullet world, the owner's
// entry found by slot, the debris of a real destruction, the errors of a
// runtime without its match or physical world, and the debris tables'
// rules over small fixtures of the physical world's pools. Filling a held
// state allocates nothing once warm.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorv_testing/counting_allocator.h"
#include "qorv_runtime/physical_ship_world/hero_debris.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "rendered_authority_fixture.h"

namespace rendered_authority_presentation_test {
namespace {

namespace ra = qorv_server::rendered_authority;
namespace proto = qorv_protocol;
namespace ship_debris = qorv_runtime::physical_ship_debris;
using Kind = ra::RenderedServerAuthorityErrorKind;
using Pools = qorv_runtime::physical_ship_world::HeroDebrisPools;

constexpr float kTick = server_test::kAuthorityTick;
// The components are in the order w, x, y, z, so the leading 1 is the scalar part and this is no
// rotation.
constexpr ra::Rotation kIdentity{1.0f, 0.0f, 0.0f, 0.0f};

// Every debris entry of `state` is the default one.
void expect_default_debris(const ra::WorldPresentationState& state) {
  // The counts alone would not show leftovers, so the loops below also visit each slot of the
  // fixed tables, including those past the count.
  EXPECT_EQ(state.wreck_count, 0);
  EXPECT_EQ(state.hero_debris_count, 0);
  EXPECT_EQ(state.deployable_debris_count, 0);
  EXPECT_EQ(state.tower_debris_count, 0);
  for (const auto& e : state.wrecks) {
    EXPECT_EQ(e.rotation, kIdentity);
    EXPECT_EQ(e.body, 0u);
    EXPECT_EQ(e.position, ra::Vector3{});
    EXPECT_EQ(e.owner_identity, 0);
    // The flag is 1 even in an unused entry, so it cannot be used to tell whether an entry is
    // filled. The counts do that.
    EXPECT_EQ(e.constant_flag, 1);
  }
  for (const auto& e : state.hero_debris) {
    EXPECT_EQ(e.rotation, kIdentity);
    EXPECT_EQ(e.body, 0u);
    EXPECT_EQ(e.angular_velocity, ra::Vector3{});
    EXPECT_EQ(e.constant_flag, 1);
  }
  for (const auto& e : state.deployable_debris) {
    EXPECT_EQ(e.rotation, kIdentity);
    EXPECT_EQ(e.deployable, 0u);
    EXPECT_EQ(e.destruction_value, 0);
  }
  for (const auto& e : state.tower_debris) {
    EXPECT_EQ(e.rotation, kIdentity);
    EXPECT_EQ(e.identity, (std::array<std::uint32_t, 3>{}));
    EXPECT_EQ(e.linear_velocity, ra::Vector3{});
  }
}

// A submission that asks for team B and holds forward. One call thus both changes the local
// player's slot and gives the new ship an input whose sequence can be checked. The preference text
// is dereferenced unchecked, which holds because "team-b" fits in 32 characters.
ra::LocalSubmission to_team_b() {
  ra::LocalSubmission submission;
  submission.lobby.team_preference = *proto::ProtocolText<32>::try_new("team-b");
  submission.control.flight.forward = qorv_simulation::ControlAxis::Positive;
  return submission;
}

using Presentation = server_test::RenderedAuthorityTest;

// Follows one authority through three stages: the parked lobby table, the local player's switch of
// team, and the tick count reported after updates. The ship table and the owner's entry are read
// again at each stage, since both are copies of the moment they were asked for.
TEST_F(Presentation, TwelvePerTeamFillTheShipTableAndTheOwnerIsFoundBySlot) {
  auto authority = prepare(server_test::local_authority_setup(12));
  ASSERT_TRUE(authority);
  const auto& world = *authority->runtime().physical_world();
  auto state = authority->world_presentation_state();
  ASSERT_TRUE(state) << state.error().text;
  ASSERT_EQ(state->ship_count, 24);
  for (std::uint8_t k = 0; k < 24; ++k) {
    SCOPED_TRACE(int{k});
    const auto& entry = state->ships[k];
    // The physical world is the source of the expected pose. Position and rotation are compared
    // exactly because they should be copied and not recomputed.
    const auto& pose = world.ships[k]->transform;
    EXPECT_EQ(entry.player_slot, k);
    EXPECT_EQ(entry.position, (ra::Vector3{pose.position.x, pose.position.y, pose.position.z}));
    EXPECT_EQ(entry.rotation,
              (ra::Rotation{pose.orientation.w, pose.orientation.x, pose.orientation.y, pose.orientation.z}));
    EXPECT_EQ(entry.physical, 0) << "parked in the lobby";
    EXPECT_EQ(entry.player_control, 0);
    // No input has been submitted yet, so the sequence is empty rather than zero.
    EXPECT_FALSE(entry.last_input_sequence);
    EXPECT_EQ(entry.constant_flag, 1);
    EXPECT_GE(entry.available_energy, 0.0f);
    EXPECT_LE(entry.available_energy, 100.0f);
  }
  expect_default_debris(*state);
  auto owner = authority->owner_presentation_state();
  ASSERT_TRUE(owner) << owner.error().text;
  EXPECT_EQ(owner->player_slot, 0);

  // After a switch to team B the owner is the local player's new slot, now
  // flown by its input.
  ASSERT_TRUE(authority->submit(host, to_team_b()));
  owner = authority->owner_presentation_state();
  ASSERT_TRUE(owner) << owner.error().text;
  // With twelve a side, team A holds slots 0 to 11 and team B begins at 12, the first slot of the
  // new team.
  EXPECT_EQ(owner->player_slot, 12);
  EXPECT_EQ(owner->last_input_sequence, 1u);
  EXPECT_EQ(owner->player_control, 1);
  state = authority->world_presentation_state();
  ASSERT_TRUE(state);
  // No update runs between the two reads, so the owner's entry and the table's entry for that slot
  // must agree exactly.
  EXPECT_EQ(state->ships[12].position, owner->position);
  EXPECT_EQ(state->ships[0].player_control, 0) << "the abandoned slot is its bot's";

  // The ticks of the last update.
  ASSERT_TRUE(authority->update(host, 3 * kTick));
  state = authority->world_presentation_state();
  ASSERT_TRUE(state);
  // Checked against the runtime's own report first and then against the fixed number, so a failure
  // shows whether the copy or the tick count is off.
  EXPECT_EQ(state->ticks_advanced, authority->runtime().last_update_report().ticks_run);
  EXPECT_EQ(state->ticks_advanced, 2);
  // The frame's third tick waits in the accumulator for the next update.
  for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(authority->update(host, 0.0f));
  // Two empty updates are needed: the first still runs the waiting tick, and only the second has
  // nothing to run and reports 0.
  EXPECT_EQ(authority->world_presentation_state()->ticks_advanced, 0);
  authority->shutdown(host);
}

// Each row breaks one thing in a working authority and states what the world table and the owner's
// entry must answer. The owner fails in each row, while the world table still succeeds where only
// the local peer or its seat is wrong.
TEST_F(Presentation, ARuntimeWithoutItsMatchOrPhysicalWorldOrALocalPeer) {
  struct Case {
    std::string name;
    // Applied after preparation, because the authority is prepared whole and then damaged.
    std::function<void(ra::RenderedServerAuthority&, server_test::AuthorityHost&)> change;
    std::optional<ra::RenderedServerAuthorityError> world;  // none: succeeds
    ra::RenderedServerAuthorityError owner;
  };
  // The host's world is destroyed only if the runtime had one to give up, and only after it has
  // let go of it.
  const auto retire_world = [](ra::RenderedServerAuthority& a, server_test::AuthorityHost& h) {
    if (a.runtime().retire_physical_ship_world()) h.destroy_physics_world();
  };
  const std::vector<Case> cases = {
      {"no power-grid match",
       [&](auto& a, auto& h) {
         // Both are removed here, yet the expected error names the match. This fixes the order of
         // the checks: the match is looked for before the physical ships.
         retire_world(a, h);
         (void)a.runtime().retire_power_grid_match();
       },
       ra::RenderedServerAuthorityError::of(Kind::RuntimeSnapshot, "runtime replication requires a power-grid match"),
       ra::RenderedServerAuthorityError::of(Kind::RuntimeSnapshot, "runtime replication requires a power-grid match")},
      {"no physical world", retire_world,
       ra::RenderedServerAuthorityError::of(Kind::RuntimeSnapshot, "runtime replication is missing physical player 0"),
       ra::RenderedServerAuthorityError::of(Kind::RuntimeSnapshot, "runtime replication is missing physical player 0")},
      {"before the local peer", [](auto& a, auto&) { a.lane().local_peer.reset(); }, std::nullopt,
       ra::RenderedServerAuthorityError::of(Kind::Trusted)},
      {"no ship in the local slot", [](auto& a, auto&) { a.lane().local_peer->seat = 20; }, std::nullopt,
       ra::RenderedServerAuthorityError::of(Kind::MissingShip)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Six a side gives slots 0 to 11, which is why the row that sets the seat to 20 finds no ship
    // there.
    auto authority = prepare(server_test::local_authority_setup(6));
    ASSERT_TRUE(authority);
    c.change(*authority, host);
    ra::WorldPresentationState held;
    // A value that neither outcome produces. A failed fill must turn it into 0 and a successful
    // one into 12, so an untouched state is noticed either way.
    held.ship_count = 5;
    const auto filled = authority->fill_world_presentation_state(held);
    if (c.world) {
      ASSERT_FALSE(filled);
      EXPECT_EQ(filled.error(), *c.world);
      EXPECT_EQ(held.ship_count, 0) << "a failed fill leaves the default state";
    } else {
      EXPECT_TRUE(filled) << filled.error().text;
      EXPECT_EQ(held.ship_count, 12);
    }
    const auto owner = authority->owner_presentation_state();
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error(), c.owner);
    authority->shutdown(host);
  }
}

// The value is the energy above the floor, never less than zero, divided by the capacity or by 1
// if that is zero, times 100 and capped at 100. For energy 75, floor 25 and capacity 200 that is
// 50 / 200, so 25 percent. The row below its floor shows that the unsigned subtraction must not
// wrap.
TEST(PresentedEnergy, AboveTheReservedFloorAsAPercentOfTheCapacity) {
  struct Row {
    std::string name;
    std::uint32_t energy, floor, capacity;
    float percent;
  };
  for (const auto& row : std::vector<Row>{{"half", 50, 0, 100, 50.0f},
                                          {"above the floor", 75, 25, 200, 25.0f},
                                          {"at the floor", 30, 30, 100, 0.0f},
                                          {"below the floor", 20, 30, 100, 0.0f},
                                          {"no capacity and nothing available", 5, 5, 0, 0.0f},
                                          {"no capacity divides by one", 1, 0, 0, 100.0f},
                                          {"above the capacity", 250, 0, 100, 100.0f},
                                          {"the largest energy", UINT32_MAX, 0, 1, 100.0f}}) {
    EXPECT_EQ(ra::available_energy_percent(row.energy, row.floor, row.capacity), row.percent) << row.name;
  }
}

// A real destruction throws a wreck and its components: both are presented
// with their owner, and a warm fill allocates nothing.
TEST_F(Presentation, ADestroyedShipsDebrisIsPresentedWithoutAllocating) {
  // One a side, so slot 1 is the only opponent and the only ship the debris can belong to.
  auto authority = prepare(server_test::local_authority_setup(1));
  ASSERT_TRUE(authority);
  ASSERT_TRUE(run_until_playing(*authority));
  const auto* world = authority->runtime().physical_world();
  // Waits for ship 1 to become active, for at most 900 frames, so a ship that never does fails the
  // assertion below instead of hanging the test.
  for (int frame = 0; frame < 900 && !world->ships[1]->active; ++frame) {
    ASSERT_TRUE(authority->update(host, kTick));
    server_test::drain_events(*authority);
  }
  ASSERT_TRUE(world->ships[1]->active);
  const auto destroyed = authority->runtime().debug_destroy_physical_ship(1);
  // Two things are checked: that the call itself succeeded and that it reports a ship destroyed.
  ASSERT_TRUE(destroyed && *destroyed);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(authority->update(host, kTick));
    server_test::drain_events(*authority);
  }

  ra::WorldPresentationState held;
  // The first fill may allocate and is left out of the count. Only the second, into the same held
  // state, is measured.
  ASSERT_TRUE(authority->fill_world_presentation_state(held));
  const auto before = qorv_testing::allocation_count();
  const auto filled = authority->fill_world_presentation_state(held);
  const auto owner = authority->owner_presentation_state();
  // Read before any assertion on the results, since the test macros may allocate and would spoil
  // the difference.
  const auto after = qorv_testing::allocation_count();
  ASSERT_TRUE(filled) << filled.error().text;
  ASSERT_TRUE(owner);
  EXPECT_EQ(after, before);

  EXPECT_EQ(held.ship_count, 2);
  // The destroyed ship keeps its entry in the table, so the count stays at 2 and only its physical
  // flag drops.
  EXPECT_EQ(held.ships[1].physical, 0);
  ASSERT_EQ(held.wreck_count, 1);
  EXPECT_EQ(held.wrecks[0].owner_slot, 1);
  EXPECT_GT(held.wrecks[0].owner_identity, 0) << "the wreck slot's remaining lifetime";
  // Wreck bodies lie in 513 to 528, sixteen numbers, the same as the number of wrecks the table
  // takes before it overflows.
  EXPECT_GE(held.wrecks[0].body, 513u);
  EXPECT_LE(held.wrecks[0].body, 528u);
  ASSERT_GE(held.hero_debris_count, 2);
  ASSERT_LE(held.hero_debris_count, 3);
  for (std::size_t k = 0; k < held.hero_debris_count; ++k) {
    EXPECT_EQ(held.hero_debris[k].owner_slot, 1);
    // Component bodies lie in 465 to 512, forty-eight numbers that end just below the wrecks'
    // range.
    EXPECT_GE(held.hero_debris[k].body, 465u);
    EXPECT_LE(held.hero_debris[k].body, 512u);
  }
  EXPECT_EQ(held.tower_debris_count, 0);
  EXPECT_EQ(held.deployable_debris_count, 0);
  authority->shutdown(host);
}

// --- The debris rules over fixtures of the pools ---

qorv_host_api::PhysicsTransform moving_pose() {
  // Position and linear velocity differ in each part, so a swapped or misplaced field shows. The
  // four halves form a unit quaternion, since four times 0.25 is 1.
  return {{1.0f, 2.0f, 3.0f}, {0.5f, 0.5f, 0.5f, 0.5f}, {4.0f, 5.0f, 6.0f}};
}

// Builds a component piece whose `group` is the index of the wreck slot it belongs to. The fixed
// component index of 2 is what the test later expects in `body_byte`.
ship_debris::PhysicalShipHeroDebrisBody component(std::uint32_t body, std::uint8_t group, std::uint8_t ship_slot,
                                                  bool active = true) {
  ship_debris::PhysicalShipHeroDebrisBody c;
  c.transform = moving_pose();
  c.angular_velocity = {7.0f, 8.0f, 9.0f};
  c.body_id = body;
  c.component_index = 2;
  c.group = group;
  c.active = active;
  c.ship_slot = ship_slot;
  return c;
}

// Builds a live wreck. It is presented only if the word at `wreck_slot` is in use and names the
// same `ship_slot`, so fixtures must fill that word too.
ship_debris::PhysicalShipWreckBody wreck(std::uint32_t body, std::uint8_t wreck_slot, std::uint8_t ship_slot) {
  ship_debris::PhysicalShipWreckBody w;
  w.transform = moving_pose();
  w.body_id = body;
  w.wreck_slot = wreck_slot;
  w.active = true;
  w.ship_slot = ship_slot;
  return w;
}

// A piece is shown only if it is live, its index lies within the sixteen wreck slots, that slot is
// in use, and the slot names the same player as the piece. Each rejected row breaks just one of
// these conditions.
TEST(PresentedDebris, ShipDebrisNeedsItsOwnersWreckSlotInUseBySameSlot) {
  Pools pools;
  // The word carries a lifetime of 90 and player slot 5, which come back as `owner_identity` and
  // `owner_slot` in the entries presented.
  pools.ship.wreck_slots[2] = ship_debris::wreck_slot_word(90, 5);
  pools.ship.wreck_slots[3] = ship_debris::wreck_slot_word(40, 7);
  struct Row {
    std::string name;
    ship_debris::PhysicalShipHeroDebrisBody body;
    bool presented;
  };
  const std::vector<Row> rows = {
      {"owned", component(465, 2, 5), true},
      {"owner index 16", component(466, 16, 5), false},
      {"owner slot not in use", component(467, 4, 5), false},
      {"another player's slot", component(468, 3, 6), false},
      {"not live", component(469, 2, 5, false), false},
      {"owned, the second", component(470, 3, 7), true},
  };
  for (const auto& row : rows) pools.ship.components.push_back(row.body);
  // Only the first passes. Body 514 claims player 9 while wreck slot 3 belongs to player 7, and
  // the index 17 of body 515 lies outside the slots.
  pools.ship.wrecks = {wreck(513, 2, 5), wreck(514, 3, 9), wreck(515, 17, 5)};

  ra::WorldPresentationState state;
  ASSERT_TRUE(ra::fill_debris_presentation(pools, state));
  std::vector<std::uint32_t> presented;
  for (std::size_t k = 0; k < state.hero_debris_count; ++k) presented.push_back(state.hero_debris[k].body);
  std::vector<std::uint32_t> expected;
  for (const auto& row : rows) {
    if (row.presented) expected.push_back(row.body.body_id);
  }
  // Comparing the lists checks order and packing as well: bodies 465 and 470 must be entries 0 and
  // 1, with no gaps for the four rejected between them.
  EXPECT_EQ(presented, expected);
  const auto& first = state.hero_debris[0];
  EXPECT_EQ(first.rotation, (ra::Rotation{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(first.position, (ra::Vector3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(first.linear_velocity, (ra::Vector3{4.0f, 5.0f, 6.0f}));
  EXPECT_EQ(first.angular_velocity, (ra::Vector3{7.0f, 8.0f, 9.0f}));
  EXPECT_EQ(first.body_byte, 2);
  EXPECT_EQ(first.owner_identity, 90);
  EXPECT_EQ(first.owner_slot, 5);
  // The second entry takes its lifetime from wreck slot 3 and not from the slot of the entry
  // before it.
  EXPECT_EQ(state.hero_debris[1].owner_identity, 40);
  ASSERT_EQ(state.wreck_count, 1);
  EXPECT_EQ(state.wrecks[0].body, 513u);
  EXPECT_EQ(state.wrecks[0].owner_slot, 5);
  EXPECT_EQ(state.wrecks[0].owner_identity, 90);
}

// Tower and deployable pieces are checked against a table of destructions, and the piece and its
// destruction must both be in use. Each list holds one piece that matches and three that do not,
// so a count of 1 together with the body number shows that the right one was chosen.
TEST(PresentedDebris, StructurePiecesNeedALiveMatchingDestruction) {
  namespace towers = qorv_runtime::physical_tower_debris;
  namespace deployables = qorv_runtime::physical_deployable_debris;
  Pools pools;
  pools.tower.destructions[1] = {1, 2, 7, 100, 1};  // used, product 2, socket 7, 100 ticks left, group 1
  pools.tower.destructions[2] = {0, 2, 8, 50, 0};   // free
  const auto piece = [](std::uint32_t in_use, std::uint32_t socket, std::uint32_t body, std::uint8_t group) {
    towers::PhysicalTowerHeroDebrisBody b;
    b.in_use = in_use;
    b.socket = socket;
    b.body_id = body;
    b.product_index = 2;
    b.component_index = 4;
    b.transform = moving_pose();
    b.group = group;
    return b;
  };
  // Body 429 matches. 430 names group 2 where the destruction of socket 7 has group 1, 431 is not
  // in use, and 432 belongs to the destruction that is free.
  pools.tower.bodies = {piece(1, 7, 429, 1), piece(1, 7, 430, 2), piece(0, 7, 431, 1), piece(1, 8, 432, 0)};
  // Stored at index 0 but with group 5, so the group of a deployable piece has to be compared and
  // cannot be taken as the index.
  pools.deployable.destructions[0] = {1, 77, 60, 5};  // used, deployable 77, 60 ticks left, group 5
  const auto part = [](std::uint64_t in_use, std::uint64_t id, std::uint32_t body, std::uint8_t group) {
    deployables::PhysicalDeployableHeroDebrisBody b;
    b.in_use = in_use;
    b.deployable_id = id;
    b.transform = moving_pose();
    b.body_id = body;
    b.team = 1;
    b.piece = 2;
    b.group = group;
    return b;
  };
  // Only body 544 matches. 529 names deployable 78, 545 is not in use, and 546 carries group 4
  // instead of 5.
  pools.deployable.bodies = {part(1, 78, 529, 5), part(1, 77, 544, 5), part(0, 77, 545, 5), part(1, 77, 546, 4)};

  ra::WorldPresentationState state;
  ASSERT_TRUE(ra::fill_debris_presentation(pools, state));
  ASSERT_EQ(state.tower_debris_count, 1);
  // The three parts are the body, the socket and the component index, in that order.
  EXPECT_EQ(state.tower_debris[0].identity, (std::array<std::uint32_t, 3>{429, 7, 4}));
  EXPECT_EQ(state.tower_debris[0].destruction_value, 100);
  EXPECT_EQ(state.tower_debris[0].position, (ra::Vector3{1.0f, 2.0f, 3.0f}));
  ASSERT_EQ(state.deployable_debris_count, 1);
  EXPECT_EQ(state.deployable_debris[0].deployable, 77u);
  EXPECT_EQ(state.deployable_debris[0].body, 544u);
  // The two bytes are the team and the piece number, 1 and 2 as set in the fixture.
  EXPECT_EQ(state.deployable_debris[0].body_bytes, (std::array<std::uint8_t, 2>{1, 2}));
  EXPECT_EQ(state.deployable_debris[0].destruction_value, 60);
  EXPECT_EQ(state.deployable_debris[0].rotation, (ra::Rotation{0.5f, 0.5f, 0.5f, 0.5f}));
}

// Only a list that the pools never produce overflows a table and fails the
// call; 36 destroyed deployables throw up to 108 pieces, of which the table
// shows the first 36.
TEST(PresentedDebris, FullTables) {
  // Each row fills otherwise empty pools up to or past one table's limit, so an overflow can come
  // only from the table that the row names.
  struct Row {
    std::string name;
    std::function<void(Pools&)> fill;
    bool fails;
  };
  // `n` live wrecks of player 3 under wreck slot 0.
  const auto wrecks = [](std::uint32_t n) {
    // The count is captured by value, because the returned function runs after this outer call has
    // ended.
    return [n](Pools& p) {
      p.ship.wreck_slots[0] = ship_debris::wreck_slot_word(9, 3);
      // All the wrecks share wreck slot 0. Several entries may have the same owner slot, so the
      // seventeenth is too many for the table and not an invalid piece that would be skipped.
      for (std::uint32_t k = 0; k < n; ++k) p.ship.wrecks.push_back(wreck(513 + k, 0, 3));
    };
  };
  const std::vector<Row> rows = {
      {"sixteen wrecks", wrecks(16), false},
      {"a seventeenth wreck", wrecks(17), true},
      {"a forty-ninth component",
       [](Pools& p) {
         p.ship.wreck_slots[0] = ship_debris::wreck_slot_word(9, 3);
         // Forty-eight components fill the table, and the last one here is the first that has no
         // place.
         for (std::uint32_t k = 0; k < 49; ++k) p.ship.components.push_back(component(465 + k, 0, 3));
       },
       true},
      {"a thirteenth tower piece",
       [](Pools& p) {
         // In use, with product 0, socket 4, 10 ticks left and group 0. The pieces set only their
         // socket and body and leave product and group at their defaults.
         p.tower.destructions[0] = {1, 0, 4, 10, 0};
         for (std::uint32_t k = 0; k < 13; ++k) {
           qorv_runtime::physical_tower_debris::PhysicalTowerHeroDebrisBody b;
           b.in_use = 1;
           b.socket = 4;
           b.body_id = 429 + k;
           p.tower.bodies.push_back(b);
         }
       },
       true},
      {"108 deployable pieces",
       [](Pools& p) {
         for (std::uint8_t group = 0; group < 36; ++group) {
           // Each destruction gets its own deployable number, 100 to 135, so its three pieces
           // match it and no other.
           p.deployable.destructions[group] = {1, 100u + group, 30, group};
           for (std::uint8_t piece = 0; piece < 3; ++piece) {
             qorv_runtime::physical_deployable_debris::PhysicalDeployableHeroDebrisBody b;
             b.in_use = 1;
             b.deployable_id = 100u + group;
             // Numbers the bodies without gaps in list order: group 0 has 529 to 531, and the last
             // piece of group 35 has 529 + 105 + 2 = 636.
             b.body_id = 529u + 3u * group + piece;
             b.piece = piece;
             b.group = group;
             p.deployable.bodies.push_back(b);
           }
         }
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Pools pools;
    row.fill(pools);
    ra::WorldPresentationState state;
    const auto filled = ra::fill_debris_presentation(pools, state);
    ASSERT_EQ(filled.has_value(), !row.fails);
    if (row.fails) {
      // A full debris table gives the same error as a full event queue, so the text speaks of the
      // queue here too.
      EXPECT_EQ(filled.error(), ra::RenderedServerAuthorityError::of(Kind::EventCapacity));
      EXPECT_EQ(filled.error().text, "rendered server event queue is full");
    }
  }
  Pools pools;
  // Relies on the deployable row being the last in the list; a row added after it would change
  // what is checked here.
  rows.back().fill(pools);
  ra::WorldPresentationState state;
  ASSERT_TRUE(ra::fill_debris_presentation(pools, state));
  EXPECT_EQ(state.deployable_debris_count, 36);
  // The entries follow list order, so the first 36 are all three pieces of groups 0 to 11. The
  // last has body 564, which is piece 2 of group 11, since 3 * 11 + 2 = 35.
  EXPECT_EQ(state.deployable_debris[35].body, 529u + 35u);
}

}  // namespace
}  // namespace rendered_authority_presentation_test
