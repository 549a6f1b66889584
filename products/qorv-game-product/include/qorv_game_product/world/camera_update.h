#pragma once
// The world presentation's camera, once per presented frame: the normal view
// and the requests applied to it, the framed ship, the chase rig's steps with
// the impact kick, and the camera handed to the renderer.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/world/camera_rig.h"
#include "qorv_game_product/world/impact_kick.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_client::presentation::world_interpolation {
class InterpolatedWorldFrame;
struct InterpolatedShipFrame;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_game_product::world {

class ArenaCameraSweep;
class ReplayRing;
struct MatchStatus;
struct ReplayPresentation;

// What the player pressed or holds this frame that the camera reads.
struct CameraControls {
  bool view_cycle_pressed = false;
  bool previous_subject_pressed = false;
  bool next_subject_pressed = false;
  bool target_focus_held = false;
};

// Everything one frame of the camera reads; the world presentation fills it
// from the relay, the client application and its own record.
struct CameraFrameInput {
  std::optional<float> deployment_countdown;  // milliseconds left
  const vevo_daza_dove::PreparedShip* owner_ship = nullptr;  // the local player's ship model
  bool cockpit_allowed = false;

  // The owner's latest authoritative sample.
  std::uint64_t sample_tick = 0;
  std::uint32_t collision_flag = 0;               // non-zero: the sample reports a collision
  std::array<std::int16_t, 2> impact_velocity{};  // x and z in tenths
  float shield = 0.0f;
  float armour = 0.0f;
  Vec3 position{};
  std::uint8_t sample_slot = 0;
  std::optional<bool> sample_alive;  // absent: not reported

  CameraControls controls;
  const qorv_arena_data::PreparedArena* arena = nullptr;
  float aspect = 16.0f / 9.0f;  // width / height of the presentation surface
  float frame_delta = 0.0f;     // seconds since the last frame
  bool has_target = false;
  std::uint8_t target_slot = 0;
  std::uint8_t cockpit_view_angle = 0;     // degrees
  std::uint8_t cockpit_kick_strength = 0;  // percent
  bool view_cycle_blocked = false;
  bool force_tactical = false;
  // The match is live and the requested view is a player view (below Observer).
  bool live_player_view = false;
  CameraView requested_view = CameraView::Player;

  // From the presentation's own record.
  const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* world_frame = nullptr;
  // The owner's ship frame while the cockpit may be shown (the owner is in
  // the live match's roster, in the world frame, not materializing and not
  // eliminated); none otherwise.
  const qorv_client::presentation::world_interpolation::InterpolatedShipFrame* cockpit_subject = nullptr;
  bool has_owner = false;
  std::uint8_t owner_slot = 0;
  // A same-process authority handed in this frame's world, advancing this
  // many ticks.
  bool authority_present = false;
  std::uint32_t authority_ticks = 0;
  bool match_status_present = false;
  const MatchStatus* match_status = nullptr;  // the relay's status while present: its roster places the shots
  bool match_live = false;        // the status's phase is live
  bool match_deployment = false;  // the status's phase is deployment
  bool cockpit_blocked = false;   // the owner's ship is still materializing
  // The recorded frames a replay starts from (none: nothing recorded).
  const ReplayRing* replay_ring = nullptr;
  // Where the armed elimination camera looks this frame: the killer (or the
  // own ship) once it has moved on, else the own ship's remains; none when
  // nothing is found.
  std::optional<Vec3> elimination_focus;
};

struct ObservedSubject {
  bool present = false;
  std::uint8_t slot = 0;
};

struct CockpitViewState {
  bool active = false;
  std::uint8_t slot = 0;
};

// The kick as the cockpit view applies it.
struct CockpitKick {
  Vec3 eye{};
  Vec3 look{};
  float intensity = 0.0f;

  bool operator==(const CockpitKick&) const = default;
};

// The deployment cinematic's or launch shot's camera of this frame.
struct DeploymentView {
  std::optional<Camera> camera;
  std::string own_team;
  std::string other_team;
  float progress = 0.0f;
  float remaining_ms = 0.0f;
  std::uint8_t phase = 0;  // 0 enemy hangar, 1 allied hangar, 2 player ship

  bool operator==(const DeploymentView&) const = default;
};

// The camera that turns to the killer after the owner's ship is destroyed.
struct EliminationCamera {
  std::uint32_t marker = 2;  // 2 not armed; 0 armed without an eye; 1 armed with one
  Vec3 eye{};
  std::uint32_t focus_known = 0;
  Vec3 focus{};
  std::optional<Camera> camera;
  float elapsed = 0.0f;  // seconds since arming, at most 60
  std::uint8_t killer_known = 0;
  std::uint8_t killer_slot = 0;
  std::uint8_t seen_down = 0;
  std::uint8_t started = 0;
  std::uint8_t own_slot = 0;

  bool armed() const { return marker != 2; }

  bool operator==(const EliminationCamera&) const = default;
};

// How the combat felt to the local player; the kick writes its half.
struct CombatFeelObservation {
  std::uint64_t plasma_launches = 0;
  std::uint64_t shield_strikes = 0;
  std::uint64_t hull_impacts = 0;
  std::uint64_t local_eliminations = 0;
  std::uint64_t kick_started = 0;
  std::uint64_t kick_ended = 0;
  float intensity = 0.0f;
  float peak_intensity = 0.0f;
  float peak_eye_kick = 0.0f;
  float peak_look_kick = 0.0f;
  bool kick_active = false;
  std::optional<bool> recording;  // absent: the observation is off

  bool operator==(const CombatFeelObservation&) const = default;
};

// The camera's members of the world presentation.
struct CameraState {
  CameraState();
  ~CameraState();
  CameraState(CameraState&&) noexcept;
  CameraState& operator=(CameraState&&) noexcept;

  CameraView normal_view = CameraView::Player;
  CameraView normal_view_preference = CameraView::Player;
  std::uint8_t applied_view_request = 0;
  std::uint8_t saved_view = 255;            // 255: none
  std::uint8_t normal_view_override = 255;  // 255: none
  ObservedSubject observed_subject;
  CockpitViewState cockpit_view;
  CameraRig camera_rig;
  // The rig's probes against the arena the sweep was made for; none without
  // an arena or for an arena without collision boxes.
  std::unique_ptr<ArenaCameraSweep> rig_sweep;
  std::optional<Camera> camera;      // the presented camera
  std::optional<Camera> rig_camera;  // the last rig step's camera
  DeploymentView deployment_view;
  EliminationCamera elimination_camera;
  ImpactKick impact_kick;
  std::optional<ImpactEvent> impact_event;
  CockpitKick cockpit_kick;
  CombatFeelObservation combat_feel_observation;
  // The running replay, from its starting frame until it ends or the view
  // leaves it; none otherwise.
  std::unique_ptr<ReplayPresentation> replay;

  // Back to the preference: no request applied, nothing saved or
  // overridden, no camera or replay, the rig as new.
  void reset();
  // The rig as new, its filters emptied and its probes dropped (the
  // elimination camera's end, the acceptance camera's restore).
  void reset_rig();
};

// One frame of the camera. True when the normal view changed this frame to
// Player or Tactical by a request or by cycling, so that the caller stores
// the preference; a forced view beginning or a saved view returning never
// counts.
bool update_camera(CameraState& state, const CameraFrameInput& input);

}  // namespace qorv_game_product::world
