/*
 * Turns turret state into meshes pushed to a presentation draft, each under an identity derived
 * from the turret's ordinal. publish_deployables takes its turrets from the table when there is
 * one, otherwise from the strategic state, and hands them one by one to publish_deployable, which
 * pushes the body parts, then the lattice and anchors, then the beam. A part that should not be
 * seen is still pushed, with its visible flag at 0. Loose parts of wrecks follow after the last
 * turret of the strategic state. A refused identity, locator or push returns false up the chain
 * and ends the publishing.
 */
#include "qorv_game_product/arena_presentation/deployables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "qorv_game_presentation/combat.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_runtime/weapon_worlds/deployable_targeting.h"
#include "qorv_simulation/deployable_tuning.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::arena_presentation::deployables {

namespace {

namespace numeric = veva_varu::numeric;
using qorv_presentation::MeshMaterialChannels;
using qorv_presentation::PresentationId;
using qorv_presentation::Quaternion;
using qorv_presentation::Vec3;
using qorv_protocol::StrategicDeployable;

// Radians per degree; turret angles arrive in thousandths of a degree.
constexpr float kRadiansPerDegree = 0.017453292f;

// The offsets of a turret's meshes inside its block of eleven identities.
constexpr std::uint64_t kFoundationPart = 0;
constexpr std::uint64_t kChassisPart = 1;
constexpr std::uint64_t kPowerCorePart = 2;
constexpr std::uint64_t kYawCradlePart = 3;
constexpr std::uint64_t kMountPart = 4;
constexpr std::uint64_t kLatticePart = 5;
// The anchors take consecutive offsets from here, one per entry of kAnchorOffsets, so there is
// room for four (6 to 9) before the beam's offset 10.
constexpr std::uint64_t kFirstAnchorPart = 6;
constexpr std::uint64_t kBeamPart = 10;

// Fabrication shares at which each turret part appears while it is built.
constexpr float kFoundationShown = 0.18f;
// A share counts as reached when it is equal or greater: at 400 of 1000 (0.4) the foundation and
// chassis show, the power core does not yet. Once lifecycle has left 0 these thresholds no longer
// matter.
constexpr float kChassisShown = 0.38f;
constexpr float kPowerCoreShown = 0.55f;
constexpr float kYawCradleShown = 0.62f;
constexpr float kMountShown = 0.74f;

// The lattice reaches full height at this fabrication share.
constexpr float kLatticeFullAt = 0.7f;

// A loose part fades over its last frames of life.
constexpr float kLooseFadeFrames = 24.0f;
// The wreck counter at which a wreck reaches its full unit value.
constexpr float kWreckSettledCount = 90.0f;

// The beam.
constexpr float kBeamReach = 300.0f;  // metres, also its length when it hits nothing
// Lower bound for a hit, in metres. A muzzle already inside the target's box has an entry distance
// of 0 and still gets a beam of this length.
constexpr float kBeamShortest = 0.05f;
constexpr float kLevelAxis = 1e-05f;  // a direction component this small runs parallel to its slab
// Both ends of this cadence window are included, so the beam shows for nine cadence values, 10 to
// 18.
constexpr std::int32_t kBeamFirstCycle = 10;
constexpr std::int32_t kBeamLastCycle = 18;
constexpr qorv_game_presentation::combat::EffectParameters kBeamEffect{7, 0.18f, 0.92f, 1.0f, 4.8f, 0.28f, 1.0f};
constexpr float kBeamUnitValue = 0.94f;
// A turret target is hit as a box standing on its position.
constexpr float kTargetHalfWidth = 5.625f;
// The box is centred this far above the target's position, which puts its underside on the
// position and its top 15 metres higher.
constexpr float kTargetHalfHeight = 7.5f;

constexpr std::array<float, 3> kWreckColour = {0.22f, 0.025f, 0.02f};
// Replaces the team colour while a turret that is not wrecked has a non-zero pause.
constexpr std::array<float, 3> kHeldColour = {1.0f, 0.34f, 0.025f};
// By team: none, A, B.
constexpr std::array<std::array<float, 3>, 3> kTeamColours = {
    {{0.04f, 0.72f, 0.96f}, {0.055f, 1.0f, 0.22f}, {1.0f, 0.045f, 0.075f}}};

constexpr std::uint32_t kTurretMaterialClass = 3;
constexpr float kTurretSurfaceMode = 3.0f;

// Either state switches the turret to the wreck material and unit value, hides the power core,
// cradle and mount, and stops the beam.
bool wrecked(const StrategicDeployable& deployable) { return deployable.lifecycle == 3 || deployable.lifecycle == 4; }

float clamp_unit(const float value) { return std::clamp(value, 0.0f, 1.0f); }

// value / whole within [0, 1]; 0 when there is no whole.
float fraction(const std::int32_t value, const std::int32_t whole) {
  // This guard also decides the meaning of missing totals: a maximum health of 0 gives a health
  // share of 0, which turret_material reads as full damage.
  if (whole == 0) return 0.0f;
  return clamp_unit(numeric::i128_to_f32(value) / numeric::i128_to_f32(whole));
}

// 90000 gives about 1.5708, a quarter turn.
float radians(const std::int32_t angle) { return numeric::i128_to_f32(angle) * kRadiansPerDegree / 1000.0f; }

float metres(const std::int32_t millimetres) { return numeric::i128_to_f32(millimetres) / 1000.0f; }

// The identity of part `part` of turret `ordinal`; none when the turret's
// block of identities does not fit in 32 bits.
std::optional<PresentationId> part_id(const std::uint64_t ordinal, const std::uint64_t part) {
  // Dividing the limit instead of multiplying the ordinal keeps the test itself from overflowing.
  // The last offset, 10, is subtracted first so that the whole block fits: the highest ordinal
  // accepted is 390451571, whose last part lies at 4294967291 before the base is added.
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint32_t>::max();
  if (ordinal > (kLast - (kPartsPerDeployable - 1)) / kPartsPerDeployable) return std::nullopt;
  return kDeployableIdBase + kPartsPerDeployable * ordinal + part;
}

// The turret material: the surface weights, the procedural channel and the
// colour vary; the seed comes from the turret's id.
MeshMaterialChannels turret_surface(const std::uint64_t id, const std::array<float, 4>& weights,
                                    const std::array<float, 4>& procedural, const std::array<float, 3>& colour) {
  MeshMaterialChannels material;
  qorv_presentation::SurfaceTreatment surface;
  // The seed runs from 92000 to 157535, whole numbers a float holds exactly. Ids that differ by a
  // multiple of 65536 share a seed; id 65537 gives 92001.
  surface.strength = numeric::u32_to_f32(static_cast<std::uint32_t>(id % 65536u) + 92000u);
  surface.weights = weights;
  surface.parameter = 0.0f;
  surface.mode_selector = kTurretSurfaceMode;
  material.surface_treatment = surface;
  material.procedural_material = procedural;
  material.debug_colour = std::array<float, 4>{colour[0], colour[1], colour[2], 1.0f};
  material.dither_mode = qorv_presentation::kNoLodDither;
  material.lod_class = kTurretMaterialClass;
  return material;
}

// The material of a wreck whose damage is `damage`; a loose part is a wreck
// at full damage.
MeshMaterialChannels wreck_material(const std::uint64_t id, const float damage) {
  return turret_surface(id, {damage, 0.22f, 0.88f, 0.0f}, {0.72f, 0.0f, 0.0f, 2.2f}, kWreckColour);
}

// The locator of `path`: the turret kit's own paths are checked once and
// reused (every frame pushes hundreds of parts), any other path is checked
// now into `scratch`. Null for a refused path.
const qorv_presentation::AssetLocator* part_locator(const std::string_view path,
                                                    std::optional<qorv_presentation::AssetLocator>& scratch) {
  const auto check = [](const std::string_view text) -> std::optional<qorv_presentation::AssetLocator> {
    auto locator = qorv_presentation::AssetLocator::try_new(text);
    if (!locator) return std::nullopt;
    return *locator;
  };
  // The path is only a view, so the text behind an entry must live as long as the static table.
  struct Checked {
    std::string_view path;
    std::optional<qorv_presentation::AssetLocator> locator;
  };
  // Built on the first call and kept for the life of the program. A kit path that was refused then
  // is stored as empty and stays refused on later calls.
  static const std::array<Checked, 11> kit = {{
      {kFoundation, check(kFoundation)},
      {kChassis, check(kChassis)},
      {kPowerCore, check(kPowerCore)},
      {kYawCradle, check(kYawCradle)},
      {kMounts[0], check(kMounts[0])},
      {kMounts[1], check(kMounts[1])},
      {kMounts[2], check(kMounts[2])},
      {kMounts[3], check(kMounts[3])},
      {kLattice, check(kLattice)},
      {kAnchor, check(kAnchor)},
      {kServiceField, check(kServiceField)},
  }};
  for (const auto& entry : kit) {
    if (entry.path == path) return entry.locator ? &*entry.locator : nullptr;
  }
  // The pointer returned here points into the caller's scratch, so it is good only while scratch
  // lives and is not overwritten.
  scratch = check(path);
  return scratch ? &*scratch : nullptr;
}

// Pushes a part mesh without alternates or auxiliary vector, moving at
// `velocity`; false for a refused locator or push.
bool push_part_moving(qorv_presentation::PresentationDraft& draft, const PresentationId id,
                      const std::string_view locator, const Vec3& position, const Quaternion& orientation,
                      const Vec3& scale, const MeshMaterialChannels& material, const float unit_value,
                      const std::uint8_t visible, const Vec3& velocity) {
  // Must outlive the copy into mesh.locator below, because checked may point into it.
  std::optional<qorv_presentation::AssetLocator> scratch;
  const auto* checked = part_locator(locator, scratch);
  if (checked == nullptr) return false;
  qorv_presentation::MeshInstance mesh;
  mesh.resources.render_component_mask = ~0ull;
  mesh.id = id;
  mesh.locator = *checked;
  mesh.rotation = orientation;
  mesh.position = position;
  mesh.scale = scale;
  mesh.material = material;
  mesh.velocity = velocity;
  mesh.opacity = unit_value;
  mesh.visible = visible;
  return draft.push_mesh(mesh).has_value();
}

Vec3 raised(const Vec3& position, const float height) { return {position[0], position[1] + height, position[2]}; }

// The distance along the unit `direction` from `origin` at which the ray
// enters the box around `centre`, within [0, kBeamReach]; none when it
// misses the box inside that reach or a value is not finite.
std::optional<float> box_entry(const Vec3& origin, const Vec3& direction, const Vec3& centre,
                               const Vec3& half_extent) {
  // Rejecting these values first matters because comparisons with NaN are false, which would let a
  // bad origin pass the slab tests below.
  if (!qorv_presentation::is_finite(origin) || !qorv_presentation::is_finite(direction) ||
      !qorv_presentation::is_finite(centre)) {
    return std::nullopt;
  }
  // Slab test: the ray's stretch from 0 to the reach is cut down axis by axis to the part inside
  // the box. Starting at 0 makes an origin inside the box return 0. From z = 0 along +z, a box
  // centred at z = 100 with half depth 5.625 leaves entry 94.375 and exit 105.625.
  float entry = 0.0f;
  float exit = kBeamReach;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const float low = centre[axis] - half_extent[axis];
    const float high = centre[axis] + half_extent[axis];
    // Dividing by so small a component would give huge or undefined distances. Such a ray stays at
    // one level on this axis, so it misses if it starts outside the slab and otherwise the axis
    // sets no limit.
    if (std::fabs(direction[axis]) <= kLevelAxis) {
      if (origin[axis] < low || origin[axis] > high) return std::nullopt;
      continue;
    }
    const float a = (low - origin[axis]) / direction[axis];
    const float b = (high - origin[axis]) / direction[axis];
    // A negative direction component meets the high face first, so min and max sort the two
    // crossings whichever way the ray runs.
    entry = std::max(entry, std::min(a, b));
    exit = std::min(exit, std::max(a, b));
  }
  // An entry beyond the exit means the ray leaves one slab before it enters another, or that the
  // box starts past the reach.
  if (!std::isfinite(entry) || !std::isfinite(exit) || entry > exit) return std::nullopt;
  return entry;
}

// The defaults describe a miss: full reach and a sign of -1. A hit carries +1, and
// publish_laser_beam passes both values on to the effect mesh.
struct BeamReach {
  float length = kBeamReach;
  float hit_sign = -1.0f;
};

// How far the beam from `origin` along the unit `direction` reaches the
// turret's target, and whether it hits it.
BeamReach beam_reach(const StrategicDeployable& deployable, const qorv_protocol::StrategicState* strategic,
                     const Vec3& origin, const Vec3& direction) {
  // Without a strategic state the target cannot be resolved, so a turret published from the table
  // fires a full-length beam marked as a miss.
  if (strategic == nullptr || !deployable.target) return {};
  const auto target = strategic->resolve_target(*deployable.target);
  if (const auto* const* ship = std::get_if<const qorv_protocol::StrategicShip*>(&target)) {
    if (!(*ship)->alive) return {};
    // A ship is measured on the ground plane only; its height plays no part. Dividing by the
    // horizontal share of the direction turns ground distance into length along a tilted beam: 80
    // away with direction (0, 0.6, 0.8) gives 80 / 0.8 = 100.
    const float horizontal = std::hypot(direction[0], direction[2]);
    // A vertical beam covers no ground, so the division below has no usable divisor; the beam
    // keeps full reach but still counts as a hit. The negated comparison catches NaN too.
    if (!(horizontal > kLevelAxis)) return {kBeamReach, 1.0f};
    const float distance = std::hypot(numeric::i128_to_f32((*ship)->x) - origin[0],
                                      numeric::i128_to_f32((*ship)->z) - origin[2]);
    const float length = distance / horizontal;
    if (!std::isfinite(length)) return {};
    return {std::clamp(length, kBeamShortest, kBeamReach), 1.0f};
  }
  if (const auto* const* turret = std::get_if<const StrategicDeployable*>(&target)) {
    const auto& at = (*turret)->position;
    const Vec3 centre{metres(at[0]), metres(at[1]) + kTargetHalfHeight, metres(at[2])};
    const auto entry =
        box_entry(origin, direction, centre, {kTargetHalfWidth, kTargetHalfHeight, kTargetHalfWidth});
    // Unlike a ship, a targeted turret counts as hit only if the ray really enters its box within
    // reach.
    if (!entry) return {};
    return {std::clamp(*entry, kBeamShortest, kBeamReach), 1.0f};
  }
  // A target that resolves to neither a ship nor a turret is treated as a miss.
  return {};
}

// `forward` at unit length; +z when it has none.
Vec3 beam_direction(const std::array<float, 3>& forward) {
  // The test on the squared length rejects vectors no longer than about 0.001, which would make
  // the division below unreliable.
  const float squared = forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2];
  if (!std::isfinite(squared) || !(squared > 1e-6f)) return {0.0f, 0.0f, 1.0f};
  const float length = std::sqrt(squared);
  return {forward[0] / length, forward[1] / length, forward[2] / length};
}

// The beam depends on the whole turret state: laser configuration, lifecycle 2, no pause, at least
// one shot counted in fire_sequence, cadence inside the window, and a target. If one of these
// fails, publish_laser_beam pushes its hidden idle mesh instead.
bool fires_laser(const StrategicDeployable& deployable) {
  return deployable.configuration == static_cast<std::uint8_t>(qorv_simulation::DeployableConfiguration::Laser) &&
         deployable.lifecycle == 2 && deployable.pause == 0 && deployable.fire_sequence != 0 &&
         deployable.cadence >= kBeamFirstCycle && deployable.cadence <= kBeamLastCycle && deployable.target;
}

// The loose parts of wrecked turrets, in list order; a part whose body is
// gone is not drawn (its identity would be that of every other spent part).
bool publish_loose_parts(qorv_presentation::PresentationDraft& draft,
                         const std::span<const DetachedDeployablePart> detached, const bool muted) {
  for (const auto& part : detached) {
    std::string_view locator;
    switch (part.kind) {
      case 0: locator = kChassis; break;
      case 1: locator = kYawCradle; break;
      case 2: locator = mount_locator(part.configuration); break;
      // An unknown kind is skipped without failing the publish.
      default: continue;
    }
    if (part.body == 0) continue;
    // Opacity stays at 1 down to 24 frames of life and then falls in a straight line: 12 frames
    // left gives 0.5. At 0 the part is still pushed, but hidden.
    const float unit_value = std::min(numeric::u32_to_f32(part.life) / kLooseFadeFrames, 1.0f);
    const std::uint8_t visible = !muted && part.life != 0 ? 1 : 0;
    // The identity comes from the body, not the turret's block, so several parts of one turret
    // stay distinct. The material uses the turret's id and so has the same seed as the wreck it
    // came from.
    if (!push_part_moving(draft, 1ull + part.body, locator, part.position, part.orientation, {1.0f, 1.0f, 1.0f},
                          wreck_material(part.id, 1.0f), unit_value, visible, part.auxiliary)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The bounds check keeps an unknown configuration from reading past kMounts; such a turret gets
// the foundation mesh in place of a mount.
std::string_view mount_locator(const std::uint8_t configuration) {
  return configuration < kMounts.size() ? kMounts[configuration] : kFoundation;
}

// Rotation about +y built from the half angle, in w, x, y, z order: 90000 gives (0.7071, 0,
// 0.7071, 0), which turns +z towards +x.
Quaternion yaw(const std::int32_t angle) {
  const float half = radians(angle) / 2.0f;
  return {std::cos(half), 0.0f, std::sin(half), 0.0f};
}

// Builds the forward vector from both angles, with +z at yaw 0 and pitch 0 and a positive pitch
// raising it, then derives the rotation with +y as up. If no rotation comes back, the pitch is
// dropped and the yaw alone is used.
Quaternion absolute_aim_rotation(const std::int32_t aim_yaw, const std::int32_t aim_pitch) {
  const float a = radians(aim_yaw);
  const float b = radians(aim_pitch);
  const Vec3 forward{std::sin(a) * std::cos(b), std::sin(b), std::cos(a) * std::cos(b)};
  return Quaternion::from_forward_up(forward, {0.0f, 1.0f, 0.0f}).value_or(yaw(aim_yaw));
}

MeshMaterialChannels turret_material(const StrategicDeployable& deployable) {
  const float damage = clamp_unit(1.0f - fraction(deployable.health, deployable.maximum_health));
  // Wrecks leave here, so charge, pause and team have no effect on their look.
  if (wrecked(deployable)) return wreck_material(deployable.id, damage);
  const float charge = fraction(deployable.charge, deployable.capacity);
  // The index is capped at 2, so a team value above 2 takes the last colour and does not read past
  // the table.
  const auto& colour = deployable.pause == 0
                           ? kTeamColours[std::min<std::size_t>(static_cast<std::size_t>(deployable.team), 2)]
                           : kHeldColour;
  // Damage never drops below 0.08 in the first weight, even at full health. Charge drives two
  // procedural channels: half charge gives 2.8 * 0.5 + 0.45 = 1.85 and 0.76 * 0.5 + 0.12 = 0.5.
  return turret_surface(deployable.id, {std::max(damage, 0.08f), 0.22f, 0.46f * damage, 0.08f},
                        {0.72f, 2.8f * charge + 0.45f, 0.76f * charge + 0.12f, 2.2f}, colour);
}

float part_unit_value(const StrategicDeployable& deployable) {
  if (wrecked(deployable)) {
    // For a wreck the cooldown field serves as the wreck counter: 45 gives 0.5 and a unit value of
    // 0.36, 90 or more gives 0.72, and up to 22 the floor of 0.18 holds.
    const float settled = clamp_unit(numeric::i128_to_f32(deployable.cooldown) / kWreckSettledCount);
    return std::max(0.18f, 0.72f * settled);
  }
  return deployable.pause == 0 ? 1.0f : 0.68f;
}

// The form for parts at rest, with zero velocity. The rings and the placement ghost in
// dynamic_world.cpp are pushed through it as well.
bool push_part(qorv_presentation::PresentationDraft& draft, const PresentationId id, const std::string_view locator,
               const Vec3& position, const Quaternion& orientation, const Vec3& scale,
               const MeshMaterialChannels& material, const float unit_value, const std::uint8_t visible) {
  return push_part_moving(draft, id, locator, position, orientation, scale, material, unit_value, visible,
                          {0.0f, 0.0f, 0.0f});
}

bool publish_fabrication_parts(qorv_presentation::PresentationDraft& draft, const std::uint32_t ordinal,
                               const FabricationRequest& request) {
  const auto lattice_id = part_id(ordinal, kLatticePart);
  if (!lattice_id) return false;
  // Turning the lattice off only clears this flag; the lattice and anchors are still pushed under
  // their identities.
  const std::uint8_t visible = request.lattice ? 1 : 0;
  const float f = request.fabrication;
  // Half built gives 0.44, complete gives 0.7. The height scale below is 0.5 at a share of 0.35
  // and never falls under 0.08, so the lattice is not flat at the start.
  const float lattice_value = std::clamp(0.52f * f + 0.18f, 0.0f, 0.7f);
  const Vec3 lattice_scale{1.0f, std::clamp(f / kLatticeFullAt, 0.08f, 1.0f), 1.0f};
  if (!push_part(draft, *lattice_id, kLattice, request.position, request.orientation, lattice_scale,
                 request.material, lattice_value, visible)) {
    return false;
  }
  // The anchors turn with the turret: sine and cosine of its yaw from the
  // half-angle rotation about +y.
  const Quaternion& r = request.orientation;
  // These shortcuts hold only for a unit rotation purely about +y, as yaw() makes; a request with
  // pitch or roll would place the anchors wrongly.
  const float s = 2.0f * r.w * r.y;
  const float k = 1.0f - 2.0f * r.y * r.y;
  const float anchor_value = std::clamp(0.5f * lattice_value + 0.42f, 0.0f, 0.92f);
  for (std::size_t i = 0; i < kAnchorOffsets.size(); ++i) {
    const auto [ox, oz] = kAnchorOffsets[i];
    // Turns the offset in the same sense as yaw(): at a quarter turn s is 1 and k is 0, so (ox,
    // oz) becomes (oz, -ox).
    const Vec3 position{request.position[0] + k * ox + s * oz, request.position[1],
                        request.position[2] - s * ox + k * oz};
    if (!push_part(draft, *lattice_id + (kFirstAnchorPart - kLatticePart) + i, kAnchor, position, r,
                   {1.0f, 1.0f, 1.0f}, request.material, anchor_value, visible)) {
      return false;
    }
  }
  return true;
}

bool publish_laser_beam(qorv_presentation::PresentationDraft& draft, const StrategicDeployable& deployable,
                        const std::uint64_t ordinal, const qorv_protocol::StrategicState* strategic,
                        const bool allowed) {
  const auto id = part_id(ordinal, kBeamPart);
  if (!id) return false;
  // A turret that is not firing still pushes a beam mesh under the same identity, hidden and at
  // opacity 0.
  if (!(allowed && fires_laser(deployable))) {
    auto idle = qorv_game_presentation::combat::effect_mesh(*id, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
                                                            {-1.0f, 1.0f, 0.05f}, kBeamEffect, 0.0f);
    if (!idle) return false;
    idle->opacity = 0.0f;
    idle->visible = 0;
    return draft.push_mesh(*idle).has_value();
  }
  // Laser can be passed as a constant because fires_laser has already checked the configuration. A
  // missing muzzle frame counts as a failure, not as an idle beam.
  const auto muzzle = qorv_runtime::deployable_targeting::muzzle_frame(
      deployable.position, deployable.yaw, qorv_simulation::DeployableConfiguration::Laser, deployable.aim_yaw,
      deployable.aim_pitch, qorv_simulation::kDeployableTuning);
  if (!muzzle) return false;
  const Vec3 direction = beam_direction(muzzle->forward);
  const BeamReach reach = beam_reach(deployable, strategic, muzzle->position, direction);
  auto beam = qorv_game_presentation::combat::effect_mesh(*id, muzzle->position, direction,
                                                          {reach.hit_sign, 1.0f, reach.length}, kBeamEffect, 1.0f);
  if (!beam) return false;
  beam->opacity = kBeamUnitValue;
  beam->visible = 1;
  return draft.push_mesh(*beam).has_value();
}

bool publish_deployable(qorv_presentation::PresentationDraft& draft, const StrategicDeployable& deployable,
                        const std::uint64_t ordinal, const qorv_protocol::StrategicState* strategic,
                        const std::span<const DetachedDeployablePart> detached, const bool muted) {
  // part_id accepts an ordinal only if its whole block fits, so the offsets added to first below
  // need no check of their own.
  const auto first = part_id(ordinal, kFoundationPart);
  if (!first) return false;

  const Vec3 p{metres(deployable.position[0]), metres(deployable.position[1]), metres(deployable.position[2])};
  const Quaternion base = yaw(deployable.yaw);
  const float f = fraction(deployable.fabrication, deployable.fabrication_required);
  const bool down = wrecked(deployable);
  const bool started = deployable.lifecycle != 0;
  // One live loose part with this turret's id, whatever its kind, is enough to hide the chassis
  // still attached to the wreck. The same body and life conditions decide whether
  // publish_loose_parts shows a part.
  const bool loose = down && std::ranges::any_of(detached, [&](const DetachedDeployablePart& part) {
                       return part.id == deployable.id && part.body != 0 && part.life != 0;
                     });
  const auto material = turret_material(deployable);
  const float unit_value = part_unit_value(deployable);
  // A part shows when nothing is muted, its own condition holds, and either its share is reached
  // or the turret is past lifecycle 0. The last case keeps parts on a turret whose fabrication
  // values read 0.
  const auto shown = [&](const float from, const bool kept) -> std::uint8_t {
    return !muted && kept && (f >= from || started) ? 1 : 0;
  };
  const Vec3 one{1.0f, 1.0f, 1.0f};
  const Vec3 pivot = raised(p, kMountHeight);
  // Without a target the aim angles are ignored and the cradle and mount rest at the base yaw.
  const bool aims = deployable.target.has_value();

  // The || chain pushes in order and stops at the first refusal. The cradle turns by yaw only,
  // while the mount also pitches; both sit at the pivot, kMountHeight above the base.
  if (!push_part(draft, *first + kFoundationPart, kFoundation, p, base, one, material, unit_value,
                 shown(kFoundationShown, true)) ||
      !push_part(draft, *first + kChassisPart, kChassis, p, base, one, material, unit_value,
                 shown(kChassisShown, !loose)) ||
      !push_part(draft, *first + kPowerCorePart, kPowerCore, p, base, one, material, unit_value,
                 shown(kPowerCoreShown, !down)) ||
      !push_part(draft, *first + kYawCradlePart, kYawCradle, pivot, aims ? yaw(deployable.aim_yaw) : base, one,
                 material, unit_value, shown(kYawCradleShown, !down)) ||
      !push_part(draft, *first + kMountPart, mount_locator(deployable.configuration), pivot,
                 aims ? absolute_aim_rotation(deployable.aim_yaw, deployable.aim_pitch) : base, one, material,
                 unit_value, shown(kMountShown, !down))) {
    return false;
  }
  const FabricationRequest fabrication{material, p, base, f, deployable.lifecycle == 0 && !muted};
  // The narrowing cast loses nothing, since part_id has already refused ordinals whose block
  // exceeds 32 bits.
  if (!publish_fabrication_parts(draft, static_cast<std::uint32_t>(ordinal), fabrication)) return false;
  return publish_laser_beam(draft, deployable, ordinal, strategic, !muted && !down);
}

bool publish_deployables(qorv_presentation::PresentationDraft& draft, const DeployableTable* table,
                         const qorv_protocol::StrategicState* strategic,
                         const std::span<const DetachedDeployablePart> detached, const bool muted) {
  if (table != nullptr) {
    // Counts filled slots, not slot positions: with slots 0 and 2 filled the turrets get ordinals
    // 0 and 1, so emptying a slot shifts the identities of those after it.
    std::uint64_t ordinal = 0;
    for (const auto& slot : *table) {
      if (!slot) continue;
      // The empty detached list means a wreck from the table keeps its chassis, and the loose
      // parts are not published on this path.
      if (!publish_deployable(draft, *slot, ordinal, nullptr, {}, muted)) return false;
      ++ordinal;
    }
    return true;
  }
  // With neither source there is nothing to draw, which counts as success.
  if (strategic == nullptr) return true;
  const auto turrets = strategic->deployables();
  // The cap also protects identities: the placement ghost in dynamic_world.cpp uses the block of
  // ordinal kDeployableSlots, which one more turret here would share.
  for (std::size_t i = 0; i < turrets.size() && i < kDeployableSlots; ++i) {
    if (!publish_deployable(draft, turrets[i], i, strategic, detached, muted)) return false;
  }
  return publish_loose_parts(draft, detached, muted);
}

}  // namespace qorv_game_product::arena_presentation::deployables
