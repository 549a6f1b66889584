// Explosion events on the CPU: the 64-event capacity, refused events, ageing
// against the host's clock (also when it goes back), and the flashes added
// to the lighting block with and without the accessibility settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_testing/counting_allocator.h"

namespace explosion_fx_test {
namespace {

using namespace qorv_native;

struct Explosions : ::testing::Test {
  void SetUp() override { events.stream = stream; }
  bool submit(std::uint32_t profile = 0, float radius = 4.0f) {
    ExplosionFxEvent e;
    e.position[0] = 1.0f;
    e.direction[2] = 2.0f;
    e.velocity[0] = 10.0f;
    e.radius = radius;
    return explosionFxEventsSubmit(&events, profile, &e);
  }
  std::int32_t light_count() const {
    std::int32_t n = 0;
    std::memcpy(&n, block + 352, 4);
    return n;
  }
  NativeLightRecord light(int i) const {
    NativeLightRecord r;
    std::memcpy(&r, block + 64 * i, 64);
    return r;
  }
  ExplosionFxEvents events;
  std::uint8_t stream[4096] = {};
  alignas(16) std::uint8_t block[448] = {};
};

TEST_F(Explosions, CapacityAndRefusals) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(submit());
  EXPECT_FALSE(submit());  // the 65th
  EXPECT_EQ(events.capacity.rejected, 1u);
  EXPECT_EQ(events.capacity.live, 64u);
  explosionFxEventsSync(&events, 10.0);  // starts them all at 10
  explosionFxEventsSync(&events, 11.2);  // profile 0 lives 1.1 s
  EXPECT_EQ(events.capacity.live, 0u);
  EXPECT_EQ(events.capacity.expired, 64u);
  EXPECT_TRUE(submit());
  EXPECT_EQ(events.capacity.submitted, 65u);
  EXPECT_EQ(events.capacity.peak, 64u);

  // Invalid events are refused without counting.
  const std::uint64_t rejected = events.capacity.rejected;
  EXPECT_FALSE(submit(0, 0.0f));
  EXPECT_FALSE(submit(0, NAN));
  EXPECT_FALSE(submit(4));
  ExplosionFxEvent bad;
  bad.radius = 1.0f;
  bad.direction[0] = NAN;
  EXPECT_FALSE(explosionFxEventsSubmit(&events, 0, &bad));
  EXPECT_EQ(events.capacity.rejected, rejected);

  // A zero direction becomes up; radii are clamped; seeds are derived.
  ExplosionFxEvent still;
  still.radius = 1000.0f;
  ASSERT_TRUE(explosionFxEventsSubmit(&events, 3, &still));
  const ExplosionFxSlot& slot = events.slots[events.capacity.live - 1];
  EXPECT_EQ(slot.direction[1], 1.0f);
  EXPECT_EQ(slot.radius, 512.0f);
  EXPECT_EQ(slot.seed, (3u * 0x9E3779B9u) ^ 0xA341316Cu);
  EXPECT_EQ(slot.lifetime, 2.4f);
  // Its first 64 bytes are the instance in the stream.
  EXPECT_EQ(std::memcmp(stream + 64 * (events.capacity.live - 1), &slot, 64), 0);
  float unit[3];
  const float tiny[3] = {0.0f, 0.0f, 5e-5f};
  normalizedDirection(tiny, unit);
  EXPECT_EQ(unit[1], 1.0f);
}

TEST_F(Explosions, AgeingAgainstTheClock) {
  ASSERT_TRUE(submit(0));  // before the first synchronisation
  explosionFxEventsSync(&events, 100.0);
  EXPECT_EQ(events.slots[0].age, 0.0f);  // its life starts now
  ASSERT_TRUE(submit(3));                // starts at the last synchronisation
  explosionFxEventsSync(&events, 100.5);
  EXPECT_FLOAT_EQ(events.slots[0].age, 0.5f);
  EXPECT_FLOAT_EQ(events.slots[1].age, 0.5f);
  // The clock goes back: ages stay.
  explosionFxEventsSync(&events, 50.0);
  EXPECT_FLOAT_EQ(events.slots[0].age, 0.5f);
  EXPECT_FLOAT_EQ(events.slots[1].age, 0.5f);
  explosionFxEventsSync(&events, 50.7);  // profile 0 expires at 1.1, profile 3 moves down
  EXPECT_EQ(events.capacity.live, 1u);
  EXPECT_EQ(events.slots[0].profile, 3u);
  EXPECT_FLOAT_EQ(events.slots[0].age, 1.2f);
  ExplosionFxSlot inStream;
  std::memcpy(&inStream, stream, 64);
  EXPECT_EQ(inStream.profile, 3u);
}

TEST_F(Explosions, Flashes) {
  ASSERT_TRUE(submit(3, 4.0f));
  explosionFxEventsSync(&events, 0.0);
  EXPECT_EQ(explosionFxEventsApplyLights(&events, block), 1u);
  EXPECT_EQ(light_count(), 1);
  // f = sqrt(4) x 15 at age 0, capped at 40.
  EXPECT_FLOAT_EQ(light(0).intensity, 30.0f);
  EXPECT_FLOAT_EQ(light(0).color[2], 1.0f);
  EXPECT_EQ(light(0).range, 1.0f);
  explosionFxEventsSync(&events, 0.31);  // half of 0.62: a quarter
  std::memset(block, 0, sizeof block);
  explosionFxEventsApplyLights(&events, block);
  EXPECT_NEAR(light(0).intensity, 7.5f, 1e-4f);
  EXPECT_NEAR(light(0).position[0], 1.0f + 10.0f * 0.31f * 0.06f, 1e-5f);  // drift

  // A full block takes none; the strongest events fill the room left.
  const std::int32_t five = 5;
  std::memcpy(block + 352, &five, 4);
  EXPECT_EQ(explosionFxEventsApplyLights(&events, block), 0u);
  const std::int32_t three = 3;
  std::memcpy(block + 352, &three, 4);
  for (float radius : {1.0f, 9.0f, 4.0f}) ASSERT_TRUE(submit(0, radius));
  explosionFxEventsSync(&events, 0.31);  // the new ones at age 0
  EXPECT_EQ(explosionFxEventsApplyLights(&events, block), 2u);
  EXPECT_EQ(light_count(), 5);
  EXPECT_FLOAT_EQ(light(3).intensity, 3.0f * 8.0f);  // radius 9
  EXPECT_FLOAT_EQ(light(4).intensity, 2.0f * 8.0f);  // radius 4
}

TEST_F(Explosions, AFrameAllocatesNothing) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(submit(static_cast<std::uint32_t>(i % 4)));
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int frame = 0; frame < 10; ++frame) {
    explosionFxEventsSync(&events, 0.01 * frame);
    std::memset(block, 0, sizeof block);
    explosionFxEventsApplyLights(&events, block);
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(light_count(), 5);
}

TEST_F(Explosions, ReducedIntensityRisesOverTheFirstInstant) {
  events.accessibility = explosionFxAccessibilityFromText("reduced-intensity");
  ASSERT_EQ(events.accessibility, explosion_accessibility::kReducedIntensity);
  EXPECT_EQ(explosionFxAccessibilityFromText("reduced-flash"), explosion_accessibility::kReducedFlash);
  EXPECT_EQ(explosionFxAccessibilityFromText("Reduced-Flash"), explosion_accessibility::kFull);
  ASSERT_TRUE(submit(3, 4.0f));
  explosionFxEventsSync(&events, 0.0);
  explosionFxEventsApplyLights(&events, block);
  EXPECT_EQ(light(0).intensity, 0.0f);
  explosionFxEventsSync(&events, 0.12);
  std::memset(block, 0, sizeof block);
  explosionFxEventsApplyLights(&events, block);
  const float fade = 1.0f - 0.12f / 0.62f;
  EXPECT_NEAR(light(0).intensity, 30.0f * fade * fade * 0.045f, 1e-4f);
}

}  // namespace

}  // namespace explosion_fx_test
