#pragma once
// The chase camera rig: the view codes, the per-view framing parameters, the
// moving-target filter that smooths eye and look-at point, the clear-path
// clamp that keeps the eye out of walls, the choice of the normal view and
// one framing step of the rig behind its subject ship.
#include <cstdint>
#include <optional>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/world/camera_environment.h"
#include "qorv_presentation/quaternion.h"

namespace qorv_game_product::world {

// Shared with the match interface's scene control.
enum class CameraView : std::uint8_t {
  Player = 0,
  CloseChase = 1,
  Target = 2,
  Tactical = 3,
  Cockpit = 4,
  Observer = 5,
  Replay = 6,
};

// The view's log name ("chase", "close-chase", ...).
const char* camera_view_name(CameraView view);

// The framing parameters of a view; offsets are in the ship frame.
struct RigPreset {
  Vec3 eye_offset;
  Vec3 confined_eye_offset;
  float look_ahead;
  float confined_look_ahead;
  float field_of_view;
  float filter_rate;  // per second
  float target_height;
};
const RigPreset& rig_preset(CameraView view);

// Smooths a point that follows a target. With `moving`, a target that moves
// at constant speed v is followed v * (1/rate - 1/60) behind at any step
// length, so the framing does not change with the frame rate.
struct MovingTargetFilter {
  std::uint32_t has_previous = 0;
  Vec3 previous_target{};

  Vec3 sample(const std::optional<Vec3>& current, const Vec3& target, bool moving, float dt, float rate);
};

// The arena as the camera probes it: the first contact of a box of half
// extents 1.25 swept from `from` to `to` against the solid geometry, as a
// fraction of the path (any value; the rig clamps it), or none when the path
// is clear or the query failed.
class CameraSweep {
 public:
  virtual ~CameraSweep() = default;
  virtual std::optional<float> first_hit(const Vec3& from, const Vec3& to) = 0;
};

struct CameraRig {
  std::optional<Vec3> eye;     // without kick
  std::optional<Vec3> target;  // without kick
  MovingTargetFilter eye_filter;
  MovingTargetFilter target_filter;
  float close_chase_blend = 0.0f;
  float tactical_blend = 0.0f;
  float target_framing = 0.0f;
  float confinement = 0.0f;
  float confinement_hold = 0.0f;
  float boom_fraction = 1.0f;
  float field_of_view = 60.0f;
  bool active = false;
  std::uint8_t subject_slot = 0;

  // The point on the way from `from` to `to` that stops 1.25 short of the
  // first obstacle, keeping at least 3 % of the path; `to` without a sweep.
  static Vec3 clamp_to_clear_path(CameraSweep* sweep, const Vec3& from, const Vec3& to);

  // Makes the rig ready for `view` on the ship of `slot`: a rig that is not
  // active or was set up for another ship starts over (the filters stay).
  void prepare(CameraView view, std::uint8_t slot);
  // Entering or leaving the cockpit: the framing starts over, filters stay.
  void soft_reset();
  // Everything as new, filters emptied.
  void reset() { *this = CameraRig{}; }
};

// The share of the boom `offset` from `pivot` that keeps the eye 1.25 short
// of the first obstacle (at least 3 %); 1 when the boom is clear.
float boom_target(CameraSweep* sweep, const Vec3& pivot, const Vec3& offset);

// One step of the rig behind its subject.
struct ChaseStep {
  CameraView view = CameraView::Player;  // the cockpit counts as Player
  Vec3 position{};
  qorv_presentation::Quaternion orientation{};
  std::optional<Vec3> target_ship;  // the target view's ship
  // The environment of the chosen camera volume at the subject, if any.
  std::optional<CameraEnvironment> environment;
  CameraSweep* sweep = nullptr;  // none without an arena
  float step_seconds = 0.0f;
  bool moving = false;        // the steps follow the frame time
  bool target_focus = false;  // the player holds target focus
  Vec3 eye_kick{};
  Vec3 look_kick{};
  float kick_intensity = 0.0f;
};

struct ChaseFrame {
  Vec3 eye{};
  Vec3 target{};
  Vec3 pivot{};
};

// Frames the subject from behind and updates the rig; the frame carries the
// kick, the rig keeps the eye and target without it.
ChaseFrame frame_chase(CameraRig& rig, const ChaseStep& step);

// The rig's camera of a framed step; `far` from `rig_far_distance`.
Camera rig_camera(const CameraRig& rig, const ChaseFrame& frame, CameraView view, float far_distance);
// The far plane for an arena grid of the given extent (grid cells times
// tile size, the larger axis); 5000 without an arena.
float rig_far_distance(std::optional<float> arena_extent);

// How many rig steps a frame runs: the authority's ticks of the frame (at
// most 2) when a same-process authority handed in the world, else one step
// of the frame time; a soft reset forces at least one.
struct RigSteps {
  std::uint32_t count = 0;
  float seconds = 0.0f;
};
RigSteps rig_steps(std::optional<std::uint32_t> authority_ticks, float frame_delta, bool soft_reset);

// The normal view and the requests applied to it.
struct CameraViewState {
  CameraView normal_view = CameraView::Player;
  std::uint8_t applied_view_request = 0;
  std::uint8_t saved_view = 255;            // 255: none
  std::uint8_t normal_view_override = 255;  // 255: none
};

struct ViewControls {
  bool force_tactical = false;
  bool cycle_allowed = false;  // the match is live and cycling is not blocked
  bool cycle_pressed = false;
  bool cockpit_available = false;
  CameraView requested_view = CameraView::Player;
};

// Applies a forced view, a changed request and the view-cycle press. True
// when the normal view changed to Player or Tactical by a request or by
// cycling (a forced view beginning or a saved view returning never counts),
// so that the caller stores the preference.
bool choose_view(CameraViewState& state, const ViewControls& controls);

}  // namespace qorv_game_product::world
