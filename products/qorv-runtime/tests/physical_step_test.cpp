// Whole physical steps on the real host world, in the runtime's fixed
// ticks: ships ramming in a crowd, and a round suspended in the middle and
// resumed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_sweep/pair_sweep.h"
#include "qorv_runtime/physical_ship_world/ship_contacts.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace qorv_runtime {
namespace physical_step_test {
namespace {

using namespace qorv_runtime::testing;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::HostPhysicsError;
using qorv_simulation::ControlAxis;
namespace cc = physical_ship_sweep::compound_contact;

// Passes every call on to the real world and keeps each body's activity.
// The host step comes right after the ship pair passes of a tick (nothing in
// between moves a ship), so there it counts the collidable ship pairs that
// still overlap.
class WatchedHost final : public qorv_host_api::PhysicsWorld {
 public:
  explicit WatchedHost(qorv_host_api::PhysicsWorld& inner) : inner_(inner) {}

  const physical_ship_world::AuthoritativePhysicalShipWorld* world = nullptr;  // watched once set
  int overlapping_pairs = 0;
  std::string first_overlap;
  std::map<std::uint32_t, bool> active;  // bodies created, by identifier

  using Result = std::expected<void, HostPhysicsError>;
  Result create_physics_world(qorv_host_api::PhysicsVector3 gravity) override {
    return inner_.create_physics_world(gravity);
  }
  void destroy_physics_world() override {
    active.clear();
    inner_.destroy_physics_world();
  }
  Result create_physics_body(const qorv_host_api::PhysicsBodySpec& r) override {
    auto result = inner_.create_physics_body(r);
    if (result) active[r.id] = true;
    return result;
  }
  Result prepare_physics_body_variant(const qorv_host_api::PhysicsBodyVariantSpec& r) override {
    return inner_.prepare_physics_body_variant(r);
  }
  Result select_physics_body_variant(qorv_host_api::PhysicsBodyId id, std::uint8_t variant) override {
    return inner_.select_physics_body_variant(id, variant);
  }
  Result create_physics_heightfield(const qorv_host_api::PhysicsHeightfieldSpec& r) override {
    auto result = inner_.create_physics_heightfield(r);
    if (result) active[r.id] = true;
    return result;
  }
  Result destroy_physics_body(qorv_host_api::PhysicsBodyId id) override {
    auto result = inner_.destroy_physics_body(id);
    if (result) active.erase(id);
    return result;
  }
  Result set_physics_body_transform(qorv_host_api::PhysicsBodyId id,
                                    const qorv_host_api::PhysicsTransform& t) override {
    return inner_.set_physics_body_transform(id, t);
  }
  Result set_physics_body_angular_velocity(qorv_host_api::PhysicsBodyId id, qorv_host_api::PhysicsVector3 v) override {
    return inner_.set_physics_body_angular_velocity(id, v);
  }
  Result set_physics_body_active(qorv_host_api::PhysicsBodyId id, bool on) override {
    auto result = inner_.set_physics_body_active(id, on);
    if (result) active[id] = on;
    return result;
  }
  Result step_physics_world(float time_step, qorv_host_api::PhysicsEventSink& sink) override {
    if (world != nullptr) count_overlaps();
    ++steps_;
    return inner_.step_physics_world(time_step, sink);
  }

 private:
  void count_overlaps() {
    const auto& ships = world->ships;
    const std::span<const cc::CollisionBox> boxes = world->profile.hull_boxes;
    for (std::size_t i = 0; i < ships.size(); ++i) {
      for (std::size_t j = i + 1; j < ships.size(); ++j) {
        if (!physical_ship_sweep::collidable(ships[i]) || !physical_ship_sweep::collidable(ships[j])) continue;
        const auto overlap = cc::deepest_compound_overlap(ships[i]->transform, ships[j]->transform, boxes, boxes);
        if (!overlap) continue;
        if (overlapping_pairs++ == 0) {
          first_overlap = "host step " + std::to_string(steps_) + ": slots " + std::to_string(i) + " and " +
                          std::to_string(j) + " overlap by " + std::to_string(overlap->depth);
        }
      }
    }
  }

  qorv_host_api::PhysicsWorld& inner_;
  int steps_ = 0;
};

bool same_pose(const qorv_host_api::PhysicsTransform& a, const qorv_host_api::PhysicsTransform& b) {
  return a.position == b.position && a.orientation == b.orientation && a.linear_velocity == b.linear_velocity;
}

class PhysicalStep : public ::testing::Test {
 protected:
  void start(std::uint8_t players_per_team) {
    auto started =
        RuntimeMatch::start(rift_crucible(), default_ship(), host_, {.players_per_team = players_per_team});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
  }
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      auto r = driver_->tick();
      ASSERT_TRUE(r) << "tick " << driver_->fixed_tick() << ": " << r.error();
    }
  }
  PhysicalPlayerShip& ship(std::size_t slot) { return *driver_->worlds().physical->ships[slot]; }
  qorv_simulation::ShipFlightControl& controls(std::size_t slot) { return driver_->controls(slot).flight; }
  // Places the ship of `slot` flying at (x, 6, z), facing +x (yaw 90) or -x.
  void place(std::size_t slot, float x, float z, bool east) {
    PhysicalPlayerShip& s = ship(slot);
    s.transform.position = {x, 6.0f, z};
    s.transform.linear_velocity = {};
    s.transform.orientation = {0.70710677f, 0.0f, east ? 0.70710677f : -0.70710677f, 0.0f};
    s.flight = {};
    s.flight.yaw_degrees = east ? 90.0f : -90.0f;
    s.hover = {};
    s.ramming_immunity_remaining = 0.0f;
  }

  HalvexHost halvex_;
  WatchedHost host_{halvex_.physics()};
  std::unique_ptr<RuntimeMatch> driver_;
};

TEST_F(PhysicalStep, RammingShipsNeverOverlapOnceThePairPassesAreDone) {
  start(3);
  tick(300);  // materialized
  host_.world = driver_->worlds().physical.get();
  int damaging_rams = 0;
  for (int t = 0; t < 600; ++t) {
    // Every 200 ticks the teams line up again, 150 m apart on the open deck
    // between the hangars, each team's three ships 5 m apart in a column (so
    // closer than their width: the retained-overlap pass pushes them apart
    // in a chain), and charge, boosting; slots 1 and 4 weave.
    if (t % 200 == 0) {
      for (std::size_t s = 0; s < 3; ++s) {
        const float z = 180.0f + 5.0f * static_cast<float>(s);
        place(s, 115.0f, z, true);
        place(s + 3, 265.0f, z + 1.5f, false);
      }
    }
    for (std::size_t s = 0; s < 6; ++s) {
      controls(s).forward = ControlAxis::Positive;
      controls(s).boost = t % 200 < 30;
      controls(s).yaw = ControlAxis::Neutral;
    }
    const ControlAxis weave = t % 30 < 15 ? ControlAxis::Positive : ControlAxis::Negative;
    controls(1).yaw = weave;
    controls(4).yaw = weave;
    for (auto& fleet_ship : driver_->match().fleet_mut().ships_mut()) fleet_ship.energy = 100'000;
    tick();
    for (std::size_t s = 0; s < 6; ++s) {
      for (const auto c : ship(s).ram_damage_cooldowns) {
        damaging_rams += c == physical_ship_world::kRamDamageCooldownTicks ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(host_.overlapping_pairs, 0) << host_.first_overlap;
  EXPECT_GT(damaging_rams, 3);  // the charges met
}

TEST_F(PhysicalStep, ARoundSuspendedForAHundredTicksResumesWhereItStood) {
  start(3);
  tick(300);
  // Slots 2 and 5 fly toward each other along z = 80, off their pads; the
  // others stay on theirs.
  controls(2).forward = ControlAxis::Positive;
  controls(5).forward = ControlAxis::Positive;
  tick(90);
  ship(2).shield = 40.0f;
  ship(2).armor = 70.0f;
  ship(5).shield = 0.0f;
  ship(5).vitality_held = true;  // kept at 0
  ship(1).armor = 55.0f;         // on its pad: the respawn makes it whole
  tick();
  const float shield = ship(2).shield;

  driver_->suspended = true;
  tick();
  std::array<qorv_host_api::PhysicsTransform, 6> parked{};
  for (std::size_t s = 0; s < 6; ++s) {
    parked[s] = ship(s).transform;
    EXPECT_FALSE(ship(s).active) << s;
    EXPECT_TRUE(ship(s).parked) << s;
    EXPECT_EQ(parked[s].linear_velocity, (qorv_host_api::PhysicsVector3{})) << s;
    EXPECT_FALSE(host_.active[ship(s).hull_body_id]) << s;
    EXPECT_FALSE(host_.active[ship(s).shield_body_id]) << s;
  }
  for (std::size_t s : {2u, 5u}) ASSERT_NE(parked[s].position.x, static_cast<float>(ship(s).spawn_position[0])) << s;
  const std::uint32_t energy = driver_->match().fleet().ships()[0].energy;
  tick(99);
  for (std::size_t s = 0; s < 6; ++s) EXPECT_TRUE(same_pose(ship(s).transform, parked[s])) << s;
  EXPECT_EQ(driver_->match().fleet().ships()[0].energy, energy);  // the match stood still

  driver_->suspended = false;
  tick();
  for (std::size_t s = 0; s < 6; ++s) {
    EXPECT_TRUE(ship(s).active) << s;
    EXPECT_FALSE(ship(s).parked) << s;
    EXPECT_EQ(ship(s).materialization_elapsed_ticks, 0) << s;
    EXPECT_TRUE(host_.active[ship(s).hull_body_id]) << s;
  }
  // Off the pads: back where they were parked, at rest, with their shield
  // and armour.
  for (std::size_t s : {2u, 5u}) {
    EXPECT_TRUE(same_pose(ship(s).transform, parked[s])) << s;
    EXPECT_EQ(ship(s).flight.local_forward_velocity, 0.0f) << s;
  }
  EXPECT_EQ(ship(2).armor, 70.0f);
  EXPECT_GE(ship(2).shield, shield);
  EXPECT_LE(ship(2).shield, shield + 1.0f);  // at most one recharge since
  EXPECT_TRUE(host_.active[ship(2).shield_body_id]);
  EXPECT_EQ(ship(5).shield, 0.0f);
  EXPECT_TRUE(ship(5).vitality_held);
  EXPECT_FALSE(host_.active[ship(5).shield_body_id]);  // no shield, no shield body
  // On a pad: respawned there, whole.
  EXPECT_EQ(ship(1).armor, physical_ship_world::kFreshVitality);
  EXPECT_EQ(ship(1).transform.position.x, static_cast<float>(ship(1).spawn_position[0]));
  EXPECT_EQ(ship(1).transform.position.z, static_cast<float>(ship(1).spawn_position[1]));

  // Held for 300 ticks like a respawned ship, then it flies on.
  tick(298);
  EXPECT_EQ(ship(2).transform.position, parked[2].position);
  tick(30);
  EXPECT_GT(ship(2).transform.position.x, parked[2].position.x + 1.0f);
  EXPECT_EQ(ship(2).armor, 70.0f);
}

}  // namespace
}  // namespace physical_step_test
}  // namespace qorv_runtime
