/*
 * Builds the outside view of a ship as a chain of smoothed steps whose memory lives in CameraRig.
 * frame_chase turns the ship's pose into an eye and a look point, shortening the boom where the
 * sweep reports a hit, and rig_camera then joins that frame with the field of view the same step
 * left in the rig. prepare belongs before frame_chase, since it restarts the smoothing when
 * another ship is followed. rig_steps says how many steps a frame gets and how long they are,
 * while choose_view settles the view from its own state and never touches the rig.
 */
#include "qorv_game_product/world/camera_rig.h"

#include <algorithm>
#include <cmath>

#include "camera_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::world {

using namespace camera_math;

namespace {

// A distance, not a fraction: callers divide it by the path length before subtracting it from a
// hit fraction.
constexpr float kProbeMargin = 1.25f;

constexpr RigPreset kChasePreset{{0.0f, 10.5f, -30.0f}, {0.0f, 5.5f, -18.0f}, 34.0f, 22.0f, 60.0f, 20.0f, 3.2f};
constexpr RigPreset kObserverPreset{{0.0f, 15.0f, -38.0f}, {0.0f, 7.0f, -22.0f}, 40.0f, 26.0f, 68.0f, 14.0f, 4.0f};
constexpr RigPreset kReplayPreset{{0.0f, 13.0f, -34.0f}, {0.0f, 7.0f, -21.0f}, 38.0f, 25.0f, 64.0f, 16.0f, 4.0f};

// The sweep's hit fraction clamped to [0, 1]; 1 when clear or without arena.
float hit_fraction(CameraSweep* sweep, const Vec3& from, const Vec3& to) {
  if (sweep == nullptr) return 1.0f;
  const std::optional<float> hit = sweep->first_hit(from, to);
  if (!hit) return 1.0f;
  // std::clamp passes a NaN through, so it is caught first and counts as blocked from the start.
  if (std::isnan(*hit)) return 0.0f;
  return std::clamp(*hit, 0.0f, 1.0f);
}

// A ship pointing straight up or down has no heading left once y is dropped and gets (0, 0, 1).
Vec3 horizontal_forward(const Vec3& forward) { return normalise_or_forward({forward[0], 0.0f, forward[2]}); }

}  // namespace

const char* camera_view_name(CameraView view) {
  switch (view) {
    case CameraView::Player: return "chase";
    case CameraView::CloseChase: return "close-chase";
    case CameraView::Target: return "target";
    case CameraView::Tactical: return "tactical";
    case CameraView::Cockpit: return "cockpit";
    case CameraView::Observer: return "observer";
    case CameraView::Replay: return "replay";
  }
  return "chase";
}

// CloseChase and Tactical have no preset of their own; frame_chase blends them in over the chase
// one.
const RigPreset& rig_preset(CameraView view) {
  if (view == CameraView::Observer) return kObserverPreset;
  if (view == CameraView::Replay) return kReplayPreset;
  return kChasePreset;
}

// Follows a target with a lag that does not depend on step length. For a moving target, a closes
// the gap and b corrects for the target's travel during the step. At rate 20 a step of 1/60 s
// gives a = 1/3 and b = 0, the plain blend; a step of 1/30 s gives a = 5/9 and b = -1/9, which
// keeps the same steady lag behind a target of constant speed.
Vec3 MovingTargetFilter::sample(const std::optional<Vec3>& current, const Vec3& target, bool moving, float dt,
                                float rate) {
  if (!current) {
    has_previous = 1;
    previous_target = target;
    return target;
  }
  // Leaves previous_target as it was, so the next real step sees the whole travel, and keeps a
  // zero dt out of the division below.
  if (!std::isfinite(dt) || dt <= 0.0f) return *current;
  const Vec3 previous = has_previous == 1 ? previous_target : target;
  has_previous = 1;
  previous_target = target;
  const Vec3 gap = sub(target, *current);
  if (!moving) return add(*current, scale(gap, std::clamp(dt * rate, 0.0f, 1.0f)));
  if (rate <= 0.0f) return *current;
  const double k = static_cast<double>(rate) / 60.0;
  // At a rate of 60 or more one 60 Hz step covers the whole gap, and log1p(-k) would have no
  // finite value.
  if (k >= 1.0) return target;
  const double u = std::expm1(std::log1p(-k) * static_cast<double>(dt) * 60.0);
  const float a = std::clamp(veva_varu::numeric::f64_to_f32(-u), 0.0f, 1.0f);
  const float b = veva_varu::numeric::f64_to_f32(u * (1.0 / static_cast<double>(rate) - 1.0 / 60.0) /
                                            static_cast<double>(dt) + 1.0 + u);
  return add(add(*current, scale(gap, a)), scale(sub(target, previous), b));
}

// Pulls `to` back along the path until it stands kProbeMargin before the hit, but never closer to
// `from` than 3% of the way. On a path of length 20 with a hit at 0.5 the fraction is 0.5 - 1.25 /
// 20 = 0.4375, so the point lies 8.75 from `from`.
Vec3 CameraRig::clamp_to_clear_path(CameraSweep* sweep, const Vec3& from, const Vec3& to) {
  float h = 1.0f;
  if (sweep != nullptr) {
    if (const std::optional<float> hit = sweep->first_hit(from, to)) h = std::clamp(*hit, 0.0f, 1.0f);
  }
  const Vec3 d = sub(to, from);
  const float distance = length(d);
  if (distance < 0.001f) return to;
  if (!std::isfinite(h)) h = 0.0f;
  if (h >= 0.999f) return to;
  const float f = std::clamp(h - kProbeMargin / distance, 0.03f, 1.0f);
  return add(from, scale(d, f));
}

void CameraRig::prepare(CameraView view, std::uint8_t slot) {
  // A change of view on the same ship keeps the state, so the blends ease across instead of
  // jumping.
  if (active && subject_slot == slot) return;
  // With both empty, the filters return their goal at the next sample and overwrite their
  // remembered targets, so they need no reset of their own.
  eye.reset();
  target.reset();
  close_chase_blend = view == CameraView::CloseChase ? 1.0f : 0.0f;
  tactical_blend = view == CameraView::Tactical ? 1.0f : 0.0f;
  target_framing = confinement = confinement_hold = 0.0f;
  boom_fraction = 1.0f;
  field_of_view = view == CameraView::Observer ? 68.0f : view == CameraView::Replay ? 64.0f : 60.0f;
  active = true;
  subject_slot = slot;
}

// Keeps active and subject_slot, so a later prepare for the same ship returns early and leaves
// these values standing. The close and tactical blends therefore ease in from 0 even when one of
// those views is current.
void CameraRig::soft_reset() {
  eye.reset();
  target.reset();
  close_chase_blend = tactical_blend = target_framing = confinement = confinement_hold = 0.0f;
  boom_fraction = 1.0f;
  field_of_view = 60.0f;
}

float boom_target(CameraSweep* sweep, const Vec3& pivot, const Vec3& offset) {
  const float f = hit_fraction(sweep, pivot, add(pivot, offset));
  if (f >= 1.0f) return 1.0f;
  return std::clamp(f - kProbeMargin / std::max(length(offset), 0.001f), 0.03f, 1.0f);
}

ChaseFrame frame_chase(CameraRig& rig, const ChaseStep& step) {
  const CameraView view = step.view == CameraView::Cockpit ? CameraView::Player : step.view;
  const RigPreset& preset = rig_preset(view);
  // Bounds what one long frame can do: a blend of rate 5.5 covers at most 55% of its gap.
  const float dt = std::min(step.step_seconds, 0.1f);
  const std::optional<CameraEnvironment>& env = step.environment;
  const auto& q = step.orientation;

  const Vec3 forward = normalise_or_forward(rotate(q, {0.0f, 0.0f, 1.0f}));
  const Vec3 flat_forward = horizontal_forward(forward);
  const float th = preset.target_height;
  const float height = env ? th + (env->target_height - th) * env->weight : th;
  const Vec3 pivot = add(step.position, {0.0f, height, 0.0f});

  rig.close_chase_blend = approach(rig.close_chase_blend, view == CameraView::CloseChase ? 1.0f : 0.0f, 5.5f, dt);
  rig.tactical_blend = approach(rig.tactical_blend, view == CameraView::Tactical ? 1.0f : 0.0f, 5.5f, dt);
  const float close = std::clamp(rig.close_chase_blend, 0.0f, 1.0f);
  const float tactical = std::clamp(rig.tactical_blend, 0.0f, 1.0f);

  Vec3 offset = rotate(q, preset.eye_offset);
  offset = lerp(offset, rotate(q, {0.0f, 6.5f, -18.0f}), close);
  // Blended last, so tactical wins over close chase. It uses only the heading and world up, so
  // pitch and roll do not swing the eye, unlike the two offsets above.
  offset = lerp(offset, {-16.0f * flat_forward[0], 94.0f, -16.0f * flat_forward[2]}, tactical);

  // The second probe looks straight up for a ceiling, which confines the camera even when the boom
  // itself is clear.
  const bool blocked = hit_fraction(step.sweep, pivot, add(pivot, offset)) < 0.999f ||
                       hit_fraction(step.sweep, pivot, add(pivot, {0.0f, 34.0f, 0.0f})) < 0.999f;
  const float env_weight = env ? env->weight : 0.0f;
  if (env_weight > 0.01f || blocked) {
    // Refilled on each confined step and run down only on clear ones, so brief gaps do not make
    // the framing flicker. The default lasts about 45 steps of 1/60 s.
    rig.confinement_hold = env && env->hysteresis_seconds ? *env->hysteresis_seconds : 0.75f;
  } else {
    rig.confinement_hold = std::max(rig.confinement_hold - dt, 0.0f);
  }
  // While any hold is left the goal is 1, however small the volume's weight. The framing tightens
  // at rate 8 and relaxes at 2.4.
  const float confinement_goal = std::max(env_weight, rig.confinement_hold > 0.0f ? 1.0f : 0.0f);
  rig.confinement = approach(rig.confinement, confinement_goal, confinement_goal > rig.confinement ? 8.0f : 2.4f, dt);
  const float c = std::clamp(rig.confinement, 0.0f, 1.0f);

  const Vec3 confined = env && env->framing_offset ? *env->framing_offset : rotate(q, preset.confined_eye_offset);
  const Vec3 boom = lerp(offset, confined, c);

  const float k = boom_target(step.sweep, pivot, boom);
  // Shortens much faster than it lengthens: at 1/60 s it covers 70% of the gap inward but about
  // 17% outward.
  rig.boom_fraction = approach(rig.boom_fraction, k, rig.boom_fraction > k ? 42.0f : 10.0f, dt);

  const Vec3 wanted_eye = add(pivot, scale(boom, rig.boom_fraction));
  Vec3 eye = rig.eye_filter.sample(rig.eye, wanted_eye, step.moving, dt, preset.filter_rate);
  // The filtered eye trails the wanted one and may lie across a wall from the pivot, so it is
  // clamped again. The clamped eye is stored, and the next step starts from there.
  eye = CameraRig::clamp_to_clear_path(step.sweep, pivot, eye);
  rig.eye = eye;

  Vec3 direction = normalise_or_forward(lerp(forward, flat_forward, tactical));
  if (env && env->forward) direction = normalise_or_forward(lerp(direction, *env->forward, c));

  // Each line pulls the result of the one before, so confinement outweighs tactical, which
  // outweighs close chase.
  float look_ahead = preset.look_ahead + (24.0f - preset.look_ahead) * rig.close_chase_blend;
  look_ahead += (32.0f - look_ahead) * rig.tactical_blend;
  look_ahead += ((env ? env->look_ahead : preset.confined_look_ahead) - look_ahead) * c;

  Vec3 look = add(pivot, scale(direction, look_ahead));
  if (env) look = add(look, scale(env->centering, c));

  const Vec3 lifted_target =
      step.target_ship ? add(*step.target_ship, {0.0f, th, 0.0f}) : Vec3{0.0f, 0.0f, 0.0f};
  float turn_goal = 0.0f;
  Vec3 turn_direction = direction;
  if (view == CameraView::Target && step.target_ship) {
    turn_direction = normalise_or_forward(sub(lifted_target, pivot));
    // Alignment fades the turn: a dot product of -0.2 or less gives 0, 0.2 gives 0.32, and 0.6 or
    // more gives the full 0.64. A target behind the ship does not swing the view round.
    turn_goal = std::clamp((dot(direction, turn_direction) + 0.2f) / 0.8f, 0.0f, 1.0f) * 0.64f;
  }
  rig.target_framing = approach(rig.target_framing, turn_goal, turn_goal > rig.target_framing ? 7.5f : 11.0f, dt);
  const Vec3 turn_point = add(pivot, scale(turn_direction, std::max(look_ahead, 34.0f)));
  look = lerp(look, turn_point, std::clamp(rig.target_framing, 0.0f, 1.0f));

  const float wide = preset.field_of_view;
  const float fov_goal = step.target_focus ? std::min(wide, 14.0f) : wide;
  float fov = std::isfinite(rig.field_of_view) ? rig.field_of_view : wide;
  // Kept between the narrowest zoom and the preset, so that releasing focus
  // widens the view gradually instead of snapping back.
  fov = std::clamp(fov, std::min(wide, 14.0f), wide);
  fov += (fov_goal - fov) * std::min(1.0f, std::max(dt, 0.0f) * (step.target_focus ? 12.0f : 16.0f));
  // The easing only nears its goal; the snap ends it exactly, so zoom below returns to 0 after
  // focus is released.
  if (std::fabs(fov - fov_goal) <= 0.01f) fov = fov_goal;
  rig.field_of_view = fov;

  if (step.target_focus && step.target_ship && wide > 14.0f) {
    // The look turns toward the target in step with the narrowing: from 60 degrees, an angle of 37
    // gives (60 - 37) / 46 = 0.5. The distance from eye to look point stays la.
    const float zoom = std::clamp((wide - fov) / (wide - 14.0f), 0.0f, 1.0f);
    const Vec3 a = sub(look, eye);
    const Vec3 b = sub(lifted_target, eye);
    const float la = length(a);
    const float lb = length(b);
    if (zoom > 0.0f && la > 0.001f && lb > 0.001f && dot(a, b) > 0.0f) {
      look = add(eye, scale(normalise_or_forward(lerp(scale(a, 1.0f / la), scale(b, 1.0f / lb), zoom)), la));
    }
  }

  const Vec3 target = rig.target_filter.sample(rig.target, look, step.moving, dt, preset.filter_rate);
  rig.target = target;

  // The kick is added after the filters and goes only into the returned frame, so it never builds
  // up in the rig. The kicked eye needs its own clamp.
  if (step.kick_intensity > 0.0f) {
    return {CameraRig::clamp_to_clear_path(step.sweep, pivot, add(eye, step.eye_kick)), add(target, step.look_kick),
            pivot};
  }
  return {eye, target, pivot};
}

Camera rig_camera(const CameraRig& rig, const ChaseFrame& frame, CameraView view, float far_distance) {
  Camera camera;
  camera.up.reset();
  camera.eye = frame.eye;
  camera.target = frame.target;
  camera.field_of_view_degrees = std::clamp(rig.field_of_view, 1.0f, 179.0f);
  camera.near_distance = view == CameraView::Observer || view == CameraView::Replay ? 0.1f : 0.25f;
  camera.far_distance = far_distance;
  camera.last = 0.0f;
  return camera;
}

float rig_far_distance(std::optional<float> arena_extent) {
  if (!arena_extent) return 5000.0f;
  // Arenas of extent up to about 1397 stay at 5000. An extent of 2000 gives a span of 4000 and
  // 1.7320508 * 4000 + 160, about 7088.
  const float span = std::max(2400.0f, 2.0f * std::max(1.0f, *arena_extent));
  return std::max(5000.0f, 1.7320508f * span + 160.0f);
}

// Fixed ticks give at most two steps of 1/60 s and may give none; otherwise there is one step of
// the frame's length, 0 when that is negative or not finite. A soft reset forces a step so that
// the camera is rebuilt at once.
RigSteps rig_steps(std::optional<std::uint32_t> authority_ticks, float frame_delta, bool soft_reset) {
  RigSteps steps;
  if (authority_ticks) {
    steps.count = std::min<std::uint32_t>(*authority_ticks, 2);
    steps.seconds = 1.0f / 60.0f;
  } else {
    steps.count = 1;
    steps.seconds = std::isfinite(frame_delta) && frame_delta >= 0.0f ? frame_delta : 0.0f;
  }
  if (soft_reset) steps.count = std::max<std::uint32_t>(steps.count, 1);
  return steps;
}

namespace {
CameraView cycled(CameraView view, bool cockpit_available) {
  switch (view) {
    case CameraView::Player: return CameraView::CloseChase;
    case CameraView::CloseChase: return CameraView::Tactical;
    case CameraView::Tactical: return cockpit_available ? CameraView::Cockpit : CameraView::Player;
    case CameraView::Target: return CameraView::Tactical;
    case CameraView::Cockpit:
    case CameraView::Observer:
    case CameraView::Replay: return CameraView::Player;
  }
  return CameraView::Player;
}
}  // namespace

// Settles the view by priority: a forced tactical view, then the restoring of the saved one, then
// a new request. Returns true only for an unforced change that ends in chase or tactical. 255
// stands for no saved view or no override.
bool choose_view(CameraViewState& state, const ViewControls& controls) {
  const CameraView previous = state.normal_view;
  bool forced_or_restored = false;
  if (controls.force_tactical) {
    // Saved only on the first forced frame; later ones would save Tactical over the view to return
    // to.
    if (state.saved_view == 255) state.saved_view = static_cast<std::uint8_t>(state.normal_view);
    state.normal_view = CameraView::Tactical;
    forced_or_restored = true;
  } else if (state.saved_view != 255) {
    state.normal_view = static_cast<CameraView>(std::min<std::uint8_t>(state.saved_view, 6));
    state.saved_view = 255;
    forced_or_restored = true;
  } else {
    const std::uint8_t request = state.normal_view_override != 255
                                     ? state.normal_view_override
                                     : static_cast<std::uint8_t>(controls.requested_view);
    // A request counts only when it differs from the last applied one, so a standing request does
    // not undo the player's cycling on each frame.
    if (request != state.applied_view_request && request <= 6) {
      state.normal_view = static_cast<CameraView>(request);
      state.applied_view_request = request;
    }
  }
  if (controls.cycle_allowed && !controls.force_tactical && state.normal_view_override == 255 &&
      controls.cycle_pressed) {
    state.normal_view = cycled(state.normal_view, controls.cockpit_available);
  }
  if (forced_or_restored) return false;
  return state.normal_view != previous &&
         (state.normal_view == CameraView::Player || state.normal_view == CameraView::Tactical);
}

}  // namespace qorv_game_product::world
