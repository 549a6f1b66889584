// The real world-probe program publishing scripted worlds over the
// checkout's default ship: projectile poses, team tints, thruster masks, the
// retained lobby slots, beams and the plasma charge, read back from the
// meshes and emitters the publication pushed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "publication.h"

namespace world_probe_publish_test {
namespace {

using namespace world_probe_testing;

TEST(WorldProbePublish, ProjectilesFaceTheirFlightWithTheirSizeAndOpacityBounded) {
  const auto p = published(
      "projectile 3 0 0 5 -10 0 0 -40\n"
      "projectile 4 0 1 5 0 0 0 0\n"
      "projectile 5 3 2 5 0 0 0 0 size=0 opacity=1.7\n"
      "projectile 6 1 3 5 0 30 0 0 size=2.5 opacity=0.25 owner=7\n"
      "projectile 9 0 9 9 9 0 0 1\ndrop-projectile 9\n"
      "frame 0.016666668\npublish\n");
  ASSERT_EQ(p.size(), 1u);
  const struct {
    std::uint64_t slot;
    const char* locator;
    std::vector<float> rot;
    std::vector<float> scale;
    float opacity;
  } cases[] = {
      {3, "models/cube.glb", {0, 0, 1, 0}, {1, 1, 1}, 1.0f},   // along -Z: half a turn about y
      {4, "models/cube.glb", {1, 0, 0, 0}, {1, 1, 1}, 1.0f},   // at rest: facing +Z
      {5, "models/cube.glb", {1, 0, 0, 0}, {0.01f, 0.01f, 0.01f}, 1.0f},
      {6, "models/ordnance/guided-rocket-v1.glb", {0.70710677f, 0, 0.70710677f, 0}, {2.5f, 2.5f, 2.5f}, 0.25f},
  };
  for (const auto& c : cases) {
    const Mesh* m = p[0].mesh(kProjectile + c.slot);
    ASSERT_NE(m, nullptr) << "slot " << c.slot;
    EXPECT_EQ(m->locator, c.locator) << "slot " << c.slot;
    EXPECT_TRUE(m->visible) << "slot " << c.slot;
    expect_floats(m->rot, c.rot, "rotation of slot " + std::to_string(c.slot));
    expect_floats(m->scale, c.scale, "scale of slot " + std::to_string(c.slot));
    EXPECT_EQ(m->opacity, c.opacity) << "slot " << c.slot;
  }
  EXPECT_EQ(p[0].mesh(kProjectile + 9), nullptr) << "a dropped projectile is not drawn";
}

TEST(WorldProbePublish, HullsAndCannonsCarryTheirTeamsTint) {
  const auto p = published(
      "ship 0 0 0 0 1 0 0 0 team=0\nship 1 20 0 0 1 0 0 0 team=1\nship 2 40 0 0 1 0 0 0 team=2\n"
      "ship 3 60 0 0 1 0 0 0 team=200\nship 4 80 0 0 1 0 0 0 team=255\nframe 0.016666668\npublish\n");
  ASSERT_EQ(p.size(), 1u);
  const std::vector<float> none;
  const std::vector<float>* expected[] = {&none, &kGreen, &kRed, &kRed, &none};
  for (std::uint64_t slot = 0; slot < 5; ++slot) {
    for (const std::uint64_t family : {kHull, kCannon}) {
      const Mesh* m = p[0].mesh(family + slot);
      ASSERT_NE(m, nullptr) << std::hex << family + slot;
      expect_floats(m->tint, *expected[slot], "tint of " + m->locator + " slot " + std::to_string(slot));
      EXPECT_TRUE(m->visible);
    }
  }
}

TEST(WorldProbePublish, ThrustersFireByTheLocalControlsOrTheShipsOwnMotion) {
  // Ship 1 is the local player's, boosting forward; ship 2 drifts backwards
  // at 1 m/s; ship 3 rests.
  const auto p = published(
      "owner 1\ncontrols boost=1 forward=1\n"
      "ship 1 0 0 0 1 0 0 0\nship 2 30 0 0 1 0 0 0 vel=0,0,-1\nship 3 60 0 0 1 0 0 0\n"
      "frame 0.016666668\npublish\n");
  ASSERT_EQ(p.size(), 1u);
  const struct {
    std::uint64_t slot;
    std::uint64_t mask;
  } cases[] = {{1, 0x203}, {2, 0x300}, {3, 0x200}};
  for (const auto& c : cases) {
    const Emitter* e = p[0].emitter(kThruster + c.slot);
    ASSERT_NE(e, nullptr) << "slot " << c.slot;
    EXPECT_EQ(e->mask, c.mask) << "slot " << c.slot;
  }
  expect_floats(p[0].emitter(kThruster + 2)->pos, {30, 0, 0}, "thruster on its ship");
}

TEST(WorldProbePublish, ARosterWithoutAWorldFrameKeepsItsSlotsWarmAndHidden) {
  const auto p = published(
      "world-frame off\nship 2 0 0 0 1 0 0 0 team=1\nship 5 0 0 0 1 0 0 0 team=2\nframe 0.016666668\npublish\n");
  ASSERT_EQ(p.size(), 1u);
  const auto& meshes = p[0].meshes;
  // After the resident meshes: hull, cannon, beam placeholder and charge of
  // each roster slot, all hidden.
  std::size_t first = 0;
  const auto resident = [](std::uint64_t id) { return (id >> 48) == 0xF0D0 || (id >> 48) == 0xF0D1; };
  while (first < meshes.size() && resident(meshes[first].id)) ++first;
  ASSERT_EQ(meshes.size() - first, 8u);
  std::size_t at = first;
  for (const std::uint64_t slot : {2u, 5u}) {
    for (const std::uint64_t family : {kHull, kCannon, kBeam, kCharge}) {
      EXPECT_EQ(meshes[at].id, family + slot) << "mesh " << at;
      EXPECT_FALSE(meshes[at].visible) << std::hex << meshes[at].id;
      ++at;
    }
  }
  expect_floats(meshes[first].tint, kGreen, "slot 2 hull");
  expect_floats(meshes[first + 4].tint, kRed, "slot 5 hull");
  // The two thrusters, then the eight idle materialization plumes, then
  // the four idle tower-collapse emitters.
  const auto& emitters = p[0].emitters;
  ASSERT_EQ(emitters.size(), 14u);
  EXPECT_EQ(emitters[0].id, kThruster + 2);
  EXPECT_EQ(emitters[1].id, kThruster + 5);
  for (std::uint64_t i = 0; i < 8; ++i) EXPECT_EQ(emitters[2 + i].id, kMaterialization + i);
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(emitters[10 + i].id, kTowerCollapseEmitter + i);
  for (const Emitter& e : emitters) EXPECT_EQ(e.mask, 0u) << "nothing fires before the match";
}

TEST(WorldProbePublish, BeamsReachTheirRangeOrTarget) {
  // Ship 0 fires at nothing with no range, ship 1 at nothing with 120 m,
  // ship 2 at ship 3 ahead of it; ship 4 holds beam byte 3.
  const auto p = published(
      "ship 0 0 0 0 1 0 0 0 beam=1\nship 1 30 0 0 1 0 0 0 beam=1 range=120 dim=1\n"
      "ship 2 60 0 0 1 0 0 0 beam=1 beamtarget=3\nship 3 60 0 80 1 0 0 0\nship 4 90 0 0 1 0 0 0 beam=3\n"
      "ship 5 120 0 0 1 0 0 0\nframe 0.016666668\npublish\n");
  ASSERT_EQ(p.size(), 1u);
  const Mesh* none = p[0].mesh(kBeam + 0);
  ASSERT_NE(none, nullptr);
  expect_floats(none->scale, {-1, 1, 300}, "a beam without target or range");
  EXPECT_TRUE(none->visible);
  EXPECT_NEAR(none->opacity, 0.94f, 1e-6f);
  const Mesh* ranged = p[0].mesh(kBeam + 1);
  ASSERT_NE(ranged, nullptr);
  expect_floats(ranged->scale, {-1, 1, 120}, "a beam of 120 m");
  EXPECT_NEAR(ranged->opacity, 0.52f, 1e-6f);
  const Mesh* aimed = p[0].mesh(kBeam + 2);
  ASSERT_NE(aimed, nullptr);
  EXPECT_EQ(aimed->scale[0], 1.0f) << "a beam on a present target";
  EXPECT_GT(aimed->scale[2], 0.01f);
  EXPECT_LT(aimed->scale[2], 80.0f) << "it ends on the target's shield";
  // Any beam byte with its low bit set is a beam on: the draft never
  // refuses a zero-length beam and the whole publication with it.
  const Mesh* odd = p[0].mesh(kBeam + 4);
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(odd->visible);
  expect_floats(odd->scale, {-1, 1, 300}, "beam byte 3");
  // A ship without a beam keeps its hidden placeholder.
  const Mesh* idle = p[0].mesh(kBeam + 5);
  ASSERT_NE(idle, nullptr);
  EXPECT_FALSE(idle->visible);
  expect_floats(idle->scale, {-1, 1, 300}, "the placeholder");
}

TEST(WorldProbePublish, AChargingCannonGlowsAtItsMuzzleByItsLevel) {
  const auto p = published(
      "ship 6 0 0 0 1 0 0 0 charge=500\nship 7 30 0 0 1 0 0 0\nframe 0.016666668\npublish\n");
  ASSERT_EQ(p.size(), 1u);
  const Mesh* glow = p[0].mesh(kCharge + 6);
  ASSERT_NE(glow, nullptr);
  EXPECT_TRUE(glow->visible);
  expect_floats(glow->scale, {1.61f, 1.61f, 1.61f}, "0.72 + 1.78 x 0.5");
  EXPECT_NEAR(glow->opacity, 0.88f, 1e-6f);
  const Mesh* idle = p[0].mesh(kCharge + 7);
  ASSERT_NE(idle, nullptr);
  EXPECT_FALSE(idle->visible);
}

TEST(WorldProbePublish, WithoutTheShipInstalledOnlyHullsAreDrawn) {
  const auto p = published("installed 0\nship 1 0 0 0 1 0 0 0\nframe 0.016666668\npublish\n");
  ASSERT_EQ(p.size(), 1u);
  ASSERT_NE(p[0].mesh(kHull + 1), nullptr);
  EXPECT_EQ(p[0].mesh(kCannon + 1), nullptr);
  EXPECT_EQ(p[0].emitter(kThruster + 1), nullptr);
  for (const Mesh& m : p[0].meshes) EXPECT_NE(m.id >> 48, 0xF0D1u) << "no resident ordnance";
}

}  // namespace

}  // namespace world_probe_publish_test
