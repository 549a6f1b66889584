// The world's half of the host event sink, fed by the recording host.
#include <gtest/gtest.h>

#include "qorv_runtime/physical_step.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/stand_in_driver.h"

namespace qorv_runtime {
namespace {

using namespace qorv_runtime::testing;

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StandInDriver::start(rift_crucible(), &default_ship(), host_, {.players_per_team = 1});
    ASSERT_TRUE(started) << started.error();
    driver_ = std::move(*started);
    for (std::size_t s : {0u, 1u}) {
      auto& ship = *driver_->worlds.physical->ships[s];
      ship.active = true;
      ship.ramming_immunity_remaining = 0.0f;
      ship.transform.position = {100.0f, 10.0f, s == 0 ? 101.0f : 99.0f};
      ship.transform.linear_velocity = {};
    }
  }
  std::expected<void, PhysicalShipWorldUpdateError> collide(std::uint32_t a, std::uint32_t b,
                                                            const qorv_host_api::PhysicsContact& contact) {
    PhysicalStepContext context{*driver_->worlds.physical, host_, driver_->roster, driver_->match,
                                rift_crucible().data, driver_->worlds.combat.get(), 1, false};
    PhysicalEvents sink(context);
    sink.collision({a, b, std::span(&contact, 1)});
    if (sink.first_error()) return std::unexpected(*sink.first_error());
    return {};
  }
  physical_ship_world::PhysicalPlayerShip& ship(std::size_t s) { return *driver_->worlds.physical->ships[s]; }

  FakePhysicsHost host_;
  std::unique_ptr<StandInDriver> driver_;
};

TEST_F(Events, AHullPairRamsAlongTheNormalizedNormalWithTheDistancePlusMargin) {
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.1f;
  contact.normal_on_b = {0.0f, 0.0f, 2.0f};
  ASSERT_TRUE(collide(1, 2, contact));
  EXPECT_FLOAT_EQ(ship(0).transform.position.z, 101.06f);
  EXPECT_FLOAT_EQ(ship(1).transform.position.z, 98.94f);
  contact.distance = 0.0f;
  ASSERT_TRUE(collide(1, 2, contact));
  EXPECT_FLOAT_EQ(ship(0).transform.position.z, 101.06f);
}

TEST_F(Events, AShipAsSecondBodyTakesTheFirstBodysPointAndTheNegatedNormal) {
  const std::uint32_t arena_body = driver_->worlds.physical->arena_bodies.front().body_id;
  qorv_host_api::PhysicsContact contact;
  contact.distance = -0.1f;
  contact.point_on_a = {100.0f, 9.0f, 101.0f};
  contact.normal_on_b = {0.0f, -1.0f, 0.0f};  // from the ship toward the floor
  ship(0).transform.linear_velocity = {0.0f, -4.0f, 0.0f};
  ASSERT_TRUE(collide(arena_body, 1, contact));
  EXPECT_FLOAT_EQ(ship(0).transform.position.y, 10.12f);
  EXPECT_EQ(ship(0).transform.linear_velocity.y, 0.0f);
}

}  // namespace
}  // namespace qorv_runtime
