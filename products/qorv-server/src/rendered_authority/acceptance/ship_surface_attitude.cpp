/*
 * Drives one ship through two ramp routes, first towards larger x and then towards smaller x, and
 * decides from sampled attitude whether it tilted with the ramps smoothly. A caller feeds
 * count_fixed_ticks for the time limit and advance for the work; either returns true when the run
 * has failed. advance waits for a flying ship, then turns one runtime sample per call into a
 * Sample, adds it to the current route's metrics and lets step decide on the next phase. Each
 * route's metrics are judged once, after its recovery phase, and results go to the host log.
 */
#include "qorv_server/rendered_authority/acceptance/ship_surface_attitude.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "../../trusted_lan/log_text.h"
#include "qorv_host_api/host_text_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/qorv_runtime.h"
#include "ship_flies.h"
#include "veva_varu/int_math.h"

namespace qorv_server::rendered_authority {
namespace ship_surface_attitude {
namespace {

constexpr std::string_view kCategory = "ship-surface-attitude";
// Printed in the armed line. SurfaceRouteMetrics::observe divides by 60 on its own, so a change of
// step has to be made in both places.
constexpr float kFixedStepSeconds = 1.0f / 60.0f;

// The larger or smaller of a kept value and a candidate; a NaN candidate keeps the value.
float keep_max(float kept, float candidate) { return candidate > kept ? candidate : kept; }
float keep_min(float kept, float candidate) { return candidate < kept ? candidate : kept; }

// Counters are weighted by ticks: a sample that stands for 3 ticks adds 3, so the minimum counts
// in require_passed measure time, not calls.
void add(std::uint32_t& counter, std::uint32_t ticks) { counter = veva_varu::saturating_add(counter, ticks); }

// False either when the text cannot become a host log message or when the host refuses the line.
// Callers that publish progress treat false as a failed run, so a missing log line cannot pass
// unnoticed.
bool write(qorv_host_api::ProductHost& host, std::uint32_t level, const std::string& text) {
  const auto message = qorv_host_api::HostLogMessage::try_new(text);
  return message && host.write_log(level, kCategory, *message).has_value();
}

// Compares endings only, so an identifier may carry any prefix before the ramp name that the
// scenario asks for. An empty list matches nothing.
bool ends_with_any(const std::vector<std::string>& identifiers, std::string_view suffix) {
  return std::ranges::any_of(identifiers, [&](const std::string& id) { return id.ends_with(suffix); });
}

}  // namespace

// The table is indexed by the numeric value of the phase, so its order must follow the
// enumerators: value 3 gives "HangarExit". A phase inserted in one place only would shift every
// later name in the timeout line. Values past the table give "Unknown".
std::string_view phase_name(Phase phase) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "WaitingForShip",         "HangarApproach",  "HangarSettle",          "HangarExit",
      "HangarRecover",          "UnderpassDescent", "UnderpassDescentSettle", "UnderpassAscent",
      "UnderpassAscentSettle",  "UnderpassExit",    "UnderpassRecover",      "Complete"};
  const auto index = static_cast<std::size_t>(phase);
  return index < kNames.size() ? kNames[index] : std::string_view("Unknown");
}

// Flattens the runtime's sample into the few values the metrics read. Contact, clearance, ramp and
// normal error are filled only when something supports the ship; otherwise they keep the defaults
// of Sample.
Sample sample_of(const qorv_runtime::ShipSurfaceAttitudeSample& sample) {
  Sample out;
  out.x = sample.position[0];
  out.yaw_degrees = sample.yaw_degrees;
  out.pitch_radians = sample.attitude.pitch_radians;
  out.roll_radians = sample.attitude.roll_radians;
  out.pitch_rate = sample.attitude.pitch_velocity_radians_per_second;
  out.roll_rate = sample.attitude.roll_velocity_radians_per_second;
  out.active = sample.attitude.influence_active;
  if (const auto& support = sample.support) {
    out.hull_clearance = support->clearance;
    // Only a ramp supplies an identifier and a tilt error. Every other kind of supporting box
    // counts as plain ground, which still takes part in the clearance check.
    if (support->box_kind == qorv_arena_data::ArenaCollisionKind::Ramp) {
      out.contact = Contact::Ramp;
      out.ramp = support->box_id;
      out.normal_error_degrees = support->tilt_degrees;
    } else {
      out.contact = Contact::Ground;
    }
  }
  return out;
}

// Commas without spaces keep the whole list one value in a log line of space-separated key=value
// pairs: "a" and "b" become "a,b", and an empty list becomes an empty string.
std::string join_ids(const std::vector<std::string>& identifiers) {
  std::string out;
  for (const auto& id : identifiers) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

// Keeps identifiers in order of first contact. The search is linear, which suits the handful of
// ramps on a route.
void push_unique(std::vector<std::string>& identifiers, std::string_view identifier) {
  if (std::ranges::find(identifiers, identifier) == identifiers.end()) identifiers.emplace_back(identifier);
}

std::string arena_id(const qorv_runtime::QorvRuntime& runtime) {
  const auto arena = runtime.active_arena();
  return arena ? arena->arena_id : std::string("unknown");
}

SurfaceRouteMetrics::SurfaceRouteMetrics(std::string_view route_name, float reference_yaw)
    : route(route_name), reference_yaw_degrees(reference_yaw) {
  // Room for the ramps of a course, so a run does not grow them tick by tick.
  ramps.reserve(8);
  settled_ramps.reserve(8);
  last_ramp.reserve(64);
}

// Adds one sample that stands for the given number of ticks. The count must not be zero, because
// the step and acceleration figures divide by it; advance returns early on zero.
void SurfaceRouteMetrics::observe(const Sample& sample, std::uint8_t ticks) {
  const std::uint32_t t = ticks;
  add(samples, t);
  if (sample.active) add(active, t);

  max_pitch_rad = keep_max(max_pitch_rad, std::fabs(sample.pitch_radians));
  max_roll_rad = keep_max(max_roll_rad, std::fabs(sample.roll_radians));
  max_angular_speed = keep_max(max_angular_speed, std::fabs(sample.pitch_rate));
  max_angular_speed = keep_max(max_angular_speed, std::fabs(sample.roll_rate));

  const float span = static_cast<float>(t);
  const float dt = span / 60.0f;
  // Change of angle per tick, so that samples spanning several ticks compare fairly: pitch going
  // from 0.10 to 0.14 over 2 ticks is a step of 0.02. The first sample has no predecessor and adds
  // no step.
  if (previous_pitch) max_angular_step = keep_max(max_angular_step, std::fabs(sample.pitch_radians - *previous_pitch) / span);
  if (previous_roll) max_angular_step = keep_max(max_angular_step, std::fabs(sample.roll_radians - *previous_roll) / span);
  if (previous_pitch_rate) {
    // Change of rate per second: a pitch rate going from 0.10 to 0.16 over 2 ticks gives 0.06 /
    // (2/60) = 1.8.
    max_angular_acceleration = keep_max(max_angular_acceleration, std::fabs(sample.pitch_rate - *previous_pitch_rate) / dt);
  }
  if (previous_roll_rate) {
    max_angular_acceleration = keep_max(max_angular_acceleration, std::fabs(sample.roll_rate - *previous_roll_rate) / dt);
  }
  // Stored only after the comparisons above, which need the values of the sample before.
  previous_pitch = sample.pitch_radians;
  previous_roll = sample.roll_radians;
  previous_pitch_rate = sample.pitch_rate;
  previous_roll_rate = sample.roll_rate;

  const float difference = sample.yaw_degrees - reference_yaw_degrees;
  // Takes the short way round the circle: a yaw of -179 against a reference of 180 differs by
  // -359, which wraps to 1 degree rather than counting as almost a full turn.
  const float wrapped = std::isfinite(difference) ? std::remainder(difference, 360.0f) : 0.0f;
  max_yaw_error_deg = keep_max(max_yaw_error_deg, std::fabs(wrapped));

  // Airborne samples have already counted towards samples, tilt, rates and yaw. They have no
  // supporting surface, so clearance and ramp figures skip them.
  if (sample.contact == Contact::None) return;
  min_hull_clearance = keep_min(min_hull_clearance, sample.hull_clearance);
  if (sample.contact != Contact::Ramp) return;
  // Outlasts the contact: when the ship leaves the ramp, the name stays for publish_capture until
  // another ramp replaces it.
  last_ramp.assign(sample.ramp);
  push_unique(ramps, sample.ramp);
  add(slope, t);
  min_normal_error_deg = keep_min(min_normal_error_deg, sample.normal_error_degrees);
  max_normal_error_deg = keep_max(max_normal_error_deg, sample.normal_error_degrees);
  // Settled ticks are a subset of slope ticks: the hull must be close to the ramp's normal while
  // the attitude influence is active. A ramp that is merely crossed at a poor angle enters ramps
  // but not settled_ramps.
  if (sample.normal_error_degrees <= kSettledNormalErrorDegrees && sample.active) {
    add(settled, t);
    push_unique(settled_ramps, sample.ramp);
  }
}

// Drops only the values used for differences, so that a ship moved by staging is not charged with
// a jump from its old pose. Counts, extremes and ramp lists are kept.
void SurfaceRouteMetrics::forget_motion() {
  previous_pitch.reset();
  previous_roll.reset();
  previous_pitch_rate.reset();
  previous_roll_rate.reset();
}

// Returns nothing when the route passed, otherwise a short reason for the log. The checks run in
// order and the first failure wins: enough ticks first, then the ramps, then the bounds, so a
// route that barely ran is reported as such and not as a missing ramp.
std::optional<std::string> SurfaceRouteMetrics::require_passed(std::string_view first_ramp,
                                                              std::string_view second_ramp) const {
  if (samples < kMinimumSamples) return "sampled-only-" + std::to_string(samples);
  if (active < kMinimumActive) return "active-only-" + std::to_string(active);
  if (slope < kMinimumSlope) return "slope-only-" + std::to_string(slope);
  if (settled < kMinimumSettled) return "settled-only-" + std::to_string(settled);
  for (const std::string_view suffix : {first_ramp, second_ramp}) {
    // Contact is tested before settling, so the reason tells a ramp that was not reached from one
    // where the ship did not line up.
    if (!ends_with_any(ramps, suffix)) return "missing-ramp-" + std::string(suffix);
    if (!ends_with_any(settled_ramps, suffix)) return "unsettled-ramp-" + std::string(suffix);
  }
  // Written so that a NaN extreme fails its bound.
  if (!(std::max(max_pitch_rad, max_roll_rad) >= kVisibleTiltRadians)) return "no-visible-tilt";
  if (!(max_angular_speed <= kMaximumAngularSpeed)) return "angular-speed";
  if (!(max_angular_acceleration <= kMaximumAngularAcceleration)) return "angular-acceleration";
  if (!(max_angular_step <= kMaximumAngularStep)) return "angular-step";
  if (min_hull_clearance < kMinimumHullClearance) return "hull-clearance";
  if (!(max_yaw_error_deg <= kMaximumYawErrorDegrees)) return "yaw-error";
  return std::nullopt;
}

// Writes every figure behind the verdict and returns whether the host took the line. It does not
// check anything itself, so require_passed has to come first, as it does in judge.
bool SurfaceRouteMetrics::publish_passed(qorv_host_api::ProductHost& host) const {
  using trusted_lan::decimal;
  const std::string line =
      "[ship-surface-attitude] route-passed route=" + route + " samples=" + std::to_string(samples) +
      " active=" + std::to_string(active) + " slope=" + std::to_string(slope) + " settled=" + std::to_string(settled) +
      " ramps=" + join_ids(ramps) + " settledRamps=" + join_ids(settled_ramps) +
      " minNormalErrorDeg=" + decimal(min_normal_error_deg) + " maxNormalErrorDeg=" + decimal(max_normal_error_deg) +
      " maxPitchRad=" + decimal(max_pitch_rad) + " maxRollRad=" + decimal(max_roll_rad) +
      " maxAngularSpeed=" + decimal(max_angular_speed) + " maxAngularAcceleration=" + decimal(max_angular_acceleration) +
      " maxAngularStep=" + decimal(max_angular_step) + " minHullClearance=" + decimal(min_hull_clearance) +
      " maxYawErrorDeg=" + decimal(max_yaw_error_deg);
  return write(host, qorv_host_api::kLogInfo, line);
}

bool publish_capture(qorv_host_api::ProductHost& host, std::string_view route, std::string_view last_ramp) {
  // An empty name means the route has touched no ramp so far. The failure is logged here, and the
  // caller ends the run on the false result.
  if (last_ramp.empty()) {
    report_route_failure(host, route, "capture-without-ramp");
    return false;
  }
  return write(host, qorv_host_api::kLogInfo,
               "[ship-surface-attitude] capture route=" + std::string(route) + " ramp=" + std::string(last_ramp));
}

// The write result is dropped because the run has already failed and the callers report that
// through their own return value.
void report_route_failure(qorv_host_api::ProductHost& host, std::string_view route, std::string_view reason) {
  (void)write(host, qorv_host_api::kLogError,
              "[ship-surface-attitude] failed route=" + std::string(route) + " reason=" + std::string(reason));
}

}  // namespace ship_surface_attitude

namespace surface = ship_surface_attitude;
using surface::Phase;

ShipSurfaceAttitudeAcceptance::ShipSurfaceAttitudeAcceptance(std::uint8_t owner)
    : hangar_("hangar", surface::kHangarYawDegrees),
      underpass_("underpass", surface::kUnderpassYawDegrees),
      owner_(owner) {}

// Returns true once the total exceeds the limit; reaching it exactly is still allowed. Time spent
// waiting for the ship counts as well, so a ship that does not become ready ends in a timeout. The
// total also appears in the final passed line.
bool ShipSurfaceAttitudeAcceptance::count_fixed_ticks(qorv_host_api::ProductHost& host, std::uint32_t ticks) {
  fixed_ticks_ = veva_varu::saturating_add(fixed_ticks_, ticks);
  if (fixed_ticks_ <= surface::kTimeoutTicks) return false;
  (void)surface::write(host, qorv_host_api::kLogError,
                       "[ship-surface-attitude] failed reason=timeout phase=" +
                           std::string(surface::phase_name(phase_)) + " fixedTicks=" + std::to_string(fixed_ticks_));
  return true;
}

// True means the run has failed. False means carry on, and is also the answer after completion, so
// a caller cannot read success from it.
bool ShipSurfaceAttitudeAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                            std::uint8_t ticks) {
  if (ticks == 0 || phase_ == Phase::Complete) return false;
  if (phase_ == Phase::WaitingForShip) return arm(host, runtime);

  const auto taken = runtime.ship_surface_attitude_acceptance_sample(owner_);
  // A failed query and an empty sample both end the run: once armed, the ship has to be there on
  // every call.
  if (!taken || !*taken) return true;
  const surface::Sample sample = surface::sample_of(**taken);
  (phase_ <= Phase::HangarRecover ? hangar_ : underpass_).observe(sample, ticks);
  // Only the standing phases are timed; the travelling ones end at an x position. The ticks are
  // added before step looks at them, so the current call counts towards the wait.
  switch (phase_) {
    case Phase::HangarSettle:
    case Phase::HangarRecover:
    case Phase::UnderpassDescentSettle:
    case Phase::UnderpassAscentSettle:
    case Phase::UnderpassRecover:
      phase_ticks_ = veva_varu::saturating_add(phase_ticks_, static_cast<std::uint32_t>(ticks));
      break;
    default:
      break;
  }
  return step(host, runtime, sample.x);
}

// The ship is taken over once it flies: the bots held, the hangar route
// staged, the armed line written.
bool ShipSurfaceAttitudeAcceptance::arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto* world = runtime.physical_world();
  // No world yet, or a ship not yet flying, is no failure: the phase stays at WaitingForShip and
  // the next call tries again.
  if (world == nullptr) return false;
  const auto ship = qorv_runtime::physical_ship_world::snapshot(*world, owner_);
  if (!ship || !ship_flies(*ship)) return false;
  runtime.set_bots_suspended(true);
  if (!runtime.stage_ship_surface_attitude_acceptance(host, owner_,
                                                       qorv_runtime::ShipSurfaceAttitudeRoute::TowardPositiveX)) {
    return true;
  }
  enter(Phase::HangarApproach);
  // Negated because write returns true on success while arm returns true on failure.
  return !surface::write(host, qorv_host_api::kLogInfo,
                         "[ship-surface-attitude] armed scenario=" + std::string(surface::kScenario) +
                             " arena=" + surface::arena_id(runtime) +
                             " routes=hangar,underpass fixedStep=" + trusted_lan::decimal(surface::kFixedStepSeconds));
}

// The phase machine; true means failed. The hangar route runs towards larger x and the underpass
// towards smaller x, hence the opposite comparisons. In travelling phases the && keeps the result
// false until the threshold is crossed, and from then on it is the outcome of the stop.
bool ShipSurfaceAttitudeAcceptance::step(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                         float x) {
  // Strictly greater: with a limit of N, the wait ends on the first call that brings the total to
  // at least N + 1.
  const bool settled = phase_ticks_ > surface::kSettleTicks;
  const bool recovered = phase_ticks_ > surface::kRecoverTicks;
  switch (phase_) {
    case Phase::HangarApproach:
      return x >= surface::kHangarApproachX && stop_and_enter(host, runtime, Phase::HangarSettle);
    case Phase::HangarSettle:
      if (!settled) return false;
      // Published while the ship is still standing, before the exit phase begins, so the line
      // names the ramp it settled on.
      if (!surface::publish_capture(host, "hangar", hangar_.last_ramp)) return true;
      enter(Phase::HangarExit);
      return false;
    case Phase::HangarExit:
      return x >= surface::kHangarExitX && stop_and_enter(host, runtime, Phase::HangarRecover);
    case Phase::HangarRecover:
      if (!recovered) return false;
      // Judged before the second staging, so a failed hangar route ends the run without starting
      // the underpass.
      if (judge(host, hangar_, surface::kHangarRamps)) return true;
      if (!runtime.stage_ship_surface_attitude_acceptance(host, owner_,
                                                           qorv_runtime::ShipSurfaceAttitudeRoute::TowardNegativeX)) {
        return true;
      }
      underpass_.forget_motion();
      enter(Phase::UnderpassDescent);
      return false;
    case Phase::UnderpassDescent:
      return x <= surface::kUnderpassDescentX && stop_and_enter(host, runtime, Phase::UnderpassDescentSettle);
    case Phase::UnderpassDescentSettle:
      if (!settled) return false;
      if (!surface::publish_capture(host, "underpass-descent", underpass_.last_ramp)) return true;
      enter(Phase::UnderpassAscent);
      return false;
    case Phase::UnderpassAscent:
      return x <= surface::kUnderpassAscentX && stop_and_enter(host, runtime, Phase::UnderpassAscentSettle);
    case Phase::UnderpassAscentSettle:
      if (!settled) return false;
      if (!surface::publish_capture(host, "underpass-ascent", underpass_.last_ramp)) return true;
      enter(Phase::UnderpassExit);
      return false;
    case Phase::UnderpassExit:
      return x <= surface::kUnderpassExitX && stop_and_enter(host, runtime, Phase::UnderpassRecover);
    case Phase::UnderpassRecover:
      if (!recovered) return false;
      if (!runtime.stop_ship_surface_attitude_acceptance(host, owner_)) return true;
      if (judge(host, underpass_, surface::kUnderpassRamps)) return true;
      // Entered before the last line is written, so advance returns early from now on and the line
      // is attempted only once.
      enter(Phase::Complete);
      // The two fixed flags at the end rest on judge having accepted both routes, which includes
      // the yaw error and hull clearance bounds.
      return !surface::write(host, qorv_host_api::kLogInfo,
                             "[ship-surface-attitude] passed scenario=" + std::string(surface::kScenario) +
                                 " arena=" + surface::arena_id(runtime) + " routes=hangar,underpass fixedTicks=" +
                                 std::to_string(fixed_ticks_) + " yawPreserved=true collisionSafe=true");
    // WaitingForShip and Complete are handled in advance before it calls step.
    default:
      return false;
  }
}

// Stops the ship where it stands and moves on; true (failed) when the stop was refused.
bool ShipSurfaceAttitudeAcceptance::stop_and_enter(qorv_host_api::ProductHost& host,
                                                   qorv_runtime::QorvRuntime& runtime, Phase next) {
  // On refusal the phase is left as it was, because enter runs only after an accepted stop.
  if (!runtime.stop_ship_surface_attitude_acceptance(host, owner_)) return true;
  enter(next);
  return false;
}

// Phase changes go through here so that the tick count restarts with them; otherwise a recovery
// would inherit the ticks of the settling before it and end too soon.
void ShipSurfaceAttitudeAcceptance::enter(Phase next) {
  phase_ = next;
  phase_ticks_ = 0;
}

// The route's judgement: its failure reported, or its passed line.
bool ShipSurfaceAttitudeAcceptance::judge(qorv_host_api::ProductHost& host,
                                          const surface::SurfaceRouteMetrics& metrics,
                                          const std::string_view (&ramps)[2]) {
  // The metrics name their own route, so the same code serves both and the log tells them apart.
  if (const auto reason = metrics.require_passed(ramps[0], ramps[1])) {
    surface::report_route_failure(host, metrics.route, *reason);
    return true;
  }
  return !metrics.publish_passed(host);
}

}  // namespace qorv_server::rendered_authority
