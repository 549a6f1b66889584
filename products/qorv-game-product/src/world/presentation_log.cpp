/*
 * Writes the world view's diagnostic lines to the host log: the course of the deployment
 * cinematic, the owner ship's motion against its camera, and the first noticeable cannon pitch.
 * write_deployment_lines drives a small state machine kept in DeploymentLogState, which moves on
 * only after its lines were accepted, so a failed call is retried by the next one.
 * step_motion_diagnostic keeps the last two samples in MotionDiagnostic and compares each new one
 * with them. Deployment and cannon lines go through write_verified and can fail the update, while
 * a refused motion line is ignored. The state objects have to live on between calls.
 */
#include "qorv_game_product/world/presentation_log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "camera_math.h"

namespace qorv_game_product::world {

namespace {

using camera_math::finite;
using camera_math::length;
using camera_math::sub;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;

constexpr std::string_view kDeploymentCategory = "deployment-cinematic";
constexpr std::string_view kRuntimeCategory = "power-grid-runtime";
constexpr std::string_view kMotionCategory = "motion-diagnostic";
constexpr std::string_view kWorldCategory = "world-presentation";

// Full length of the cinematic countdown. The started line spells it out as duration=8.0 in fixed
// text, so the two have to change together.
constexpr float kCountdownMs = 8000.0f;
// Ships count as materialized once this much of the countdown has passed: with 7040 ms remaining,
// 8000 - 7040 = 960 and their lines are due.
constexpr float kMaterializedAfterMs = 960.0f;
// Lowest materialization clock at which a ship yields motion samples: 299 is still refused, 300 is
// accepted.
constexpr std::uint16_t kSettledMaterialization = 300;

// The shortest decimal text that reads back to the same float, without an
// exponent and without a decimal point when whole; "inf" for infinity.
void append_float(std::string& out, float value) {
  // 64 characters are enough in fixed notation: the largest float has 39 digits, and the smallest
  // ones need about fifty characters with their leading zeros.
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  out.append(text.data(), result.ptr);
}

// Keeps trailing zeros, unlike append_float: 1.5 with 6 decimals becomes 1.500000.
void append_fixed(std::string& out, float value, int decimals) {
  std::array<char, 64> text{};
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  out.append(text.data(), result.ptr);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// A verified line: one that cannot be built or that the host rejects fails
// the update.
std::expected<void, std::uint32_t> write_verified(qorv_host_api::LogSink& log, std::string_view category,
                                                  const std::string& line) {
  if (!qorv_host_api::log(log, 1, category, line)) return std::unexpected(kPresentationLogFailure);
  return {};
}

// None when the ship has no materialization frames at all, which take_sample treats as settled; a
// clock of 0 would instead read as just begun and block the sample.
std::optional<std::uint16_t> materialization_clock(const InterpolatedShipFrame& ship) {
  if (ship.materialization_frames == 0) return std::nullopt;
  return ship.materialization_clock;
}

const char* cinematic_phase_name(std::uint8_t phase) {
  switch (phase) {
    case 0: return "enemy-hangar";
    case 1: return "allied-hangar";
    case 2: return "player-ship";
    default: return "unknown";
  }
}

// The team name of a player slot as the roster gives it; the names swap
// with the sides.
const char* roster_team_name(const MatchStatus& status, std::uint8_t slot) {
  // The count is capped at the array size, so a status that reports more entries than it can hold
  // is not read past its end.
  const std::size_t count = std::min<std::size_t>(status.roster_count, kMatchRoster);
  for (std::size_t i = 0; i < count; ++i) {
    const MatchRosterEntry& entry = status.roster[i];
    if (entry.player_slot != slot) continue;
    if (entry.team == 1) return status.sides_swapped ? "team-b" : "team-a";
    if (entry.team == 2) return status.sides_swapped ? "team-a" : "team-b";
    return "unknown";
  }
  return "unknown";
}

// Expects view.camera to hold a value, which write_deployment_lines checks first. The phase is
// remembered only after the host took the line, so a refused line is tried again on the next call.
std::expected<void, std::uint32_t> write_phase_line(DeploymentLogState& state, const DeploymentView& view,
                                                    const MatchStatus& status, qorv_host_api::LogSink& log) {
  const Camera& camera = *view.camera;
  std::string line = "[deployment-cinematic] phase=";
  line += cinematic_phase_name(view.phase);
  line += " progress=";
  append_float(line, view.progress);
  line += " arena=" + status.arena_name + " camera=deployment-camera activeCamera=true x=";
  append_float(line, camera.eye[0]);
  line += " y=";
  append_float(line, camera.eye[1]);
  line += " z=";
  append_float(line, camera.eye[2]);
  line += " lookX=";
  append_float(line, camera.target[0]);
  line += " lookY=";
  append_float(line, camera.target[1]);
  line += " lookZ=";
  append_float(line, camera.target[2]);
  auto written = write_verified(log, kDeploymentCategory, line);
  if (written) state.last_logged_phase = view.phase;
  return written;
}

std::expected<void, std::uint32_t> write_cinematic_lines(DeploymentLogState& state, const DeploymentView& view,
                                                         const PresentationLogInput& input,
                                                         qorv_host_api::LogSink& log) {
  const MatchStatus& status = *input.match_status;
  const auto* frame = input.world_frame;
  // The opening lines are written as a group, and Started is set only when all of them went
  // through; after a failure the next call begins the group again. The function then carries on
  // below, so a cinematic first seen after 960 ms logs its start and its ships in one call. From
  // Skipped neither branch applies and nothing is written.
  if (state.phase == DeploymentLogPhase::Idle) {
    std::size_t admitted = 0;
    std::size_t queued = 0;
    if (frame != nullptr) {
      admitted = frame->ship_count();
      queued = static_cast<std::size_t>(
          std::count_if(frame->ships().begin(), frame->ships().end(), [](const auto& s) { return s.queued != 0; }));
    }
    auto written = write_verified(log, kRuntimeCategory,
                                  "[power-grid-runtime] initial deployment staged admitted=" +
                                      std::to_string(admitted) + " queued=" + std::to_string(queued) +
                                      " presented=0");
    if (!written) return written;
    written = write_verified(log, kDeploymentCategory,
                             "[deployment-cinematic] started arena=" + status.arena_name +
                                 " alliedSlot=" + view.own_team + " enemySlot=" + view.other_team +
                                 " duration=8.0 deterministic=true simulationContinues=true");
    if (!written) return written;
    written = write_phase_line(state, view, status, log);
    if (!written) return written;
    state.phase = DeploymentLogPhase::Started;
  } else if ((state.phase == DeploymentLogPhase::Started || state.phase == DeploymentLogPhase::ShipsLogged) &&
             view.phase != state.last_logged_phase) {
    // Every shot of the cinematic is logged, also those after the ships
    // materialized.
    auto written = write_phase_line(state, view, status, log);
    if (!written) return written;
  }

  if (state.phase != DeploymentLogPhase::Started) return {};
  // A remaining time that is not finite counts as the full countdown, giving zero elapsed time, so
  // the ships are not reported early. The cap at 8000 keeps the elapsed time from going negative.
  const float remaining = std::isfinite(view.remaining_ms) ? std::min(view.remaining_ms, kCountdownMs) : kCountdownMs;
  if (kCountdownMs - remaining < kMaterializedAfterMs) return {};
  if (frame != nullptr) {
    for (const auto& ship : frame->ships()) {
      // Queued ships are admitted but not yet shown, so they get no line here.
      if (ship.present == 0 || ship.queued != 0) continue;
      auto written = write_verified(log, kRuntimeCategory,
                                    "[power-grid-runtime] ship materialized actor=player-" +
                                        std::to_string(ship.player_slot) +
                                        " team=" + roster_team_name(status, ship.player_slot));
      if (!written) return written;
    }
  }
  // Reached even without a world frame. Leaving Started makes this a single report per cinematic;
  // a ship that appears later gets no line of its own.
  state.phase = DeploymentLogPhase::ShipsLogged;
  return {};
}

// ---------------------------------------------------------------------------
// Motion diagnostic

float distance(const Vec3& a, const Vec3& b) { return length(sub(a, b)); }

// Ship position relative to the camera. When both move by the same amount it stays the same, so a
// change in it shows the ship shifting in view.
Vec3 offset(const MotionSample& s) { return sub(s.ship, s.camera); }

// Gives a sample only for a present, settled owner ship with finite vectors. An empty result makes
// step_motion_diagnostic drop its history.
std::optional<MotionSample> take_sample(const PresentationLogInput& input) {
  if (!input.owner || input.world_frame == nullptr || input.camera == nullptr) return std::nullopt;
  const InterpolatedShipFrame* ship = input.world_frame->find(*input.owner);
  if (ship == nullptr || ship->present == 0) return std::nullopt;
  const auto clock = materialization_clock(*ship);
  if (clock && *clock < kSettledMaterialization) return std::nullopt;
  MotionSample sample;
  sample.ship = ship->position;
  sample.velocity = ship->velocity;
  sample.camera = input.camera->eye;
  if (!finite(sample.ship) || !finite(sample.velocity) || !finite(sample.camera)) return std::nullopt;
  const bool cinematic = input.deployment != nullptr && input.deployment->camera.has_value();
  const auto scene = static_cast<std::uint8_t>(input.normal_view);
  sample.owner_slot = *input.owner;
  sample.scene = scene;
  sample.authority_present = input.authority_present;
  // Capped before narrowing to a byte: 300 ticks are stored as 255 instead of wrapping to 44.
  sample.fixed_steps = static_cast<std::uint8_t>(std::min<std::uint32_t>(input.authority_ticks, 255));
  // Coherent means that the camera positions of neighbouring samples may be compared. A cinematic,
  // an armed elimination, a blocked cockpit or a view numbered 4 or higher can move the camera for
  // reasons other than the ship's motion.
  sample.coherent = !cinematic && !input.elimination_armed && !input.cockpit_blocked && scene < 4;
  return sample;
}

struct MotionFlags {
  bool ship_ping_pong = false;
  bool camera_ping_pong = false;
  bool zero_step_ship = false;
  bool zero_step_camera = false;
  bool fixed_step_overrun = false;
  bool frame_gap = false;
  bool ship_camera_ping_pong = false;
  // Decides between the anomaly and sample event names and whether an anomaly is counted, so a new
  // flag has to be added here as well.
  bool any() const {
    return ship_ping_pong || camera_ping_pong || zero_step_ship || zero_step_camera || fixed_step_overrun ||
           frame_gap || ship_camera_ping_pong;
  }
};

// Distances between samples: the plain steps reach back to the previous sample, the return values
// to the one before it. The return values stay 0 until two samples are stored.
struct MotionSteps {
  float ship = 0.0f;
  float camera = 0.0f;
  float ship_camera = 0.0f;
  float ship_return = 0.0f;
  float camera_return = 0.0f;
  float ship_camera_return = 0.0f;
};

// What one line reports besides the sample itself. The defaults describe a line with nothing to
// compare, which is how a fresh start is written.
struct MotionLine {
  bool display_changed = false;
  qorv_host_api::DisplayMetrics sizes{};  // zero when unknown
  float delta = 0.0f;                     // sanitised seconds
  MotionFlags flags;
  MotionSteps steps;
};

std::string motion_text(const MotionDiagnostic& diagnostic, const MotionSample& sample,
                        const PresentationLogInput& input, const MotionLine& m) {
  const auto vec = [](std::string& out, const Vec3& v) {
    append_fixed(out, v[0], 6);
    out += ',';
    append_fixed(out, v[1], 6);
    out += ',';
    append_fixed(out, v[2], 6);
  };
  std::string line = "[motion-diagnostic] schema=qorv-motion-diagnostic-v1 event=";
  line += m.flags.any() ? "anomaly" : "sample";
  line += " sequence=" + std::to_string(diagnostic.frame_counter);
  line += input.authority_present ? " source=same-process-authority" : " source=remote-interpolated";
  line += " owner=" + std::to_string(sample.owner_slot);
  line += " fixedSteps=";
  // Ticks are given only when the authority runs in this process; -1 keeps a remote source apart
  // from a local frame with 0 ticks.
  line += input.authority_present ? std::to_string(input.authority_ticks) : "-1";
  line += " scene=";
  line += camera_view_name(static_cast<CameraView>(sample.scene));
  line += " deltaMs=";
  append_fixed(line, m.delta * 1000.0f, 3);
  line += " framebuffer=" + std::to_string(m.sizes.framebuffer_width) + "x" +
          std::to_string(m.sizes.framebuffer_height);
  line += " logicalWindow=" + std::to_string(m.sizes.window_width) + "x" + std::to_string(m.sizes.window_height);
  const std::pair<const char*, bool> flags[] = {
      {" displayChanged=", m.display_changed},
      {" cameraCoherent=", sample.coherent},
      {" shipPingPong=", m.flags.ship_ping_pong},
      {" cameraPingPong=", m.flags.camera_ping_pong},
      {" zeroStepShipMotion=", m.flags.zero_step_ship},
      {" zeroStepCameraMotion=", m.flags.zero_step_camera},
      {" fixedStepOverrun=", m.flags.fixed_step_overrun},
      {" frameGap=", m.flags.frame_gap},
  };
  for (const auto& [key, value] : flags) {
    line += key;
    append_bool(line, value);
  }
  const std::pair<const char*, float> steps[] = {
      {" shipStep=", m.steps.ship},
      {" cameraStep=", m.steps.camera},
      {" shipReturnError=", m.steps.ship_return},
      {" cameraReturnError=", m.steps.camera_return},
  };
  for (const auto& [key, value] : steps) {
    line += key;
    append_fixed(line, value, 6);
  }
  line += " ship=";
  vec(line, sample.ship);
  line += " velocity=";
  vec(line, sample.velocity);
  line += " camera=";
  vec(line, sample.camera);
  line += " shipCameraPingPong=";
  append_bool(line, m.flags.ship_camera_ping_pong);
  line += " shipCameraStep=";
  append_fixed(line, m.steps.ship_camera, 6);
  line += " shipCameraReturnError=";
  append_fixed(line, m.steps.ship_camera_return, 6);
  return line;
}

// The flags and steps of `sample` against the stored samples.
void compare_samples(const MotionSample& sample, const MotionSample& p1, const MotionSample* p2,
                     const PresentationLogInput& input, MotionLine& m) {
  MotionSteps& s = m.steps;
  MotionFlags& f = m.flags;
  s.ship = distance(sample.ship, p1.ship);
  s.camera = distance(sample.camera, p1.camera);
  s.ship_camera = distance(offset(sample), offset(p1));
  if (p2 != nullptr) {
    s.ship_return = distance(sample.ship, p2->ship);
    s.camera_return = distance(sample.camera, p2->camera);
    s.ship_camera_return = distance(offset(sample), offset(*p2));
    // A ping-pong is two large steps that end near where they began. Ship x values of 0, 0.2 and
    // 0.01 give steps of 0.2 and 0.19 and a return of 0.01, so the flag is set; steady motion
    // through 0, 0.2 and 0.4 returns 0.4 and is not flagged.
    f.ship_ping_pong = s.ship >= 0.12f && distance(p1.ship, p2->ship) >= 0.12f && s.ship_return <= 0.03f;
    // Camera tests need three coherent samples from one view, since a change of view moves the
    // camera by itself. The ship test above does not depend on the camera and runs regardless.
    const bool consistent = sample.coherent && p1.coherent && p2->coherent && sample.scene == p1.scene &&
                            p1.scene == p2->scene;
    if (consistent) {
      f.camera_ping_pong =
          s.camera >= 0.15f && distance(p1.camera, p2->camera) >= 0.15f && s.camera_return <= 0.04f;
      f.ship_camera_ping_pong = distance(offset(p1), offset(*p2)) >= 0.12f && s.ship_camera >= 0.12f &&
                                s.ship_camera_return <= 0.03f;
    }
  }
  const bool same_process = input.authority_present;
  // With no authority tick in this frame the ship has no new state to move to, so a step above
  // 0.002 is reported. A remote source is left out because it moves by interpolation.
  const bool no_step = same_process && input.authority_ticks == 0;
  f.zero_step_ship = no_step && s.ship > 0.002f;
  f.zero_step_camera =
      no_step && sample.coherent && p1.coherent && sample.scene == p1.scene && s.camera > 0.002f;
  f.fixed_step_overrun = same_process && input.authority_ticks > 2;
  // Takes the sanitised delta in seconds: a 33 ms frame passes, a 40 ms frame is flagged.
  f.frame_gap = m.delta >= 0.035f;
}

}  // namespace

std::expected<void, std::uint32_t> write_deployment_lines(DeploymentLogState& state, const PresentationLogInput& input,
                                                          qorv_host_api::LogSink& log) {
  const DeploymentView* view = input.deployment;
  // The camera tells a running cinematic from a missing one; a view without a camera falls through
  // to the match phase below.
  if (view != nullptr && view->camera) {
    // A running cinematic always comes with a match status; without one
    // there is nothing to name in the lines.
    if (input.match_status == nullptr) return {};
    return write_cinematic_lines(state, *view, input, log);
  }
  if (input.match_status == nullptr) return {};
  const std::uint8_t phase = input.match_status->phase;
  // The handoff is logged only if a cinematic was logged before. Idle is set after both lines are
  // accepted, so if the second is refused, the next call in this state writes both again.
  if (phase == static_cast<std::uint8_t>(MatchPhase::Live) &&
      (state.phase == DeploymentLogPhase::Started || state.phase == DeploymentLogPhase::ShipsLogged)) {
    const HandoffError error = handoff_error(input.camera, input.rig_camera);
    std::string line = "[deployment-cinematic] handoff camera=camera1 poseMatched=";
    append_bool(line, error.matched());
    line += " positionError=";
    append_float(line, error.position);
    line += " orientationError=";
    append_float(line, error.orientation);
    auto written = write_verified(log, kDeploymentCategory, line);
    if (!written) return written;
    written = write_verified(log, kRuntimeCategory, "[power-grid-runtime] authoritative simulation active");
    if (!written) return written;
    state.phase = DeploymentLogPhase::Idle;
    return {};
  }
  if (phase == static_cast<std::uint8_t>(MatchPhase::Deployment)) {
    // Skipped works as a latch: the reason is written once, not on each update of the deployment
    // phase.
    if (state.phase == DeploymentLogPhase::Skipped) return {};
    auto written =
        write_verified(log, kDeploymentCategory, "[deployment-cinematic] skipped reason=missing-authored-hangar-camera");
    if (!written) return written;
    state.phase = DeploymentLogPhase::Skipped;
    return {};
  }
  // Any other case rearms the log for the next deployment, including a Live phase reached from
  // Skipped, which writes no handoff.
  state.phase = DeploymentLogPhase::Idle;
  return {};
}

// A missing camera gives infinite errors, which append_float prints as inf. Otherwise position is
// the distance between the eyes and orientation the angle in degrees between the two viewing
// directions.
HandoffError handoff_error(const Camera* presented, const Camera* rig) {
  if (presented == nullptr || rig == nullptr) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {inf, inf};
  }
  HandoffError error;
  error.position = distance(presented->eye, rig->eye);
  // Identical cameras return here with an orientation error of exactly 0; rounding in the
  // normalised vectors could otherwise leave a small angle.
  if (*presented == *rig) return error;
  const Vec3 a = camera_math::normalise_or_forward(sub(presented->target, presented->eye));
  const Vec3 b = camera_math::normalise_or_forward(sub(rig->target, rig->eye));
  // Rounding can push the dot product slightly past 1, where acos gives NaN. The factor below
  // turns radians into degrees, so a cosine of 0 becomes 90.
  const float cosine = std::clamp(camera_math::dot(a, b), -1.0f, 1.0f);
  error.orientation = std::acos(cosine) * 57.29578f;
  return error;
}

void step_motion_diagnostic(MotionDiagnostic& diagnostic, const PresentationLogInput& input,
                            qorv_host_api::ProductHost& host) {
  MotionLine m;
  const auto metrics = host.read_display_metrics();
  const bool known = metrics && metrics->framebuffer_width != 0 && metrics->framebuffer_height != 0 &&
                     metrics->window_width != 0 && metrics->window_height != 0;
  // Only complete metrics replace the stored ones. While they are unknown the line shows zero
  // sizes, and the same size coming back does not count as a change.
  if (known) {
    m.display_changed = !diagnostic.display || *diagnostic.display != *metrics;
    diagnostic.display = *metrics;
    m.sizes = *metrics;
  }
  // Counts every call, including those without a sample, so sequence numbers in the log can have
  // gaps. It stops at the maximum instead of wrapping.
  if (diagnostic.frame_counter != std::numeric_limits<std::uint64_t>::max()) ++diagnostic.frame_counter;
  m.delta = std::isfinite(input.frame_delta) && input.frame_delta > 0.0f ? input.frame_delta : 0.0f;

  const auto sample = take_sample(input);
  // Dropping both samples keeps comparisons to consecutive calls; a ship that comes back elsewhere
  // would otherwise show up as one huge step.
  if (!sample) {
    diagnostic.previous.reset();
    diagnostic.before_previous.reset();
    return;
  }
  // A new owner starts over too, since the distance between two different ships says nothing about
  // motion.
  if (!diagnostic.previous || diagnostic.previous->owner_slot != sample->owner_slot) {
    diagnostic.previous = *sample;
    diagnostic.before_previous.reset();
    // A fresh start is always reported, with nothing to compare.
    MotionLine fresh;
    fresh.display_changed = m.display_changed;
    fresh.sizes = m.sizes;
    fresh.delta = m.delta;
    (void)qorv_host_api::log(host, 1, kMotionCategory, motion_text(diagnostic, *sample, input, fresh));
    return;
  }
  // Copied before the history shifts, because the comparison and the shift both need the old
  // values.
  const MotionSample p1 = *diagnostic.previous;
  const std::optional<MotionSample> p2 = diagnostic.before_previous;
  compare_samples(*sample, p1, p2 ? &*p2 : nullptr, input, m);
  diagnostic.before_previous = p1;
  diagnostic.previous = *sample;

  bool counted = false;
  // Past the limit an anomaly no longer forces a line, which bounds the log. Periodic lines and
  // display changes still appear and still carry the flags.
  if (m.flags.any() && diagnostic.anomalies < MotionDiagnostic::kMaxAnomalies) {
    ++diagnostic.anomalies;
    counted = true;
  }
  if (diagnostic.frame_counter % MotionDiagnostic::kLinePeriod == 0 || m.display_changed || counted) {
    (void)qorv_host_api::log(host, 1, kMotionCategory, motion_text(diagnostic, *sample, input, m));
  }
}

std::expected<void, std::uint32_t> write_cannon_pose_line(bool& written, const PresentationLogInput& input,
                                                          qorv_host_api::LogSink& log) {
  // The caller's flag makes this a single line; it is set only after the host accepted it, so a
  // refused line is tried again.
  if (written || input.world_frame == nullptr) return {};
  for (const auto& ship : input.world_frame->ships()) {
    // Written as a negated comparison so that a NaN pitch is skipped as well. The sign does not
    // matter: -0.02 is reported, 0.005 is not.
    if (!(std::fabs(ship.cannon_pitch) >= 0.01f)) continue;
    std::string line = "[world-presentation] arena=";
    line += input.arena_label ? *input.arena_label : std::string_view("unknown");
    line += " event=cannon-pose player=" + std::to_string(ship.player_slot) + " radians=";
    append_float(line, ship.cannon_pitch);
    auto result = write_verified(log, kWorldCategory, line);
    if (!result) return result;
    written = true;
    return {};
  }
  return {};
}

}  // namespace qorv_game_product::world
