// The scene values' validation: one table per value with the edge cases
// that matter, including the rules the renderer enforces on its side.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/camera.h"
#include "qorv_presentation/canvas_mapping.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/particle_emitter.h"
#include "qorv_presentation/quaternion.h"
#include "qorv_presentation/scene_light.h"
#include "qorv_presentation/shadow_focus.h"
#include "qorv_presentation/world_ui_panel.h"
#include "scene_fixtures.h"

namespace scene_values_test {
namespace {

using namespace qorv_presentation;
using namespace qorv_presentation_fixtures;

// NaN makes ordered comparisons false, so a check written as "below the minimum or above the
// maximum" would let it through. That is why it gets rows of its own beside the range cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity passes a plain "greater than zero" or "far beyond near" check, so only an explicit test
// for finite values refuses it.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each row goes through try_new once. An accepted path must come back unchanged, and a refused one
// must report exactly the expected error.
TEST(AssetLocator, AcceptsRelativePathsAndRefusesTheRest) {
  struct Case {
    std::string text;
    // Empty means the path must be accepted.
    std::optional<AssetLocatorError> error;
  };
  // A broken path rule reports 0 as its number, while a path that is too long reports the limit:
  // 241 characters give 240, not 241.
  const AssetLocatorError invalid{AssetLocatorErrorKind::Invalid, 0};
  // The name assets is refused only as the whole first segment, so assetsx/ and models/assets/
  // pass. The two bytes c3 a4 form one valid UTF-8 character, while ff can't occur in UTF-8. The
  // row with a zero byte passes its length, 7 + 1 + 4 = 12, because a string built from the bare
  // literal would stop at "models/" and be refused for its trailing slash instead.
  const Case cases[] = {
      {"models/ship.glb", std::nullopt},
      {"assetsx/ship.glb", std::nullopt},
      {"models/assets/ship.glb", std::nullopt},
      {"models/schiff-\xc3\xa4.glb", std::nullopt},
      {"", invalid},
      {"/models/ship.glb", invalid},
      {"models/", invalid},
      {"assets", invalid},
      {"assets/ship.glb", invalid},
      {"models//ship.glb", invalid},
      {"models/./ship.glb", invalid},
      {"models/../x.glb", invalid},
      {"..", invalid},
      {"models\\ship.glb", invalid},
      {std::string("models/\x01.glb"), invalid},
      {std::string("models/\x7f.glb"), invalid},
      {std::string("models/\0.glb", 12), invalid},
      {"models/\xff.glb", invalid},
      {std::string(240, 'a'), std::nullopt},
      {std::string(241, 'a'), AssetLocatorError{AssetLocatorErrorKind::Capacity, 240}},
      // The path rules come before the length.
      {"/" + std::string(300, 'a'), invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto locator = AssetLocator::try_new(c.text);
    if (c.error) {
      // ASSERT leaves the test on failure, so error() is read only from a refused result.
      ASSERT_FALSE(locator);
      EXPECT_EQ(locator.error(), *c.error);
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() isn't called
      // on an accepted locator.
      ASSERT_TRUE(locator) << message(locator.error());
      EXPECT_EQ(locator->as_str(), c.text);
      // A path shorter than 240 bytes must be followed by a zero byte: "models/ship.glb" has 15
      // characters, so byte 15 is checked. A path of exactly 240 leaves no room for one, so the
      // last byte, 239, must still be its own 'a'.
      EXPECT_EQ(locator->raw_bytes()[c.text.size() < 240 ? c.text.size() : 239], c.text.size() < 240 ? 0 : 'a');
    }
  }
}

// The shader rule is narrower than the locator rule. All these texts pass locator(), which would
// panic otherwise, and shader_locator then decides on the ending alone: lower case, at the very
// end, with a name before it. A dot in a directory name, as in shaders.d/, makes no difference.
TEST(AssetLocator, ShaderLocatorsNeedANameBeforeSpv) {
  const std::pair<const char*, bool> cases[] = {
      {"shaders/pfx.comp.spv", true}, {"a.spv", true},           {".spv", false},
      {"shaders/x.spv.bak", false},   {"shaders/x.SPV", false},  {"shaders/x.spvx", false},
      {"shaders/x", false},           {"shaders.d/x.spv", true},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shader_locator(locator(text)), expected);
  }
}

TEST(Quaternion, FromForwardUpAndCompose) {
  // Forward +Z with up +Y is the unrotated pose, which fixes +Z as the local forward axis for the
  // checks below.
  const auto identity = Quaternion::from_forward_up({0, 0, 1}, {0, 1, 0});
  ASSERT_TRUE(identity);
  // The inner parentheses keep the commas of the braced value from splitting the macro's
  // arguments.
  EXPECT_EQ(*identity, (Quaternion{1, 0, 0, 0}));
  // Forward along up: falls back to up (1, 0, 0) and still gives a rotation
  // that turns +Z onto the forward direction.
  const auto fallback = Quaternion::from_forward_up({0, 1, 0}, {0, 1, 0});
  ASSERT_TRUE(fallback);
  // To rotate a vector, it is written as a quaternion with w = 0 and placed between the rotation
  // and its conjugate. The conjugate is the inverse only for a unit quaternion, so a result of the
  // wrong length would show up here too.
  const Quaternion z{0, 0, 0, 1};
  const Quaternion conjugate{fallback->w, -fallback->x, -fallback->y, -fallback->z};
  const Quaternion turned = fallback->compose(z).compose(conjugate);
  EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
  EXPECT_NEAR(turned.y, 1.0f, 1e-6f);
  EXPECT_NEAR(turned.z, 0.0f, 1e-6f);
  // A zero forward has no direction to turn to, so the result is empty rather than an identity.
  EXPECT_FALSE(Quaternion::from_forward_up({0, 0, 0}, {0, 1, 0}));
  EXPECT_FALSE(Quaternion::from_forward_up({kNaN, 0, 1}, {0, 1, 0}));
  // The quarter turn about +Y, composed with itself, is the half turn.
  const Quaternion quarter{std::sqrt(0.5f), 0, std::sqrt(0.5f), 0};
  // With w = y = sqrt(0.5), the product has w = 0.5 - 0.5 = 0 and y = 0.5 + 0.5 = 1.
  const Quaternion half = quarter.compose(quarter);
  EXPECT_NEAR(half.w, 0.0f, 1e-6f);
  EXPECT_NEAR(half.y, 1.0f, 1e-6f);
  // Turning +Z onto +X is the quarter turn about +Y. A quaternion and its negative describe the
  // same rotation, so comparing w and y also fixes the sign of the result.
  const auto right = Quaternion::from_forward_up({1, 0, 0}, {0, 1, 0});
  ASSERT_TRUE(right);
  EXPECT_NEAR(right->w, quarter.w, 1e-6f);
  EXPECT_NEAR(right->y, quarter.y, 1e-6f);
}

// Each row starts from the valid fixture and changes it through its function, so a camera that
// still passes points to the rule named in the row.
TEST(Camera, ValidationRules) {
  // The field of view is refused at 1 and 179 degrees themselves, not just beyond them. The row
  // with up along the view also moves the eye to (0, 0, -10): from the fixture's eye, 5 units
  // higher, the view would not be parallel to (0, 0, 1) and the row would not reach that rule.
  const std::pair<const char*, std::function<void(Camera&)>> cases[] = {
      {"fov 179", [](Camera& c) { c.vertical_fov_degrees = 179.0f; }},
      {"fov 1", [](Camera& c) { c.vertical_fov_degrees = 1.0f; }},
      {"near 0", [](Camera& c) { c.near = 0.0f; }},
      {"far equal near", [](Camera& c) { c.far = c.near; }},
      {"offset 0.951", [](Camera& c) { c.projection_offset = 0.951f; }},
      {"eye at target", [](Camera& c) { c.eye = c.target; }},
      {"eye NaN", [](Camera& c) { c.eye[1] = kNaN; }},
      {"far infinite", [](Camera& c) { c.far = kInf; }},
      {"up not unit", [](Camera& c) { c.up = Vec3{0, 2, 0}; }},
      {"up along view", [](Camera& c) { c.eye = {0, 0, -10}, c.up = Vec3{0, 0, 1}; }},
      {"up NaN", [](Camera& c) { c.up = Vec3{0, kNaN, 0}; }},
  };
  // The untouched fixture has to pass first, or the refusals below would prove nothing.
  EXPECT_TRUE(camera().is_valid());
  Camera offset = camera();
  // Together with the 0.951 row this pins the offset limit: -0.95 is still accepted, so negative
  // offsets are allowed.
  offset.projection_offset = -0.95f;
  EXPECT_TRUE(offset.is_valid());
  Camera upright = camera();
  upright.up = Vec3{0, 1, 0};
  EXPECT_TRUE(upright.is_valid());
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // A fresh camera per row keeps one row's change out of the next.
    Camera c = camera();
    change(c);
    EXPECT_FALSE(c.is_valid());
  }
}

// The kind decides which of the other fields must be set and which must stay zero, so most rows
// change the kind together with the fields it governs.
TEST(SceneLight, KindRules) {
  struct Case {
    const char* name;
    std::function<void(SceneLight&)> change;
    bool valid;
  };
  // Kind 0 needs a range and takes no cone. Kind 1 needs a direction and a cone strictly between 0
  // and 1. Kind 2 needs a direction but a range of 0, so its valid row clears the fixture's 10.
  // Kind 3 also has range 0 and accepts a zero direction. The rows for kinds 2 and 3 refuse a
  // variant word that isn't 0. Kind 4 is out of range.
  const Case cases[] = {
      {"point", [](SceneLight&) {}, true},
      {"point with cone", [](SceneLight& l) { l.cone = 0.5f; }, false},
      {"point without range", [](SceneLight& l) { l.range = 0.0f; }, false},
      {"identity 0", [](SceneLight& l) { l.id = 0; }, false},
      {"negative colour", [](SceneLight& l) { l.colour[2] = -0.1f; }, false},
      {"negative intensity", [](SceneLight& l) { l.intensity = -1.0f; }, false},
      {"NaN position", [](SceneLight& l) { l.position[0] = kNaN; }, false},
      {"kind 4", [](SceneLight& l) { l.kind = 4; }, false},
      {"spot cone 0.999", [](SceneLight& l) { l.kind = 1, l.cone = 0.999f; }, true},
      {"spot cone 1", [](SceneLight& l) { l.kind = 1, l.cone = 1.0f; }, false},
      {"spot cone 0", [](SceneLight& l) { l.kind = 1, l.cone = 0.0f; }, false},
      {"spot without direction", [](SceneLight& l) { l.kind = 1, l.cone = 0.5f, l.direction = {0, 0, 0}; }, false},
      {"directional", [](SceneLight& l) { l.kind = 2, l.range = 0.0f; }, true},
      {"directional with variant", [](SceneLight& l) { l.kind = 2, l.range = 0.0f, l.variant_word = 1; }, false},
      {"directional with range", [](SceneLight& l) { l.kind = 2; }, false},
      {"directional zero direction", [](SceneLight& l) { l.kind = 2, l.range = 0, l.direction = {0, 0, 0}; }, false},
      {"fourth kind", [](SceneLight& l) { l.kind = 3, l.range = 0.0f, l.direction = {0, 0, 0}; }, true},
      {"fourth kind with variant", [](SceneLight& l) { l.kind = 3, l.range = 0.0f, l.variant_word = 2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The identity must not be 0, so the fixture gets 7.
    SceneLight l = point_light(7);
    c.change(l);
    EXPECT_EQ(l.is_valid(), c.valid);
  }
}

// Besides single fields, the table covers fields that are valid alone but not together, such as a
// morph with an attachment or two effect blocks. Rows that say true beside a near neighbour that
// says false mark where a limit lies.
TEST(MeshInstance, ValidationRules) {
  struct Case {
    const char* name;
    // Where a function assigns full_mesh(3) first, the order matters: the assignment replaces the
    // whole mesh and would wipe out an earlier change. It also creates the optional parts, such as
    // the attachment, that the next expression reaches into.
    std::function<void(MeshInstance&)> change;
    bool valid;
  };
  // The lod class is not a plain range: 10 is valid and so is the 4 in full_mesh, but 7 and 11 are
  // not. An attachment rotation need not have unit length, only enough to be normalised: 0.00005
  // is refused and 0.00011 accepted. Fallback and fallback scale must come together, and a reduced
  // locator needs a coarse one. For a resident, the third word needs a nonzero first word, while
  // the second word is free.
  const Case cases[] = {
      {"plain", [](MeshInstance&) {}, true},
      {"full", [](MeshInstance& m) { m = full_mesh(3); }, true},
      {"empty locator", [](MeshInstance& m) { m.locator = AssetLocator(); }, false},
      {"zero rotation", [](MeshInstance& m) { m.rotation = {0, 0, 0, 0}; }, false},
      {"NaN rotation", [](MeshInstance& m) { m.rotation.x = kNaN; }, false},
      {"zero scale", [](MeshInstance& m) { m.scale[1] = 0.0f; }, false},
      {"infinite velocity", [](MeshInstance& m) { m.velocity[2] = kInf; }, false},
      {"opacity 1.01", [](MeshInstance& m) { m.opacity = 1.01f; }, false},
      {"opacity 0", [](MeshInstance& m) { m.opacity = 0.0f; }, true},
      {"visible 2", [](MeshInstance& m) { m.visible = 2; }, false},
      {"visible 0", [](MeshInstance& m) { m.visible = 0; }, true},
      {"lod class 10", [](MeshInstance& m) { m.material.lod_class = 10; }, true},
      {"lod class 11", [](MeshInstance& m) { m.material.lod_class = 11; }, false},
      {"lod class 7", [](MeshInstance& m) { m.material.lod_class = 7; }, false},
      {"morph with attachment", [](MeshInstance& m) { m = full_mesh(3), m.morph = 1; }, false},
      {"morph alone", [](MeshInstance& m) { m.morph = 4; }, true},
      {"attached to itself", [](MeshInstance& m) { m = full_mesh(3), m.resources.attachment->parent = 3; }, false},
      {"attachment slot 4", [](MeshInstance& m) { m = full_mesh(3), m.resources.attachment->slot = 4; }, false},
      {"attachment rotation tiny",
       [](MeshInstance& m) { m = full_mesh(3), m.resources.attachment->rotation = {0.00005f, 0, 0, 0}; }, false},
      {"attachment rotation 1.1e-4",
       [](MeshInstance& m) { m = full_mesh(3), m.resources.attachment->rotation = {0.00011f, 0, 0, 0}; }, true},
      {"attachment offset NaN", [](MeshInstance& m) { m = full_mesh(3), m.resources.attachment->offset[0] = kNaN; },
       false},
      // Resource sets.
      {"fallback without scale", [](MeshInstance& m) { m.resources.fallback = locator("models/f.glb"); }, false},
      {"scale without fallback", [](MeshInstance& m) { m.resources.fallback_scale = Vec3{1, 1, 1}; }, false},
      {"fallback scale zero",
       [](MeshInstance& m) { m.resources.fallback = locator("models/f.glb"), m.resources.fallback_scale = Vec3{1, 0, 1}; },
       false},
      {"reduced without coarse", [](MeshInstance& m) { m.resources.reduced = locator("models/r.glb"); }, false},
      {"resident", [](MeshInstance& m) { m.resources.resident = {5, 1, 2}; }, true},
      {"resident with fallback", [](MeshInstance& m) { m = full_mesh(3), m.resources.resident = {5, 0, 0}; }, false},
      {"third word without resident", [](MeshInstance& m) { m.resources.resident = {0, 0, 2}; }, false},
      {"second word without resident", [](MeshInstance& m) { m.resources.resident = {0, 9, 0}; }, true},
      // Material channels.
      {"two effect blocks",
       [](MeshInstance& m) { m.material.effect_block_1 = EffectBlock1{}, m.material.effect_block_3 = block_3(); },
       false},
      {"surface weight 1.5", [](MeshInstance& m) { m = full_mesh(3), m.material.surface_treatment->weights[1] = 1.5f; },
       false},
      {"surface strength negative",
       [](MeshInstance& m) { m = full_mesh(3), m.material.surface_treatment->strength = -1.0f; }, false},
      {"mode 3 beside block 3",
       [](MeshInstance& m) {
         // The last value is the mode. Mode 3 and effect block 3 exclude each other, though each
         // is valid alone.
         m.material.surface_treatment = SurfaceTreatment{1, {}, 0, 3.0f}, m.material.effect_block_3 = block_3();
       },
       false},
      {"mode 2.5 beside block 3",
       [](MeshInstance& m) {
         // The mode is a float, and 2.5 beside block 3 is valid, so the check must neither round
         // it up to 3 nor refuse everything above 2.
         m.material.surface_treatment = SurfaceTreatment{1, {}, 0, 2.5f}, m.material.effect_block_3 = block_3();
       },
       true},
      {"mode 3 alone", [](MeshInstance& m) { m.material.surface_treatment = SurfaceTreatment{1, {}, 0, 3.0f}; }, true},
      {"procedural material NaN", [](MeshInstance& m) { m.material.procedural_material = {{0, kNaN, 0, 0}}; }, false},
      {"procedural terrain third 1.1",
       [](MeshInstance& m) { m.material.procedural_terrain = {{0.5f, 9.0f, 1.1f, -3.0f}}; }, false},
      {"procedural terrain second free",
       [](MeshInstance& m) { m.material.procedural_terrain = {{0.5f, 9.0f, 1.0f, -3.0f}}; }, true},
      {"debug colour 1.2", [](MeshInstance& m) { m.material.debug_colour = {{0, 0, 1.2f, 1}}; }, false},
      {"block 1 negative kind", [](MeshInstance& m) { m.material.effect_block_1 = EffectBlock1{-1, {}}; }, false},
      {"block 1 kind 9 whole values",
       [](MeshInstance& m) { m.material.effect_block_1 = EffectBlock1{9, {0.5f, -2, 7, 65535, 0, 3.5f}}; }, true},
      {"block 1 kind 9 fraction",
       [](MeshInstance& m) { m.material.effect_block_1 = EffectBlock1{9, {0, 0, 0, 1.5f, 0, 0}}; }, false},
      {"block 1 kind 12 over 65535",
       [](MeshInstance& m) { m.material.effect_block_1 = EffectBlock1{12, {0, 0, 0, 0, 65536, 0}}; }, false},
      {"block 1 kind 8 free", [](MeshInstance& m) { m.material.effect_block_1 = EffectBlock1{8, {0, 0, 0, 1.5f, -1, 0}}; },
       true},
      {"block 1 NaN", [](MeshInstance& m) { m.material.effect_block_1 = EffectBlock1{0, {kNaN, 0, 0, 0, 0, 0}}; }, false},
      {"block 2", [](MeshInstance& m) { m.material.effect_block_2 = block_2(); }, true},
      {"block 2 colour over 24 bits",
       [](MeshInstance& m) { m.material.effect_block_2 = block_2(), m.material.effect_block_2->values[1] = 16777216; },
       false},
      {"block 2 colour fraction",
       [](MeshInstance& m) { m.material.effect_block_2 = block_2(), m.material.effect_block_2->values[0] = 0.5f; }, false},
      {"block 2 shares over 1",
       [](MeshInstance& m) { m.material.effect_block_2 = block_2(), m.material.effect_block_2->values[3] = 0.75f; },
       false},
      {"block 2 fifth fraction",
       [](MeshInstance& m) { m.material.effect_block_2 = block_2(), m.material.effect_block_2->values[4] = 2.5f; }, false},
      {"block 2 sixth 1.5",
       [](MeshInstance& m) { m.material.effect_block_2 = block_2(), m.material.effect_block_2->values[5] = 1.5f; }, false},
      {"block 3", [](MeshInstance& m) { m.material.effect_block_3 = block_3(); }, true},
      {"block 3 direction long",
       [](MeshInstance& m) { m.material.effect_block_3 = block_3(), m.material.effect_block_3->values[1] = 1.002f; },
       false},
      {"block 3 fourth 1e6+",
       [](MeshInstance& m) { m.material.effect_block_3 = block_3(), m.material.effect_block_3->values[3] = -1.1e6f; },
       false},
      {"block 3 fifth 0.0009",
       [](MeshInstance& m) { m.material.effect_block_3 = block_3(), m.material.effect_block_3->values[4] = 0.0009f; },
       false},
      {"block 3 sixth 8.5",
       [](MeshInstance& m) { m.material.effect_block_3 = block_3(), m.material.effect_block_3->values[5] = 8.5f; }, false},
  };
  // The effect block rows trace as follows. In block 1, indices 3 and 4 must be whole and at most
  // 65535 for kinds 9 and 12, while kind 8 accepts 1.5 and -1 there. In block 2, 16777216 is 2^24,
  // one above the largest 24-bit value and still exact in a float, and shares of 0.5 + 0.75 = 1.25
  // exceed 1. In block 3, a second value of 1.002 beside the third, 0.8, gives a direction about
  // 1.28 long instead of 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id 3 matches the one the rows pass to full_mesh, whose parent is then 1003. Setting the
    // parent to 3 makes the mesh its own parent.
    MeshInstance m = plain_mesh(3);
    c.change(m);
    EXPECT_EQ(m.is_valid(), c.valid);
  }
}

// Rows that index the program rely on the fixture having two frames; with fewer, program[1] would
// be out of range.
TEST(ParticleEmitter, ValidationRules) {
  struct Case {
    const char* name;
    std::function<void(ParticleEmitter&)> change;
    bool valid;
  };
  // The shader rows use paths that are valid locators, so the refusal comes from the emitter's own
  // check. The count is tied to its limit: 2048 + 1 is refused although far below the cap of
  // 65536. The 16-frame row adds 14 default frames and expects a valid emitter, so a default frame
  // must itself have a duration and control bits.
  const Case cases[] = {
      {"full", [](ParticleEmitter&) {}, true},
      {"shader without .spv", [](ParticleEmitter& e) { e.config.vertex_shader = locator("shaders/p.vert"); }, false},
      {"shader named only .spv", [](ParticleEmitter& e) { e.config.compute_shader = locator(".spv"); }, false},
      {"count limit 65536", [](ParticleEmitter& e) { e.config.count_limit = 65536; }, true},
      {"count limit 65537", [](ParticleEmitter& e) { e.config.count_limit = 65537; }, false},
      {"count above limit", [](ParticleEmitter& e) { e.config.count = e.config.count_limit + 1; }, false},
      {"count 0", [](ParticleEmitter& e) { e.config.count = 0; }, false},
      {"lifetime 0", [](ParticleEmitter& e) { e.config.lifetime = 0.0f; }, false},
      {"spawn rate negative", [](ParticleEmitter& e) { e.config.spawn_rate = -1.0f; }, false},
      {"velocity NaN", [](ParticleEmitter& e) { e.config.velocity_max[1] = kNaN; }, false},
      {"zero scale", [](ParticleEmitter& e) { e.scale[0] = 0.0f; }, false},
      {"opacity 2", [](ParticleEmitter& e) { e.opacity = 2.0f; }, false},
      {"negative state", [](ParticleEmitter& e) { e.states[1] = -1; }, false},
      {"negative intensity", [](ParticleEmitter& e) { e.intensity = -0.5f; }, false},
      {"16 program frames", [](ParticleEmitter& e) { EXPECT_TRUE(e.program.resize(16)); }, true},
      {"frame duration 0", [](ParticleEmitter& e) { e.program[0].duration = 0.0f; }, false},
      {"frame without control bits", [](ParticleEmitter& e) { e.program[1].control_bits = 0; }, false},
      {"frame origin NaN", [](ParticleEmitter& e) { e.program[0].origin[2] = kNaN; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParticleEmitter e = emitter(4);
    c.change(e);
    EXPECT_EQ(e.is_valid(), c.valid);
  }
}

TEST(ParticleProgram, HoldsSixteenFramesAndRefusesMore) {
  // This untouched copy is what the checks below compare with.
  const ParticleEmitter original = emitter(4);
  ParticleEmitter e = original;
  // A refused resize must leave the program as it was, both its length and its frames, instead of
  // filling it up to 16.
  EXPECT_FALSE(e.program.resize(17));
  EXPECT_EQ(e.program, original.program);
  ASSERT_TRUE(e.program.resize(16));
  EXPECT_TRUE(e.program.full());
  EXPECT_FALSE(e.program.push_back(ParticleProgramFrame{}));
  ASSERT_EQ(e.program.size(), 16u);
  // Growing keeps the frames already there and fills only the new places with default ones.
  EXPECT_EQ(e.program[1], original.program[1]);
  EXPECT_EQ(e.program[15], ParticleProgramFrame{});
  // Growing again after a cut brings fresh frames, never the ones cut off.
  ASSERT_TRUE(e.program.resize(1));
  // The cut to one frame dropped the fixture's second frame, with its duration of 0.25. If resize
  // only moved the length, that frame would reappear here.
  ASSERT_TRUE(e.program.resize(2));
  EXPECT_EQ(e.program[1], ParticleProgramFrame{});
  // Both programs have two frames again and share the first, so the difference can only come from
  // the second.
  EXPECT_NE(e.program, original.program);
  EXPECT_TRUE(e.is_valid());
}

// The centre is the middle of the box, and the radius is half the diagonal enlarged by 5 percent,
// with a minimum of 1.
TEST(DirectionalShadowFocus, FromBounds) {
  const auto point = DirectionalShadowFocus::from_bounds({5, 6, 7}, {5, 6, 7});
  ASSERT_TRUE(point);
  // A box without size has a half diagonal of 0, so the radius is raised to the minimum.
  EXPECT_EQ(point->radius, 1.0f);
  EXPECT_EQ(point->centre, (Vec3{5, 6, 7}));
  const auto box = DirectionalShadowFocus::from_bounds({-3, 0, 0}, {3, 8, 0});
  ASSERT_TRUE(box);
  EXPECT_EQ(box->centre, (Vec3{0, 4, 0}));
  // The half extents are 3, 4 and 0, so the half diagonal is 5, and 5 * 1.05 = 5.25.
  EXPECT_FLOAT_EQ(box->radius, 5.25f);
  // Half diagonal 1047 gives 1099.35; 1048 gives 1100.4.
  EXPECT_TRUE(DirectionalShadowFocus::from_bounds({-1047, 0, 0}, {1047, 0, 0}));
  // A radius above 1100 is refused, not cut down to fit.
  EXPECT_FALSE(DirectionalShadowFocus::from_bounds({-1048, 0, 0}, {1048, 0, 0}));
  // A minimum above the maximum is refused rather than swapped.
  EXPECT_FALSE(DirectionalShadowFocus::from_bounds({1, 0, 0}, {0, 0, 0}));
  EXPECT_FALSE(DirectionalShadowFocus::from_bounds({kNaN, 0, 0}, {0, 0, 0}));
  // The box has no size, so its radius would be fine; its centre, at 2e6, is too far out. The next
  // line shows that 1e6 itself is accepted.
  EXPECT_FALSE(DirectionalShadowFocus::from_bounds({2e6f, 0, 0}, {2e6f, 0, 0}));
  EXPECT_TRUE(DirectionalShadowFocus::from_bounds({1e6f, 0, 0}, {1e6f, 0, 0}));
  // is_valid applies the same limits to a focus filled in by hand, without from_bounds: here the
  // radius is below 1.
  EXPECT_FALSE((DirectionalShadowFocus{{0, 0, 0}, 0.5f}.is_valid()));
  EXPECT_FALSE((DirectionalShadowFocus{{0, 0, 0}, 1100.5f}.is_valid()));
  EXPECT_FALSE((DirectionalShadowFocus{{0, -1.5e6f, 0}, 10}.is_valid()));
  // Centre and radius may both sit on their limits at once.
  EXPECT_TRUE((DirectionalShadowFocus{{0, -1e6f, 0}, 1100}.is_valid()));
}

// A point maps by subtracting the origin (100, 50) and dividing by the scale 2. The result must
// lie inside the 640 by 360 canvas.
TEST(CanvasMapping, ToCanvas) {
  const CanvasMapping mapping{2.0, {100.0, 50.0}, 640, 360};
  EXPECT_EQ(mapping.to_canvas(100, 50), (std::array<double, 2>{0.0, 0.0}));
  // (101 - 100) / 2 = 0.5 and (53 - 50) / 2 = 1.5, so fractions are kept, not rounded to whole
  // canvas units.
  EXPECT_EQ(mapping.to_canvas(101, 53), (std::array<double, 2>{0.5, 1.5}));
  EXPECT_EQ(mapping.to_canvas(100 + 2 * 639, 50), (std::array<double, 2>{639.0, 0.0}));
  EXPECT_FALSE(mapping.to_canvas(100 + 2 * 640, 50));  // exactly the canvas width
  // This gives -0.5. The check must come before any cut to a whole number, which would turn it
  // into a valid 0.
  EXPECT_FALSE(mapping.to_canvas(99, 50));
  EXPECT_FALSE(mapping.to_canvas(100, 50 + 2 * 360));
  // The quotient is NaN, so the mapping must ask whether the point is inside; asking whether it is
  // outside would be false and let it through.
  EXPECT_FALSE((CanvasMapping{0.0, {0, 0}, 10, 10}.to_canvas(0, 0)));  // 0 / 0
}

TEST(WorldUiPanel, ValidationRules) {
  // In the row with axes that aren't perpendicular, up still has length 1, as 0.5 + 0.5 = 1, so it
  // is refused for its angle to right and not for its length.
  const std::pair<const char*, std::function<void(WorldUiPanel&)>> invalid[] = {
      {"canvas 1025", [](WorldUiPanel& p) { p.canvas_width = 1025; }},
      {"canvas 31", [](WorldUiPanel& p) { p.canvas_height = 31; }},
      {"world 0.009", [](WorldUiPanel& p) { p.world_width = 0.009f; }},
      {"world 64.5", [](WorldUiPanel& p) { p.world_height = 64.5f; }},
      {"position beyond 1e6", [](WorldUiPanel& p) { p.position[2] = 1.5e6f; }},
      {"right not unit", [](WorldUiPanel& p) { p.right = {2, 0, 0}; }},
      {"axes not perpendicular", [](WorldUiPanel& p) { p.up = {std::sqrt(0.5f), std::sqrt(0.5f), 0}; }},
      {"up NaN", [](WorldUiPanel& p) { p.up[1] = kNaN; }},
  };
  // The panel takes the largest canvas width and the smallest world width, next to the refused
  // 1025 and 0.009. The float 0.01f is slightly below the double 0.01, so the limit has to be
  // compared as a float for this to pass.
  WorldUiPanel edge = panel(1);
  edge.canvas_width = 1024;
  edge.world_width = 0.01f;
  EXPECT_TRUE(edge.is_valid());
  for (const auto& [name, change] : invalid) {
    SCOPED_TRACE(name);
    // Each row gets its own panel, so a refusal comes from that row's change alone.
    WorldUiPanel p = panel(1);
    change(p);
    EXPECT_FALSE(p.is_valid());
  }
}

}  // namespace

}  // namespace scene_values_test
