// Starting the physical world on a recording host: the exact order of every
// host call with each body family's parameters, the slots it fills, and one
// table of the ways a start fails (with what is left of the host world).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace physical_ship_world_start_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::AuthoritativePhysicalShipWorld;
using qorv_host_api::HostPhysicsError;
using qorv_host_api::PhysicsShape;
using Kind = PhysicalShipWorldStartError::Kind;

// A runtime's inputs over one arena, with a 3v3 match and its roster.
struct Composition {
  // The count is per team, so the default of 3 fills six slots.
  explicit Composition(const qorv_arena_data::PreparedArena& match_arena, std::uint8_t players = 3)
      : Composition(match_arena.data, *started_match(match_arena, {players})) {}
  // The arena is copied into the composition, so a failure row can damage it without touching the
  // shared fixture. The match is moved in, as it belongs to one composition alone.
  Composition(const qorv_arena_data::PreparedArenaData& match_arena, StartedMatch started)
      : arena(match_arena), match(std::move(started.match)), roster(started.roster) {}

  // The inputs hold pointers into this object, so it must outlive them and stay where it is. In
  // return, a change made to the composition after this call is still seen by the start, which the
  // failure table depends on.
  PhysicalWorldStartInputs inputs() const {
    PhysicalWorldStartInputs in;
    in.phase = RuntimePhase::Running;
    in.roster = &roster;
    in.match = &match;
    in.arena = &arena;
    in.ships = &ships;
    return in;
  }

  qorv_arena_data::PreparedArenaData arena;
  qorv_simulation::PowerGridMatch match;
  PlayerRoster roster;
  ShipProductView ships{&default_ship()};
};

// What the call sequence shows of one call.
struct Expected {
  PhysicsCallKind kind;
  std::uint32_t id = 0;
  std::uint32_t group = 0;
  std::uint32_t mask = 0;
  bool kinematic = false;
  bool no_response = false;
  float mass = 0.0f;
  bool active = false;

  // Compares every field, so a value that a helper leaves at its default is asserted as well. A
  // body that is kinematic by mistake fails even though the expectation never mentions it.
  friend bool operator==(const Expected&, const Expected&) = default;
};

Expected call(PhysicsCallKind kind, std::uint32_t id = 0, std::uint32_t group = 0, std::uint32_t mask = 0) {
  Expected e;
  e.kind = kind, e.id = id, e.group = group, e.mask = mask;
  return e;
}

// Turns a mismatch into readable text with the id, group and mask.
std::string describe(const Expected& e) {
  return std::to_string(static_cast<int>(e.kind)) + " id " + std::to_string(e.id) + " group " +
         std::to_string(e.group) + " mask " + std::to_string(e.mask) + (e.kinematic ? " kinematic" : "") +
         (e.no_response ? " no-response" : "") + " mass " + std::to_string(e.mass) + (e.active ? " on" : " off");
}

// Brings the recorded calls down to the fields that are compared. Group, mask, mass and flags are
// copied for the two creating calls only, and the on/off state for SetActive only; the rest stay
// at their defaults on both sides, so a destroy call, for example, is compared by kind and id.
std::vector<Expected> observed(const FakePhysicsHost& host) {
  std::vector<Expected> out;
  for (const PhysicsCall& c : host.calls()) {
    Expected e = call(c.kind, c.id);
    if (c.kind == PhysicsCallKind::CreateBody || c.kind == PhysicsCallKind::CreateHeightfield) {
      e.group = c.group, e.mask = c.mask, e.kinematic = c.kinematic, e.no_response = c.no_contact_response,
      e.mass = c.mass;
    }
    if (c.kind == PhysicsCallKind::SetActive) e.active = c.active;
    out.push_back(e);
  }
  return out;
}

// Defaults describe a static body without mass that responds to contacts, so each use below names
// only what deviates from that.
Expected body(std::uint32_t id, std::uint32_t group, std::uint32_t mask, bool kinematic = false,
              bool no_response = false, float mass = 0.0f) {
  Expected e = call(PhysicsCallKind::CreateBody, id, group, mask);
  e.kinematic = kinematic, e.no_response = no_response, e.mass = mass;
  return e;
}
// Expected::active starts as false, so the bare call already means switching the body off.
Expected off(std::uint32_t id) { return call(PhysicsCallKind::SetActive, id); }

// Builds the complete expected call list and compares it one by one. Ids follow a fixed plan:
// hulls are slot + 1, shields slot + 25, counted bodies start at 49 and projectile bodies take 257
// to 428. With 24 slots, hulls end at 24 and shields at 48, just before the counted range.
TEST(PhysicalShipWorldStart, ThreeAgainstThreeOnRiftCrucibleMakesEveryBodyInOrder) {
  Composition c(rift_crucible());
  FakePhysicsHost host;
  auto started = start_physical_ship_world(c.inputs(), host);
  ASSERT_TRUE(started) << debug_string(started.error());
  ASSERT_TRUE(started->has_value());
  const AuthoritativePhysicalShipWorld& world = *(*started)->physical;

  // The number of arena bodies and heightfields is read from the result, so the list adapts to the
  // arena, while their order, ids, groups and masks are still checked.
  const std::size_t arena_bodies = world.arena_bodies.size();
  ASSERT_GT(arena_bodies, 0u);
  std::vector<Expected> expected{call(PhysicsCallKind::CreateWorld)};
  std::uint32_t next = 49;
  // The mask 454 is 256 + 128 + 64 + 4 + 2. The heightfields below use 452, the same without the
  // 2, which is the hulls' group.
  for (std::size_t i = 0; i < arena_bodies; ++i) expected.push_back(body(next++, 0x01, 454));
  for (std::uint32_t h = 0; h < world.heightfield_bodies; ++h) {
    expected.push_back(call(PhysicsCallKind::CreateHeightfield, next++, 0x08, 452));
  }
  // Hull and shield are created in pairs, ship by ship, and take their ids from the slot and not
  // from the running counter. The hull mask 17 is 1 + 16, so it names the arena boxes (0x01) but
  // not the heightfields (0x08). The shield gives no contact response and has no mass.
  for (std::uint32_t s = 0; s < 6; ++s) {
    expected.push_back(body(s + 1, 0x02, 17, true, false, 200.0f));
    expected.push_back(body(s + 25, 0x20, 4, true, true));
  }
  const auto& sockets = c.arena.sockets;
  std::size_t non_roots = 0;
  for (const auto& socket : sockets) {
    // Hangar roots get no bodies in this loop. Each other socket gets a solid body and one without
    // response, and each is switched off right after it is made, so creation and switch-off
    // alternate.
    if (socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot) continue;
    ++non_roots;
    expected.push_back(body(next, 0x10, 0x06));
    expected.push_back(off(next++));
    expected.push_back(body(next, 0x20, 0x04, false, true));
    expected.push_back(off(next++));
  }
  // Fifteen sockets give 30 bodies; the refused plasma row in the failure table counts on that
  // number.
  EXPECT_EQ(non_roots, 15u);
  // Two further bodies that belong to no socket in the loop above. Their mask is 0x04 alone,
  // without the hulls' 0x02.
  for (int h = 0; h < 2; ++h) {
    expected.push_back(body(next, 0x10, 0x04));
    expected.push_back(off(next++));
  }
  // Thirty-six pairs, with the body that has no response first, the reverse of the order for
  // sockets. They add 72 ids to the counted range.
  for (int d = 0; d < 36; ++d) {
    expected.push_back(body(next, 0x10, 0x04, false, true));
    expected.push_back(off(next++));
    expected.push_back(body(next, 0x10, 0x06));
    expected.push_back(off(next++));
  }
  // 172 bodies with fixed ids, all kinematic and switched off. The mask 59 is 1 + 2 + 8 + 16 + 32:
  // every group used in this list except their own, 0x04.
  for (std::uint32_t id = 257; id <= 428; ++id) {
    expected.push_back(body(id, 0x04, 59, true));
    expected.push_back(off(id));
  }
  const auto calls = observed(host);
  // Fatal, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i], expected[i]) << "call " << i << ": " << describe(calls[i]) << " expected " << describe(expected[i]);
  }
  // Counted ids must end before 257, where the projectile bodies begin, or two bodies would share
  // an id. The world has to remember the next unused one.
  EXPECT_LE(next - 1, 256u);
  EXPECT_EQ(world.next_counted_body, next);

  // Shapes: nine hull boxes, one shield sphere, the projectile boxes.
  const auto& all = host.calls();
  // Call 0 creates the world; the arena bodies and heightfields follow. The first hull is
  // therefore call 1 + arena bodies + heightfields, and its shield comes right after it.
  EXPECT_EQ(all[1 + arena_bodies + world.heightfield_bodies].shapes.size(), 9u);
  const auto& shield = all[2 + arena_bodies + world.heightfield_bodies].shapes;
  ASSERT_EQ(shield.size(), 1u);
  EXPECT_EQ(shield[0].kind, PhysicsShape::kSphere);
  EXPECT_EQ(host.calls()[0].vector.y, -10.5f);
  // Searches by id instead of position, so these checks hold if the order of calls changes. If the
  // body is missing, a default shape is returned and the comparison reports it.
  const auto projectile = [&](std::uint32_t id) {
    for (const auto& call : all) {
      if (call.kind == PhysicsCallKind::CreateBody && call.id == id) return call.shapes.at(0);
    }
    return PhysicsShape{};
  };
  // The two ids expect different sizes, so projectile bodies do not all share one box.
  EXPECT_EQ(projectile(300).half_extents, (std::array<float, 3>{0.32f, 0.32f, 0.85f}));
  EXPECT_EQ(projectile(357).half_extents, (std::array<float, 3>{0.21f, 0.21f, 0.8968799f}));

  // The slots: present for the six ships, fresh and active on their pads.
  for (std::size_t s = 0; s < kRosterSlots; ++s) EXPECT_EQ(world.ships[s].has_value(), s < 6) << s;
  // Slot 4 is the second ship of the second team, so it tests the id rules away from slot 0: hull
  // 4 + 1 = 5 and shield 4 + 25 = 29.
  const auto& ship = *world.ships[4];
  EXPECT_EQ(ship.hull_body_id, 5u);
  EXPECT_EQ(ship.shield_body_id, 29u);
  EXPECT_TRUE(ship.active);
  EXPECT_TRUE(ship.team_b);
  EXPECT_FALSE(ship.materialization_queued);
  EXPECT_EQ(ship.shield, 100.0f);
  EXPECT_EQ(ship.ramming_immunity_remaining, 2.0f);
  EXPECT_EQ(ship.frame_id, 1);
  const auto fleet = c.match.fleet().ship_by_handle(ship.fleet_handle);
  // The spawn is the fleet ship's own map position, taken over as whole numbers.
  EXPECT_EQ(ship.spawn_position, (std::array<std::int32_t, 2>{fleet->position.x, fleet->position.y}));

  // Every other world of the round comes with it.
  EXPECT_TRUE((*started)->plasma && (*started)->guided && (*started)->decoy_flares && (*started)->beam &&
              (*started)->combat);
  // Slot 5 is the last one filled, so the plasma world has to stop at the same slot as the ships
  // do.
  EXPECT_TRUE((*started)->plasma->player(5).has_value());
  EXPECT_FALSE((*started)->plasma->player(6).has_value());
  EXPECT_EQ(host.calls_inside_step(), 0u);
}

// The ship in slot 1 is destroyed in the match before the start. Its slot is filled all the same
// and both bodies are made, so that they exist when the ship returns; the slot is only marked
// inactive and queued.
TEST(PhysicalShipWorldStart, ShipsOutOfPlayGetTheirBodiesSwitchedOff) {
  Composition c(rift_crucible());
  ASSERT_TRUE(c.match.destroy_physical_ship(*c.roster.slots[1].fleet_handle));
  FakePhysicsHost host;
  auto started = start_physical_ship_world(c.inputs(), host);
  ASSERT_TRUE(started && *started);
  const auto& ship = *(*started)->physical->ships[1];
  EXPECT_FALSE(ship.active);
  EXPECT_TRUE(ship.materialization_queued);
  EXPECT_TRUE(ship.shield_body_inactive);
  // Slot 1 owns hull 2 and shield 26. Body 1 is the control: a ship that is in play must stay on.
  EXPECT_EQ(host.active(2), false);
  EXPECT_EQ(host.active(26), false);
  EXPECT_EQ(host.active(1), true);
  // The hull goes off before the shield, right after both were made.
  const auto calls = observed(host);
  const auto hull = std::find(calls.begin(), calls.end(), off(2));
  ASSERT_NE(hull, calls.end());
  EXPECT_EQ(*(hull + 1), off(26));
  // The call just before the hull's switch-off is the creation of shield 26, so the pair is
  // complete before either body is turned off.
  EXPECT_EQ((hull - 1)->id, 26u);
}

// One way to fail: what to change, the error, and whether a host world was
// made (and then destroyed) on the way.
struct FailureRow {
  const char* name;
  // Runs after the inputs were built, so it can change the inputs themselves, the composition
  // behind their pointers, or the host.
  std::function<void(Composition&, PhysicalWorldStartInputs&, FakePhysicsHost&)> change;
  std::optional<PhysicalShipWorldStartError> error;  // none: nothing to start
  // Decides which trace is expected: a last call that destroys the world, or no world at all.
  bool world_made;
};

TEST(PhysicalShipWorldStart, FailuresLeaveNoHostWorld) {
  // One row's lambda refers to this arena, so it has to outlive the table.
  const qorv_arena_data::PreparedArena capacity = generated_arena("arena-capacity");
  // Rows with false fail on the inputs or on the creation of the world. Rows with true fail later,
  // when a host world exists and has to be removed again.
  const std::vector<FailureRow> rows = {
      {"not running", [](auto&, auto& in, auto&) { in.phase = RuntimePhase::Created; },
       PhysicalShipWorldStartError::of(RuntimePhase::Created), false},
      {"already started", [](auto&, auto& in, auto&) { in.world_present = true; },
       PhysicalShipWorldStartError::of(Kind::AlreadyStarted), false},
      {"no roster and no match", [](auto&, auto& in, auto&) { in.roster = nullptr, in.match = nullptr; },
       std::nullopt, false},
      {"no match", [](auto&, auto& in, auto&) { in.match = nullptr; },
       PhysicalShipWorldStartError::of(Kind::IncompleteComposition), false},
      {"no ship product view", [](auto&, auto& in, auto&) { in.ships = nullptr; },
       PhysicalShipWorldStartError::of(Kind::IncompleteComposition), false},
      {"no admitted ship", [](auto& c, auto&, auto&) { c.ships.admitted_default = nullptr; },
       PhysicalShipWorldStartError::of(Kind::IncompleteComposition), false},
      {"empty first entry", [](auto& c, auto&, auto&) { c.roster.slots[0] = PlayerControlSlot{}; },
       PhysicalShipWorldStartError::of(Kind::MissingPlayer), false},
      {"a 25th ship", [](auto& c, auto&, auto&) {
         // Thirteen per team asks for 26 ships, more than the 24 slots. Every slot gets a player
         // so that no empty entry is left to report MissingPlayer instead.
         c.roster.players_per_team = 13;
         for (auto& slot : c.roster.slots) slot.player_id = 1;
       },
       PhysicalShipWorldStartError::of(Kind::InvalidPlayerIdentity), false},
      {"host refuses the world",
       [](auto&, auto&, auto& host) { host.refuse(PhysicsCallKind::CreateWorld, 1, HostPhysicsError::Unavailable); },
       PhysicalShipWorldStartError::of(HostPhysicsError::Unavailable), false},
      {"spawn facing (1, 1)", [](auto& c, auto&, auto&) {
         c.arena.hangars[0].staging_pads[0].facing_z = 1;
       },
       PhysicalShipWorldStartError::of(Kind::InvalidSpawnFacing), true},
      {"no height under the pad", [](auto& c, auto&, auto&) {
         // Clears the two lowest category bits on every box, and the next line drops the terrain
         // products, so nothing is left that could give the pad a height.
         for (auto& box : c.arena.collision_boxes) box.category_bits &= ~3u;
         c.arena.terrain_products.clear();
       },
       PhysicalShipWorldStartError::of(Kind::MissingSpawnHeight), true},
      {"no strategic actor", [](auto& c, auto&, auto&) { c.roster.slots[2].fleet_handle.reset(); },
       PhysicalShipWorldStartError::of(Kind::MissingStrategicActor), true},
      {"209 arena bodies", [&capacity](auto& c, auto&, auto&) { c.arena = capacity.data; },
       PhysicalShipWorldStartError::of(PhysicalArenaMaterializationError::of(PhysicalArenaMaterializationError::Kind::Capacity)),
       true},
      {"a refused hull", [](auto& c, auto&, auto& host) {
         // Each chunk packs up to eight boxes into a body, and adding 7 rounds up: 8 boxes make
         // one body, 9 make two and 0 make none. The next CreateBody is the first hull, because
         // refusals count calls of one kind and heightfields are created by another.
         std::size_t arena_bodies = 0;
         for (const auto& chunk : c.arena.spatial.chunks) arena_bodies += (chunk.owned_collision_box_index_count + 7) / 8;
         host.refuse(PhysicsCallKind::CreateBody, arena_bodies + 1, HostPhysicsError::BodyExists);
       },
       PhysicalShipWorldStartError::of(HostPhysicsError::BodyExists), true},
      {"a refused tower", [](auto& c, auto&, auto& host) {
         std::size_t arena_bodies = 0;
         for (const auto& chunk : c.arena.spatial.chunks) arena_bodies += (chunk.owned_collision_box_index_count + 7) / 8;
         // Six ships with a hull and a shield each make 12 bodies, so the 13th after the arena is
         // the first socket body. Its refusal comes back wrapped as an arena error, while a
         // refused hull is reported as a plain host error.
         host.refuse(PhysicsCallKind::CreateBody, arena_bodies + 13, HostPhysicsError::Capacity);
       },
       PhysicalShipWorldStartError::of(PhysicalArenaMaterializationError::of_host(HostPhysicsError::Capacity)), true},
      {"a refused plasma body", [](auto&, auto&, auto& host) {
         // Switch-offs before the projectiles: 30 for sockets, 2 for the extra bodies and 72 for
         // the pairs, 104 in total. The fifth after those belongs to body 261. No ship is out of
         // play here, otherwise its two calls would shift the count.
         host.refuse(PhysicsCallKind::SetActive, 30 + 2 + 72 + 5, HostPhysicsError::BodyMissing);
       },
       PhysicalShipWorldStartError::of(HostPhysicsError::BodyMissing), true},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Everything is built anew for each row, so one row's damage cannot reach the next.
    Composition c(rift_crucible());
    FakePhysicsHost host;
    PhysicalWorldStartInputs in = c.inputs();
    row.change(c, in, host);
    const auto result = start_physical_ship_world(in, host);
    // Having neither a roster nor a match is not a failure: the start succeeds and returns no
    // world.
    if (!row.error) {
      ASSERT_TRUE(result);
      EXPECT_FALSE(result->has_value());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *row.error) << debug_string(result.error());
    }
    EXPECT_FALSE(host.world_exists());
    // If a world was made, destroying it must be the very last call. Otherwise the host must not
    // have been called at all, except where the host itself refused, since that takes a call.
    if (row.world_made) {
      ASSERT_FALSE(host.calls().empty());
      EXPECT_EQ(host.calls().back().kind, PhysicsCallKind::DestroyWorld);
    } else if (row.error && row.error->kind != Kind::Host) {
      EXPECT_TRUE(host.calls().empty());
    }
  }
}

// message() gives a fixed sentence per kind, and debug_string() keeps the nested cause. A host
// refusal for capacity therefore reads as a general rejection in the first, while the second can
// name a cause two levels down.
TEST(PhysicalShipWorldStart, ErrorsReadAsTheirTexts) {
  EXPECT_EQ(message(PhysicalShipWorldStartError::of(RuntimePhase::Stopped)),
            "physical ship world requires a running runtime");
  EXPECT_EQ(debug_string(PhysicalShipWorldStartError::of(RuntimePhase::Stopped)), "InvalidLifecycle(Stopped)");
  EXPECT_EQ(message(PhysicalShipWorldStartError::of(Kind::InvalidSpawnFacing)), "physical ship spawn facing is invalid");
  EXPECT_EQ(debug_string(PhysicalShipWorldStartError::of(
                PhysicalArenaMaterializationError::of_host(HostPhysicsError::BodyExists))),
            "ArenaMaterialization(Host(BodyExists))");
  EXPECT_EQ(message(PhysicalShipWorldStartError::of(HostPhysicsError::Capacity)),
            "native host rejected the physical ship world");
}

TEST(PhysicalShipWorldStart, SpawnFacingsAndHeights) {
  using physical_ship_world::spawn::spawn_orientation;
  const struct {
    int x, z;
    float w, y, yaw;
  } facings[] = {{1, 0, 0.70710677f, 0.70710677f, 90.0f},
                 {-1, 0, 0.70710677f, -0.70710677f, -90.0f},
                 {0, 1, 1.0f, 0.0f, 0.0f},
                 {0, -1, 0.0f, 1.0f, 180.0f}};
  for (const auto& f : facings) {
    const auto facing = spawn_orientation(f.x, f.z);
    ASSERT_TRUE(facing);
    EXPECT_EQ(facing->orientation, (qorv_host_api::PhysicsOrientation{f.w, 0.0f, f.y, 0.0f}));
    EXPECT_EQ(facing->yaw_degrees, f.yaw);
  }
  // Only unit steps along one axis are valid. (2, 0) has a clear direction but is refused all the
  // same, so facings are not normalised.
  for (const auto& [x, z] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{2, 0}}) {
    EXPECT_EQ(spawn_orientation(x, z).error().kind, Kind::InvalidSpawnFacing);
  }
}

// The recording host hands injected events to the sink during a step and
// refuses every call made from inside it.
TEST(FakePhysicsHostSupport, InjectsEventsAndRefusesCallsDuringAStep) {
  // Keeps what arrives, so the test can see that injected events reach the caller's sink and not
  // just the hook.
  struct Sink final : qorv_host_api::PhysicsEventSink {
    std::vector<std::uint32_t> updated;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    void body_updated(const qorv_host_api::PhysicsBodyUpdate& u) override { updated.push_back(u.id); }
    void collision(const qorv_host_api::PhysicsCollision& c) override { pairs.emplace_back(c.body_a, c.body_b); }
  } sink;
  FakePhysicsHost host;
  ASSERT_TRUE(host.create_physics_world({0.0f, -10.5f, 0.0f}));
  const qorv_host_api::PhysicsContact contact{};
  // The hook runs while the step is in progress and gets the sink that was passed to the step.
  host.during_step = [&](qorv_host_api::PhysicsEventSink& s) {
    qorv_host_api::PhysicsBodyUpdate update;
    update.id = 7;
    s.body_updated(update);
    s.collision({1, 49, std::span(&contact, 1)});
    // A call back into the host is refused with HostFailure, and it is still counted, which is
    // what lets the start test assert a count of zero.
    EXPECT_EQ(host.set_physics_body_active(7, false).error(), HostPhysicsError::HostFailure);
  };
  ASSERT_TRUE(host.step_physics_world(1.0f / 60.0f, sink));
  EXPECT_EQ(sink.updated, std::vector<std::uint32_t>{7});
  EXPECT_EQ(sink.pairs.size(), 1u);
  EXPECT_EQ(host.calls_inside_step(), 1u);
  // The count includes the step already made, so 2 means the very next one.
  host.refuse(PhysicsCallKind::Step, 2, HostPhysicsError::EventRejected);
  EXPECT_EQ(host.step_physics_world(1.0f / 60.0f, sink).error(), HostPhysicsError::EventRejected);
}

}  // namespace
}  // namespace physical_ship_world_start_test
}  // namespace qorv_runtime
