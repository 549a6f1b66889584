// The underpass camera scenario: the course through the arena's first relay
// underpass, the ship's motion along it, the rebase of the presented world
// after each jump, the camera's judgement, and the three steps that run them
// inside the application's frame.
#include "qorv_game_product/scenarios/underpass_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/camera_volumes.h"
#include "qorv_arena_data/collision_boxes.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_host_api/product_host.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "scenario_text.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::underpass_camera {

namespace {

namespace acceptance = qorv_server::rendered_authority::authority_acceptance;
using scenario_text::line;

constexpr std::string_view kCategory = "underpass-camera";
constexpr std::uint32_t kProgress = qorv_host_api::kLogInfo;
constexpr std::uint32_t kFailure = qorv_host_api::kLogError;
constexpr std::uint32_t kUnderpassFailed = 84;
constexpr float kDegreesPerRadian = 180.0f / std::numbers::pi_v<float>;

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// `v` scaled to `metres`; zero for a zero vector.
Vec3 along(const Vec3& v, float metres) {
  // A zero length, and a NaN one too, fails this test, so the division below never sees either and
  // the caller gets a zero vector.
  const float n = length(v);
  if (!(n > 0.0f)) return {0.0f, 0.0f, 0.0f};
  return {v[0] / n * metres, v[1] / n * metres, v[2] / n * metres};
}

// Works on its own copy of the point. Route points keep the height of their samples; the ride
// height is added only when a ship position or target position is made from them, so it must not
// be added to the route as well.
Vec3 raised(Vec3 p) {
  p[1] += kRideHeight;
  return p;
}

// The heading that faces from `from` to `to`, degrees.
float heading_toward(const Vec3& from, const Vec3& to) {
  // The x difference goes first, so heading 0 faces +z and 90 faces +x: from (0,0,0) to (5,0,0)
  // gives atan2(5, 0), which is 90 degrees. Height plays no part.
  return std::atan2(to[0] - from[0], to[2] - from[2]) * kDegreesPerRadian;
}

std::string position_text(const Vec3& p) { return line(p[0], ",", p[1], ",", p[2]); }

// Saturates instead of wrapping, so an unsafe count can't return to zero during a long run and let
// the final verdict pass.
void count(std::uint32_t& counter) { counter = veva_varu::saturating_add(counter, std::uint32_t{1}); }

// The pass's counters as its verdict lines print them.
std::string pass_fields(View view, const PassEvidence& e) {
  return line("view=", view_name(view), " entries=", e.entries, " exits=", e.exits, " chamberReversals=", e.reversals,
              " samples=", e.samples, " unsafe=", e.unsafe, " maxStep=", e.max_step);
}

}  // namespace

// ---- names ----

std::string_view view_name(View view) {
  switch (view) {
    case View::Chase: return "chase";
    case View::TargetFocus: return "target-focus";
    case View::Tactical: return "tactical";
    case View::Spectator: return "spectator";
  }
  // Reached only by a value outside the enumerators, which is treated as Chase here and in
  // view_camera_mode.
  return "chase";
}

// The numbers are indices into the table of camera_mode_name, so Chase expects "Player" (0) and
// Spectator expects "Observer" (5). The same mapping sets the application's view and judges the
// sampled mode, so the two must stay in step with the table.
std::uint8_t view_camera_mode(View view) {
  switch (view) {
    case View::Chase: return 0;
    case View::TargetFocus: return 2;
    case View::Tactical: return 3;
    case View::Spectator: return 5;
  }
  return 0;
}

std::string_view camera_mode_name(std::uint8_t mode) {
  static constexpr std::string_view kNames[] = {"Player",  "CloseChase", "Target", "Tactical",
                                                "Cockpit", "Observer",   "Replay"};
  // The mode comes from a camera sample and may be any byte; from 7 upwards it prints as "Unknown"
  // instead of reading past the table.
  return mode < std::size(kNames) ? kNames[mode] : "Unknown";
}

std::string_view error_text(UnderpassCameraError error) {
  // Prose for the error= detail of a failed route build; error_name gives the short token that
  // follows failure= in the log.
  switch (error) {
    case UnderpassCameraError::NoArena: return "no arena is active";
    case UnderpassCameraError::NoUnderpass: return "the arena has no relay underpass";
    case UnderpassCameraError::MissingVolume: return "the underpass names a camera volume the arena does not have";
    case UnderpassCameraError::OneWayVolume: return "the underpass camera volume is not two-way";
    case UnderpassCameraError::ShortRoute: return "the underpass route has three points or fewer";
    case UnderpassCameraError::MissingRoute: return "the underpass route is not built";
    case UnderpassCameraError::PastSequence: return "the position lies past the visiting sequence";
    case UnderpassCameraError::SequenceEnded: return "the visiting sequence has no next point";
    case UnderpassCameraError::NoAuthority: return "the same-process authority is absent or stopped";
    case UnderpassCameraError::RelocationRefused: return "the authority refused to place a ship";
    case UnderpassCameraError::RebaseRefused: return "the relay could not rebase its presented world";
  }
  return "unknown underpass camera error";
}

std::string_view error_name(UnderpassCameraError error) {
  switch (error) {
    case UnderpassCameraError::NoArena: return "no-arena";
    case UnderpassCameraError::NoUnderpass: return "no-underpass";
    case UnderpassCameraError::MissingVolume: return "missing-camera-volume";
    case UnderpassCameraError::OneWayVolume: return "one-way-camera-volume";
    case UnderpassCameraError::ShortRoute: return "short-route";
    case UnderpassCameraError::MissingRoute: return "missing-route";
    case UnderpassCameraError::PastSequence: return "past-sequence";
    case UnderpassCameraError::SequenceEnded: return "sequence-ended";
    case UnderpassCameraError::NoAuthority: return "no-authority";
    case UnderpassCameraError::RelocationRefused: return "relocation-refused";
    case UnderpassCameraError::RebaseRefused: return "presentation-rebase-refused";
  }
  return "unknown";
}

// ---- the course ----

std::vector<std::uint32_t> visiting_sequence(std::size_t n) {
  std::vector<std::uint32_t> sequence;
  // Too few points for a middle with distinct ways in and out, so the sequence is empty. The route
  // builder asks for at least four samples and adds two ends, so it calls this with six or more.
  if (n < 4) return sequence;
  const auto last = static_cast<std::uint32_t>(n - 1);
  const auto m = static_cast<std::uint32_t>(n / 2);
  // The five legs together hold 3n - 2 entries. With n = 7, m is 3 and last is 6: 0 1 2 3, then 2
  // 1 0, then 1 2 3 4 5 6, then 5 4 3, then 4 5 6, which makes 19. Each leg leaves out the point
  // where the one before it ended, so no point follows itself.
  sequence.reserve(3 * n);
  for (std::uint32_t i = 0; i <= m; ++i) sequence.push_back(i);      // in to the middle
  for (std::uint32_t i = m; i-- > 0;) sequence.push_back(i);          // back out
  for (std::uint32_t i = 1; i <= last; ++i) sequence.push_back(i);   // through
  for (std::uint32_t i = last; i-- > m;) sequence.push_back(i);       // back to the middle
  for (std::uint32_t i = m + 1; i <= last; ++i) sequence.push_back(i);  // and out
  return sequence;
}

std::expected<UnderpassRoute, UnderpassCameraError> build_underpass_route(
    const qorv_arena_data::PreparedArena& arena) {
  const qorv_arena_data::PreparedArenaData& data = arena.data;
  if (data.relay_underpasses.empty()) return std::unexpected(UnderpassCameraError::NoUnderpass);
  const qorv_arena_data::ArenaRelayUnderpass& underpass = data.relay_underpasses.front();
  // The index comes from the arena data, so it is checked before the lookup below uses it.
  if (underpass.camera_volume_index >= data.camera_volumes.size()) {
    return std::unexpected(UnderpassCameraError::MissingVolume);
  }
  // The course crosses the volume in both directions, so a one-way volume can't serve it.
  if (data.camera_volumes[underpass.camera_volume_index].bidirectional != true) {
    return std::unexpected(UnderpassCameraError::OneWayVolume);
  }
  const auto& samples = underpass.route_samples;
  if (samples.size() <= 3) return std::unexpected(UnderpassCameraError::ShortRoute);

  UnderpassRoute route;
  route.arena = arena.arena_id;
  route.underpass = underpass.id;
  route.volume = underpass.camera_volume_index;
  // Two places more than the samples, for the extension points added at either end.
  route.points.reserve(samples.size() + 2);
  for (const auto& sample : samples) {
    route.points.push_back(
        {static_cast<float>(sample.world_x), static_cast<float>(sample.world_y), static_cast<float>(sample.world_z)});
  }
  // The extensions run along the end segments, measured across the ground,
  // and keep their end's height.
  const auto extended = [](const Vec3& end, const Vec3& inner) {
    // With y set to zero the extension stays level even when the end segment slopes. If the two
    // points differ only in height, along gives zero and the extension falls on the end itself;
    // advance then completes that segment of no length in a single step.
    const Vec3 away = along({end[0] - inner[0], 0.0f, end[2] - inner[2]}, kRouteExtension);
    return Vec3{end[0] + away[0], end[1], end[2] + away[2]};
  };
  // Both extensions are worked out before either is added, because inserting at the front shifts
  // the samples and points[0] would no longer be the first one.
  const Vec3 before = extended(route.points[0], route.points[1]);
  const Vec3 after = extended(route.points.back(), route.points[route.points.size() - 2]);
  route.points.insert(route.points.begin(), before);
  route.points.push_back(after);
  // Built from the extended list, so index 0 and the last index are the added points beyond the
  // underpass, not its first and last samples.
  route.sequence = visiting_sequence(route.points.size());
  return route;
}

// The box is shrunk by the collision margin on its sides, top and bottom, so a camera that only
// touches a face doesn't count as inside. For a ramp the top depends on where along the slope the
// camera stands, while the bottom stays flat.
bool camera_inside_box(const qorv_arena_data::ArenaCollisionBox& box, const Vec3& camera) {
  const float cx = static_cast<float>(box.center_x);
  const float cy = static_cast<float>(box.center_y);
  const float cz = static_cast<float>(box.center_z);
  const float hx = static_cast<float>(box.half_extent_x);
  const float hy = static_cast<float>(box.half_extent_y);
  const float hz = static_cast<float>(box.half_extent_z);
  const float dx = camera[0] - cx;
  const float dz = camera[2] - cz;
  // Written as negated comparisons so that a NaN offset also counts as outside. Passing this test
  // keeps the offsets within the half extents, which keeps the ramp's rise below between -1 and 1.
  if (!(std::abs(dx) < hx - kCollisionMargin) || !(std::abs(dz) < hz - kCollisionMargin)) return false;
  float top = cy + hy;
  if (box.kind == qorv_arena_data::ArenaCollisionKind::Ramp) {
    // The top runs from cy - hy at the low end to cy + hy at the high end.
    const float rise = box.slope_axis_x != 0 ? static_cast<float>(box.slope_axis_x) * dx / hx
                                             : static_cast<float>(box.slope_axis_z) * dz / hz;
    // With cy = 2, hy = 2, hx = 10 and slope_axis_x = 1, a camera at dx = 5 has rise 0.5 and so a
    // top of 3, while the bottom is at 0.
    top = cy + hy * rise;
  }
  const float bottom = cy - hy;
  return camera[1] > bottom + kCollisionMargin && camera[1] < top - kCollisionMargin;
}

// Gives the same direction in the range above -180 up to and including 180: 350 becomes -10, and
// -180 becomes 180. fmod leaves a value strictly between -360 and 360, so one correction is
// enough.
float wrap_degrees(float degrees) {
  float wrapped = std::fmod(degrees, 360.0f);
  if (wrapped > 180.0f) wrapped -= 360.0f;
  if (wrapped <= -180.0f) wrapped += 360.0f;
  return wrapped;
}

// ---- the record ----

void UnderpassCameraAcceptance::queue(std::uint32_t level, std::string text) {
  // The record has no log sink of its own. Lines wait here in order until a frame step flushes
  // them.
  pending.push_back({level, std::move(text)});
}

// Needs a route to be set. Puts the ship back at the first point, facing the second, and clears
// the evidence, including the last camera position, so the jump back to the start isn't measured
// as a camera step.
void UnderpassCameraAcceptance::start_pass() {
  const UnderpassRoute& r = *route;
  position = 0;
  fraction = 0.0f;
  heading = heading_toward(r.points[0], r.points[1]);
  ship = raised(r.points[0]);
  const Vec3 lead = along(minus(r.points[1], r.points[0]), kTargetLead);
  target = raised({r.points[1][0] + lead[0], r.points[1][1] + lead[1], r.points[1][2] + lead[2]});
  pause = kPauseFrames;
  at_pause_point = false;
  // Holds both advance and observe until the presented world has caught up with the jump; only
  // complete_rebase lifts it.
  rebase_expected = true;
  rebase_waits = 0;
  evidence = PassEvidence{};
}

void UnderpassCameraAcceptance::arm(UnderpassRoute built) {
  route = std::move(built);
  finished = false;
  pass = 0;
  // Runs after the route is in place, because it reads the first two points.
  start_pass();
  queue(kProgress, line("[underpass-camera] armed scenario=view-suite-v2 arena=", route->arena,
                        " underpass=", route->underpass, " volume=", route->volume,
                        " bidirectional=true views=chase,target-focus,tactical,spectator"));
  queue(kProgress, line("[underpass-camera] view-armed view=", view_name(view())));
}

// Takes a position in the sequence, not a point index. With seven points and a middle of 3,
// positions 0, 3, 6, 9, 12, 15 and 18 are pause points.
std::expected<bool, UnderpassCameraError> UnderpassCameraAcceptance::should_pause_at(std::size_t at) const {
  if (!route) return std::unexpected(UnderpassCameraError::MissingRoute);
  if (at >= route->sequence.size()) return std::unexpected(UnderpassCameraError::PastSequence);
  const std::uint32_t point = route->sequence[at];
  return point == 0 || point == route->middle() || point + 1 == route->points.size();
}

// One frame of motion: first the pause runs down, then the ship turns on the spot, then it drives.
// The method changes only the record; prepare_acceptance_underpass_camera carries the result to
// the authority.
std::expected<void, UnderpassCameraError> UnderpassCameraAcceptance::advance() {
  if (!route) return std::unexpected(UnderpassCameraError::MissingRoute);
  // A reached pause point holds the ship until observe has judged it, so a frame without a usable
  // camera sample delays the course instead of skipping the check.
  if (finished || rebase_expected || at_pause_point) return {};
  if (pause > 0) {
    --pause;
    // The frame that ends the pause raises the flag. A pause of 2 goes to 1 on the first call,
    // then to 0 with the flag set on the second, so the camera has the whole pause to settle
    // before it is judged.
    at_pause_point = pause == 0;
    return {};
  }
  const UnderpassRoute& r = *route;
  // The last point is a pause point too, and judging it either finishes the scenario or starts a
  // new pass. The error arises if advance is called beyond it without that happening.
  if (position + 1 >= r.sequence.size()) return std::unexpected(UnderpassCameraError::SequenceEnded);
  const Vec3& from = r.points[r.sequence[position]];
  const Vec3& to = r.points[r.sequence[position + 1]];

  // Turn first; move only once the ship faces the segment.
  const float difference = wrap_degrees(heading_toward(from, to) - heading);
  const float turn = std::clamp(difference, -kTurnPerFrame, kTurnPerFrame);
  heading = wrap_degrees(heading + turn);
  // Tests what is left after this frame's turn. While too much remains, the ship and target keep
  // their places; once it is small enough, driving begins in the same frame.
  if (std::abs(difference - turn) > kTurnSettled) return {};

  const Vec3 segment = minus(to, from);
  const float span = length(segment);
  // Dividing by the span keeps the speed equal on long and short segments: a step of 0.5 metres on
  // a 10 metre segment adds 0.05. What would pass the end is cut off, not carried into the next
  // segment, and a segment of no length is complete at once.
  fraction = span > 0.0f ? std::min(1.0f, fraction + kDrivePerFrame / span) : 1.0f;
  ship = raised({from[0] + segment[0] * fraction, from[1] + segment[1] * fraction, from[2] + segment[2] * fraction});
  const Vec3 lead = along(segment, kTargetLead);
  // The target stands beyond the end of the segment, not ahead of the ship, so it stays put while
  // the ship drives and jumps when the next segment begins.
  target = raised({to[0] + lead[0], to[1] + lead[1], to[2] + lead[2]});
  if (fraction < 1.0f) return {};
  ++position;
  fraction = 0.0f;
  const auto pauses = should_pause_at(position);
  if (!pauses) return std::unexpected(pauses.error());
  // The countdown starts on the next call. Until then the ship stays on the point, still facing
  // the way it came.
  if (*pauses) pause = kPauseFrames;
  return {};
}

RebaseVerdict UnderpassCameraAcceptance::observe_authoritative_rebase_position(const Vec3& actual) {
  // Each axis is compared on its own. A NaN coordinate never agrees and so counts as a wait.
  const bool agrees = std::abs(actual[0] - ship[0]) <= kRebaseTolerance &&
                      std::abs(actual[1] - ship[1]) <= kRebaseTolerance &&
                      std::abs(actual[2] - ship[2]) <= kRebaseTolerance;
  if (agrees) return RebaseVerdict::Matched;
  rebase_waits = veva_varu::saturating_add(rebase_waits, std::uint16_t{1});
  // Only the first mismatch is logged, so a slow rebase doesn't fill the log with a line per
  // frame.
  if (rebase_waits == 1) {
    queue(kProgress, line("[underpass-camera] presentation-rebase-wait expected=", position_text(ship),
                          " actual=", position_text(actual)));
  }
  // The mismatch that reaches the limit is the one that fails: with a limit of 3, two calls return
  // Waiting and the third TimedOut.
  if (rebase_waits < kRebaseWaitLimit) return RebaseVerdict::Waiting;
  queue(kFailure, line("[underpass-camera] failure=presentation-rebase-timeout expected=", position_text(ship),
                       " actual=", position_text(actual), " samples=", rebase_waits));
  return RebaseVerdict::TimedOut;
}

void UnderpassCameraAcceptance::complete_rebase() {
  // From here advance may move the ship and observe may judge the camera.
  rebase_expected = false;
  rebase_waits = 0;
  queue(kProgress, "[underpass-camera] presentation-rebased owner=authenticated-world camera=gameplay-rig");
}

// False means the scenario has failed and its failure line is queued; true also covers frames with
// nothing to judge. The mode and finiteness checks come first, because the geometry after them
// would mean nothing for the wrong view or for NaN positions.
bool UnderpassCameraAcceptance::observe(const CameraSample& sample, const qorv_arena_data::PreparedArenaData& arena) {
  if (!route || rebase_expected || finished) return true;
  const View v = view();
  const std::uint8_t wanted = view_camera_mode(v);
  if (sample.camera_mode != wanted) {
    queue(kFailure, line("[underpass-camera] failure=view-mismatch expected=", camera_mode_name(wanted),
                         " actual=", camera_mode_name(sample.camera_mode)));
    return false;
  }
  if (!finite(sample.ship)) {
    queue(kFailure, "[underpass-camera] failure=subject-non-finite");
    return false;
  }
  if (!finite(sample.camera)) {
    count(evidence.unsafe);
    queue(kFailure, "[underpass-camera] failure=camera-non-finite");
    return false;
  }
  for (const qorv_arena_data::ArenaCollisionBox& box : arena.collision_boxes) {
    if (!camera_inside_box(box, sample.camera)) continue;
    count(evidence.unsafe);
    queue(kFailure, line("[underpass-camera] failure=camera-collision x=", sample.camera[0], " y=", sample.camera[1],
                         " z=", sample.camera[2], " collision=", box.id));
    return false;
  }
  // The tactical view has its own upper limit; the lower limit is shared by the four views.
  const float maximum = v == View::Tactical ? kMaximumTacticalDistance : kMaximumDistance;
  const float distance = length(minus(sample.camera, sample.ship));
  if (!std::isfinite(distance) || distance < kMinimumDistance || distance > maximum) {
    queue(kFailure, line("[underpass-camera] failure=camera-distance view=", view_name(v), " distance=", distance,
                         " minimum=", kMinimumDistance, " maximum=", maximum, " subject=", position_text(sample.ship),
                         " camera=", position_text(sample.camera)));
    return false;
  }
  // The first sample of a pass has nothing to be compared with, so it only sets the starting
  // position for max_step.
  if (evidence.last_camera) {
    evidence.max_step = std::max(evidence.max_step, length(minus(sample.camera, *evidence.last_camera)));
  }
  evidence.last_camera = sample.camera;

  if (route->volume >= arena.camera_volumes.size()) {
    queue(kFailure, line("[underpass-camera] failure=", error_name(UnderpassCameraError::MissingVolume)));
    return false;
  }
  const qorv_arena_data::ArenaCameraVolume& volume = arena.camera_volumes[route->volume];
  const float weight =
      qorv_arena_data::collision_query::camera_volume_blend_weight(volume, sample.ship[0], sample.ship[1], sample.ship[2]);
  // Entry and exit use separate thresholds. A ship that has entered and then drops below the entry
  // weight, but stays above the exit weight, is still inside, so small wavering at the edge isn't
  // counted as extra crossings.
  if (!evidence.inside_volume && weight >= kEntryWeight) {
    evidence.inside_volume = true;
    count(evidence.entries);
  } else if (evidence.inside_volume && weight <= kExitWeight) {
    evidence.inside_volume = false;
    count(evidence.exits);
  }
  count(evidence.samples);

  if (!at_pause_point) return true;
  // Cleared before the waypoint is judged, so each stop is recorded once and advance can go on in
  // the next frame.
  at_pause_point = false;
  // The crossings above follow the ship's weight; this one is taken at the camera, which may be
  // outside the volume while the ship is inside.
  const float camera_weight = qorv_arena_data::collision_query::camera_volume_blend_weight(
      volume, sample.camera[0], sample.camera[1], sample.camera[2]);
  return record_waypoint(position, sample.ship, sample.camera, camera_weight);
}

bool UnderpassCameraAcceptance::record_waypoint(std::size_t at, const Vec3& ship_at, const Vec3& camera,
                                                float camera_weight) {
  // Position 0 is where the pass begins, with no earlier point to measure from.
  if (!route || at == 0 || at >= route->sequence.size()) return true;
  const UnderpassRoute& r = *route;
  const std::uint32_t point = r.sequence[at];
  const bool last = at + 1 == r.sequence.size();
  // Equal neighbours mean the ship goes back the way it came. With seven points that is 2,3,2 at
  // position 3 and 4,3,4 at position 15; position 9 is 2,3,4, a passage straight through, and
  // isn't a reversal.
  if (point == r.middle() && !last && r.sequence[at - 1] == r.sequence[at + 1]) {
    // A turn in the chamber: the camera must be well behind the ship along
    // the way it came, and inside the underpass's volume.
    count(evidence.reversals);
    const Vec3& previous = r.points[r.sequence[at - 1]];
    const float dx = r.points[point][0] - previous[0];
    const float dz = r.points[point][2] - previous[2];
    // The camera's offset from the ship, projected on the direction of arrival across the ground;
    // negative is behind. Arriving from z = 0 at z = 10 with the camera at z = 4 gives -6 * 10 /
    // 10 = -6. The floor of 0.001 prevents division by zero when the two points share a ground
    // position.
    const float behind = ((camera[2] - ship_at[2]) * dz + (camera[0] - ship_at[0]) * dx) /
                         std::max(std::hypot(dx, dz), 0.001f);
    // The negated tests make a NaN in either value fail.
    if (!(behind < kReversalBehind) || !(camera_weight > 0.0f)) {
      count(evidence.unsafe);
      queue(kFailure, line("[underpass-camera] failure=reversal-composition behindDot=", behind,
                           " cameraWeight=", camera_weight));
      return false;
    }
    // Names the side of arrival for the log only; the verdict doesn't use it.
    const std::string_view side = dx > 0.0f || dz > 0.0f ? "a" : "b";
    queue(kProgress, line("[underpass-camera] chamber reversal view=", view_name(view()), " reversal=",
                          evidence.reversals, " entry=", side, " behindDot=", behind, " cameraSafe=true"));
    return true;
  }
  // The other stops, at the ends or on the way through, need no composition check. Only the last
  // one goes on to the verdict of the pass.
  if (!last) return true;

  const View v = view();
  // Crossings are a minimum, but the reversals must match exactly, so a skipped turn or one
  // recorded twice fails the view.
  const bool passed = evidence.entries >= kRequiredCrossings && evidence.exits >= kRequiredCrossings &&
                      evidence.reversals == kRequiredReversals && evidence.max_step <= kMaximumStep &&
                      evidence.unsafe == 0;
  if (!passed) {
    queue(kFailure, "[underpass-camera] failure=view-contract " + pass_fields(v, evidence));
    return false;
  }
  queue(kProgress, "[underpass-camera] view-passed " + pass_fields(v, evidence));
  // Spectator is the last of the four views, so passing it ends the whole scenario instead of
  // starting another pass.
  if (v == View::Spectator) {
    queue(kProgress, line("[underpass-camera] passed scenario=view-suite-v2 arena=", r.arena,
                          " views=chase,target-focus,tactical,spectator unsafe=0"));
    finished = true;
    return true;
  }
  ++pass;
  // Clears the evidence, so the view-passed line has to be queued before this call.
  start_pass();
  queue(kProgress, line("[underpass-camera] view-armed view=", view_name(view())));
  return true;
}

bool UnderpassCameraAcceptance::flush_acceptance_underpass_camera_logs(qorv_host_api::LogSink& log) {
  bool written = true;
  for (const PendingLine& pending_line : pending) {
    // Stops at the first line that can't be written. The queue is cleared all the same, so the
    // remaining lines are dropped and not tried again on the next flush.
    if (!written) break;
    written = qorv_host_api::log(log, pending_line.level, kCategory, pending_line.text).has_value();
  }
  pending.clear();
  return written;
}

// ---- inside the frame ----

namespace {

bool underpass_kind(const GameApplication& app) {
  return app.remembered_scenario && app.remembered_scenario->value == game_launch::scenario::kUnderpassCamera;
}

// The authority and the server it holds can each be stopped, so both are checked; null means there
// is nothing to place ships through.
qorv_server::rendered_authority::RenderedServerAuthority* running_server(GameApplication& app) {
  if (!app.authority || app.authority->stopped()) return nullptr;
  auto* server = app.authority->server();
  return server != nullptr && !server->stopped() ? server : nullptr;
}

// Queues the failure line of `error` (with `detail` when there is one),
// writes the queue, and gives the scenario's code.
std::unexpected<std::uint32_t> fail_with(UnderpassCameraAcceptance& record, qorv_host_api::LogSink& log,
                                         UnderpassCameraError error, std::string_view detail = {}) {
  std::string text = line("[underpass-camera] failure=", error_name(error));
  if (!detail.empty()) text += line(" error=", detail);
  // Goes behind whatever is already waiting, so the log keeps its order. The result of the flush
  // is ignored because the caller is given the failure code either way.
  record.pending.push_back({kFailure, std::move(text)});
  (void)record.flush_acceptance_underpass_camera_logs(log);
  return std::unexpected(kUnderpassFailed);
}

// Places the ship of `slot` through the authority; the refusal's text.
std::expected<void, std::string> place(qorv_server::rendered_authority::RenderedServerAuthority& server,
                                       qorv_host_api::ProductHost& host, std::uint8_t slot, const Vec3& at,
                                       float heading) {
  const auto moved =
      acceptance::relocate_local_acceptance_ship_heading(server, host, slot, {at[0], at[1], at[2]}, heading);
  if (!moved) return std::unexpected(moved.error().text);
  return {};
}

}  // namespace

bool reconcile_acceptance_underpass_presentation(GameApplication& app, qorv_host_api::ProductHost& host,
                                                 UnderpassCameraSlot& slot) {
  // Outside this scenario, or with no jump pending, there is nothing to do and the frame goes on.
  if (!underpass_kind(app) || !slot.acceptance || !slot.acceptance->rebase_expected) return true;
  UnderpassCameraAcceptance& record = *slot.acceptance;
  RenderedPresentationRelay& presented = *app.parts.relay;
  const auto local = local_lobby_player(app);
  const auto frame = presented.latest_authority_frame();
  // Searched in the authority's latest frame, not in the presented world, since the presented
  // world is what has yet to be rebased. When the ship isn't found, no wait is counted towards the
  // timeout.
  const relay::AuthorityShipRecord* own = local && frame ? frame->find(*local) : nullptr;
  if (own != nullptr) {
    // The authority's coordinates are in hundredths of the record's unit: 1250 becomes 12.5.
    const Vec3 actual{static_cast<float>(own->position[0]) / 100.0f, static_cast<float>(own->position[1]) / 100.0f,
                      static_cast<float>(own->position[2]) / 100.0f};
    switch (record.observe_authoritative_rebase_position(actual)) {
      case RebaseVerdict::Matched:
        // The world is rebased first, then the camera restored on it, and only then is the record
        // released. Releasing it earlier would let the camera be judged against the world from
        // before the jump.
        if (!presented.rebase_world_to_latest_authority()) {
          (void)fail_with(record, host, UnderpassCameraError::RebaseRefused);
          return false;
        }
        app.parts.world->restore_acceptance_camera_after_presentation();
        record.complete_rebase();
        break;
      case RebaseVerdict::Waiting:
        break;
      case RebaseVerdict::TimedOut:
        (void)record.flush_acceptance_underpass_camera_logs(host);
        return false;
    }
  }
  return record.flush_acceptance_underpass_camera_logs(host);
}

std::expected<void, std::uint32_t> prepare_acceptance_underpass_camera(GameApplication& app,
                                                                       qorv_host_api::ProductHost& host,
                                                                       UnderpassCameraSlot& slot,
                                                                       LiveCommand& command) {
  // A finished scenario keeps the command neutral and places no more ships.
  if (slot.acceptance && slot.acceptance->finished) {
    make_neutral(command);
    return {};
  }
  // The target stays while it is a valid enemy, else another is taken.
  if (!slot.target || !retain_scenario_target(app, *slot.target)) slot.target = acquire_scenario_target(app);
  const auto local = local_lobby_player(app);
  const auto& presented = app.parts.world->world_frame;
  // Until there is a target, a local player and a presented world holding both ships, the command
  // is left as it came and the scenario isn't armed.
  if (!slot.target || !local || !presented) return {};
  const auto* own = presented->find(*local);
  if (own == nullptr || own->present == 0 || presented->find(*slot.target) == nullptr) return {};

  if (!slot.acceptance) {
    // Created before the route is built so that a build failure has a record to queue its line on.
    // That record stays without a route, so a later call fails in advance with missing-route and
    // doesn't build again.
    slot.acceptance.emplace();
    const auto built = app.arena.owner.current
                           ? build_underpass_route(app.arena.owner.current->prepared)
                           : std::expected<UnderpassRoute, UnderpassCameraError>(
                                 std::unexpected(UnderpassCameraError::NoArena));
    if (!built) return fail_with(*slot.acceptance, host, built.error(), error_text(built.error()));
    slot.acceptance->arm(*built);
  }
  UnderpassCameraAcceptance& record = *slot.acceptance;
  // Runs before the placement below, so the authority receives this frame's position and heading.
  if (const auto moved = record.advance(); !moved) return fail_with(record, host, moved.error());

  // The ship is moved by placement, not by flying, so the pilot's command is emptied and given
  // only the target.
  make_neutral(command);
  command.control.target_player = *slot.target;
  refresh_pilot(command);
  auto* server = running_server(app);
  if (server == nullptr) return fail_with(record, host, UnderpassCameraError::NoAuthority);
  // Repeated every frame, also during pauses, turns and the wait for a rebase, which holds the
  // ship at the record's position.
  if (auto placed = place(*server, host, *local, record.ship, record.heading); !placed) {
    return fail_with(record, host, UnderpassCameraError::RelocationRefused, placed.error());
  }
  // Only this view has its target placed on the course; in the others the enemy ship is left where
  // it is.
  if (record.view() == View::TargetFocus) {
    if (auto placed = place(*server, host, *slot.target, record.target, record.heading); !placed) {
      return fail_with(record, host, UnderpassCameraError::RelocationRefused, placed.error());
    }
  }
  app.scenario_view = view_camera_mode(record.view());
  if (!record.flush_acceptance_underpass_camera_logs(host)) return std::unexpected(kUnderpassFailed);
  return {};
}

bool observe_acceptance_underpass_camera(GameApplication& app, qorv_host_api::ProductHost& host,
                                         UnderpassCameraSlot& slot) {
  if (!underpass_kind(app) || !slot.acceptance || slot.acceptance->finished) return true;
  UnderpassCameraAcceptance& record = *slot.acceptance;
  WorldPresentation& world = *app.parts.world;
  const auto local = local_lobby_player(app);
  const auto& camera = world.latest_camera();
  const auto* own = local && world.world_frame ? world.world_frame->find(*local) : nullptr;
  // Without a camera, the ship or an arena the frame is skipped, not failed. A pause point already
  // reached stays pending until a later frame can be judged.
  if (!camera || own == nullptr || !app.arena.owner.current) return true;

  CameraSample sample;
  sample.camera_mode = world.camera_mode();
  // Taken from the presented world, the one the camera is showing, and used without the division
  // by 100 that the authority's frame needs.
  sample.ship = own->position;
  sample.camera = camera->eye;
  const bool judged = record.observe(sample, app.arena.owner.current->prepared.data);
  // Written before the verdict is acted on, so the reason for a failure reaches the log before
  // false is returned.
  const bool written = record.flush_acceptance_underpass_camera_logs(host);
  if (!judged || !written) return false;
  // Runs once: later calls leave at the finished test at the top. It returns the view to mode 0
  // and restores the camera.
  if (record.finished) {
    app.scenario_view = 0;
    world.restore_acceptance_camera_after_presentation();
  }
  return true;
}

}  // namespace qorv_game_product::underpass_camera
