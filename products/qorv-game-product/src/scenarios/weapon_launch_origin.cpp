// Weapon launch-origin acceptance: the case table, the proof cameras, the
// launch audits, the phase machine of the observer and the command step
// that stages each case and presses its trigger.
#include "qorv_game_product/scenarios/weapon_launch_origin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_host_api/host_log.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "scenario_text.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::acceptance_weapon_launch_origin {
namespace {

using Failure = std::unexpected<std::uint32_t>;
using scenario_text::line;

namespace authority = qorv_server::rendered_authority;

// Consecutive ready frames before a case's baselines are taken, and the
// frames of each later step.
constexpr std::uint32_t kReadyFrames = 8;
// A phase counts from 1 on its first frame, because entering it sets the counter to 0. The trigger
// line is therefore logged on the 12th frame of the baseline phase, and these frames come on top
// of the 8 ready frames before it.
constexpr std::uint32_t kTriggerFrame = 12;
// Shared by the launch wait and the impact wait. Frame 120 of a wait still looks for its event;
// frame 121 fails the run.
constexpr std::uint32_t kWaitLimit = 120;
// Counted within the launch hold, so it must not exceed kRevealFrames: the hold ends there, and a
// later bolt window would not be reached.
constexpr std::uint32_t kBoltWindowFrame = 7;
// The launch hold writes one reveal line per frame, numbered 1 to 30, and leaves on the last.
constexpr std::uint32_t kRevealFrames = 30;
constexpr std::uint32_t kImpactBaselineFrame = 4;
constexpr std::uint32_t kImpactHoldFrames = 10;
constexpr std::uint32_t kPeakTriggerFrame = 12;
constexpr std::uint32_t kPeakHoldFrames = 10;
// A launch may leave this far from the staged origin; the cannon is on its
// target pitch within this many radians; the shield loss matches the damage
// within this many units of shield.
constexpr float kOriginTolerance = 0.0001f;
// Compared with the cannon's pitch before a plasma case may start. The origin is staged from the
// ship's current pitch, so a cannon still turning would shift the expected muzzle between frames.
constexpr float kPitchTolerance = 0.001f;
constexpr float kShieldLossTolerance = 0.01f;
// Where the reveal reads no tracked projectile: as far as the target.
constexpr float kUntrackedDistance = 230.0f;
// The largest signed 32-bit value. The expected shot number stops here, and runtime_case narrows
// it to a signed int, so a higher number would not fit.
constexpr std::uint32_t kMaxShotSequence = 2147483647u;
// Matched against the row's name, so renaming that row in the case table without changing this
// text silences the charge-window line.
constexpr std::string_view kFullChargeCase = "plasma-full";
// The peak's grid: eight flashes a row 1.2 apart, six rows.
constexpr float kPeakSpacing = 1.2f;
// Spawned and retired totals expected at the end: one flash for each case plus a full grid. The
// extra flash sent to overflow the grid is counted as evicted, not as spawned.
constexpr std::uint64_t kPeakLaunchFlashes = kCaseCount + kPeakCapacity;

// Vectors shorter than this read as no direction.
constexpr float kShortest = 1.1920929e-7f;  // 2^-23
// Applied to the cross product of the raw staged vectors when the peak grid is laid out, and much
// coarser than kShortest, which serves the camera axes.
constexpr float kShortestSide = 0.0001f;

// Indexed by the view number, so the order must follow the View enum below. A number past the end
// is named "side", in step with the cameras, whose default branch is the side view.
constexpr std::array<std::string_view, kViewCount> kViewNames = {"side", "front", "chase", "tactical",
                                                                 "distant-chase"};
enum View : std::uint8_t { kSide = 0, kFront = 1, kChase = 2, kTactical = 3, kDistantChase = 4 };

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scaled(const Vec3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// `v` made unit length; none when it is shorter than `shortest` or not finite.
std::optional<Vec3> unit(const Vec3& v, float shortest) {
  const float n = length(v);
  // A NaN or infinite length is refused first, and a zero length falls under the minimum, so the
  // division below has a finite, non-zero divisor.
  if (!std::isfinite(n) || n < shortest) return std::nullopt;
  return scaled(v, 1.0f / n);
}

// The staged frame's axes: forward F, up U (each (0, 1, 0) when it has no
// direction) and the side S = U x F, none when F and U are parallel.
struct Axes {
  Vec3 f;
  Vec3 u;
  std::optional<Vec3> s;
};
// F and U are normalised separately and not made perpendicular to each other. With F = (0, 0, 1)
// and U = (0, 1, 0), S comes out as (1, 0, 0). If F has no direction while U points straight up,
// both are (0, 1, 0), their cross product is zero and S stays empty, which the side views must
// handle.
Axes axes_of(const StagedWeaponLaunchCase& staged) {
  constexpr Vec3 kUp{0.0f, 1.0f, 0.0f};
  Axes a{unit(staged.forward, kShortest).value_or(kUp), unit(staged.up, kShortest).value_or(kUp), std::nullopt};
  a.s = unit(cross(a.u, a.f), kShortest);
  return a;
}

Camera looking(const Vec3& eye, const Vec3& target) {
  Camera camera;
  camera.eye = eye;
  camera.target = target;
  camera.field_of_view_degrees = 60.0f;
  camera.near_distance = 0.1f;
  camera.far_distance = 10000.0f;
  return camera;
}

// "x,y,z" of a point.
std::string triple(const Vec3& v) { return line(v[0], ",", v[1], ",", v[2]); }

float distance(const Vec3& a, const Vec3& b) { return length(sub(a, b)); }

// A line the log rules refuse is dropped; only the host's failure counts.
bool write(qorv_host_api::LogSink& log, std::uint32_t level, const std::string& text) {
  const auto written = qorv_host_api::log(log, level, kCategory, text);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

// Callers log before they change phase and return at once on failure, so a host that cannot write
// the line ends the step with the scenario still in its old phase.
StepResult progress(qorv_host_api::LogSink& log, const std::string& text) {
  if (!write(log, qorv_host_api::kLogInfo, text)) return Failure(kScenarioFailed);
  return {};
}

// A failure of the scenario's own checks, named on standard error.
Failure failed(qorv_host_api::LogSink& log, const WeaponLaunchOriginScenario& s, std::string_view reason,
               std::uint32_t code = kScenarioFailed) {
  // There is no row once the cases are used up, so a failure from then on is reported under
  // "peak". The result of writing the line is ignored, since the failure code is returned either
  // way.
  const WeaponLaunchCase* row = s.current_case();
  (void)write(log, qorv_host_api::kLogError,
              line("[weapon-launch-origin] phase=failed case=", row != nullptr ? row->name : "peak",
                   " view=", view_name(s.view), " reason=", reason));
  return Failure(code);
}

// Gives the number of the current frame without storing it. A handler that stays in its phase must
// write it back to frame_counter, or the phase stops advancing. Saturating keeps a long count from
// wrapping to 0.
std::uint32_t next_frame(const WeaponLaunchOriginScenario& s) {
  return veva_varu::saturating_add(s.frame_counter, std::uint32_t{1});
}

// Use this for every phase change: resetting the counter here is what lets each phase's frame
// limits start from 1.
void enter(WeaponLaunchOriginScenario& s, Phase phase) {
  s.phase = phase;
  s.frame_counter = 0;
}

// Clears what belongs to one case. With staged false, the next prepare phase waits until the
// command step has staged the new row, so it can't read the old origin. expected_shot_sequence is
// left alone on purpose of the count: it runs on across the plasma cases. After the last row the
// scenario goes to the peak.
void end_case(WeaponLaunchOriginScenario& s) {
  s.tracked_projectile.reset();
  s.staged = false;
  s.case_index = veva_varu::saturating_add(s.case_index, std::uint64_t{1});
  s.first_staging_done = false;
  s.charge_window_logged = false;
  enter(s, s.case_index < kCaseCount ? Phase::LaunchPrepare : Phase::PeakPrepare);
}

// The first presented projectile of the local ship of the row's kind
// (plasma, or either rocket warhead).
const world::RelayProjectile* presented_projectile(const WorldPresentation& presentation, std::uint8_t local,
                                                   LaunchKind kind) {
  for (const world::RelayProjectile& p : presentation.relay_projectiles) {
    if (!p.owned || p.owner_slot != local) continue;
    const bool plasma = p.kind == 0;
    const bool rocket = p.kind == 1 || p.kind == 2;
    if ((kind == LaunchKind::Plasma && plasma) || (kind == LaunchKind::Rocket && rocket)) return &p;
  }
  return nullptr;
}

std::string cell_debug(const std::optional<std::int8_t>& cell) {
  return cell ? line("Some(", static_cast<int>(*cell), ")") : std::string("None");
}

}  // namespace

// ---- the tables ----

std::string_view kind_name(LaunchKind kind) { return kind == LaunchKind::Plasma ? "plasma" : "rocket"; }

// Reads the byte as signed, so 255 prints as -1. The rocket evidence is converted the same way,
// which lets the audit compare the two directly.
int printed_cell(std::uint8_t cell) { return static_cast<std::int8_t>(cell); }

std::string_view view_name(std::uint8_t view) { return view < kViewCount ? kViewNames[view] : "side"; }

// Null means the table is used up and the peak is running. The case phases that need a row treat
// null as a failure, while the command step uses it to tell the peak from a case.
const WeaponLaunchCase* WeaponLaunchOriginScenario::current_case() const {
  return case_index < kCaseCount ? &kCases[case_index] : nullptr;
}

// Plasma depends on the shot number and the present cannon pitch, a rocket on its cell alone. With
// no row the request falls through to plasma, which is how the peak gets its muzzle.
StageRequest stage_request(const WeaponLaunchOriginScenario& s, float ship_pitch) {
  const WeaponLaunchCase* row = s.current_case();
  if (row != nullptr && row->kind == LaunchKind::Rocket) return {LaunchKind::Rocket, 0, 0.0f, row->cell};
  return {LaunchKind::Plasma, s.expected_shot_sequence, ship_pitch, 0};
}

// ---- the cameras ----

Camera launch_camera(std::uint8_t view, const StagedWeaponLaunchCase& staged, LaunchKind kind) {
  const Axes a = axes_of(staged);
  // Plasma views look ahead of the muzzle along F, rockets at the origin itself. The eye is placed
  // from the shifted point too, so the whole camera moves: in the front view a plasma case looks
  // 24 units ahead of the muzzle from 184 units ahead and 6 up.
  const float lead = kind == LaunchKind::Plasma ? (view == kTactical ? 55.0f : 24.0f) : 0.0f;
  const Vec3 o = add(staged.expected_origin, scaled(a.f, lead));
  Vec3 eye;
  switch (view) {
    case kFront:
      eye = add(add(o, scaled(a.f, 160.0f)), scaled(a.u, 6.0f));
      break;
    case kChase:
      eye = add(sub(o, scaled(a.f, 48.0f)), scaled(a.u, 9.0f));
      break;
    case kTactical:
      // Measured in world axes, not the ship's, so the picture does not turn with the staged
      // frame. The small Z offset keeps the line of sight from being exactly vertical.
      eye = add(o, Vec3{0.0f, 180.0f, -4.0f});
      break;
    case kDistantChase:
      eye = add(sub(o, scaled(a.f, 160.0f)), scaled(a.u, 2.0f));
      break;
    default: {
      // With F and U parallel there is no side, so the eye goes overhead instead. If U is (0, 1,
      // 0), the 8 units added next put it 168 above the point it looks at.
      const Vec3 side = a.s ? scaled(*a.s, 160.0f) : Vec3{0.0f, 160.0f, 0.0f};
      eye = add(add(o, side), scaled(a.u, 8.0f));
      break;
    }
  }
  return looking(eye, o);
}

Camera impact_camera(std::uint8_t view, const StagedWeaponLaunchCase& staged, const Vec3& aim_point) {
  // The axes still come from the launch, so front and chase keep their meaning relative to the
  // shot, but the distances are measured from the aim point and are much shorter than at launch.
  // Both chase views share one position here.
  const Axes a = axes_of(staged);
  const Vec3& t = aim_point;
  Vec3 eye;
  switch (view) {
    case kFront:
      eye = add(add(t, scaled(a.f, 34.0f)), scaled(a.u, 6.0f));
      break;
    case kChase:
    case kDistantChase:
      eye = add(sub(t, scaled(a.f, 28.0f)), scaled(a.u, 9.0f));
      break;
    case kTactical:
      eye = add(t, Vec3{0.0f, 34.0f, -4.0f});
      break;
    default: {
      const Vec3 side = a.s ? scaled(*a.s, 32.0f) : Vec3{0.0f, 32.0f, 0.0f};
      // With F = (0, 0, 1) and U = (0, 1, 0) the eye stands at (32, 8, -2) from the aim point,
      // slightly behind it along the line of fire.
      eye = sub(add(add(t, side), scaled(a.u, 8.0f)), scaled(a.f, 2.0f));
      break;
    }
  }
  return looking(eye, t);
}

Camera proof_camera(Phase phase, std::uint8_t view, const StagedWeaponLaunchCase& staged, const Vec3& aim_point,
                    LaunchKind kind) {
  // These three phases look at the aim point, the others at the muzzle. A new phase that shows the
  // impact has to be added here, or the next command step turns the camera back to the launch.
  const bool impact = phase == Phase::ImpactCamera || phase == Phase::ImpactWait || phase == Phase::ImpactHold;
  return impact ? impact_camera(view, staged, aim_point) : launch_camera(view, staged, kind);
}

// ---- the cannon ----

std::expected<float, std::uint32_t> target_cannon_pitch(const std::vector<vevo_daza_dove::ShipJoint>& joints,
                                                        std::int16_t pitch_request) {
  const auto joint = std::ranges::find(joints, std::string_view("cannon-pitch"), &vevo_daza_dove::ShipJoint::id);
  if (joint == joints.end()) return Failure(kScenarioFailed);
  // Only the sign of the request counts: -1 and -1000 both select the joint's minimum, 0 its
  // neutral angle, and a positive value its maximum.
  const double radians = pitch_request < 0    ? joint->minimum_radians
                         : pitch_request == 0 ? joint->neutral_radians
                                              : joint->maximum_radians;
  // Checked before narrowing, because a double beyond the float range has no float value to
  // convert to. NaN and infinity are refused by the first test.
  if (!std::isfinite(radians) || std::fabs(radians) > std::numeric_limits<float>::max()) {
    return Failure(kScenarioFailed);
  }
  return veva_varu::numeric::f64_to_f32(radians);
}

std::expected<float, std::uint32_t> target_cannon_pitch(const vevo_daza_dove::PreparedShip* ship,
                                                        std::int16_t pitch_request) {
  if (ship == nullptr) return Failure(kScenarioFailed);
  return target_cannon_pitch(ship->manifest().joints, pitch_request);
}

// ---- the audits ----

LaunchAudit audit_plasma_launch(qorv_host_api::LogSink& log, const WeaponLaunchOriginEvidence& evidence,
                                const WeaponLaunchCase& row, std::uint8_t local_slot,
                                const StagedWeaponLaunchCase& staged, std::uint64_t plasma_baseline,
                                std::uint32_t expected_shot_sequence) {
  const auto& e = evidence.plasma_launch;
  // An event at or below the baseline was already there when the case became ready, so it belongs
  // to earlier firing and is not judged. Launches by other ships are passed over in the same way.
  if (!e || e->event_sequence <= plasma_baseline || e->owner != local_slot) return {};
  const float d = distance(e->position, staged.expected_origin);
  // Shot number, charge, energy and damage must match exactly; only the position has a tolerance.
  // A NaN distance fails the last comparison and so counts as a rejection.
  if (e->shot_sequence == expected_shot_sequence && e->charge_permille == row.charge_permille &&
      e->energy_cost_milli == row.energy_cost_milli && e->damage_milli == row.damage_milli && d <= kOriginTolerance) {
    // Damage is carried in thousandths and reported in whole units, so 2500 becomes 2.5.
    return {LaunchAudit::Verdict::Passed, e->charge_permille,
            veva_varu::numeric::u32_to_f32(e->damage_milli) / 1000.0f};
  }
  (void)write(log, qorv_host_api::kLogError,
              line("[weapon-launch-origin] phase=launch-rejected case=", row.name, " kind=plasma eventSequence=",
                   e->event_sequence, " shotSequence=", e->shot_sequence,
                   " expectedShotSequence=", expected_shot_sequence, " chargePermille=", e->charge_permille,
                   " expectedChargePermille=", row.charge_permille, " energyCostMilli=", e->energy_cost_milli,
                   " expectedEnergyCostMilli=", row.energy_cost_milli, " damageMilli=", e->damage_milli,
                   " expectedDamageMilli=", row.damage_milli, " actual=", triple(e->position),
                   " expected=", triple(staged.expected_origin), " distance=", d));
  // A new launch by the local ship with wrong values ends the case at once. The wait does not go
  // on in the hope of a later event that fits.
  return {LaunchAudit::Verdict::Rejected, 0, 0.0f};
}

LaunchAudit audit_rocket_launch(qorv_host_api::LogSink& log, const WeaponLaunchOriginEvidence& evidence,
                                const WeaponLaunchCase& row, std::uint8_t local_slot,
                                const StagedWeaponLaunchCase& staged, std::uint64_t rocket_baseline) {
  const auto& e = evidence.rocket_launch;
  if (!e || e->event_sequence <= rocket_baseline || e->owner != local_slot) return {};
  const float d = distance(e->position, staged.expected_origin);
  // The cell must be present as well as equal. Charge and damage are reported as zero, since this
  // audit does not measure them for rockets.
  if (e->cell && *e->cell == printed_cell(row.cell) && d <= kOriginTolerance) {
    return {LaunchAudit::Verdict::Passed, 0, 0.0f};
  }
  (void)write(log, qorv_host_api::kLogError,
              line("[weapon-launch-origin] phase=launch-rejected case=", row.name, " kind=rocket eventSequence=",
                   e->event_sequence, " cell=", cell_debug(e->cell), " expectedCell=", printed_cell(row.cell),
                   " actual=", triple(e->position), " expected=", triple(staged.expected_origin), " distance=", d));
  return {LaunchAudit::Verdict::Rejected, 0, 0.0f};
}

// ---- the phases ----

StepResult advance_weapon_launch_prepare(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                         const LaunchFrame& frame) {
  // The command step stages the case and sets this flag. Until then staged_case may still hold the
  // previous case, so nothing is compared.
  if (!s.staged) return {};
  const WeaponLaunchCase* row = s.current_case();
  if (row == nullptr || !frame.local_ship) return Failure(kScenarioFailed);
  // Worked out from the joint limits of the installed ship, so the phase fails if there is no ship
  // or it has no cannon-pitch joint, even for a rocket row.
  const auto target = target_cannon_pitch(frame.ship_product, row->cannon_pitch_request);
  if (!target) return Failure(target.error());
  const WeaponLaunchOriginEvidence& e = frame.evidence;
  const float pitch = frame.local_ship->cannon_pitch;
  bool ready = false;
  if (row->kind == LaunchKind::Plasma) {
    ready = !e.plasma_in_flight && std::fabs(pitch - *target) <= kPitchTolerance;
  } else {
    // The number of full cells shows how far the rocket cases have come: cell 0 needs three full,
    // cell 1 two, and cell 2 one. Reordering the rocket rows or changing the number of cells
    // therefore has to be matched here, or a case never becomes ready.
    const auto full = std::ranges::count(e.cells, e.full_cell);
    ready = !e.rocket_in_flight && e.guided_cadence_remaining == 0 && full == 3 - row->cell;
  }
  if (!ready) {
    // One unready frame starts the count again, so a pitch that only passes through the target, or
    // a gap between two shots, does not count as settled.
    s.frame_counter = 0;
    return {};
  }
  const std::uint32_t n = next_frame(s);
  if (n < kReadyFrames) {
    s.frame_counter = n;
    return {};
  }
  const StagedWeaponLaunchCase& staged = s.staged_case;
  if (auto r = progress(log, line("[weapon-launch-origin] phase=baseline-ready case=", row->name,
                                  " view=", view_name(s.view), " kind=", kind_name(row->kind),
                                  " pitchRadians=", pitch, " cell=", printed_cell(row->cell),
                                  " owner=", frame.local_slot, " expected=", triple(staged.expected_origin),
                                  " forward=", triple(staged.forward)));
      !r) {
    return r;
  }
  // Taken before the trigger is pressed, so that only later events can satisfy the waits. Where no
  // event exists yet the baseline is 0, and the first one needs a sequence above 0 to be noticed.
  s.plasma_baseline = e.plasma_launch ? e.plasma_launch->event_sequence : 0;
  s.rocket_baseline = e.rocket_launch ? e.rocket_launch->event_sequence : 0;
  s.impact_baseline = e.plasma_impact ? e.plasma_impact->event_sequence : 0;
  enter(s, Phase::LaunchBaseline);
  return {};
}

StepResult advance_weapon_launch_baseline(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                          const LaunchFrame&) {
  const WeaponLaunchCase* row = s.current_case();
  if (row == nullptr) return Failure(kScenarioFailed);
  const std::uint32_t n = next_frame(s);
  if (n >= kTriggerFrame) {
    if (auto r = progress(log, line("[weapon-launch-origin] phase=trigger case=", row->name,
                                    " view=", view_name(s.view)));
        !r) {
      return r;
    }
    // The phase itself is the trigger: the command step holds primary fire during LaunchCharge and
    // presses guided ordnance during RocketTrigger.
    enter(s, row->kind == LaunchKind::Plasma ? Phase::LaunchCharge : Phase::RocketTrigger);
    return {};
  }
  s.frame_counter = n;
  return {};
}

StepResult advance_weapon_launch_charge(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                        const LaunchFrame& frame) {
  const WeaponLaunchCase* row = s.current_case();
  if (row == nullptr || !frame.local_ship) return Failure(kScenarioFailed);
  const std::uint32_t n = next_frame(s);
  const LocalShip& ship = *frame.local_ship;
  // Logged once, on the first frame the ship shows full charge. The starved field is tested for
  // holding a value, whatever that value is, because the line prints it.
  if (row->name == kFullChargeCase && !s.charge_window_logged && ship.charge_permille == 1000 && ship.starved) {
    if (auto r = progress(log, line("[weapon-launch-origin] phase=charge-window case=", row->name,
                                    " view=", view_name(s.view), " chargePermille=", ship.charge_permille,
                                    " starved=", *ship.starved,
                                    " position=", triple(s.staged_case.expected_origin)));
        !r) {
      return r;
    }
    s.charge_window_logged = true;
  }
  // With hold_frames at 30 the phase lasts 30 frames and leaves on the 30th. Leaving it is what
  // lets go of the trigger, as the command step stops setting primary fire outside this phase.
  if (n >= row->hold_frames) {
    if (auto r = progress(log, line("[weapon-launch-origin] phase=release case=", row->name,
                                    " view=", view_name(s.view), " heldTicks=", row->hold_frames,
                                    " chargePermille=", row->charge_permille));
        !r) {
      return r;
    }
    enter(s, Phase::LaunchWait);
    return {};
  }
  s.frame_counter = n;
  return {};
}

StepResult advance_weapon_launch_wait(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                      const LaunchFrame& frame) {
  const WeaponLaunchCase* row = s.current_case();
  if (row == nullptr) return Failure(kScenarioFailed);
  const std::uint32_t n = next_frame(s);
  if (n > kWaitLimit) return failed(log, s, "launch-timeout");
  // The audit runs again on every frame of the wait, including those after it has passed while the
  // projectile is still not presented.
  const LaunchAudit audit =
      row->kind == LaunchKind::Plasma
          ? audit_plasma_launch(log, frame.evidence, *row, frame.local_slot, s.staged_case, s.plasma_baseline,
                                s.expected_shot_sequence)
          : audit_rocket_launch(log, frame.evidence, *row, frame.local_slot, s.staged_case, s.rocket_baseline);
  // The audit has already logged the expected and actual values, so no second failure line is
  // written.
  if (audit.verdict == LaunchAudit::Verdict::Rejected) return Failure(kScenarioFailed);
  const world::RelayProjectile* projectile =
      audit.verdict == LaunchAudit::Verdict::Passed ? presented_projectile(frame.presentation, frame.local_slot,
                                                                           row->kind)
                                                    : nullptr;
  // Two things must hold on the same frame: the server's launch event passed, and the projectile
  // can be seen in the presentation. Until both do, the wait goes on towards its limit.
  if (projectile == nullptr) {
    s.frame_counter = n;
    return {};
  }
  if (!frame.owner_pitch) return Failure(kScenarioFailed);
  if (auto r = progress(log, line("[weapon-launch-origin] phase=launch-window case=", row->name,
                                  " view=", view_name(s.view), " kind=", kind_name(row->kind),
                                  " pitchRadians=", *frame.owner_pitch, " cell=", printed_cell(row->cell),
                                  " owner=", frame.local_slot, " chargePermille=", audit.charge_permille,
                                  " damage=", audit.damage, " expected=", triple(s.staged_case.expected_origin),
                                  " projectile=", triple(projectile->position), " alpha=", projectile->opacity,
                                  " scale=", projectile->size));
      !r) {
    return r;
  }
  // Remembered so that the hold measures this projectile and not another one of the same ship and
  // kind.
  s.tracked_projectile = static_cast<std::uint32_t>(projectile->id);
  // The starting point for the shield loss, read at launch and compared in the impact wait. Rocket
  // cases record it too but end before using it.
  s.shield_before = frame.evidence.target_shield;
  if (row->kind == LaunchKind::Plasma) {
    // Moves on only after a plasma launch has passed its audit; rockets leave it alone. The next
    // plasma case is staged and audited with this number, so skipping or repeating a step here
    // makes that audit reject a good shot.
    s.expected_shot_sequence = std::min(veva_varu::saturating_add(s.expected_shot_sequence, std::uint32_t{1}),
                                        kMaxShotSequence);
  }
  enter(s, Phase::LaunchHold);
  return {};
}

StepResult advance_weapon_launch_hold(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                      const LaunchFrame& frame) {
  const WeaponLaunchCase* row = s.current_case();
  if (row == nullptr) return Failure(kScenarioFailed);
  const std::uint32_t n = next_frame(s);
  float alpha = 1.0f;
  float scale = 1.0f;
  float reach = kUntrackedDistance;
  const world::RelayProjectile* projectile = presented_projectile(frame.presentation, frame.local_slot, row->kind);
  // The tracked id must match as well. Once the projectile has gone, or another takes its place,
  // the reveal line falls back to full opacity, scale 1 and the distance of 230.
  if (projectile != nullptr && s.tracked_projectile == static_cast<std::uint32_t>(projectile->id)) {
    alpha = projectile->opacity;
    scale = projectile->size;
    reach = distance(projectile->position, s.staged_case.expected_origin);
  }
  const std::uint64_t flashes = frame.presentation.weapon_launch_origin_telemetry(frame.local_slot).active;
  if (auto r = progress(log, line("[weapon-launch-origin] phase=reveal case=", row->name, " view=", view_name(s.view),
                                  " frame=", n, " alpha=", alpha, " distance=", reach, " flashActive=", flashes));
      !r) {
    return r;
  }
  if (n == kBoltWindowFrame && row->kind == LaunchKind::Plasma) {
    if (auto r = progress(log, line("[weapon-launch-origin] phase=bolt-window case=", row->name,
                                    " view=", view_name(s.view), " chargePermille=", row->charge_permille,
                                    " scale=", scale, " alpha=", alpha, " flashActive=", flashes));
        !r) {
      return r;
    }
  }
  if (n < kRevealFrames) {
    s.frame_counter = n;
    return {};
  }
  // Rockets have no impact proof. The one in flight is retired instead, because the next rocket
  // case does not read ready while a rocket is still flying.
  if (row->kind == LaunchKind::Rocket) {
    if (!frame.retire_rockets || !frame.retire_rockets()) return Failure(kScenarioFailed);
    end_case(s);
    return {};
  }
  if (auto r = progress(log, line("[weapon-launch-origin] phase=impact-camera-enter case=", row->name,
                                  " view=", view_name(s.view)));
      !r) {
    return r;
  }
  // Set here so that the impact view is already in place on the frame the phase changes; the
  // command step then computes the same camera again from the phase.
  s.proof_camera = impact_camera(s.view, s.staged_case, s.staged_case.aim_point);
  enter(s, Phase::ImpactCamera);
  return {};
}

StepResult advance_weapon_impact_camera(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                        const LaunchFrame&) {
  const WeaponLaunchCase* row = s.current_case();
  if (row == nullptr) return Failure(kScenarioFailed);
  const std::uint32_t n = next_frame(s);
  // Gives the new camera three frames to stand, and goes on to the wait on the fourth. An impact
  // during these frames is not lost, since the wait compares it with the baseline taken before the
  // trigger.
  if (n < kImpactBaselineFrame) {
    s.frame_counter = n;
    return {};
  }
  if (auto r = progress(log, line("[weapon-launch-origin] phase=impact-baseline-ready case=", row->name,
                                  " view=", view_name(s.view)));
      !r) {
    return r;
  }
  enter(s, Phase::ImpactWait);
  return {};
}

StepResult advance_weapon_impact_wait(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                      const LaunchFrame& frame) {
  const WeaponLaunchCase* row = s.current_case();
  if (row == nullptr) return Failure(kScenarioFailed);
  const std::uint32_t n = next_frame(s);
  if (n > kWaitLimit) return failed(log, s, "impact-timeout");
  const WeaponLaunchOriginEvidence& e = frame.evidence;
  const auto& impact = e.plasma_impact;
  // Asked for the target's slot, not the shooter's: the shield effect appears on the ship that was
  // hit.
  const std::uint64_t shown = frame.presentation.weapon_launch_origin_telemetry(e.target).shield_effects_for_player;
  // Exactly one shield effect must be showing together with the new event. An impact that reaches
  // the hull or eliminates the target does not count as landed, so such a case ends in the timeout
  // and not in a mismatch.
  const bool landed = impact && impact->event_sequence > s.impact_baseline && impact->attacker == frame.local_slot &&
                      impact->target == e.target && !impact->hull_reached && !impact->eliminated && shown == 1;
  if (!landed) {
    s.frame_counter = n;
    return {};
  }
  const float after = e.target_shield;
  const float loss = s.shield_before - after;
  // Converted from thousandths to shield units. A shield that drops from 100 to 75 gives a loss of
  // 25, which fits a row of 25000 within the tolerance.
  const float damage = veva_varu::numeric::u32_to_f32(row->damage_milli) / 1000.0f;
  // A NaN loss is a mismatch too.
  if (impact->charge_permille != row->charge_permille || !(std::fabs(loss - damage) <= kShieldLossTolerance)) {
    return failed(log, s,
                  line("impact-mismatch chargePermille=", impact->charge_permille, " shieldBefore=", s.shield_before,
                       " shieldAfter=", after, " shieldLoss=", loss));
  }
  if (auto r = progress(log, line("[weapon-launch-origin] phase=impact-window case=", row->name,
                                  " view=", view_name(s.view), " chargePermille=", row->charge_permille,
                                  " shieldBefore=", s.shield_before, " shieldAfter=", after, " shieldLoss=", loss,
                                  " impactActive=", shown));
      !r) {
    return r;
  }
  enter(s, Phase::ImpactHold);
  return {};
}

StepResult advance_weapon_impact_hold(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink&, const LaunchFrame&) {
  const std::uint32_t n = next_frame(s);
  if (n < kImpactHoldFrames) {
    s.frame_counter = n;
    return {};
  }
  // Nothing is checked during this hold; it keeps the impact in view for 10 frames. The next frame
  // prepares the following case, or the peak after the last row.
  end_case(s);
  return {};
}

StepResult advance_weapon_peak_prepare(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                       const LaunchFrame& frame) {
  const auto t = frame.presentation.weapon_launch_origin_telemetry(frame.local_slot);
  // Each case must have left exactly one flash, and all must be gone. This is tested on the first
  // frame without waiting, since leftover flashes would take up places in the grid and spoil the
  // counts that follow.
  if (t.spawned != kCaseCount || t.retired != kCaseCount || t.active != 0) {
    return failed(log, s, line("flashes-before-peak spawned=", t.spawned, " retired=", t.retired,
                               " active=", t.active));
  }
  // The last case cleared this flag. The command step goes on trying to stage the muzzle, and the
  // phase waits for it without a time limit.
  if (!s.staged) return {};
  if (auto r = progress(log, line("[weapon-launch-origin] phase=peak-baseline-ready view=", view_name(s.view),
                                  " capacity=", kPeakCapacity));
      !r) {
    return r;
  }
  enter(s, Phase::PeakBaseline);
  return {};
}

StepResult advance_weapon_peak_baseline(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                        const LaunchFrame& frame) {
  if (!s.staged) return Failure(kScenarioFailed);
  const std::uint32_t n = next_frame(s);
  if (n < kPeakTriggerFrame) {
    s.frame_counter = n;
    return {};
  }
  WorldPresentation& presentation = frame.presentation;
  const StagedWeaponLaunchCase& staged = s.staged_case;
  // A grid of flashes across the muzzle: rows along the side R, columns
  // along the staged up vector.
  const Vec3 r = unit(cross(staged.up, staged.forward), kShortestSide).value_or(Vec3{0.0f, 0.0f, 1.0f});
  // Each record imitates a plasma launch at full strength by the local ship. The identity is both
  // the event sequence and the projectile number, so it must differ for every flash. What
  // admission returns is ignored; the counters show whether it worked.
  const auto flash = [&](std::uint64_t identity, bool attached, const Vec3& at) {
    world::LaunchRecord record;
    record.type = 0;
    record.event_sequence = identity;
    record.projectile = static_cast<std::uint32_t>(identity);
    record.position = at;
    record.direction = staged.forward;
    record.attached = attached;
    record.owner_slot = frame.local_slot;
    record.strength = 1000;
    record.projectile_kind = 0;
    (void)presentation.admit_effect(record, nullptr, nullptr);
  };
  for (std::uint32_t i = 0; i < kPeakCapacity; ++i) {
    // Columns run from -4.2 to 4.2 around the muzzle. For i = 9 the column is 1, giving (1 - 3.5)
    // * 1.2 = -3.0, and the row is 1, giving (1 - 2.5) * 1.2 = -1.8.
    const float across = (veva_varu::numeric::u32_to_f32(i % 8) - 3.5f) * kPeakSpacing;
    const float down = (veva_varu::numeric::u32_to_f32(i / 8) - 2.5f) * kPeakSpacing;
    const Vec3 at = add(add(staged.expected_origin, scaled(r, across)), scaled(staged.up, down));
    // Read anew before every flash, so the check below catches the very flash that was not
    // admitted and can name its identity.
    const std::uint64_t before = presentation.projectile_launch_counters.spawned;
    // Odd flashes are attached and even ones are not, so the full grid holds both sorts at once.
    flash(kPeakFirstIdentity + i, i % 2 == 1, at);
    if (presentation.projectile_launch_counters.spawned != before + 1) {
      return failed(log, s, line("peak-admission identity=", kPeakFirstIdentity + i), kPeakAdmissionFailed);
    }
  }
  const std::uint64_t dropped_before = presentation.projectile_launch_counters.evicted_at_capacity;
  // One flash more than the grid holds, to show that the limit is kept. The eviction count must
  // rise by one while the active count stays at the capacity.
  flash(kPeakFirstIdentity + kPeakCapacity, false, staged.expected_origin);
  const auto t = presentation.weapon_launch_origin_telemetry(frame.local_slot);
  if (t.evicted_at_capacity != dropped_before + 1) {
    return failed(log, s, line("peak-overflow identity=", kPeakFirstIdentity + kPeakCapacity), kPeakAdmissionFailed);
  }
  // This compares the total, not the rise: an eviction during the earlier cases would make it more
  // than 1 and fail here.
  if (t.evicted_at_capacity != 1 || t.active != kPeakCapacity) {
    return failed(log, s, line("peak-window active=", t.active, " dropped=", t.evicted_at_capacity));
  }
  if (auto w = progress(log, line("[weapon-launch-origin] phase=peak-window view=", view_name(s.view),
                                  " capacity=", kPeakCapacity, " active=", t.active,
                                  " dropped=", t.evicted_at_capacity));
      !w) {
    return w;
  }
  enter(s, Phase::PeakHold);
  return {};
}

StepResult advance_weapon_peak_hold(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                    const LaunchFrame& frame) {
  const std::uint32_t n = next_frame(s);
  if (n < kPeakHoldFrames) {
    s.frame_counter = n;
    return {};
  }
  const auto t = frame.presentation.weapon_launch_origin_telemetry(frame.local_slot);
  // Read on a single frame with no further waiting, so all flashes must have ended by the 10th
  // frame of the hold. A flash that lives longer needs a longer kPeakHoldFrames.
  if (t.evicted_at_capacity != 1 || t.retired != kPeakLaunchFlashes || t.spawned != kPeakLaunchFlashes ||
      t.active != 0) {
    return failed(log, s, line("peak-retirement spawned=", t.spawned, " active=", t.active, " retired=", t.retired,
                               " dropped=", t.evicted_at_capacity));
  }
  if (auto r = progress(log, line("[weapon-launch-origin] phase=passed view=", view_name(s.view),
                                  " cases=", kCaseCount, " peak=", kPeakCapacity, " spawned=", t.spawned,
                                  " active=", t.active, " retired=", t.retired, " dropped=", t.evicted_at_capacity,
                                  " duplicates=0"));
      !r) {
    return r;
  }
  enter(s, Phase::Passed);
  return {};
}

StepResult advance_weapon_launch_phase(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                       const LaunchFrame& frame) {
  // One handler runs per call. A phase entered during this call gets its first frame on the next
  // one, which is why RocketTrigger can last exactly one frame.
  switch (s.phase) {
    case Phase::LaunchPrepare: return advance_weapon_launch_prepare(s, log, frame);
    case Phase::LaunchBaseline: return advance_weapon_launch_baseline(s, log, frame);
    case Phase::LaunchCharge: return advance_weapon_launch_charge(s, log, frame);
    case Phase::RocketTrigger:
      // The command step pressed guided ordnance for this one frame.
      enter(s, Phase::LaunchWait);
      return {};
    case Phase::LaunchWait: return advance_weapon_launch_wait(s, log, frame);
    case Phase::LaunchHold: return advance_weapon_launch_hold(s, log, frame);
    case Phase::ImpactCamera: return advance_weapon_impact_camera(s, log, frame);
    case Phase::ImpactWait: return advance_weapon_impact_wait(s, log, frame);
    case Phase::ImpactHold: return advance_weapon_impact_hold(s, log, frame);
    case Phase::PeakPrepare: return advance_weapon_peak_prepare(s, log, frame);
    case Phase::PeakBaseline: return advance_weapon_peak_baseline(s, log, frame);
    case Phase::PeakHold: return advance_weapon_peak_hold(s, log, frame);
    case Phase::Passed: return {};
  }
  return {};
}

// ---- the frame's places ----

namespace {

// Both the authority and its server must still be running. The callers take null as nothing to do
// this frame and not as a failure, so a stopped server leaves the scenario where it is.
authority::RenderedServerAuthority* usable_server(GameApplication& app) {
  if (!app.authority || app.authority->stopped()) return nullptr;
  auto* server = app.authority->server();
  return server != nullptr && !server->stopped() ? server : nullptr;
}

// The authority's scenario once it armed itself (its evidence exists from
// then on).
const authority::WeaponLaunchOriginAcceptance* armed_scenario(const authority::RenderedServerAuthority& server) {
  const auto& scenario = server.scenarios().weapon_launch_origin;
  return scenario && scenario->armed() ? &*scenario : nullptr;
}

std::optional<LocalShip> local_ship_of(const authority::RenderedServerAuthority& server, std::uint8_t local) {
  const auto world = server.world_presentation_state();
  if (!world) return std::nullopt;
  // Bounded by the reported ship count and by the array itself, so a count larger than the array
  // cannot read past its end.
  for (std::size_t i = 0; i < world->ship_count && i < world->ships.size(); ++i) {
    const authority::ShipPresentationEntry& ship = world->ships[i];
    if (ship.player_slot == local) return LocalShip{ship.cannon_pitch, ship.plasma_status, ship.plasma_flag};
  }
  return std::nullopt;
}

WeaponLaunchOriginEvidence evidence_of(const authority::weapon_launch_origin::Telemetry& t) {
  WeaponLaunchOriginEvidence e;
  if (const auto& launch = t.plasma_launch) {
    e.plasma_launch = PlasmaLaunchEvidence{launch->event_sequence,         launch->player_id,
                                           launch->shot_sequence,          launch->shot.energy_cost_milli,
                                           launch->shot.damage_milli,      launch->shot.charge_permille,
                                           launch->muzzle.position};
  }
  if (const auto& launch = t.guided_launch) {
    e.rocket_launch = RocketLaunchEvidence{launch->event_sequence, launch->player_slot,
                                           static_cast<std::int8_t>(launch->cell_index), launch->position};
  }
  if (const auto& impact = t.plasma_impact) {
    PlasmaImpactEvidence hit;
    hit.event_sequence = impact->event_sequence;
    hit.attacker = impact->owner_player_id;
    // The slot is stored only for a player target that fits in a byte. Without the range test, 256
    // would be cut down to slot 0 and look like a hit on that player.
    if (impact->target.kind == qorv_runtime::PlasmaImpactTarget::Kind::Player && impact->target.value <= 0xFF) {
      hit.target = static_cast<std::uint8_t>(impact->target.value);
    }
    hit.charge_permille = impact->shot.charge_permille;
    // Any layer other than the shield counts as reaching the hull, which keeps the impact wait
    // from accepting the hit.
    hit.hull_reached = impact->layer != qorv_runtime::PlasmaImpactLayer::Shield;
    hit.eliminated = impact->ship_impact && impact->ship_impact->elimination;
    e.plasma_impact = hit;
  }
  e.target = t.target;
  e.target_shield = t.target_shield;
  e.plasma_in_flight = t.plasma_round && t.plasma_round->live;
  e.rocket_in_flight = t.guided_projectile.has_value();
  const auto& fleet = t.owner_entry.fleet;
  // Copies as many cells as both sides have. If the fleet has fewer, the remaining evidence cells
  // keep their initial values.
  std::copy_n(fleet.cells.begin(), std::min(fleet.cells.size(), e.cells.size()), e.cells.begin());
  // The prepare phase compares each cell with this capacity to count the full ones.
  e.full_cell = t.owner_entry.ordnance_capacity;
  return e;
}

// The fleet ticks before the owner's ship may launch a guided rocket again;
// none without its fleet ship.
std::optional<std::uint32_t> guided_cadence_remaining(const qorv_runtime::QorvRuntime& runtime, std::uint8_t owner) {
  const auto* controls = runtime.player_control();
  const auto* match = runtime.match();
  // The owner is checked against the roster size before it is used to look up a slot.
  if (controls == nullptr || match == nullptr || owner >= qorv_runtime::kRosterSlots) return std::nullopt;
  const auto& control = controls->slot(owner);
  if (!control || !control->bound) return std::nullopt;
  const auto ship = match->fleet().ship_by_handle(control->fleet_handle);
  if (!ship) return std::nullopt;
  return ship->guided_cadence_remaining;
}

StagedWeaponLaunchCase staged_of(const authority::weapon_launch_origin::StagedCase& staged) {
  return {staged.aim_point, staged.expected_origin, staged.forward, staged.up};
}

qorv_runtime::WeaponLaunchCase runtime_case(const StageRequest& request) {
  qorv_runtime::WeaponLaunchCase launch;
  if (request.kind == LaunchKind::Rocket) {
    launch.kind = qorv_runtime::WeaponLaunchKind::Rocket;
    launch.rocket_cell = request.cell;
    return launch;
  }
  launch.kind = qorv_runtime::WeaponLaunchKind::Plasma;
  // Clamped before the cast, so the shot number cannot turn negative.
  launch.plasma_muzzle = static_cast<std::int32_t>(std::min(request.shot_sequence, kMaxShotSequence));
  launch.cannon_pitch_radians = request.cannon_pitch_radians;
  return launch;
}

}  // namespace

StepResult prepare_weapon_launch_origin_command(GameApplication& app, qorv_host_api::ProductHost& host,
                                                WeaponLaunchOriginScenario& s, LiveCommand& command,
                                                bool& ready_submitted) {
  // Comes first so that every early return below leaves a command without a trigger pressed.
  make_neutral(command);
  if (!playtest_playing_slot(app, command, ready_submitted)) return {};
  auto* server = usable_server(app);
  const auto* scenario = server != nullptr ? armed_scenario(*server) : nullptr;
  const auto local = server != nullptr ? server->local_player_slot() : std::nullopt;
  if (scenario == nullptr || !local) return {};

  command.control.target_player = scenario->target();
  const WeaponLaunchCase* row = s.current_case();
  // Once the peak has been staged there is nothing more to stage. Its later phases, and the passed
  // state, keep the origin and camera that the last staging left.
  if (row == nullptr && s.phase != Phase::PeakPrepare) {
    refresh_pilot(command);
    return {};
  }
  // The clamp is on the command sent to the ship. target_cannon_pitch reads the sign of the
  // unclamped request, which the clamp does not change.
  if (row != nullptr) command.control.weapon.cannon_pitch.value = std::clamp<std::int16_t>(row->cannon_pitch_request,
                                                                                           -1000, 1000);
  const auto ship = local_ship_of(*server, *local);
  if (!ship) return Failure(kScenarioFailed);
  // The case is staged again on every frame with the ship's pitch at that moment, so the expected
  // origin follows the cannon while it is still turning.
  const StageRequest request = stage_request(s, ship->cannon_pitch);
  // True until the row has been staged once. The peak passes false, as it has no row.
  const bool first = row != nullptr && !s.first_staging_done;
  const auto staged =
      authority::authority_acceptance::stage_weapon_launch_origin_case(*server, host, runtime_case(request), first);
  if (!staged) {
    // The peak's staging is tried again next frame; a case's ends the run.
    if (row == nullptr) {
      refresh_pilot(command);
      return {};
    }
    return Failure(kScenarioFailed);
  }
  // Releases the prepare phases, which hold still until this is set.
  s.staged = true;
  s.staged_case = staged_of(*staged);
  if (row == nullptr) {
    s.proof_camera = launch_camera(s.view, s.staged_case, LaunchKind::Plasma);
    refresh_pilot(command);
    return {};
  }
  s.first_staging_done = true;
  s.proof_camera = proof_camera(s.phase, s.view, s.staged_case, s.staged_case.aim_point, row->kind);
  // Held for as long as the charge phase lasts and dropped on the first command after it, which is
  // what releases the shot.
  command.control.weapon.primary_fire = s.phase == Phase::LaunchCharge;
  command.control.weapon.guided_ordnance = s.phase == Phase::RocketTrigger;
  refresh_pilot(command);
  return {};
}

StepResult advance_weapon_launch_origin_acceptance(GameApplication& app, qorv_host_api::ProductHost& host,
                                                   WeaponLaunchOriginScenario& s) {
  auto* server = usable_server(app);
  const auto* scenario = server != nullptr ? armed_scenario(*server) : nullptr;
  const auto local = server != nullptr ? server->local_player_slot() : std::nullopt;
  if (scenario == nullptr || !local) return {};
  WeaponLaunchOriginEvidence evidence = evidence_of(scenario->telemetry());
  // Without its fleet ship the rocket cases never read ready.
  evidence.guided_cadence_remaining =
      guided_cadence_remaining(server->runtime(), scenario->owner()).value_or(std::numeric_limits<std::uint32_t>::max());
  // Stays empty without an owner state. The phases ignore that until a launch window has to be
  // logged, where it fails the run.
  std::optional<float> owner_pitch;
  if (const auto owner = server->owner_presentation_state()) owner_pitch = owner->cannon_pitch;
  // Filled by position, so the order must follow the fields of LaunchFrame. It holds references
  // into the app and a callback bound to this server and host, so it must not outlive this call.
  const LaunchFrame frame{
      evidence,
      *local,
      local_ship_of(*server, *local),
      owner_pitch,
      app.parts.client->installed_ship(),
      *app.parts.world,
      [server, &host] {
        return authority::authority_acceptance::retire_weapon_launch_origin_rockets(*server, host).has_value();
      },
  };
  return advance_weapon_launch_phase(s, host, frame);
}

}  // namespace qorv_game_product::acceptance_weapon_launch_origin
