#pragma once
// Ship surface attitude, authority side: the local ship driven over the two
// launch ramps of a hangar, then down into and up out of a relay underpass,
// stopped at fixed x positions for the client's captures, measured every
// fixed tick per route and judged against fixed limits.
//
// The authority's update counts the fixed ticks of each frame once
// (count_fixed_ticks, which also ends the run past 1,800 ticks) and then
// advances the phases with the same count; the advance never adds them
// again. The client's shaper holds forward in the driving phases (1, 3, 5,
// 7, 9) and nothing in the others. Lines go under "ship-surface-attitude":
// progress at level 1, failures at level 3.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
struct ShipSurfaceAttitudeSample;
}  // namespace qorv_runtime

namespace qorv_server::rendered_authority {

namespace ship_surface_attitude {

inline constexpr std::string_view kScenario = "ramp-traversal-v1";
inline constexpr std::uint32_t kTimeoutTicks = 1800;
inline constexpr std::uint32_t kSettleTicks = 74;   // a settle ends above this
inline constexpr std::uint32_t kRecoverTicks = 59;  // a recover ends above this
inline constexpr float kHangarYawDegrees = 90.0f;
inline constexpr float kUnderpassYawDegrees = -90.0f;
// The route plan's x marks.
inline constexpr float kHangarApproachX = 170.0f;
inline constexpr float kHangarExitX = 235.0f;
inline constexpr float kUnderpassDescentX = 855.0f;
inline constexpr float kUnderpassAscentX = 585.0f;
inline constexpr float kUnderpassExitX = 475.0f;
// The ramps each route must have crossed and settled on.
inline constexpr std::string_view kHangarRamps[2] = {"/launch-ramp-lower", "/launch-ramp-upper"};
inline constexpr std::string_view kUnderpassRamps[2] = {"/underpass-route-1", "/underpass-route-4"};

// The judgement's limits.
inline constexpr std::uint32_t kMinimumSamples = 90;
inline constexpr std::uint32_t kMinimumActive = 30;
inline constexpr std::uint32_t kMinimumSlope = 30;
inline constexpr std::uint32_t kMinimumSettled = 8;
inline constexpr float kSettledNormalErrorDegrees = 5.25f;
inline constexpr float kVisibleTiltRadians = 0.13962634f;  // 8 degrees
inline constexpr float kMaximumAngularSpeed = 1.222f;
inline constexpr float kMaximumAngularAcceleration = 3.86f;
inline constexpr float kMaximumAngularStep = 0.022333335f;
inline constexpr float kMinimumHullClearance = -0.05f;
inline constexpr float kMaximumYawErrorDegrees = 0.01f;

enum class Phase : std::uint8_t {
  WaitingForShip = 0,
  HangarApproach = 1,
  HangarSettle = 2,
  HangarExit = 3,
  HangarRecover = 4,
  UnderpassDescent = 5,
  UnderpassDescentSettle = 6,
  UnderpassAscent = 7,
  UnderpassAscentSettle = 8,
  UnderpassExit = 9,
  UnderpassRecover = 10,
  Complete = 11,
};
std::string_view phase_name(Phase phase);

enum class Contact : std::uint8_t { None, Ground, Ramp };

// What one fixed-tick sample of the ship says, as the metrics read it.
// `ramp`, `normal_error_degrees` count only on a ramp, `hull_clearance` on
// any contact.
struct Sample {
  float x = 0.0f;
  float yaw_degrees = 0.0f;
  float pitch_radians = 0.0f;
  float roll_radians = 0.0f;
  float pitch_rate = 0.0f;  // rad/s
  float roll_rate = 0.0f;
  bool active = false;  // the attitude tracks the surface
  Contact contact = Contact::None;
  std::string_view ramp;
  float normal_error_degrees = 0.0f;
  float hull_clearance = 0.0f;
};
// The runtime's sample read as above: a collision ramp under the hull is a
// ramp contact (its id, the tilt against it, the clearance), any other
// support is ground. The view borrows the runtime sample's id.
Sample sample_of(const qorv_runtime::ShipSurfaceAttitudeSample& sample);

// `identifiers` joined by ",".
std::string join_ids(const std::vector<std::string>& identifiers);
// Appends `identifier` unless an equal one is present.
void push_unique(std::vector<std::string>& identifiers, std::string_view identifier);
// The runtime's active arena identifier, "unknown" without one.
std::string arena_id(const qorv_runtime::QorvRuntime& runtime);

// What one route measured. The counters saturate; a NaN never replaces a
// kept extreme.
struct SurfaceRouteMetrics {
  std::string route;
  float reference_yaw_degrees = 0.0f;
  std::vector<std::string> ramps;          // in order of first sight
  std::vector<std::string> settled_ramps;  // the same, settled and active
  std::string last_ramp;                   // under the ship at the latest ramp sample
  std::optional<float> previous_pitch;
  std::optional<float> previous_roll;
  std::optional<float> previous_pitch_rate;
  std::optional<float> previous_roll_rate;
  std::uint32_t samples = 0;
  std::uint32_t active = 0;
  std::uint32_t slope = 0;
  std::uint32_t settled = 0;
  float min_normal_error_deg = std::numeric_limits<float>::infinity();
  float max_normal_error_deg = 0.0f;
  float max_pitch_rad = 0.0f;
  float max_roll_rad = 0.0f;
  float max_angular_speed = 0.0f;
  float max_angular_acceleration = 0.0f;
  float max_angular_step = 0.0f;
  float min_hull_clearance = std::numeric_limits<float>::infinity();
  float max_yaw_error_deg = 0.0f;

  SurfaceRouteMetrics(std::string_view route_name, float reference_yaw);

  // One sample standing for `ticks` fixed ticks (1 or more).
  void observe(const Sample& sample, std::uint8_t ticks);
  // Drops the previous pitch, roll and rates: the next sample starts anew.
  void forget_motion();
  // None when the route passed, else the first failing reason.
  std::optional<std::string> require_passed(std::string_view first_ramp, std::string_view second_ramp) const;
  // The route-passed line; false when the host refused it.
  bool publish_passed(qorv_host_api::ProductHost& host) const;
};

// "capture route=<route> ramp=<last ramp>" at level 1; without a ramp the
// failure "capture-without-ramp" is reported for the capture instead. False
// on either failure.
bool publish_capture(qorv_host_api::ProductHost& host, std::string_view route, std::string_view last_ramp);
// "failed route=<route> reason=<reason>" at level 3; a refused line is let go.
void report_route_failure(qorv_host_api::ProductHost& host, std::string_view route, std::string_view reason);

}  // namespace ship_surface_attitude

class ShipSurfaceAttitudeAcceptance {
 public:
  explicit ShipSurfaceAttitudeAcceptance(std::uint8_t owner);

  // Adds a frame's fixed ticks (saturating). Past 1,800 the timeout line is
  // written and the run has failed: true.
  bool count_fixed_ticks(qorv_host_api::ProductHost& host, std::uint32_t ticks);
  // One phase step for a frame of `ticks` fixed ticks (1 or more), already
  // counted: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, std::uint8_t ticks);

  bool finished() const { return phase_ == ship_surface_attitude::Phase::Complete; }
  ship_surface_attitude::Phase phase() const { return phase_; }
  std::uint32_t phase_ticks() const { return phase_ticks_; }
  std::uint32_t fixed_ticks() const { return fixed_ticks_; }
  std::uint8_t owner() const { return owner_; }
  const ship_surface_attitude::SurfaceRouteMetrics& hangar() const { return hangar_; }
  const ship_surface_attitude::SurfaceRouteMetrics& underpass() const { return underpass_; }

 private:
  bool arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool step(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, float x);
  bool stop_and_enter(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                      ship_surface_attitude::Phase next);
  void enter(ship_surface_attitude::Phase next);
  bool judge(qorv_host_api::ProductHost& host, const ship_surface_attitude::SurfaceRouteMetrics& metrics,
             const std::string_view (&ramps)[2]);

  ship_surface_attitude::SurfaceRouteMetrics hangar_;
  ship_surface_attitude::SurfaceRouteMetrics underpass_;
  std::uint32_t phase_ticks_ = 0;
  std::uint32_t fixed_ticks_ = 0;
  std::uint8_t owner_ = 0;
  ship_surface_attitude::Phase phase_ = ship_surface_attitude::Phase::WaitingForShip;
};

}  // namespace qorv_server::rendered_authority
