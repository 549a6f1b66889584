// The shared effect builders: the explosion effect's sanitising and hash,
// the burst positions and secondary profiles of the default arena's relay
// tower, and the retained emitters as a real draft takes them.
#include "qorv_game_product/world/effect_builders.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "qorv_arena_data/arena.h"
#include "qorv_presentation/presentation_store.h"
#include "support/runtime_arenas.h"

namespace qorv_game_product::world {
namespace effect_builders_test {
namespace {

// A NaN compares unequal to itself, so a value let through unsanitised would also fail the
// equality checks below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// FNV-1a over the words of an explosion, written out here on its own.
std::uint32_t expected_hash(std::uint8_t kind, const Vec3& p, const Vec3& d, const Vec3& v, float size,
                            std::uint32_t seed) {
  // The order is part of the hash: kind, position, direction, velocity, size, seed. Each step
  // takes in a whole 32-bit word rather than a byte, and the floats enter by their bit patterns,
  // so 0.0 and -0.0 hash differently. The multiplication wraps modulo 2^32, as unsigned arithmetic
  // does.
  std::uint32_t words[12] = {kind};
  for (int i = 0; i < 3; ++i) {
    words[1 + i] = std::bit_cast<std::uint32_t>(p[i]);
    words[4 + i] = std::bit_cast<std::uint32_t>(d[i]);
    words[7 + i] = std::bit_cast<std::uint32_t>(v[i]);
  }
  words[10] = std::bit_cast<std::uint32_t>(size);
  words[11] = seed;
  std::uint32_t h = 2166136261u;
  for (const std::uint32_t w : words) {
    h ^= w;
    h *= 16777619u;
  }
  return h;
}

TEST(ExplosionEffect, SanitisesItsInputsAndHashesTheSanitisedWords) {
  // One bad component replaces the whole vector: position and velocity become zero, and a
  // direction that is not finite or is too short becomes +Y. Sizes are held between 0.05 and 32,
  // but a size that is not finite becomes 1, so infinity does not end up at 32.
  struct Row {
    const char* name;
    Vec3 position, direction, velocity;
    float size;
    // What the effect carries after sanitising.
    Vec3 at, unit, moving;
    float scale;
  };
  const Row rows[] = {
      {"plain", {1, 2, 3}, {0, 0, 2}, {4, 5, 6}, 1.2f, {1, 2, 3}, {0, 0, 1}, {4, 5, 6}, 1.2f},
      {"zero direction", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}, 2.0f, {1, 2, 3}, {0, 1, 0}, {0, 0, 0}, 2.0f},
      {"tiny direction", {0, 0, 0}, {0.0005f, 0, 0}, {0, 0, 0}, 2.0f, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 2.0f},
      {"NaN direction", {0, 0, 0}, {kNaN, 1, 0}, {0, 0, 0}, 1.0f, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 1.0f},
      {"huge size", {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 100.0f, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 32.0f},
      {"small size", {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 0.01f, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 0.05f},
      {"NaN size", {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, kNaN, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 1.0f},
      {"infinite size", {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, kInf, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 1.0f},
      {"bad position and velocity", {kInf, 1, 1}, {1, 0, 0}, {1, kNaN, 1}, 3.0f, {0, 0, 0}, {1, 0, 0}, {0, 0, 0},
       3.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto out = effect_builders::explosion_effect(77, effect_builders::kEmpDetonation, row.position, row.direction,
                                                       row.velocity, row.size, 0xABCD);
    const TransientEffect& e = out.effect;
    EXPECT_EQ(e.position, row.at);
    // The effect has no field of its own for the direction, so the colour carries the unit vector.
    EXPECT_EQ(e.color, row.unit);
    EXPECT_EQ(e.velocity, row.moving);
    EXPECT_EQ(e.scale, row.scale);
    EXPECT_EQ(out.hash, expected_hash(1, row.at, row.unit, row.moving, row.scale, 0xABCD));
    // The hash travels in two floats, the low half in the intensity and the high half in the
    // width. Each half is below 65536 and so exact in a float, while a full 32-bit value might be
    // rounded. A hash of 0x12345678 gives 22136 and 4660.
    EXPECT_EQ(e.intensity, static_cast<float>(out.hash & 0xFFFF));
    EXPECT_EQ(e.width, static_cast<float>(out.hash >> 16));
    EXPECT_EQ(e.length, 0.0f);
    EXPECT_EQ(e.kind, 10u);
    EXPECT_EQ(e.id, 77u);
    EXPECT_EQ(e.duration, 0.1f);
    EXPECT_EQ(e.age, 0.0f);
    EXPECT_TRUE(std::holds_alternative<WorldAnchor>(e.anchor));
  }
}

TEST(ExplosionEffect, SameInputsSameHashAndTheSeedAndKindChangeIt) {
  const Vec3 p{10, 2, -4};
  const Vec3 d{0, 1, 0};
  const auto first = effect_builders::explosion_effect(0, 3, p, d, {}, 7.4f, 5);
  const auto again = effect_builders::explosion_effect(0, 3, p, d, {}, 7.4f, 5);
  const auto reseeded = effect_builders::explosion_effect(0, 3, p, d, {}, 7.4f, 6);
  const auto other_kind = effect_builders::explosion_effect(0, 2, p, d, {}, 7.4f, 5);
  EXPECT_EQ(first.hash, again.hash);
  EXPECT_EQ(first.effect, again.effect);
  EXPECT_NE(first.hash, reseeded.hash);
  EXPECT_NE(first.hash, other_kind.hash);
  // The effect kind is the explosion kind plus 9: 3 gives 12, 2 gives 11, and the detonation in
  // the test above, hashed as 1, gives 10.
  EXPECT_EQ(first.effect.kind, 12u);
  EXPECT_EQ(other_kind.effect.kind, 11u);
}

class RelayTower : public ::testing::Test {
 protected:
  // The arena is prepared while the fixture is being built, where an ASSERT cannot be used because
  // the lambda returns a value. A failure throws instead, and the test is reported as failed.
  qorv_arena_data::PreparedArena arena = [] {
    auto prepared = qorv_arena_data::arena::prepare(
        qorv_game_product_testing::arena_document(qorv_game_product_testing::kDefaultArena));
    if (!prepared) throw std::runtime_error("the default arena does not prepare");
    return std::move(*prepared);
  }();

  const qorv_arena_data::ArenaInfrastructureProduct& tower() const {
    return arena.data.infrastructure_products[*arena.data.sockets[1].deployment_assembly_index];
  }
  // Returns a reference into the fixture's arena. Tests that want to change a piece take a copy
  // first.
  const qorv_arena_data::ArenaInfrastructureDestructionComponent& piece_of_kind(std::uint8_t kind) const {
    for (const auto& piece : tower().destruction->components) {
      if (static_cast<std::uint8_t>(piece.destruction_profile) == kind) return piece;
    }
    throw std::runtime_error("the relay tower has no piece of that kind");
  }
};

TEST_F(RelayTower, BurstsSitAboveTheEnergyAndCrownPieces) {
  // Socket 1 stands at (204, 0, 84). The tower is drawn at three times its
  // model size (tiles of 24 units): the energy piece is centred 20.4 m up
  // with a model half height of 0.5 m, the crown 23.7 m up with 0.6 m.
  const auto& socket = arena.data.sockets[1];
  // The burst height is the piece's centre plus a fraction of its drawn half height. For the
  // energy piece that is 20.4 + 0.48 * 3 * 0.5 = 21.12 m, for the crown 23.7 + 0.78 * 3 * 0.6 =
  // 25.104 m.
  const Vec3 first = tower_collapse::component_burst_position(socket, tower(), piece_of_kind(1), 0.48f);
  const Vec3 second = tower_collapse::component_burst_position(socket, tower(), piece_of_kind(2), 0.78f);
  EXPECT_FLOAT_EQ(first[0], 204.0f);
  EXPECT_FLOAT_EQ(first[1], 20.4f + 0.48f * 3.0f * 0.5f);
  EXPECT_FLOAT_EQ(first[2], 84.0f);
  EXPECT_FLOAT_EQ(second[1], 23.7f + 0.78f * 3.0f * 0.6f);

  // Without an elevation the product's root height is the base; the module
  // scale stretches the piece's own offsets, and an index outside the module
  // table counts as scale 1.
  qorv_arena_data::ArenaSocket raised = socket;
  raised.world_y.reset();
  qorv_arena_data::ArenaInfrastructureProduct product = tower();
  product.root_y_millimeters = 2000;
  auto piece = piece_of_kind(1);
  piece.collision_center_y_millimeters = 100;
  // The scale has to be set while the piece still holds its real index, since that index picks the
  // module. With scale 2 the height is 2 + 20.4 + 0.2 + 0.5 = 23.1 m; with index 99 and scale 1 it
  // is 2 + 20.4 + 0.1 + 0.25 = 22.75 m. The 20.4 m centre height is not stretched in either case.
  product.components[piece.component_index].scale_permille = 2000;
  EXPECT_FLOAT_EQ(tower_collapse::component_burst_position(raised, product, piece, 0.5f)[1],
                  2.0f + 20.4f + 2.0f * 0.1f + 0.5f * 2.0f * 0.5f);
  piece.component_index = 99;
  EXPECT_FLOAT_EQ(tower_collapse::component_burst_position(raised, product, piece, 0.5f)[1],
                  2.0f + 20.4f + 0.1f + 0.5f * 0.5f);
}

TEST_F(RelayTower, SecondaryProfilesMustEachAppearOnce) {
  EXPECT_TRUE(tower_collapse::has_exact_secondary_profiles(tower().destruction->components));
  using Profile = qorv_arena_data::ArenaGpuSecondaryProfile;
  // Works on a copy of the four pieces, so the fixture's tower keeps its own profiles. Any order
  // of 0 to 3 passes, as {3, 1, 0, 2} shows, while {0, 1, 1, 3} fails because 1 is doubled and 2
  // is missing.
  const auto pieces_of = [this](std::array<std::uint8_t, 4> profiles) {
    auto pieces = tower().destruction->components;
    for (std::size_t i = 0; i < 4; ++i) pieces[i].gpu_secondary_profile = static_cast<Profile>(profiles[i]);
    return pieces;
  };
  EXPECT_TRUE(tower_collapse::has_exact_secondary_profiles(pieces_of({3, 1, 0, 2})));
  EXPECT_FALSE(tower_collapse::has_exact_secondary_profiles(pieces_of({0, 1, 1, 3})));
  EXPECT_FALSE(tower_collapse::has_exact_secondary_profiles(pieces_of({2, 2, 2, 2})));
}

TEST(RetainedEmitters, EveryPlaceBuildsAValidEmitterADraftAcceptsAndBeyondTheLastFails) {
  auto store = qorv_presentation::PresentationStore::new_with_particle_emitters({16, 1, 1, 1}, 16);
  auto draft = store.begin(64, 64, 1.0f);
  ASSERT_TRUE(draft.has_value());
  for (std::uint8_t index = 0; index < 4; ++index) {
    auto emitter = tower_collapse::retained_secondary_fragment_emitter(index);
    ASSERT_TRUE(emitter.has_value());
    EXPECT_EQ(emitter->id, 0xF0D0000000000001ull + index);
    EXPECT_EQ(emitter->config.count_limit, 96);
    EXPECT_EQ(emitter->config.lifetime, 3.6f);
    EXPECT_EQ(emitter->config.style_flags, 1u);
    EXPECT_FALSE(emitter->config.texture.has_value());
    EXPECT_EQ(emitter->config.acceleration, (Vec3{0.0f, -0.21f, 0.0f}));
    EXPECT_EQ(emitter->config.velocity_max, (Vec3{0.55f, 0.42f, 0.55f}));
    EXPECT_GE(emitter->program.capacity(), qorv_presentation::kMaxProgramFrames);
    EXPECT_TRUE(emitter->is_valid());
    // The emitter is moved into the draft, so all checks on it have to come before this line.
    EXPECT_TRUE(draft->push_particle_emitter(std::move(*emitter)).has_value());
  }
  for (std::uint8_t index = 0; index < 8; ++index) {
    auto emitter = materialization::retained_emitter(index);
    ASSERT_TRUE(emitter.has_value());
    EXPECT_EQ(emitter->id, 0xF070000000000001ull + index);
    EXPECT_EQ(emitter->config.count_limit, 64);
    // The flag is bit 32, so the 1 must be 64 bits wide before it is shifted; shifting a 32-bit
    // int that far is undefined.
    EXPECT_EQ(emitter->config.style_flags, std::uint64_t{1} << 32);
    ASSERT_TRUE(emitter->config.texture.has_value());
    EXPECT_EQ(emitter->config.texture->as_str(), "textures/particle.png");
    EXPECT_EQ(emitter->config.spawn_min, (Vec3{-6.5f, 0.0f, -5.5f}));
    EXPECT_EQ(emitter->config.velocity_min, (Vec3{-0.35f, 9.0f, -0.35f}));
    EXPECT_TRUE(emitter->is_valid());
    EXPECT_TRUE(draft->push_particle_emitter(std::move(*emitter)).has_value());
  }
  // Both kinds of emitter share one draft, 4 for the towers and 8 for the others. Their identities
  // start from different bases, so none of the twelve collide.
  EXPECT_EQ(draft->frame().particle_emitters.size(), 12u);

  // Index 4 is the first one past the end and 255 the largest the parameter can hold. The two
  // builders report different codes for the same mistake, 820 and 80.
  EXPECT_EQ(tower_collapse::retained_secondary_fragment_emitter(4).error(), 820u);
  EXPECT_EQ(tower_collapse::retained_secondary_fragment_emitter(255).error(), 820u);
  EXPECT_EQ(materialization::retained_emitter(8).error(), 80u);
}

}  // namespace
}  // namespace effect_builders_test
}  // namespace qorv_game_product::world
