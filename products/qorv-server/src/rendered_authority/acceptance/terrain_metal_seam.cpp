/*
 * Checks that a ship keeps its speed and clearance while it flies from a lower surface onto an
 * upper one. Each advance() call runs one stage: arm() places the ship and takes the starting
 * sample, traverse() feeds samples into the tracking record until the ship has crossed, and
 * settle() goes on sampling the stopped ship and then judges it. The later stages share that
 * record and the target fixed by arm(). A true return reports a refusal or failure and leaves the
 * stage as it was; only finished() tells that the pass was logged.
 */
#include "qorv_server/rendered_authority/acceptance/terrain_metal_seam.h"

#include <cmath>
#include <limits>

#include "../../trusted_lan/log_text.h"
#include "qorv_host_api/host_text_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/qorv_runtime.h"
#include "ship_flies.h"
#include "veva_varu/int_math.h"

namespace qorv_server::terrain_metal_seam_acceptance {
namespace {

using qorv_runtime::TerrainMetalSeamSample;
using qorv_runtime::TerrainMetalSeamStaging;

// A NaN candidate compares false here and in keep_max, so it leaves the stored extreme as it was.
float keep_min(float stored, float candidate) { return candidate < stored ? candidate : stored; }
float keep_max(float stored, float candidate) { return candidate > stored ? candidate : stored; }

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::WaitingForShip: return "WaitingForShip";
    case Stage::Traversing: return "Traversing";
    case Stage::Settling: return "Settling";
    case Stage::Complete: return "Complete";
  }
  return "WaitingForShip";
}

std::string_view kind_text(qorv_runtime::TerrainMetalSeamKind kind) {
  switch (kind) {
    case qorv_runtime::TerrainMetalSeamKind::ProductEdge: return "product_edge";
    case qorv_runtime::TerrainMetalSeamKind::BakedMetal: return "baked_metal";
    case qorv_runtime::TerrainMetalSeamKind::LegacyMetal: return "legacy_metal";
  }
  return "product_edge";
}

// The tolerance is inclusive on both sides; a NaN speed fails the comparison.
bool initial_speed_ok(float speed) { return std::fabs(speed - kStagingSpeed) <= kStagingSpeedTolerance; }

void track(Tracking& tracking, const TerrainMetalSeamStaging& target, float start_x, float start_z,
           const TerrainMetalSeamSample& sample, bool traversing) {
  // Distance covered since the start along the inward direction, so sideways and vertical motion
  // add nothing. With outward (1, 0), going from x 41.4 to x 31.4 gives (-10) * (-1) = 10; moving
  // away from the seam gives a negative value.
  const float progress = std::fma(sample.position[0] - start_x, -target.outward[0],
                                  (sample.position[2] - start_z) * -target.outward[1]);
  tracking.progress_max = keep_max(tracking.progress_max, progress);
  if (progress < kGoalProgress) {
    // Short of the goal, a step below kStallStep counts as a stall. The count runs over
    // consecutive updates: one good step resets it, while stall_max keeps the longest run.
    if (progress - tracking.last_progress < kStallStep) {
      // Held at the largest value, because a wrap to 0 would make a very long stall look like
      // none.
      if (tracking.stall != std::numeric_limits<std::uint32_t>::max()) ++tracking.stall;
      tracking.stall_max = std::max(tracking.stall_max, tracking.stall);
    } else {
      tracking.stall = 0;
    }
  } else {
    // From the goal onward slow steps are no stall, so stopping the ship after the crossing does
    // not count against it.
    tracking.stall = 0;
  }
  tracking.last_progress = progress;
  // Without support the clearance and the upper-surface mark stay as they are, since there is no
  // top to measure from.
  if (sample.support_found) {
    tracking.clearance_min = keep_min(tracking.clearance_min, sample.position[1] - sample.support_top);
    // Not cleared again here: traverse() asks whether the upper surface has been met at some time,
    // not whether the ship is over it now.
    if (std::fabs(sample.support_top - target.upper_top) <= kUpperTolerance) tracking.reached_upper = true;
  }
  // settle() passes false: the ship has been stopped by then, and its low speed would become the
  // slowest sample and spoil retained_ratio().
  if (traversing) {
    tracking.slowest_traversing_speed = keep_min(tracking.slowest_traversing_speed, sample.forward_speed);
    if (sample.glidable_support_step_count > 0) {
      tracking.slowest_suspended_speed = keep_min(tracking.slowest_suspended_speed, sample.forward_speed);
    }
  }
}

float retained_ratio(const Tracking& tracking, float initial_speed) {
  // Without a suspended sample the slowest speed of the whole traversal stands in: a crossing that never
  // stepped its suspension (a level product edge) must still have kept its speed, and the untouched
  // largest float would pass any stall.
  const bool suspended = tracking.slowest_suspended_speed != std::numeric_limits<float>::max();
  // The divisor is the speed sampled by arm(), which initial_speed_ok() has already held near
  // kStagingSpeed. From 72, a slowest sample of 54 gives 54 / 72 = 0.75.
  return (suspended ? tracking.slowest_suspended_speed : tracking.slowest_traversing_speed) / initial_speed;
}

bool passes(const Tracking& tracking, const TerrainMetalSeamStaging& target, float initial_speed,
            const TerrainMetalSeamSample& sample) {
  const float rise = target.upper_top - target.lower_top;
  const float measured = sample.last_glidable_support_rise;
  // A product edge needs no suspension step. The metal kinds need at least one, and its rise must
  // lie both inside the fixed range and within tolerance of this target's own rise; a NaN rise
  // fails.
  const bool suspension_ok =
      target.kind == qorv_runtime::TerrainMetalSeamKind::ProductEdge ||
      (sample.glidable_support_step_count > 0 && measured >= kSuspensionRiseMinimum &&
       measured <= kSuspensionRiseMaximum && std::fabs(measured - rise) <= kSuspensionRiseTolerance);
  // clearance_min has seen at least one supported sample by now, because traverse() does not let
  // the run settle before reached_upper is set. A single wall impact or damage event fails the
  // run, however good the speeds are.
  return suspension_ok && retained_ratio(tracking, initial_speed) >= kRetainedRatioMinimum &&
         tracking.stall_max <= kMaximumStall && tracking.clearance_min >= kClearanceMinimum &&
         sample.static_wall_impact_count == 0 && sample.damage_event_count == 0;
}

}  // namespace qorv_server::terrain_metal_seam_acceptance

namespace qorv_server::rendered_authority {
namespace {

namespace seam = terrain_metal_seam_acceptance;
using qorv_runtime::TerrainMetalSeamSample;
using qorv_runtime::TerrainMetalSeamStaging;
using trusted_lan::decimal;

constexpr std::string_view kCategory = "terrain-metal-seam";
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;

// False when the text makes no valid host message or the host refuses it. arm() and settle() then
// do not move on, so a run cannot complete without its lines having been accepted.
bool write(qorv_host_api::ProductHost& host, std::uint32_t level, const std::string& text) {
  const auto message = qorv_host_api::HostLogMessage::try_new(text);
  return message && host.write_log(level, kCategory, *message).has_value();
}


std::string_view arena_text(const qorv_runtime::QorvRuntime& runtime) {
  const auto* arena = runtime.arena();
  return arena == nullptr ? std::string_view("unknown") : std::string_view(arena->arena_id);
}

float heading_of(const TerrainMetalSeamStaging& target) {
  // Yaw 0 faces +z and grows toward +x, so the ship looks against outward: (0, -1) gives atan2(0,
  // 1) = 0, and (-1, 0) gives a quarter turn.
  return std::atan2(-target.outward[0], -target.outward[1]);
}

// "arena=... kind=... module=... substrate=... metal=... rise=...", shared by the armed line and the body.
std::string identity(const qorv_runtime::QorvRuntime& runtime, const TerrainMetalSeamStaging& target) {
  std::string out = "arena=";
  out += arena_text(runtime);
  out += " kind=";
  out += seam::kind_text(target.kind);
  out += " module=" + target.module_id + " substrate=" + target.substrate_id + " metal=" + target.deck_id +
         " rise=" + decimal(target.upper_top - target.lower_top);
  return out;
}

// Spells the enumerator itself for the failure line, while kind_text() gives the snake-case form
// for the armed and result lines; a new kind needs a case in both.
std::string kind_debug(qorv_runtime::TerrainMetalSeamKind kind) {
  switch (kind) {
    case qorv_runtime::TerrainMetalSeamKind::ProductEdge: return "ProductEdge";
    case qorv_runtime::TerrainMetalSeamKind::BakedMetal: return "BakedMetal";
    case qorv_runtime::TerrainMetalSeamKind::LegacyMetal: return "LegacyMetal";
  }
  return "ProductEdge";
}

std::string target_debug(const std::optional<TerrainMetalSeamStaging>& target) {
  if (!target) return "None";
  const auto pair = [](const std::array<float, 2>& v) { return "[" + decimal(v[0]) + ", " + decimal(v[1]) + "]"; };
  return "Some(TerrainMetalSeamStaging { kind: " + kind_debug(target->kind) + ", module_id: \"" +
         target->module_id + "\", substrate_id: \"" + target->substrate_id + "\", deck_id: \"" + target->deck_id +
         "\", face: " + pair(target->face) + ", outward: " + pair(target->outward) +
         ", lower_top: " + decimal(target->lower_top) + ", upper_top: " + decimal(target->upper_top) + " })";
}

// Puts the ship of `slot` 31.4 out from the seam on the lower side, 3.75 over the lower top, facing the seam
// at 72 per second, its motion and hover state and its wall telemetry cleared. False when a value is not
// finite, the ship is not in play or the host refuses the pose (the record then stays as it was).
bool stage_ship(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, std::uint8_t slot,
                const TerrainMetalSeamStaging& target) {
  auto* world = runtime.physical_world();
  if (world == nullptr || slot >= world->ships.size() || !world->ships[slot]) return false;
  auto& ship = *world->ships[slot];
  // The negated comparison refuses a NaN armour along with zero and negative values.
  if (!ship.active || !(ship.armor > 0.0f)) return false;
  const auto& outward = target.outward;
  const float heading = heading_of(target);
  // A quaternion holds the half angle, hence the 0.5. The two conversion factors multiply to about
  // 1, so the trip through degrees changes the heading only by rounding.
  const float half = heading * kDegreesPerRadian * kRadiansPerDegree * 0.5f;
  const qorv_host_api::PhysicsOrientation rotation{std::cos(half), 0.0f, std::sin(half), 0.0f};
  const float length = rotation.w * rotation.w + rotation.y * rotation.y;
  // For a face at (10, 0) and outward (1, 0) the ship starts at x = 10 + 31.4 = 41.4 with an x
  // velocity of -72.
  const qorv_host_api::PhysicsTransform pose{
      {std::fma(outward[0], seam::kStagingDistance, target.face[0]), target.lower_top + seam::kStagingHeight,
       std::fma(outward[1], seam::kStagingDistance, target.face[1])},
      rotation,
      {-seam::kStagingSpeed * outward[0], 0.0f, -seam::kStagingSpeed * outward[1]}};
  const bool finite = std::isfinite(heading) && std::isfinite(rotation.w) && std::isfinite(rotation.y) &&
                      std::isfinite(pose.position.x) && std::isfinite(pose.position.y) &&
                      std::isfinite(pose.position.z) && std::isfinite(pose.linear_velocity.x) &&
                      std::isfinite(pose.linear_velocity.z);
  // The other two parts of the rotation are zero, so w and y give its whole squared length. The
  // pose is checked completely before it is handed to the host.
  if (!finite || !(length >= 0.999f && length <= 1.001f)) return false;
  if (!ship.set_native_transform(host, pose)) return false;
  if (!qorv_runtime::physical_ship_world::staging::reset_wall_impact_ship(ship, pose, false, false)) return false;
  world->wall_telemetry[slot] = {};
  return true;
}

}  // namespace

TerrainMetalSeamAcceptance::TerrainMetalSeamAcceptance(std::uint8_t slot) : slot_(slot) {}

// True only from a successful arm() until the crossing; while settling the ship has to rest.
bool TerrainMetalSeamAcceptance::drive() const { return stage_ == Stage::Traversing; }

bool TerrainMetalSeamAcceptance::finished() const { return stage_ == Stage::Complete; }

bool TerrainMetalSeamAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  switch (stage_) {
    case Stage::WaitingForShip: return arm(host, runtime);
    case Stage::Traversing: return traverse(host, runtime);
    case Stage::Settling: return settle(host, runtime);
    case Stage::Complete: return false;
  }
  return false;
}

void TerrainMetalSeamAcceptance::report_failure(qorv_host_api::ProductHost& host, std::string_view reason,
                                                const std::optional<TerrainMetalSeamStaging>& target,
                                                std::optional<float> speed) const {
  // Progress and stall are the extremes of the run, not the values of the last sample.
  std::string line = "[terrain-metal-seam] failed reason=";
  line += reason;
  line += " stage=";
  line += seam::stage_name(stage_);
  line += " frames=" + std::to_string(stage_frames_) + " progress=" + decimal(tracking_.progress_max) +
          " stall=" + std::to_string(tracking_.stall_max) +
          " speed=" + (speed ? "Some(" + decimal(*speed) + ")" : std::string("None")) +
          " target=" + target_debug(target);
  (void)write(host, 3, line);
}

bool TerrainMetalSeamAcceptance::arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto* world = runtime.physical_world();
  if (world == nullptr) return false;
  const auto snapshot = qorv_runtime::physical_ship_world::snapshot(*world, slot_);
  // Until the ship flies this is plain waiting and returns false. After this line every obstacle
  // returns true.
  if (!snapshot || !ship_flies(*snapshot)) return false;
  runtime.set_bots_suspended(true);
  if (runtime.arena() == nullptr) return true;
  const auto target = qorv_runtime::terrain_metal_seam_acceptance::resolve_target(runtime.arena()->data);
  if (!target) return true;
  if (!stage_ship(host, runtime, slot_, *target)) return true;
  // Sampled after staging, so the start point and initial speed stored below are what the runtime
  // reports for the placed ship, not the pose that was asked for.
  const auto sample = runtime.terrain_metal_seam_acceptance_sample(slot_, *target);
  if (!sample) return true;
  if (!seam::initial_speed_ok(sample->forward_speed)) {
    report_failure(host, "initial-speed", *target, sample->forward_speed);
    return true;
  }
  start_x_ = sample->position[0];
  start_z_ = sample->position[2];
  initial_speed_ = sample->forward_speed;
  // The arming update counts as the first, so a crossing not done by the traverse() call numbered
  // kTraversalUpdates times out.
  stage_frames_ = 1;
  const std::string armed = "[terrain-metal-seam] armed " + identity(runtime, *target) +
                            " heading=" + decimal(heading_of(*target) * kDegreesPerRadian) +
                            " lower=" + decimal(target->lower_top) + " upper=" + decimal(target->upper_top);
  if (!write(host, 1, armed)) return true;
  // Set before the stage changes, because traverse(), settle() and body() dereference target_
  // without a check.
  target_ = *target;
  stage_ = Stage::Traversing;
  return false;
}

bool TerrainMetalSeamAcceptance::traverse(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto sample = runtime.terrain_metal_seam_acceptance_sample(slot_, *target_);
  if (!sample) return true;
  seam::track(tracking_, *target_, start_x_, start_z_, *sample, true);
  // The ship must be past the goal in this very sample and have met the upper surface at some
  // time. The negation keeps a NaN progress in the traversal until the time limit catches it.
  if (!(tracking_.last_progress >= seam::kGoalProgress && tracking_.reached_upper)) {
    // The successful update does not raise this count: crossing on the fifth call reports 1 + 4 =
    // 5 frames.
    stage_frames_ = veva_varu::saturating_add(stage_frames_, 1u);
    if (stage_frames_ <= seam::kTraversalUpdates) return false;
    report_failure(host, "traversal-timeout", target_, std::nullopt);
    return true;
  }
  // On the upper surface: held where it stands, both bodies and the record at rest.
  if (!runtime.stop_ship_surface_attitude_acceptance(host, slot_)) return true;
  settle_frames_ = 1;
  stage_ = Stage::Settling;
  return false;
}

bool TerrainMetalSeamAcceptance::settle(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto sample = runtime.terrain_metal_seam_acceptance_sample(slot_, *target_);
  if (!sample) return true;
  // Speeds no longer count, but clearance does, so a stopped ship that sinks still lowers
  // clearance_min. Drifting back short of the goal can build up a stall.
  seam::track(tracking_, *target_, start_x_, start_z_, *sample, false);
  settle_frames_ = veva_varu::saturating_add(settle_frames_, 1u);
  if (settle_frames_ < seam::kSettlingUpdates) return false;
  // Built before the verdict, so a failure carries the same figures as a pass.
  const std::string measured = body(runtime, *sample);
  if (!seam::passes(tracking_, *target_, initial_speed_, *sample)) {
    (void)write(host, 3, "[terrain-metal-seam] failed reason=invalid-evidence " + measured);
    return true;
  }
  // Both lines must be accepted before the stage becomes Complete; if either is refused,
  // finished() stays false.
  if (!write(host, 1, "[terrain-metal-seam] measured " + measured)) return true;
  if (!write(host, 1, "[terrain-metal-seam] passed " + measured)) return true;
  stage_ = Stage::Complete;
  return false;
}

std::string TerrainMetalSeamAcceptance::body(const qorv_runtime::QorvRuntime& runtime,
                                             const TerrainMetalSeamSample& sample) const {
  // Without a step the rise is printed as 0, whatever the sample holds in that field.
  const bool stepped = sample.glidable_support_step_count > 0;
  // collisionGlides and collisionRise are fixed text, not measurements.
  return identity(runtime, *target_) + " frames=" + std::to_string(stage_frames_) +
         " progress=" + decimal(tracking_.progress_max) +
         " suspensionSteps=" + std::to_string(sample.glidable_support_step_count) +
         " suspensionRise=" + decimal(stepped ? sample.last_glidable_support_rise : 0.0f) +
         " collisionGlides=0 collisionRise=0 retainedRatio=" +
         decimal(seam::retained_ratio(tracking_, initial_speed_)) + " stallMax=" +
         std::to_string(tracking_.stall_max) + " clearanceMin=" + decimal(tracking_.clearance_min) +
         " wallEvents=" + std::to_string(sample.static_wall_impact_count) +
         " damageEvents=" + std::to_string(sample.damage_event_count);
}

}  // namespace qorv_server::rendered_authority
