/*
 * Picks which of three detail levels to draw, with timed cross-fades between them. A camera
 * becomes an LodCamera, perspective measures one object against it, and plan turns the geometric
 * errors into pixels, chooses a level with hysteresis, and starts or advances a fade. A plan
 * builds on the one held in `previous`; plan is const, so continuity needs the returned plan to be
 * stored there before the next frame.
 */
#include "qorv_presentation/progressive_lod.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qorv_presentation {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool finite_within(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

// Pixel size of a geometric error at the object's near side, enlarged for objects off the view
// axis. Scale 1, error 1, depth 12, radius 1, lateral 10 and focal length 100 give gap 10 and 1 *
// 100 / 10 * (1 + 11 / 11) = 20 pixels.
double projected_error(const LodProjection& p, double error) {
  if (!std::isfinite(error) || error < 0.0) return kInfinity;
  const double s = p.scale * error;
  const double gap = p.depth - p.radius - s;
  // An object that reaches the near plane or lies behind the camera gets an infinite error, which
  // leads wanted_level to level 0. The negated test sends NaN here too.
  if (!(p.near < gap)) return kInfinity;
  return s * p.focal_pixels / gap * (1.0 + (p.lateral + p.radius) / (p.depth - p.radius));
}

std::uint8_t from_level_zero(const std::array<double, 3>& e, double enter) {
  if (e[1] <= enter && e[2] <= enter) return 2;
  if (e[1] <= enter) return 1;
  return 0;
}

// Hysteresis: a coarser level is taken at or below enter_pixels but left only above exit_pixels.
// With limits 1 and 2, a level 2 error of 1.5 keeps level 2 when that is current, and keeps level
// 1 when that is.
std::uint8_t wanted_level(std::uint8_t current, const std::array<double, 3>& e, const ProgressiveLodPolicy& policy) {
  if (current == 2 && e[2] > policy.exit_pixels) {
    return e[1] > policy.exit_pixels ? from_level_zero(e, policy.enter_pixels) : 1;
  }
  if (current == 1 && e[1] > policy.exit_pixels) return 0;
  if (current == 0) return from_level_zero(e, policy.enter_pixels);
  if (current == 1) return e[2] <= policy.enter_pixels ? 2 : 1;
  return 2;
}

// Each level owns one byte, and only the value 1 counts as resident: 0x00010001 means levels 0 and
// 2.
bool resident(std::uint32_t residency, std::uint8_t level) { return ((residency >> (8 * level)) & 0xFFu) == 1; }

void show_alone(ProgressiveLodPlan& plan, std::uint8_t level) {
  plan.transition_active = 0;
  plan.transition_elapsed = 0.0;
  plan.chain_elapsed = 0.0;
  plan.from_level = level;
  plan.to_level = level;
  plan.displayed_level = level;
  plan.layer_a = LodLayer{1, 0.0, 1.0, level};
  plan.layer_b = LodLayer{};
}

void show_nothing(ProgressiveLodPlan& plan) {
  show_alone(plan, 0);
  plan.layer_a = LodLayer{};
}

// Step without a running cross-fade, from displayed level `d` to wanted `w`.
void settle(ProgressiveLodPlan& plan, std::uint8_t d, std::uint8_t w, std::uint32_t residency) {
  // When the displayed level is no longer resident, level 0 stands in, or nothing at all; either
  // way no fade starts in this step.
  if (!resident(residency, d)) {
    if (resident(residency, 0)) {
      show_alone(plan, 0);
    } else {
      show_nothing(plan);
    }
    return;
  }
  show_alone(plan, d);
  if (w != d && resident(residency, w)) {
    plan.transition_active = 1;
    plan.from_level = d;
    plan.to_level = w;
    // The incoming layer starts with an empty range at the end from which set_fade_layers grows
    // it: 0 towards a coarser level, 1 towards a finer one.
    plan.layer_b = LodLayer{0, d < w ? 0.0 : 1.0, d < w ? 0.0 : 1.0, w};
  }
}

void set_fade_layers(ProgressiveLodPlan& plan) {
  const double t = std::clamp(plan.transition_elapsed / plan.policy.transition_seconds, 0.0, 1.0);
  const std::uint8_t f = plan.from_level, to = plan.to_level;
  // The ranges split [0, 1] without overlap, the finer level holding the upper part. At t = 0.25,
  // fading 0 to 1 gives level 0 [0.25, 1] and level 1 [0, 0.25]; fading 1 to 0 gives level 1 [0,
  // 0.75] and level 0 [0.75, 1].
  if (f < to) {
    plan.layer_a = LodLayer{0, t, 1.0, f};
    plan.layer_b = LodLayer{0, 0.0, t, to};
  } else {
    plan.layer_a = LodLayer{0, 0.0, 1.0 - t, f};
    plan.layer_b = LodLayer{0, 1.0 - t, 1.0, to};
  }
  plan.layer_a.visible = plan.layer_a.end > plan.layer_a.start ? 1 : 0;
  plan.layer_b.visible = plan.layer_b.end > plan.layer_b.start ? 1 : 0;
  plan.displayed_level = f;
}

}  // namespace

std::optional<ProgressiveLodPolicy> ProgressiveLodPolicy::try_new(double level_1_error, double level_2_error,
                                                                  double enter_pixels, double exit_pixels,
                                                                  double transition_seconds) {
  if (!finite_within(level_1_error, 0.0, 2000000.0) || !finite_within(level_2_error, 0.0, 2000000.0)) {
    return std::nullopt;
  }
  if (!std::isfinite(enter_pixels) || level_1_error > level_2_error) return std::nullopt;
  // Requires 0 < enter < exit <= 16, since wanted_level needs the gap between the two to avoid
  // flicker. A NaN exit fails the first test.
  if (!(exit_pixels <= 16.0) || !(enter_pixels < exit_pixels) || !(enter_pixels > 0.0)) return std::nullopt;
  if (!std::isfinite(exit_pixels) || !(transition_seconds >= 0.05 && transition_seconds <= 1.0)) return std::nullopt;
  return ProgressiveLodPolicy{{0.0, level_1_error, level_2_error}, enter_pixels, exit_pixels, transition_seconds};
}

std::optional<LodCamera> LodCamera::from_camera(const Camera& camera, std::int32_t viewport_height) {
  if (!camera.is_valid() || viewport_height <= 0 || viewport_height > 65536) return std::nullopt;
  const std::array<double, 3> view{double(camera.target[0]) - camera.eye[0], double(camera.target[1]) - camera.eye[1],
                                   double(camera.target[2]) - camera.eye[2]};
  const double length = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
  if (!std::isfinite(length) || length == 0.0) return std::nullopt;
  LodCamera lod;
  lod.eye = {camera.eye[0], camera.eye[1], camera.eye[2]};
  lod.direction = {view[0] / length, view[1] / length, view[2] / length};
  const double half_fov = double(camera.vertical_fov_degrees) * std::numbers::pi / 180.0 / 2.0;
  // A height of 1080 with a 90 degree field of view gives 1080 / (2 * tan 45) = 540 pixels.
  lod.focal_pixels = double(viewport_height) / (2.0 * std::tan(half_fov));
  if (!finite_within(lod.focal_pixels, 0.0, 1e9) || lod.focal_pixels == 0.0) return std::nullopt;
  lod.near = camera.near;
  if (!(lod.near > 0.0 && lod.near <= 1e9)) return std::nullopt;
  return lod;
}

std::optional<LodProjection> LodCamera::perspective(const Vec3& centre, double radius, double scale) const {
  if (!is_finite(centre)) return std::nullopt;
  const std::array<double, 3> offset{centre[0] - eye[0], centre[1] - eye[1], centre[2] - eye[2]};
  // Splits the offset into a signed depth along the view and a distance from the view axis. A
  // negative depth is accepted here and becomes an infinite error in projected_error.
  const double depth = offset[0] * direction[0] + offset[1] * direction[1] + offset[2] * direction[2];
  const double lx = offset[0] - depth * direction[0];
  const double ly = offset[1] - depth * direction[1];
  const double lz = offset[2] - depth * direction[2];
  const double lateral = std::sqrt(lx * lx + ly * ly + lz * lz);
  if (!finite_within(std::fabs(depth), 0.0, 1e12) || !finite_within(lateral, 0.0, 1e12)) return std::nullopt;
  if (!finite_within(radius, 0.0, 1e12) || !finite_within(scale, 0.0, 1000000.0) || scale == 0.0) return std::nullopt;
  if (!(focal_pixels > 0.0 && focal_pixels <= 1e9) || near == 0.0 || !(near <= 1e9)) return std::nullopt;
  return LodProjection{lateral, depth, radius, scale, focal_pixels, near};
}

std::expected<ProgressiveLodPlan, LodPlanError> ProgressiveLodState::plan(const LodIdentity& identity,
                                                                          const ProgressiveLodPolicy& policy,
                                                                          const LodProjection& projection,
                                                                          std::uint32_t residency,
                                                                          double frame_seconds,
                                                                          std::uint64_t frame) const {
  if (!std::isfinite(frame_seconds) || frame_seconds < 0.0) return std::unexpected(LodPlanError::InvalidFrameTime);
  ProgressiveLodPlan plan;
  plan.policy = policy;
  for (std::size_t i = 0; i < 3; ++i) plan.projected_errors[i] = projected_error(projection, policy.level_errors[i]);

  const ProgressiveLodPlan* prev = previous ? &*previous : nullptr;
  const bool same_identity = prev != nullptr && prev->identity == identity;
  // Continuing needs the same object and policy, the directly following frame number and a step of
  // at most one second. Anything else resets, though a known identity still steers which level is
  // shown first.
  const bool continues = same_identity && prev->policy == policy &&
                         prev->frame != std::numeric_limits<std::uint64_t>::max() && prev->frame + 1 == frame &&
                         frame_seconds <= 1.0;
  std::uint8_t current = 0;
  if (continues) {
    // During a fade, hysteresis applies to the target level, not to the one still counted as
    // displayed.
    current = prev->transition_active != 0 ? prev->to_level : prev->displayed_level;
    plan.transition_active = prev->transition_active;
    plan.transition_elapsed = prev->transition_elapsed;
    plan.chain_elapsed = prev->chain_elapsed;
    plan.from_level = prev->from_level;
    plan.to_level = prev->to_level;
    plan.displayed_level = prev->displayed_level;
    plan.reset = 0;
  } else {
    plan.reset = 1;
    std::uint8_t d = 0;
    if (same_identity) {
      // After a break the fade itself is dropped. The finer of its levels is preferred, then the
      // coarser, then the displayed level, then the first resident one from 0 upwards.
      const std::uint8_t finer = std::min(prev->from_level, prev->to_level);
      const std::uint8_t coarser = std::max(prev->from_level, prev->to_level);
      if (prev->transition_active != 0 && resident(residency, finer)) {
        d = finer;
      } else if (prev->transition_active != 0 && resident(residency, coarser)) {
        d = coarser;
      } else if (resident(residency, prev->displayed_level)) {
        d = prev->displayed_level;
      } else if (resident(residency, 0)) {
        d = 0;
      } else if (resident(residency, 1)) {
        d = 1;
      } else if (resident(residency, 2)) {
        d = 2;
      }
    }
    plan.displayed_level = d;
    current = d;
  }
  const std::uint8_t wanted = wanted_level(current, plan.projected_errors, policy);

  if (plan.transition_active == 0) {
    settle(plan, plan.displayed_level, wanted, residency);
  } else {
    std::uint8_t from = plan.from_level, to = plan.to_level;
    // Losing one end of a fade ends it: the other end takes over, and settle may start a new fade
    // from there.
    if (!resident(residency, from)) {
      settle(plan, to, wanted, residency);
    } else if (!resident(residency, to)) {
      settle(plan, from, wanted, residency);
    } else {
      // Turns the fade round when the old level is wanted, or when a coarsening fade has gone too
      // far. Swapping elapsed for remaining time keeps the split in place: in a 0.4 s fade 0.1 s
      // becomes 0.3 s, and the finer level keeps [0.25, 1].
      if (wanted == from || (from < to && wanted < to)) {
        std::swap(from, to);
        plan.transition_elapsed = policy.transition_seconds - plan.transition_elapsed;
        plan.from_level = from;
        plan.to_level = to;
      }
      plan.transition_elapsed += frame_seconds;
      // Not mirrored on a reversal, so repeated changes of direction are cut off after two fade
      // lengths instead of running on.
      plan.chain_elapsed += frame_seconds;
      if (plan.transition_elapsed >= policy.transition_seconds) {
        show_alone(plan, to);
      } else if (plan.chain_elapsed >= 2.0 * policy.transition_seconds) {
        show_alone(plan, wanted == to ? to : std::min(from, to));
      } else {
        set_fade_layers(plan);
      }
    }
  }

  // Slots 2 and 3 flag and name a second level: the one being faded in, or one that is wanted but
  // not resident.
  plan.summary = {1, plan.layer_a.level, 0, 0};
  if (plan.transition_active != 0) {
    plan.summary[2] = 1;
    plan.summary[3] = plan.layer_b.level;
  } else if (wanted != plan.displayed_level && !resident(residency, wanted)) {
    plan.summary[2] = 1;
    plan.summary[3] = wanted;
  }
  plan.frame = frame;
  plan.identity = identity;
  plan.policy = policy;
  return plan;
}

ProgressiveLodPlan ProgressiveLodPlan::limit_to_single_layer() const {
  if (layer_a.visible == 0 && layer_b.visible == 0) return *this;
  const LodLayer* keep = nullptr;
  for (const LodLayer* layer : {&layer_a, &layer_b}) {
    if (layer->visible == 0) continue;
    if (keep == nullptr) {
      keep = layer;
      continue;
    }
    const double range = layer->end - layer->start, kept = keep->end - keep->start;
    if (range > kept || (range == kept && layer->level < keep->level)) keep = layer;
  }
  ProgressiveLodPlan single = *this;
  const std::uint8_t level = keep->level;
  show_alone(single, level);
  single.summary = {1, level, 0, 0};
  return single;
}

}  // namespace qorv_presentation
