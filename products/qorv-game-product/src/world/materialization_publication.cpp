// The hangar materialization of the world publication: which ships are
// being assembled in their hangar this frame, how their hull is revealed,
// and where the eight plume emitters stand.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "publication_stages.h"
#include "qorv_arena_data/arena.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world::publication {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_presentation::Quaternion;
using veva_varu::numeric::i128_to_f32;

// hull_reveal fails with the first code. The emitter step uses the second both for an emitter that
// cannot be built and for missing hull bounds, and the third when the draft does not take the
// emitter.
constexpr std::uint32_t kSweepRefused = 801;
constexpr std::uint32_t kEmitterNotBuilt = 817;
constexpr std::uint32_t kEmitterRefused = 818;

// The fixed time every ship shows in capture mode, seconds.
constexpr float kCaptureTime = 1.65f;
// A pad farther than 24 m (squared) from the ship does not anchor it.
constexpr float kPadReachSquared = 576.0f;
// The ship's own clock stops at five seconds of 60 frames.
constexpr std::uint16_t kClockFrames = 300;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.0174533f;
// The plume's emission rate while it runs; the fade-out stage emits none.
constexpr float kPlumeSpawnRate = 0.012f;
constexpr std::uint8_t kFadeOutStage = 5;
constexpr std::uint8_t kLastPlumePhase = 6;
// The sweep's band below and above the hull, and its scale of intensity.
constexpr float kSweepMargin = 0.6f;
constexpr float kSweepBand = 0.6f;
constexpr float kSweepIntensityScale = 3.5f;
constexpr float kSweepIntensityLimit = 8.0f;
constexpr float kCutHeightLimit = 1'000'000.0f;

// Keeps an unset variable apart from an empty one. The view points into the environment's own
// storage, so it is meant to be compared at once and not kept.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// An unset or unknown value falls through to 0, because an empty optional equals neither string.
// The result is later added to the palette base, so it has to stay within 0 to 2.
std::uint8_t accessibility_setting() {
  const auto value = variable("QORV_HANGAR_MATERIALIZATION_ACCESSIBILITY");
  if (value == "reduced-intensity") return 2;
  if (value == "reduced-flash") return 1;
  return 0;
}

bool capture_mode() { return variable("QORV_HANGAR_MATERIALIZATION_CAPTURE") == "1"; }

const qorv_arena_data::ArenaHangar* team_hangar(const qorv_arena_data::PreparedArenaData& arena,
                                                std::string_view team_slot) {
  for (const auto& hangar : arena.hangars) {
    if (hangar.team_slot == team_slot) return &hangar;
  }
  return nullptr;
}

// The identified pad of `hangar` nearest to (x, z) on the ground plane,
// the first of equal distances; none beyond reach.
const qorv_arena_data::ArenaSpawnPad* nearest_pad(const qorv_arena_data::ArenaHangar& hangar, float x, float z) {
  const qorv_arena_data::ArenaSpawnPad* best = nullptr;
  float best_distance = 0.0f;
  for (const auto& pad : hangar.staging_pads) {
    if (!pad.id) continue;
    const float dx = x - i128_to_f32(pad.world_x);
    const float dz = z - i128_to_f32(pad.world_z);
    // Squared distances are enough for the comparison and save a root; a pad exactly 24 m away
    // gives 576 and is still within reach.
    const float distance = dx * dx + dz * dz;
    if (best == nullptr || distance < best_distance) {
      best = &pad;
      best_distance = distance;
    }
  }
  // The negated comparison also turns away a distance that is NaN, which a plain greater-than test
  // would let through.
  if (best == nullptr || !(best_distance <= kPadReachSquared)) return nullptr;
  return best;
}

// The hangar's facing in degrees about +Y: its chase volume's forward, else
// straight along +Z.
float hangar_yaw(const qorv_arena_data::PreparedArenaData& arena, const qorv_arena_data::ArenaHangar& hangar) {
  constexpr std::string_view kChaseSuffix = "/hangar-chase";
  const auto is_chase = [&](std::string_view id) {
    // The length test comes first so that the id must be exactly the hangar's id plus the suffix;
    // a longer id that merely begins and ends the right way does not match.
    return id.size() == hangar.id.size() + kChaseSuffix.size() && id.starts_with(hangar.id) &&
           id.ends_with(kChaseSuffix);
  };
  float facing_x = 0.0f;
  float facing_z = 1.0f;
  for (const auto& volume : arena.camera_volumes) {
    if (!is_chase(volume.id)) continue;
    if (volume.forward_x) facing_x = i128_to_f32(*volume.forward_x);
    if (volume.forward_z) facing_z = i128_to_f32(*volume.forward_z);
    break;
  }
  if (facing_x == 0.0f && facing_z == 0.0f) return 0.0f;
  // X goes first and Z second, so the angle is measured from +Z towards +X: a forward of (0, 1)
  // gives 0 degrees and (1, 0) gives 90.
  return std::atan2(facing_x, facing_z) * kDegreesPerRadian;
}

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 subtract(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }


// Gives the first of three neighbouring palette entries, one for each accessibility setting: team
// 1 uses 0 to 2, team 0 uses 6 to 8 and the rest use 3 to 5. A wider setting range would run into
// the next team's entries.
std::int32_t team_palette(std::uint8_t team) {
  if (team == 0) return 6;
  if (team == 1) return 0;
  return 3;
}

}  // namespace

// Returns nothing without a match status or when the slot is not on the roster. The count is
// capped by the array size, so a larger reported count cannot read past the end.
std::optional<std::uint8_t> roster_team_of(const MatchStatus& status, std::uint8_t slot) {
  if (!status.present) return std::nullopt;
  const std::size_t count = std::min<std::size_t>(status.roster_count, status.roster.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (status.roster[i].player_slot == slot) return status.roster[i].team;
  }
  return std::nullopt;
}

// Fills the places from the front in the order of the ships, and stops when they are full. A ship
// that fails a test uses up no place, so the filled places have no gaps. The index of a place is
// also the index of its emitter in publish_materialization_emitters.
MaterializationPlaces collect_materialization_records(const WorldPresentation& world, const PublishInput& input,
                                                      const DeploymentPhase& phase) {
  MaterializationPlaces places{};
  if (!world.world_frame || !world.match_status.present || input.arena == nullptr) return places;
  const auto& arena = input.arena->data;
  const std::uint8_t accessibility = accessibility_setting();
  const bool capture = capture_mode();
  const float shared_time = capture ? kCaptureTime : phase.shared_time;

  std::size_t next = 0;
  for (const InterpolatedShipFrame& ship : world.world_frame->ships()) {
    if (next == kMaterializationPlaces) break;
    if (ship.present == 0 || (ship.queued & 1u) != 0 || ship.materialization_frames == 0) continue;
    // Capture mode shows the owner's ship alone, and shows nothing when there is no owner.
    if (capture && !(world.has_owner && ship.player_slot == world.owner_slot)) continue;

    const auto team = roster_team_of(world.match_status, ship.player_slot);
    if (!team || *team == 0) continue;
    // Team 1 belongs to "team-a" until the sides are swapped. After the swap the comparison is
    // true for team 2, which then gets "team-a".
    const bool first_side = (*team == 1) != world.match_status.sides_swapped;
    const auto* hangar = team_hangar(arena, first_side ? "team-a" : "team-b");
    if (hangar == nullptr) continue;
    const auto* pad = nearest_pad(*hangar, ship.position[0], ship.position[2]);
    if (pad == nullptr) continue;

    MaterializationRecord record;
    record.yaw = hangar_yaw(arena, *hangar);
    // The anchor stands one unit above the pad; a pad without a height falls back to six units
    // below the ship.
    record.anchor = {i128_to_f32(pad->world_x),
                     pad->world_y ? i128_to_f32(*pad->world_y) + 1.0f : ship.position[1] - 6.0f,
                     i128_to_f32(pad->world_z)};
    // In phase 1 and in capture the ships share one time. Otherwise each runs on its own clock:
    // 150 frames give 2.5 s, and anything past 300 stays at 5 s.
    const float time = (phase.phase == 1 || capture)
                           ? shared_time
                           : static_cast<float>(std::min(ship.materialization_clock, kClockFrames)) / 60.0f;
    record.profile = qorv_game_presentation::materialization::hangar_materialization_presentation(accessibility, true,
                                                                                                  time);
    if (record.profile.finished) continue;
    record.slot = ship.player_slot;
    record.accessibility = accessibility;
    record.team = *team;
    places[next++] = record;
  }
  return places;
}

// Without an installed hull the ship just fades in by its progress. With one it is fully opaque,
// and a plane rising along the ship's up axis does the revealing. A value that is not finite or
// out of range gives an error instead of a sweep.
std::expected<HullReveal, std::uint32_t> hull_reveal(const MaterializationRecord& record,
                                                     const InterpolatedShipFrame& ship, const PublishInput& input) {
  HullReveal reveal;
  if (!input.installed || input.installed_ship == nullptr) {
    reveal.opacity = record.profile.progress;
    return reveal;
  }
  const auto bounds = materialization::assembly::bounds(*input.installed_ship, ship.cannon_pitch);
  if (!bounds) return std::unexpected(kSweepRefused);

  float t = 1.0f;
  if (!record.profile.finished) {
    // The sweep runs from 0.8 s to 4.2 s with a smooth start and end: at 2.5 s, s is 0.5 and t is
    // 0.5, so the plane is at mid-hull.
    const float s = std::clamp((record.profile.elapsed_seconds - 0.8f) / 3.4f, 0.0f, 1.0f);
    t = s * s * (3.0f - 2.0f * s);
  }
  const Vec3 up = geometry::rotate(geometry::ship_rotation(ship), {0.0f, 1.0f, 0.0f});
  const float up_length = geometry::magnitude(up);
  if (!(std::fabs(up_length - 1.0f) <= 0.001f)) return std::unexpected(kSweepRefused);
  const float span = bounds->max[1] - bounds->min[1] + 2.0f * kSweepMargin;
  // At t = 0 the plane lies 0.6 below the hull and at t = 1 it lies 0.6 above, hence two margins
  // in the span. Adding the position along up turns the hull height into a world plane, where
  // dot(up, point) equals cut.
  const float cut = bounds->min[1] - kSweepMargin + t * span + dot(up, ship.position);
  if (!(std::fabs(cut) <= kCutHeightLimit)) return std::unexpected(kSweepRefused);
  const float intensity = record.profile.intensity * kSweepIntensityScale;
  if (!(intensity >= 0.0f && intensity <= kSweepIntensityLimit)) return std::unexpected(kSweepRefused);

  reveal.opacity = 1.0f;
  reveal.sweep = qorv_presentation::EffectBlock3{{up[0], up[1], up[2], cut, kSweepBand, intensity}};
  return reveal;
}

// On success it pushes one emitter for each place, filled or not; an empty place sends the
// retained emitter as built. An error returns at once and leaves the emitters already pushed in
// the draft.
std::expected<void, std::uint32_t> publish_materialization_emitters(qorv_presentation::PresentationDraft& draft,
                                                                    const MaterializationPlaces& places,
                                                                    const WorldPresentation& world,
                                                                    const PublishInput& input) {
  for (std::uint8_t index = 0; index < kMaterializationPlaces; ++index) {
    auto emitter = materialization::retained_emitter(index);
    if (!emitter) return std::unexpected(kEmitterNotBuilt);
    if (const auto& place = places[index]) {
      const MaterializationRecord& record = *place;
      emitter->config.spawn_rate = record.profile.stage == kFadeOutStage ? 0.0f : kPlumeSpawnRate;
      const InterpolatedShipFrame* ship =
          world.world_frame ? world.world_frame->find(record.slot) : nullptr;
      if (input.installed && input.installed_ship != nullptr && ship != nullptr) {
        const auto bounds = materialization::assembly::bounds(*input.installed_ship, ship->cannon_pitch);
        if (!bounds) return std::unexpected(kEmitterNotBuilt);
        const Quaternion rotation = geometry::ship_rotation(*ship);
        // The spawn box is the hull's box around the ship, which may stand
        // off the pad; the emitter itself stays on the anchor.
        const Vec3 offset = geometry::rotate(geometry::conjugate(rotation), subtract(ship->position, record.anchor));
        emitter->rotation = rotation;
        emitter->position = record.anchor;
        // The offset was turned into the ship's own axes because the box is given in the emitter's
        // rotated frame; adding the raw world difference would misplace it for a turned ship.
        emitter->config.spawn_min = add(bounds->min, offset);
        emitter->config.spawn_max = add(bounds->max, offset);
        // The intensity field carries the elapsed seconds here, while the profile's intensity goes
        // into the opacity.
        emitter->intensity = record.profile.elapsed_seconds;
        emitter->opacity = std::clamp(record.profile.intensity, 0.0f, 1.0f);
        emitter->states = {static_cast<std::int32_t>(record.accessibility) + team_palette(record.team),
                           static_cast<std::int32_t>(std::min(record.profile.stage, kLastPlumePhase))};
      } else {
        // Without a hull or a ship the emitter is only posed and emits nothing. A quaternion about
        // +Y takes half the angle: a yaw of 90 degrees gives w and y of about 0.707.
        const float half = record.yaw * kRadiansPerDegree * 0.5f;
        emitter->rotation = {std::cos(half), 0.0f, std::sin(half), 0.0f};
        emitter->position = record.anchor;
        emitter->config.spawn_rate = 0.0f;
      }
    }
    if (!draft.push_particle_emitter(std::move(*emitter))) return std::unexpected(kEmitterRefused);
  }
  return {};
}

}  // namespace qorv_game_product::world::publication
