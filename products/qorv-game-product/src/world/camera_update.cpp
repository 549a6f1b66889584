/*
 * Produces the one camera shown for a frame from the match state, the ships and the player's
 * controls. update_camera first settles the view, then advances the shared rig by zero, one or two
 * steps, and last picks between the cinematic cameras, the cockpit and the rig. CameraState
 * carries everything from frame to frame: the view and its saved copy, the rig with its sweep, the
 * kicks and the last rig camera. The order matters, because the rig's camera feeds the deployment
 * cinematic and stands in when no other camera can be built.
 */
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/world_meshes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "camera_math.h"
#include "qorv_arena_data/arena.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/arena_camera_sweep.h"
#include "qorv_game_product/world/cockpit_camera.h"
#include "qorv_game_product/world/deployment_camera.h"
#include "qorv_game_product/world/elimination_view.h"
#include "qorv_game_product/world/observer_replay.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world {

using namespace camera_math;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

// Defaulted here, where ArenaCameraSweep is a complete type, as destroying the unique_ptr that
// holds it requires.
CameraState::CameraState() = default;
CameraState::~CameraState() = default;
CameraState::CameraState(CameraState&&) noexcept = default;
CameraState& CameraState::operator=(CameraState&&) noexcept = default;

// Returns to the preferred view with nothing saved or overridden. With applied_view_request at 0,
// a standing request other than 0 is applied at the next unforced update, while a request of 0
// leaves the preference in place. The impact kick, the cockpit kick, the elimination camera and
// the feel observation are not touched.
void CameraState::reset() {
  normal_view = normal_view_preference;
  applied_view_request = 0;
  saved_view = 255;
  normal_view_override = 255;
  observed_subject = {};
  replay.reset();
  camera.reset();
  rig_camera.reset();
  deployment_view = {};
  reset_rig();
}

// Leaves rig_camera alone, so the last camera can still be shown until the rig has taken a new
// step.
void CameraState::reset_rig() {
  camera_rig.reset();
  rig_sweep.reset();
}

namespace {

constexpr float kTacticalProbeAhead = 90.0f;

std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// One bad component discards the whole vector, so a half-valid position never reaches the rig.
Vec3 finite_or_zero(const Vec3& v) { return finite(v) ? v : Vec3{0.0f, 0.0f, 0.0f}; }

// The cockpit view may be chosen: the owner's ship may be seen from inside
// and the local ship model has a cockpit.
bool cockpit_available(const CameraFrameInput& input) {
  return input.cockpit_subject != nullptr && input.cockpit_allowed && input.owner_ship != nullptr &&
         input.owner_ship->manifest().cockpit_cell.has_value();
}

// The cockpit stays only while the owner's own latest sample shows it alive
// with armour left.
bool cockpit_holds(const CameraFrameInput& input) {
  // Stricter than cockpit_available: an unknown alive state counts as dead, and a sample of
  // another ship cannot keep the owner in the cockpit.
  return cockpit_available(input) && input.sample_alive.value_or(false) && input.has_owner &&
         input.sample_slot == input.owner_slot && input.armour > 0.0f;
}

// The ship of `slot` in play, else the first ship in play; none without one.
const InterpolatedShipFrame* find_subject(const InterpolatedWorldFrame* world, std::optional<std::uint8_t> slot) {
  // A slot that is not found falls through to the second loop, so the camera still has a ship to
  // follow. The asked slot is accepted with any non-zero present, the fallback only with exactly
  // 1. The result points into the world frame.
  if (world == nullptr) return nullptr;
  if (slot) {
    for (const InterpolatedShipFrame& ship : world->ships()) {
      if (ship.player_slot == *slot && ship.present != 0) return &ship;
    }
  }
  for (const InterpolatedShipFrame& ship : world->ships()) {
    if (ship.present == 1) return &ship;
  }
  return nullptr;
}

// Has no fallback, unlike find_subject: a missing target must not be replaced by some other ship.
const InterpolatedShipFrame* find_present(const InterpolatedWorldFrame* world, std::uint8_t slot) {
  if (world == nullptr) return nullptr;
  for (const InterpolatedShipFrame& ship : world->ships()) {
    if (ship.player_slot == slot && ship.present != 0) return &ship;
  }
  return nullptr;
}

qorv_presentation::Quaternion orientation_of(const InterpolatedShipFrame& ship) { return geometry::ship_rotation(ship); }

// The volume that frames a ship at `point`: the highest priority among those
// that weigh on it, the earlier one keeping a tie of priority and weight.
const qorv_arena_data::ArenaCameraVolume* choose_volume(const qorv_arena_data::PreparedArenaData& arena,
                                                        const Vec3& point, float& weight) {
  const qorv_arena_data::ArenaCameraVolume* chosen = nullptr;
  weight = 0.0f;
  for (const qorv_arena_data::ArenaCameraVolume& volume : arena.camera_volumes) {
    const float w = qorv_arena_data::collision_query::camera_volume_blend_weight(volume, point[0], point[1], point[2]);
    // Written as a negation so that a NaN weight is skipped too.
    if (!(w > 0.0f)) continue;
    // Priority goes before weight: a volume of priority 2 and weight 0.1 beats one of priority 1
    // and weight 0.9.
    if (chosen == nullptr || volume.priority > chosen->priority ||
        (volume.priority == chosen->priority && w > weight)) {
      chosen = &volume;
      weight = w;
    }
  }
  return chosen;
}

std::optional<CameraEnvironment> volume_environment(const qorv_arena_data::PreparedArenaData& arena,
                                                    const Vec3& point, const Vec3& forward) {
  float weight = 0.0f;
  const qorv_arena_data::ArenaCameraVolume* volume = choose_volume(arena, point, weight);
  if (volume == nullptr) return std::nullopt;
  return camera_environment(*volume, point, forward);
}

// The environment the rig frames a ship with; the tactical view also looks
// at the volume 90 ahead, which wins when it weighs more.
std::optional<CameraEnvironment> rig_environment(const qorv_arena_data::PreparedArena* arena, CameraView view,
                                                 const Vec3& position, const qorv_presentation::Quaternion& q) {
  if (arena == nullptr) return std::nullopt;
  const Vec3 forward = normalise_or_forward(rotate(q, {0.0f, 0.0f, 1.0f}));
  std::optional<CameraEnvironment> env = volume_environment(arena->data, position, forward);
  if (view == CameraView::Tactical) {
    const Vec3 flat{forward[0], 0.0f, forward[2]};
    const float flat_length = length(flat);
    // A ship pointing straight up or down has no direction to probe and keeps the environment at
    // its own position.
    if (flat_length > 0.0001f) {
      const Vec3 ahead = add(position, scale(flat, kTacticalProbeAhead / flat_length));
      std::optional<CameraEnvironment> further = volume_environment(arena->data, ahead, forward);
      // Only weights are compared between the two points, not priorities, and a tie keeps the
      // nearer environment.
      if (further && (!env || further->weight > env->weight)) env = further;
    }
  }
  return env;
}

// The longer side of the arena in world units, worked out in 64 bits so that the products do not
// overflow. A grid of 64 by 48 with tiles of 40 gives 2560.
std::optional<float> arena_extent(const qorv_arena_data::PreparedArena* arena) {
  if (arena == nullptr) return std::nullopt;
  const std::uint64_t tile = arena->data.tile_size;
  const std::uint64_t extent = std::max(std::uint64_t{arena->data.grid_width} * tile,
                                        std::uint64_t{arena->data.grid_height} * tile);
  return static_cast<float>(extent);
}

ImpactSample impact_sample(const CameraFrameInput& input) {
  ImpactSample sample;
  sample.tick = input.sample_tick;
  sample.collision_flag = input.collision_flag;
  sample.impact_velocity = input.impact_velocity;
  sample.shield = input.shield;
  sample.armour = input.armour;
  sample.position = input.position;
  sample.slot = input.sample_slot;
  sample.alive = input.sample_alive;
  sample.live_player_view = input.live_player_view;
  return sample;
}

// Counts the edges of a kick rather than its steps: kick_started rises when the intensity leaves 0
// and kick_ended when it returns there. Peaks only grow. Without recording, nothing changes,
// including kick_active.
void observe_kick(CombatFeelObservation& feel, const KickOffsets& kick) {
  if (!feel.recording.value_or(false)) return;
  const bool active = kick.intensity > 0.0f;
  if (active && !feel.kick_active) feel.kick_started = saturating_increment(feel.kick_started);
  if (!active && feel.kick_active) feel.kick_ended = saturating_increment(feel.kick_ended);
  feel.kick_active = active;
  feel.intensity = kick.intensity;
  feel.peak_intensity = std::max(feel.peak_intensity, kick.intensity);
  feel.peak_eye_kick = std::max(feel.peak_eye_kick, length(kick.eye));
  feel.peak_look_kick = std::max(feel.peak_look_kick, length(kick.look));
}

// Keeps the rig's probes on the frame's arena: made anew for another arena,
// dropped without one.
void keep_sweep(CameraState& state, const qorv_arena_data::PreparedArena* arena) {
  if (arena == nullptr) {
    state.rig_sweep.reset();
    return;
  }
  if (state.rig_sweep && state.rig_sweep->made_for(*arena)) return;
  // Dropped before the new one is tried, so that when for_arena gives none the rig runs without
  // probes rather than with those of another arena.
  state.rig_sweep.reset();
  if (std::optional<ArenaCameraSweep> sweep = ArenaCameraSweep::for_arena(*arena)) {
    state.rig_sweep = std::make_unique<ArenaCameraSweep>(std::move(*sweep));
  }
}

// The cockpit camera of the cockpit subject, when the cockpit may be shown
// and the owner's ship model can give one.
std::optional<Camera> cockpit_view_camera(const CameraState& state, const CameraFrameInput& input) {
  // Does not ask for a cockpit cell here, because cockpit_eye does so and gives nothing without
  // one.
  if (input.cockpit_subject == nullptr || !input.cockpit_allowed || input.owner_ship == nullptr) return std::nullopt;
  CockpitCameraSettings settings;
  settings.view_angle = input.cockpit_view_angle;
  settings.kick_strength = input.cockpit_kick_strength;
  settings.aspect = input.aspect;
  settings.far_distance = rig_far_distance(arena_extent(input.arena));
  const std::optional<CockpitEye> eye = cockpit_eye(*input.owner_ship);
  if (!eye) return std::nullopt;
  return cockpit_camera(*input.cockpit_subject, *eye, state.cockpit_kick, settings);
}

}  // namespace

// Advances the camera by one presented frame and returns whether the view changed, unforced, to
// chase or tactical. It can run without a world, a subject or an arena; when nothing new can be
// built, state.camera keeps its earlier value.
bool update_camera(CameraState& state, const CameraFrameInput& input) {
  const CameraView previous = state.normal_view;
  // Copied before active is cleared, since the kick logic below needs to know what the last frame
  // showed.
  const CockpitViewState last_cockpit = state.cockpit_view;
  state.cockpit_view.active = false;

  const bool can_show_cockpit = cockpit_available(input);
  // choose_view works on a copy, so the old request and saved view in state can still be compared
  // with the new ones. Its result is ignored because the replay step may change the view again.
  CameraViewState view_state{state.normal_view, state.applied_view_request, state.saved_view,
                             state.normal_view_override};
  ViewControls controls;
  controls.force_tactical = input.force_tactical;
  controls.cycle_allowed = input.match_status_present && input.match_live && !input.view_cycle_blocked;
  controls.cycle_pressed = input.controls.view_cycle_pressed;
  controls.cockpit_available = can_show_cockpit;
  controls.requested_view = input.requested_view;
  (void)choose_view(view_state, controls);
  // A forced view beginning or an applied request drops a replay in progress.
  if (view_state.applied_view_request != state.applied_view_request ||
      (state.saved_view == 255 && view_state.saved_view != 255)) {
    state.replay.reset();
  }
  // Must be read before saved_view is written back: on the restoring frame the new value is
  // already 255, and the restore would pass for the player's own change.
  const bool forced_or_restored = input.force_tactical || state.saved_view != 255;
  state.normal_view = view_state.normal_view;
  state.applied_view_request = view_state.applied_view_request;
  state.saved_view = view_state.saved_view;
  state.normal_view_override = view_state.normal_view_override;

  // Following a ship from outside starts the rig over.
  if (state.normal_view == CameraView::Observer && previous != CameraView::Observer) state.reset_rig();
  // The observed ship and the replay, which may return the view to chase.
  step_observer_and_replay(state, input);
  // Taken after the replay step, which may return the view to chase, and before the cockpit check,
  // so being put out of the cockpit is not reported as a change.
  const bool changed = !forced_or_restored && state.normal_view != previous &&
                       (state.normal_view == CameraView::Player || state.normal_view == CameraView::Tactical);

  if (state.normal_view == CameraView::Cockpit && !cockpit_holds(input)) state.normal_view = CameraView::Player;
  const CameraView view = state.normal_view;

  const bool cockpit_followed_owner = input.has_owner && last_cockpit.active && last_cockpit.slot == input.owner_slot;
  // The cockpit kick lives on only if the last frame showed the cockpit of this same owner. The
  // first cockpit frame therefore starts without one.
  if (view != CameraView::Cockpit || !cockpit_followed_owner) state.cockpit_kick = {};

  // True on entering and on leaving the cockpit, so the rig does not glide in from an eye position
  // of before the switch.
  const bool soft_reset = (previous == CameraView::Cockpit) != (view == CameraView::Cockpit);
  if (soft_reset) state.camera_rig.soft_reset();

  std::optional<std::uint8_t> subject_slot;
  // With no observed ship the slot stays empty, and find_subject takes the first ship in play.
  if (view == CameraView::Observer) {
    if (state.observed_subject.present) subject_slot = state.observed_subject.slot;
  } else if (view != CameraView::Replay && input.has_owner) {
    subject_slot = input.owner_slot;
  }
  // The replay frames its recorded ship, none while it is not recorded.
  const InterpolatedShipFrame* subject = nullptr;
  if (view == CameraView::Replay) {
    if (state.replay && state.replay->sample) subject = &state.replay->sample->frame;
  } else {
    subject = find_subject(input.world_frame, subject_slot);
  }
  const InterpolatedShipFrame* target_ship = nullptr;
  // Relies on the order of the enumerators: views numbered above Cockpit get no target ship.
  if (static_cast<std::uint8_t>(view) <= static_cast<std::uint8_t>(CameraView::Cockpit) && input.has_target) {
    target_ship = find_present(input.world_frame, input.target_slot);
  }
  const bool target_focus = input.match_status_present && input.match_live && !state.elimination_camera.armed() &&
                            target_ship != nullptr && !input.view_cycle_blocked &&
                            input.controls.target_focus_held &&
                            (view == CameraView::Player || view == CameraView::CloseChase);

  const RigSteps steps = rig_steps(input.authority_present ? std::optional<std::uint32_t>(input.authority_ticks)
                                                           : std::nullopt,
                                   input.frame_delta, soft_reset);
  // Without a step the rig keeps its state, and its last camera is used again below.
  if (steps.count > 0) {
    // The rig keeps running as a chase view behind the cockpit, which leaves a current camera to
    // fall back on.
    const CameraView rig_view = view == CameraView::Cockpit ? CameraView::Player : view;
    ChaseStep step;
    if (subject != nullptr) {
      state.camera_rig.prepare(rig_view, subject->player_slot);
      // Comes before rig_sweep.get() below, because it may replace the sweep and leave an earlier
      // pointer dangling.
      keep_sweep(state, input.arena);
      step.view = rig_view;
      step.position = finite_or_zero(subject->position);
      step.orientation = orientation_of(*subject);
      if (target_ship != nullptr) step.target_ship = finite_or_zero(target_ship->position);
      step.environment = rig_environment(input.arena, rig_view, step.position, step.orientation);
      step.sweep = state.rig_sweep.get();
      step.step_seconds = steps.seconds;
      // Frame-length steps use the filter's motion correction; fixed ticks all last 1/60 s and
      // take the plain blend.
      step.moving = !input.authority_present;
      step.target_focus = target_focus;
    }
    const float far_distance = rig_far_distance(arena_extent(input.arena));
    const ImpactSample sample = impact_sample(input);
    for (std::uint32_t i = 0; i < steps.count; ++i) {
      // Stepped before the subject is tested, so kicks and their observation go on while there is
      // no ship to frame.
      const KickOffsets kick = state.impact_kick.step(sample, state.impact_event);
      if (view == CameraView::Cockpit && cockpit_followed_owner) {
        // The cockpit keeps the intensity, while the rig below is driven by applied.
        state.cockpit_kick = {kick.eye, kick.look, kick.intensity};
      } else if (kick.applied == 0.0f) {
        state.cockpit_kick = {};
      }
      observe_kick(state.combat_feel_observation, kick);
      if (subject == nullptr) continue;
      step.eye_kick = kick.eye;
      step.look_kick = kick.look;
      step.kick_intensity = kick.applied;
      const ChaseFrame frame = frame_chase(state.camera_rig, step);
      // With two steps in a frame both advance the rig, but only the second camera remains.
      state.rig_camera = rig_camera(state.camera_rig, frame, rig_view, far_distance);
    }
  }

  // The presented camera: the deployment cinematic while the match deploys,
  // the launch shot while the owner's ship materializes in a live match, the
  // elimination camera while it has a focus or a camera, the cockpit's in the
  // cockpit view when it can be built, else the rig's.
  state.deployment_view = {};
  const bool placed = input.world_frame != nullptr && input.match_status != nullptr && input.has_owner &&
                      input.arena != nullptr;
  if (placed && input.match_deployment && input.deployment_countdown) {
    if (const auto plan =
            deployment_camera::resolve(input.world_frame, *input.match_status, input.owner_slot, input.arena->data)) {
      // Takes the rig's camera, which is why the rig is stepped before any cinematic is chosen.
      // When no plan can be resolved, control falls through to the cameras below.
      state.deployment_view = deployment_camera::cinematic(*plan, *input.deployment_countdown, state.rig_camera);
      state.camera = state.deployment_view.camera;
      return changed;
    }
  }
  if (placed && input.match_live && input.cockpit_blocked) {
    if (const auto plan =
            deployment_camera::resolve(input.world_frame, *input.match_status, input.owner_slot, input.arena->data)) {
      state.camera = deployment_camera::launch_shot(*plan);
      return changed;
    }
  }
  if (state.elimination_camera.armed() && input.world_frame != nullptr) {
    // Without a camera from here, the frame goes on to the cockpit or the rig.
    if (auto eliminated = elimination_view(state.elimination_camera, input.elimination_focus)) {
      state.camera = std::move(eliminated);
      return changed;
    }
  }
  if (const auto cockpit = view == CameraView::Cockpit ? cockpit_view_camera(state, input) : std::nullopt) {
    state.camera = cockpit;
    // Set only when the cockpit camera is really presented; the early returns above leave it
    // inactive, which also ends the cockpit kick at the next frame.
    state.cockpit_view = {true, input.cockpit_subject->player_slot};
  } else if (state.rig_camera) {
    state.camera = state.rig_camera;
  }
  return changed;
}

}  // namespace qorv_game_product::world
