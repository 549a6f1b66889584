// The real world-probe program driving the combat effects from the relay's
// queues over the checkout's default ship and arena: cooling wrecks, the
// launch-flash pool, relay shield flashes and detonations, read back from
// the counters and the meshes the publication pushed.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "publication.h"

namespace world_probe_effects_test {
namespace {

using namespace world_probe_testing;

TEST(WorldProbeEffects, AWreckFadesFromTwoPointFourSecondsAndIsGoneAtThreePointSix) {
  const auto p = published(
      "ship 4 0 0 0 1 0 0 0 team=2\nframe 0.016666668\neliminate 4 attacker=1\n"
      "frame 0.5\npublish\nframe 1.5\nframe 1.5\npublish\nframe 0.6\npublish\n");
  ASSERT_EQ(p.size(), 3u);
  const float opacities[] = {1.0f, 0.54f, 1.0f};
  for (std::size_t i = 0; i < 3; ++i) {
    const Mesh* hull = p[i].mesh(kHull + 4);
    ASSERT_NE(hull, nullptr) << "publication " << i;
    EXPECT_NEAR(hull->opacity, opacities[i], 1e-5f) << "publication " << i;
    EXPECT_TRUE(hull->visible);
    const Mesh* cannon = p[i].mesh(kCannon + 4);
    ASSERT_NE(cannon, nullptr);
    EXPECT_NEAR(cannon->opacity, opacities[i], 1e-5f) << "publication " << i;
  }
  // The destruction flash of the elimination frame is drawn once, fading.
  const auto flashes = p[0].effects();
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_EQ(flashes[0].effect[0], 11.0f);
  EXPECT_TRUE(p[1].effects().empty());
}

TEST(WorldProbeEffects, TheFortyNinthLaunchFlashIsRefusedAndTheLowestFreedNumberReused) {
  std::string script;
  for (int i = 0; i < 40; ++i) script += "launch 1 0 " + std::to_string(i) + " 0 0 0 0 1 attached=0\n";
  script += "frame 0.01\ncounters\n";
  for (int i = 0; i < 9; ++i) script += "launch 1 0 " + std::to_string(100 + i) + " 0 0 0 0 1 attached=0\n";
  script += "frame 0.05\ncounters\n";
  // The first forty are 0.1 s old now and gone.
  script += "launch 2 0 500 0 0 1 0 0 attached=0\nframe 0.05\ncounters\npublish\n";
  const auto outcome = run(script);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(lines_starting(outcome.out, "counters "),
            (std::vector<std::string>{"counters spawned=40 retired=0 evicted=0 live=40",
                                      "counters spawned=48 retired=0 evicted=1 live=48",
                                      "counters spawned=49 retired=40 evicted=1 live=9"}));
  const auto p = publications(outcome.out);
  ASSERT_EQ(p.size(), 1u);
  const auto flashes = p[0].effects();
  ASSERT_EQ(flashes.size(), 9u);
  EXPECT_EQ(flashes[0].id, kEffect | 41) << "the survivors keep their numbers";
  const Mesh* reused = p[0].mesh(kEffect | 1);
  ASSERT_NE(reused, nullptr) << "the newest flash takes number 1, the lowest free";
  expect_floats(reused->pos, {500, 0, 0}, "the newest flash");
  expect_floats(reused->rot, {1, 0, 0, 0}, "effects are not rotated");
  EXPECT_EQ(reused->effect[0], 6.0f);
  EXPECT_EQ(p[0].mesh(kEffect | 2), nullptr);
}

TEST(WorldProbeEffects, ASecondStrikeOnOneRelayShieldKeepsItsFlash) {
  // The relay shields of sockets 1 and 2 of the arena: (socket << 16) | 1.
  const auto p = published(
      "arena rift-crucible\nframe 0.016666668\nshieldhit 0x10001 0 0 0 strength=500\nframe 0.016666668\npublish\n"
      "shieldhit 0x10001 5 5 5\nframe 0.1\npublish\nshieldhit 0x20001 0 0 0\nshieldhit 0x1 0 0 0\nframe 0.1\npublish\n");
  ASSERT_EQ(p.size(), 3u);
  ASSERT_EQ(p[0].effects().size(), 1u);
  const Mesh first = p[0].effects()[0];
  EXPECT_EQ(first.id, kEffect | 49) << "the first number of the shield-flash pool";
  EXPECT_EQ(first.effect[0], 2.0f);
  expect_floats(first.scale, {1.6f, 1.6f, 1.6f}, "scale of a half-strength strike");

  // Struck again 0.1 s later: the same flash, its age back to 0.
  ASSERT_EQ(p[1].effects().size(), 1u);
  EXPECT_EQ(p[1].effects()[0].id, first.id);
  EXPECT_EQ(p[1].effects()[0].opacity, 1.0f);
  expect_floats(p[1].effects()[0].pos, first.pos, "the flash stays on the relay's shield");

  // Another relay's shield flashes beside it; socket 0, which holds no
  // relay shield, flashes nothing.
  const auto both = p[2].effects();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].id, kEffect | 49);
  EXPECT_EQ(both[1].id, kEffect | 50);
  EXPECT_NE(both[0].pos, both[1].pos);
}

// FNV-1a over 32-bit words, as the explosions are seeded.
std::uint32_t fnv1a(const std::vector<std::uint32_t>& words) {
  std::uint32_t h = 0x811C9DC5u;
  for (const std::uint32_t w : words) h = (h ^ w) * 0x01000193u;
  return h;
}

TEST(WorldProbeEffects, ADetonationCarriesTheHashOfItsSanitisedValues) {
  const auto p = published(
      "detonate 0 1 2 3 0 0 0 4 5 6 100 7\ndetonate 1 -1 0.5 8 0 3 4 0 0 0 0.01 0x10\nframe 0.016666668\npublish\n");
  ASSERT_EQ(p.size(), 1u);
  const auto effects = p[0].effects();
  ASSERT_EQ(effects.size(), 2u);
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  const struct {
    std::uint32_t kind;
    std::vector<float> position, direction, velocity;
    float size;
    std::uint32_t seed;
  } cases[] = {
      // A zero direction is up; the size is clamped to [0.05, 32].
      {0, {1, 2, 3}, {0, 1, 0}, {4, 5, 6}, 32.0f, 7},
      {1, {-1, 0.5f, 8}, {0, 0.6f, 0.8f}, {0, 0, 0}, 0.05f, 0x10},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& c = cases[i];
    const Mesh& m = effects[i];
    EXPECT_EQ(m.id, kEffect | (241 + i)) << "the first numbers of the explosion pool";
    std::vector<std::uint32_t> words{c.kind};
    for (const auto* v : {&c.position, &c.direction, &c.velocity}) {
      for (const float f : *v) words.push_back(bits(f));
    }
    words.push_back(bits(c.size));
    words.push_back(c.seed);
    const std::uint32_t h = fnv1a(words);
    ASSERT_EQ(m.effect.size(), 4u);
    EXPECT_EQ(m.effect[0], static_cast<float>(9 + c.kind));
    EXPECT_EQ(m.effect[1], static_cast<float>(h & 0xFFFFu)) << "detonation " << i;
    EXPECT_EQ(m.effect[2], static_cast<float>(h >> 16)) << "detonation " << i;
    EXPECT_EQ(m.effect[3], 0.0f);
    expect_floats(m.scale, {c.size, c.size, c.size}, "size of detonation " + std::to_string(i));
    expect_floats(m.pos, c.position, "position of detonation " + std::to_string(i));
    EXPECT_TRUE(m.tint.empty()) << "explosions carry no tint";
  }
}

}  // namespace

}  // namespace world_probe_effects_test
