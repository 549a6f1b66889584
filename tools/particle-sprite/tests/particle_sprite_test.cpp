// The checked-in particle sprite is the generator's output, byte for byte,
// and the sprite is a soft disc: opaque in the middle, clear at the corners.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "../particle_sprite.h"

#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/files.h"

namespace particle_sprite_test {
namespace {

TEST(ParticleSprite, TheCheckedInSpriteIsTheGeneratorsOutput) {
  const std::string checkedIn = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/textures/particle.png");
  const std::vector<std::uint8_t> generated = particle_sprite::png();
  EXPECT_EQ(checkedIn, std::string(generated.begin(), generated.end()))
      << "regenerate with: build/bin/particle-sprite assets/textures/particle.png";
  EXPECT_EQ(particle_sprite::png(), generated);
}

TEST(ParticleSprite, ASoftDisc) {
  const std::vector<std::uint8_t> rgba = particle_sprite::pixels();
  const auto alpha = [&](int x, int y) { return rgba[static_cast<std::size_t>((y * 64 + x) * 4 + 3)]; };
  EXPECT_GE(alpha(31, 31), 254);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(63, 32), alpha(0, 32));  // symmetric
  EXPECT_GT(alpha(16, 32), alpha(8, 32));  // falling off outwards
  EXPECT_GT(alpha(8, 32), 0);
  EXPECT_EQ(rgba[0], 255);
}

}  // namespace

}  // namespace particle_sprite_test
#undef STB_IMAGE_WRITE_IMPLEMENTATION
