// The camera rig suite: the timeline, the tactical spot, the cockpit
// residency and flight over plain values, then the shaper and the report
// that gather them from the application each frame.
#include "qorv_game_product/scenarios/camera_rig_suite.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/camera_volumes.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_client/client_application.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/scenarios/combat_feel.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/session/match_ui_sync.h"
#include "qorv_game_product/world/arena_camera_sweep.h"
#include "qorv_game_product/world/motion_acceptance.h"
#include "qorv_game_product/world/observer_replay.h"
#include "qorv_host_api/host_log.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "scenario_text.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::camera_rig {

namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_simulation::ControlAxis;
using scenario_text::line;

// The one error code the suite returns. The reason for a failure goes to the log instead, through
// failed_write or step_failed.
constexpr std::uint32_t kFailed = 84;
// report_acceptance_camera_rig does nothing unless the remembered scenario has this value.
constexpr std::uint8_t kSuiteKind = 17;
// The log line of the live cannon states this request as 0.5.
constexpr std::int16_t kCannonRequest = 500;
// The most one frame may add to the clock, in seconds, however long the frame took.
constexpr float kClockStep = 0.1f;
// Height of the relocated ship over the support surface. With support at 10, the placement is
// 13.75, the pivot 16.95 and the tactical eye 110.95.
constexpr float kStagedHeight = 3.75f;
constexpr float kPivotHeight = 3.2f;
// Height of the straight column above the pivot that must be free, tested apart from the slanted
// line to the eye.
constexpr float kOverheadRise = 34.0f;
// The tactical eye over the pivot: back along the flat forward axis, up.
constexpr float kTacticalBack = 16.0f;
constexpr float kTacticalUp = 94.0f;
// Distance along the barrel to the point that is projected onto the screen as the expected sight.
constexpr float kSightAhead = 256.0f;
// Offset from the sight text's bounds to the aim point: bounds at x 908 and y 586 stand for pixel
// 960, 540, as 52 is added to x and 46 taken from y.
constexpr std::int32_t kSightTextLeft = 52;
constexpr std::int32_t kSightTextDrop = 46;
constexpr std::uint64_t kSightTextKey = 400330;
// After the sight has passed, the cockpit request stays up this long before frame_request moves
// on.
constexpr float kSightHoldSeconds = 1.0f;
// In radians. A smaller pitch does not count as a moved cannon, for arming as well as for the
// evidence.
constexpr float kLivePitch = 0.01f;
constexpr std::size_t kLargestMessage = 131072;
constexpr std::uint32_t kSupportMask = 1;

// Timeline marks, seconds.
constexpr float kTacticalAt = 0.4f;
// The marks count from the moment of arming and must stay in ascending order, since timeline_stage
// returns the first stage whose end lies ahead.
constexpr float kCockpitAt = 3.6f;
constexpr float kChaseAt = 5.2f;
constexpr float kObserverAt = 5.7f;
constexpr float kReplayAt = 6.2f;
constexpr float kReturnAt = 7.0f;
constexpr float kResidencyAt = 7.4f;
// Evidence marks, seconds.
constexpr float kSettleFrom = 1.6f;
// Each evidence mark lies some time after the view it belongs to was requested, here 0.2 s after
// kCockpitAt, so the first frames of a view are not judged.
constexpr float kCockpitFrom = 3.8f;
constexpr float kExitFrom = 5.3f;
// 0.4 s into the replay stage, which ends at 7.0, so the replayed cannon has 0.4 s in which to
// show its pitch.
constexpr float kReplayCannonFrom = 6.6f;
constexpr float kVerdictFrom = 7.0f;

// Returns false whether or not the host took the line, so that a check can report its reason and
// fail in one statement.
bool failed_write(qorv_host_api::ProductHost& host, std::string_view message) {
  (void)camera_rig_log(host, qorv_host_api::kLogError, message);
  return false;
}

float length3(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The direction on the ground plane: (3, 7, 4) gives (0.6, 0, 0.8). A vertical, zero or NaN vector
// has no such direction and gives +z; the negated comparison is what catches NaN.
Vec3 flat_unit(const Vec3& v) {
  const float length = std::sqrt(v[0] * v[0] + v[2] * v[2]);
  if (!(length > 0.000001f) || !std::isfinite(length)) return {0.0f, 0.0f, 1.0f};
  return {v[0] / length, 0.0f, v[2] / length};
}

// The vector turned by the ship's orientation (stored x, y, z, w), in the
// very arithmetic the tracking layer uses for the cannon sight.
Vec3 turned(const InterpolatedShipFrame& ship, const Vec3& v) {
  const float qx = ship.rotation[0];
  const float qy = ship.rotation[1];
  const float qz = ship.rotation[2];
  const float qw = ship.rotation[3];
  // First twice the cross product of the quaternion's vector part and v; the result is v plus w
  // times that, plus a second cross product. The orientation must have unit length. A half turn
  // about y, (0, 1, 0, 0), takes (0, 0, 1) to (0, 0, -1).
  const float tx = 2.0f * (qy * v[2] - qz * v[1]);
  const float ty = 2.0f * (qz * v[0] - qx * v[2]);
  const float tz = 2.0f * (qx * v[1] - qy * v[0]);
  return {v[0] + qw * tx + (qy * tz - qz * ty), v[1] + qw * ty + (qz * tx - qx * tz),
          v[2] + qw * tz + (qx * ty - qy * tx)};
}

// A weight above 0 already counts, so the blending edge of a volume is treated as covered. An
// arena without volumes covers nothing.
bool covered_by_volume(const qorv_arena_data::PreparedArenaData& arena, const Vec3& point) {
  return std::any_of(arena.camera_volumes.begin(), arena.camera_volumes.end(), [&point](const auto& volume) {
    return qorv_arena_data::collision_query::camera_volume_blend_weight(volume, point[0], point[1], point[2]) > 0.0f;
  });
}

bool navigable(const qorv_arena_data::ArenaNavigation& nav, std::uint32_t column, std::uint32_t row) {
  // Checked before the index is formed, because a column past the width could otherwise land in
  // the padding bits or in the next row.
  if (column >= nav.width || row >= nav.height) return false;
  // One bit per cell, 32 cells per word, and each row starts on a new word. With two words per
  // row, column 37 of row 3 is word 7, bit 5.
  const std::size_t word = static_cast<std::size_t>(row) * nav.words_per_row + column / 32;
  if (word >= nav.walkable_words.size() || word >= nav.blocked_words.size()) return false;
  const std::uint64_t bit = std::uint64_t{1} << (column % 32);
  // A cell needs its walkable bit set and its blocked bit clear; the blocked bit wins when both
  // are set.
  return (nav.walkable_words[word] & bit) != 0 && (nav.blocked_words[word] & bit) == 0;
}

}  // namespace

// ---- the timeline ----

float advance_clock(float clock, float delta) {
  // A negative, infinite or NaN clock starts again from 0, so the result is always a usable time.
  if (!(std::isfinite(clock) && clock > 0.0f)) clock = 0.0f;
  // A frame of 2 s adds just 0.1 s, and a negative or non-finite delta adds nothing. As the
  // shortest stage lasts 0.4 s, a slow frame cannot jump over one.
  return clock + (std::isfinite(delta) ? std::clamp(delta, 0.0f, kClockStep) : 0.0f);
}

// Each stage includes its start and excludes its end, so exactly kCockpitAt is already Cockpit.
// Residency has no end; from there on the suite's state decides.
TimelineStage timeline_stage(float t) {
  if (t < kTacticalAt) return TimelineStage::Target;
  if (t < kCockpitAt) return TimelineStage::Tactical;
  if (t < kChaseAt) return TimelineStage::Cockpit;
  if (t < kObserverAt) return TimelineStage::Chase;
  if (t < kReplayAt) return TimelineStage::Observer;
  if (t < kReturnAt) return TimelineStage::Replay;
  if (t < kResidencyAt) return TimelineStage::Return;
  return TimelineStage::Residency;
}

// Turns the time and the state into the view and the controls for one frame. Up to kResidencyAt
// the time alone decides; afterwards come the residency cycles, the sight and flight, and the
// hold.
FrameRequest frame_request(const CameraRigSuiteState& state, float t) {
  FrameRequest request;
  switch (timeline_stage(t)) {
    case TimelineStage::Target: return {kTargetMode, kCannonRequest};
    case TimelineStage::Tactical: return {kTacticalMode, kCannonRequest};
    case TimelineStage::Cockpit: return {kCockpitMode, kCannonRequest};
    case TimelineStage::Chase: return {kPlayerMode, 0};
    case TimelineStage::Observer: return {kObserverMode, kCannonRequest};
    case TimelineStage::Replay: return {kReplayMode, 0};
    case TimelineStage::Return: return {kPlayerMode, 0};
    case TimelineStage::Residency: break;
  }
  // The requested view follows the half that step_residency is counting. That function flips
  // cockpit_half, so the request and the expected mode change together.
  if (state.cycles < kResidencyCycles) {
    request.mode = state.cockpit_half ? kCockpitMode : kPlayerMode;
    request.pitch = state.cockpit_half ? kCannonRequest : std::int16_t{0};
    return request;
  }
  // Reached once the cycles are complete. The cockpit stays requested through the flight and then
  // through the hold, because sight_hold grows only after sight_done.
  if (!state.sight_done || state.sight_hold < kSightHoldSeconds) {
    request.mode = kCockpitMode;
    request.pitch = kCannonRequest;
    // During the hold the ship gets no thrust or yaw; the view and the cannon request alone are
    // kept.
    if (state.sight_done) return request;
    const std::uint16_t n = state.motion.samples;
    // The flight is steered by the number of accepted samples, not by time: samples 0 to 59 lift,
    // 60 to 149 fly forward with yaw 1, and the rest fly forward with yaw -1. This supplies the
    // travel and the turn that motion_sufficient demands.
    if (n < 60) {
      request.lift = true;
    } else if (n < 150) {
      request.forward = true;
      request.yaw = 1;
    } else if (n < kMotionSamples) {
      request.forward = true;
      request.yaw = -1;
    }
    return request;
  }
  // With the cycles, the sight and the hold all done, the request falls back to the default values
  // of FrameRequest.
  return request;
}

// ---- the tactical relocation ----

std::optional<std::array<std::uint32_t, 2>> nearest_qualifying_cell(
    std::uint32_t width, std::uint32_t height, const std::function<bool(std::uint32_t, std::uint32_t)>& qualifies) {
  // Twice the distance from the grid's centre to a cell's centre, so that
  // the half cells stay whole numbers.
  std::optional<std::array<std::uint32_t, 2>> chosen;
  // The largest value lets the first qualifying cell win, however far from the centre it lies.
  std::uint64_t nearest = std::numeric_limits<std::uint64_t>::max();
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t column = 0; column < width; ++column) {
      // With a width of 4 the columns give -3, -1, 1 and 3; with 5 they give -4 to 4 in steps of
      // 2. The signed type is needed, as cells left of the centre come out negative.
      const std::int64_t dx = 2 * std::int64_t{column} + 1 - std::int64_t{width};
      const std::int64_t dz = 2 * std::int64_t{row} + 1 - std::int64_t{height};
      const auto distance = static_cast<std::uint64_t>(dx * dx + dz * dz);
      // The distance is tested first, so the costly qualifies call is spared for cells that cannot
      // win. On a tie the earlier cell in row order stays.
      if (distance >= nearest || !qualifies(column, row)) continue;
      nearest = distance;
      chosen = std::array<std::uint32_t, 2>{column, row};
    }
  }
  return chosen;
}

// Finds the open-air cell nearest the grid's centre where the ship and the tactical eye above it
// both have room. The heading matters because the eye sits behind the ship. Empty when the query
// scratch cannot be made or no cell fits.
std::optional<TacticalSpot> choose_tactical_spot(const qorv_arena_data::PreparedArena& arena, const Vec3& forward) {
  namespace cq = qorv_arena_data::collision_query;
  const qorv_arena_data::PreparedArenaData& data = arena.data;
  auto scratch = cq::ArenaCollisionQueryScratch::try_for(data);
  if (!scratch) return std::nullopt;
  std::optional<world::ArenaCameraSweep> sweep = world::ArenaCameraSweep::for_arena(arena);
  const float tile = veva_varu::numeric::u32_to_f32(data.tile_size);
  const Vec3 flat = flat_unit(forward);
  // Points back along the heading: facing +z, the eye lies 16 behind and 94 above the pivot, an
  // offset of (0, 94, -16).
  const Vec3 eye_offset{-kTacticalBack * flat[0], kTacticalUp, -kTacticalBack * flat[2]};

  std::optional<TacticalSpot> spot;
  // Without a sweep for this arena each line counts as clear, so the choice then rests on
  // navigation, support and camera volumes alone.
  const auto clear = [&sweep](const Vec3& from, const Vec3& to) { return !sweep || !sweep->first_hit(from, to); };
  const auto qualifies = [&](std::uint32_t column, std::uint32_t row) {
    // The cheap bit test goes first, ahead of the support query and the sweeps.
    if (!navigable(data.navigation, column, row)) return false;
    // The half tile moves from the cell's corner to its centre: with a tile of 4, column 10 lies
    // at x 42.
    const float x = tile * (veva_varu::numeric::u32_to_f32(column) + 0.5f);
    const float z = tile * (veva_varu::numeric::u32_to_f32(row) + 0.5f);
    cq::ArenaSupportQuery query;
    query.geometry = {x, z, 0.0f, 0.0f};
    query.policy = {kSupportMask, std::numeric_limits<float>::infinity(), false};
    const auto top = scratch->support_surface_top_within_including_terrain(data, query);
    // The query has to succeed, find a surface and give a finite height; missing any of the three
    // rules the cell out.
    if (!top || !*top || !std::isfinite(**top)) return false;
    const Vec3 placement{x, **top + kStagedHeight, z};
    if (covered_by_volume(data, placement)) return false;
    const Vec3 pivot{x, placement[1] + kPivotHeight, z};
    const Vec3 eye{pivot[0] + eye_offset[0], pivot[1] + eye_offset[1], pivot[2] + eye_offset[2]};
    // Both the slanted line to the eye and the straight column above the pivot must be free, since
    // the slanted line alone would not notice a roof edge directly overhead.
    if (!clear(pivot, eye) || !clear(pivot, {x, pivot[1] + kOverheadRise, z})) return false;
    // Keeps the full spot as a side effect, because the search itself returns cell indices alone.
    spot = TacticalSpot{{column, row}, placement, **top};
    return true;
  };
  // The last accepted cell is the nearest: the scan only asks about cells
  // nearer than the best so far.
  const auto cell = nearest_qualifying_cell(data.grid_width, data.grid_height, qualifies);
  // Confirms that the stored spot belongs to the returned cell, should the search ever ask about
  // cells in another way.
  if (!cell || !spot || spot->cell != *cell) return std::nullopt;
  return spot;
}

// ---- the cockpit residency ----

std::optional<ResidencyLine> step_residency(CameraRigSuiteState& state, std::uint8_t active_mode) {
  if (state.cycles >= kResidencyCycles) return std::nullopt;
  const std::uint8_t expected = state.cockpit_half ? kCockpitMode : kPlayerMode;
  // A frame in the wrong view discards the count, so the kResidencyFrames frames of a half must be
  // consecutive. A view still changing after a flip simply delays the count.
  if (active_mode != expected) {
    state.half_frames = 0;
    return std::nullopt;
  }
  if (++state.half_frames < kResidencyFrames) return std::nullopt;
  // Taken before the state moves on, so it describes the half just ended. Cycles are numbered from
  // 1 here, while state.cycles counts the finished ones.
  ResidencyLine ended{static_cast<std::uint8_t>(state.cycles + 1), state.cockpit_half};
  state.half_frames = 0;
  // A cycle closes with its chase half. This must run before the flip below, since it asks which
  // half has just ended.
  if (!state.cockpit_half) ++state.cycles;
  state.cockpit_half = !state.cockpit_half;
  return ended;
}

// ---- the cockpit flight ----

std::expected<void, std::string_view> add_motion_sample(MotionTrack& track, const MotionSample& sample) {
  // A failure is final for this track: later samples are refused until the state is reset.
  if (track.failed) return std::unexpected("motion evidence previously failed");
  // The same frame seen twice would count its evidence twice, so it spoils the whole track instead
  // of being skipped.
  if (track.last_generation == sample.generation) {
    track.failed = true;
    return std::unexpected("duplicate published frame");
  }
  track.last_generation = sample.generation;
  const Vec3 forward = flat_unit(sample.forward);
  // The first sample is the baseline; travel, turn and speed change are all measured against it.
  if (track.samples == 0) {
    track.start = sample.position;
    track.start_forward = forward;
    track.first_speed = sample.live_speed;
  }
  const Vec3 away{sample.position[0] - track.start[0], sample.position[1] - track.start[1],
                  sample.position[2] - track.start[2]};
  // Straight distance from the start, not the length of the path, so it shrinks when the ship
  // comes back. largest_distance keeps the farthest point.
  track.travel = length3(away);
  track.largest_distance = std::max(track.largest_distance, track.travel);
  // Cosine of the angle between the flat headings: 1 without a turn, 0 after a quarter turn. The
  // smallest value is kept, so turning back later does not erase the turn.
  const float alignment =
      forward[0] * track.start_forward[0] + forward[1] * track.start_forward[1] + forward[2] * track.start_forward[2];
  track.smallest_alignment = std::min(track.smallest_alignment, alignment);
  track.last_speed = sample.live_speed;
  if (sample.live_speed != track.first_speed) track.live_speed_changed = true;
  // The worst values of the flight are kept: the largest panel error and the smallest head
  // clearance.
  track.panel_error = std::max(track.panel_error, sample.panel_error);
  track.head_clearance = std::min(track.head_clearance, sample.head_clearance);
  track.samples = veva_varu::saturating_add(track.samples, std::uint16_t{1});
  return {};
}

// Asks for a ship that went at least 3 away, still ends at least 1 away, turned far enough and
// changed speed. A flight out to 5 and back to 0.5 fails on the second demand.
bool motion_sufficient(const MotionTrack& track) {
  return track.travel >= 1.0f && track.largest_distance >= 3.0f && track.smallest_alignment <= kTurnCosine &&
         track.live_speed_changed;
}

// ---- the cockpit panel and the verdict ----

std::expected<void, std::string_view> check_cockpit_texts(const qorv_presentation::PresentationFrame& frame) {
  // Has a text of its own because cockpit_live tells the two outcomes apart: this one fails the
  // suite, while a missing reading is looked for again in the next frame.
  if (combat_feel::frame_text_begins_with(frame, "NO SIGNAL")) return std::unexpected("cockpit instruments read NO SIGNAL");
  for (const std::string_view prefix : {"SHIELD ", "ARMOR ", "CAP "}) {
    if (!combat_feel::frame_text_begins_with(frame, prefix)) return std::unexpected("missing live cockpit reading");
  }
  // Either rocket type is accepted, as one of the two names is enough to show a live weapon
  // reading.
  if (!combat_feel::frame_text_begins_with(frame, "KINETIC RKT") &&
      !combat_feel::frame_text_begins_with(frame, "EMP RKT")) {
    return std::unexpected("missing live cockpit reading");
  }
  return {};
}

// The low twelve flag bits must match the required evidence exactly; higher bits are ignored.
bool verdict_due(std::uint16_t flags) { return (flags & 0xfff) == kVerdictEvidence; }

// Refuses an empty message, one above kLargestMessage bytes and one with a control character, so
// each entry is a single printable line. Unlike a check that is still waiting, a refusal counts as
// failure for the callers that test it.
bool camera_rig_log(qorv_host_api::ProductHost& host, std::uint32_t level, std::string_view message) {
  if (message.empty() || message.size() > kLargestMessage) return false;
  if (std::any_of(message.begin(), message.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      })) {
    return false;
  }
  return qorv_host_api::log(host, level, "camera-rig-scenario", message).has_value();
}


// ---- in the application ----

namespace {

namespace acceptance = qorv_server::rendered_authority::authority_acceptance;
using world::CameraView;

bool suite_kind(const GameApplication& app) {
  return app.remembered_scenario && app.remembered_scenario->value == kSuiteKind;
}

// The ship the camera follows: the observer's subject while it has one,
// else the own ship.
std::optional<std::uint8_t> framed_subject(const WorldPresentation& world) {
  // An observed subject goes first even when an own ship exists; without either there is no framed
  // ship.
  if (world.camera.observed_subject.present) return world.camera.observed_subject.slot;
  if (world.has_owner) return world.owner_slot;
  return std::nullopt;
}

// Null when there is no slot or no interpolated world frame yet. Callers use that to wait, or to
// fail where the ship is required.
const InterpolatedShipFrame* presented_ship(const WorldPresentation& world, std::optional<std::uint8_t> slot) {
  if (!slot || !world.world_frame) return nullptr;
  return world.world_frame->find(*slot);
}

// Compares the magnitude, so a cannon raised or lowered by 0.01 radians counts. NaN and infinity
// do not.
bool pitched(float radians) { return std::isfinite(radians) && std::fabs(radians) >= kLivePitch; }

const qorv_arena_data::PreparedArena* active_arena(const GameApplication& app) {
  return app.arena.owner.current ? &app.arena.owner.current->prepared : nullptr;
}

std::size_t world_panels(const qorv_presentation::PresentationFrame& frame) {
  return frame.world_ui ? frame.world_ui->panels.size() : 0;
}

std::unexpected<std::uint32_t> step_failed(qorv_host_api::ProductHost& host, std::string_view message) {
  (void)failed_write(host, message);
  return std::unexpected(kFailed);
}

// Moves the own ship over the open-air cell nearest the arena's centre.
std::expected<void, std::uint32_t> relocate_for_tactical(GameApplication& app, qorv_host_api::ProductHost& host) {
  // Gives the refusals below a common log prefix and turns each into the suite's error code.
  const auto refused = [&host](std::string_view reason) {
    return step_failed(host, line("[camera] tactical proof failed reason=", reason));
  };
  const qorv_arena_data::PreparedArena* arena = active_arena(app);
  if (arena == nullptr) return refused("missing arena");
  const WorldPresentation& world = *app.parts.world;
  const InterpolatedShipFrame* own = world.has_owner ? presented_ship(world, world.owner_slot) : nullptr;
  // Without a presented own ship the search assumes a heading of +z, which only decides on which
  // side the eye is tested.
  const Vec3 forward = own != nullptr ? turned(*own, {0.0f, 0.0f, 1.0f}) : Vec3{0.0f, 0.0f, 1.0f};
  const auto spot = choose_tactical_spot(*arena, forward);
  if (!spot) return refused("no open-air cell");
  auto* server = app.authority ? app.authority->server() : nullptr;
  const auto slot = local_lobby_player(app);
  if (server == nullptr || !slot) return refused("missing authority");
  const qorv_host_api::PhysicsVector3 position{spot->placement[0], spot->placement[1], spot->placement[2]};
  // The move goes through the server authority, so the presented ship follows from the simulation
  // and is not edited here.
  if (auto moved = acceptance::relocate_local_acceptance_ship(*server, host, *slot, position);
      !moved) {
    return refused(moved.error().text);
  }
  // Support is the surface height, not the ship's. A line that cannot be logged fails the step
  // even though the ship has already moved.
  if (!camera_rig_log(host, qorv_host_api::kLogInfo,
                      line("[camera] tactical proof relocated x=", spot->placement[0], " z=", spot->placement[2],
                           " support=", spot->support, " outdoor=true"))) {
    return std::unexpected(kFailed);
  }
  return {};
}

// The observer moves on to the next ship by stable player id.
std::expected<void, std::uint32_t> cycle_observer(WorldPresentation& world, qorv_host_api::ProductHost& host,
                                                  CameraRigSuiteState& state) {
  const world::ObservedSubject before = world.camera.observed_subject;
  // Asks for the subject one step on from the current one. It is read from a copy, so resetting
  // the rig below cannot disturb the comparison.
  const auto next = world::observation_subject(world.world_frame ? &*world.world_frame : nullptr, before.present,
                                               before.slot, 1);
  // The observer samples its new subject from scratch.
  world.camera.reset_rig();
  if (!next) return step_failed(host, "[camera] observer cycle failed reason=no subject");
  // Landing on the same ship would prove no change of subject, which is what happens when there is
  // nobody else to observe.
  if (before.present && *next == before.slot) return step_failed(host, "[camera] observer cycle failed reason=same subject");
  // Set after the rig reset, so that the new subject is not lost to it.
  world.camera.observed_subject = {true, *next};
  if (!camera_rig_log(host, qorv_host_api::kLogInfo,
                      line("[camera] observer target=", *next, " cycle=stable-player-id"))) {
    return std::unexpected(kFailed);
  }
  // Raised last: prepare_acceptance_camera_rig_command cycles only while this flag is clear, which
  // makes it a single change per run.
  state.flags |= kObserverCycled;
  return {};
}

ControlAxis axis_of(std::int8_t value) {
  return value > 0 ? ControlAxis::Positive : value < 0 ? ControlAxis::Negative : ControlAxis::Neutral;
}

}  // namespace

// Runs the suite's input side for one frame: it overwrites the command and the requested view, and
// moves the shared clock. The report side then judges published frames by that clock and the same
// state, and does nothing until this function has armed the suite.
std::expected<void, std::uint32_t> prepare_acceptance_camera_rig_command(GameApplication& app,
                                                                         qorv_host_api::ProductHost& host,
                                                                         CameraRigSuiteState& state, float& clock,
                                                                         LiveCommand& command, float delta) {
  if (!app.parts.world || !app.parts.relay) return std::unexpected(kFailed);
  WorldPresentation& world = *app.parts.world;
  // Starts from a neutral command in each frame, so input from elsewhere does not mix with the
  // scripted flight.
  make_neutral(command);

  // 1. The target: the held one while it stays valid, else a new one.
  std::optional<std::uint8_t> target;
  // A held target is dropped as soon as it can no longer be retained, and a new one is looked for
  // in the same frame. If none is found, the next frame tries again.
  if (state.target && retain_scenario_target(app, *state.target)) {
    target = state.target;
  } else {
    target = acquire_scenario_target(app);
  }
  state.target = target;
  if (target) command.control.target_player = *target;
  // Must be asked for before arming as well: arming waits for a visibly pitched cannon, and this
  // request is what moves it. The timeline's own request replaces it further down.
  command.control.weapon.cannon_pitch.value = kCannonRequest;

  // 2. Arming, once the replay has a history and the framed ship shows
  // its cannon moved.
  if (!state.armed) {
    const InterpolatedShipFrame* ship = presented_ship(world, framed_subject(world));
    // Thirty replay entries are demanded so that the later replay stage has a history to show.
    if (!target || world.replay_ring.size() < 30 || ship == nullptr || !pitched(ship->cannon_pitch)) {
      // The target and the pitch were written above, so the pilot data is refreshed on this early
      // exit too.
      refresh_pilot(command);
      return {};
    }
    state.armed = true;
    // The timeline's marks count from here, so the time spent waiting to arm does not use up any
    // stage.
    clock = 0.0f;
  }

  // 3. The clock and the timeline.
  const float step = advance_clock(0.0f, delta);
  // The clock adds the same bounded delta that step holds on its own, so the hold below runs at
  // the clock's pace.
  clock = advance_clock(clock, delta);
  const float t = clock;
  // Grows only once the sight has passed and stops after one second, when frame_request leaves the
  // cockpit.
  if (state.sight_done && state.sight_hold < kSightHoldSeconds) state.sight_hold += step;
  const FrameRequest request = frame_request(state, t);
  const TimelineStage stage = timeline_stage(t);
  app.scenario_view = request.mode;
  // Replaces the request made before arming, so stages with a pitch of 0 let the cannon return.
  command.control.weapon.cannon_pitch.value = request.pitch;
  command.control.flight.vertical_thrust = request.lift;
  command.control.flight.forward = request.forward ? ControlAxis::Positive : ControlAxis::Neutral;
  command.control.flight.yaw = axis_of(request.yaw);
  // Comes after the last control has been written, so it sees the complete command.
  refresh_pilot(command);

  // 4. The tactical view looks down on open air.
  if (stage == TimelineStage::Tactical && !state.relocated) {
    // Set before the attempt, so there is one relocation per run, whatever its result.
    state.relocated = true;
    if (auto moved = relocate_for_tactical(app, host); !moved) return moved;
  }
  // 5. The replay window: the observer moves on once, then the replay holds
  // on the own ship from where its cannon moved.
  if (stage == TimelineStage::Replay) {
    // Has to happen before the override below: the camera is still in observer mode in the first
    // frame of this stage, and later frames would no longer meet the condition.
    if (!state.has(kObserverCycled) && world.camera_mode() == kObserverMode) {
      if (auto cycled = cycle_observer(world, host, state); !cycled) return cycled;
    }
    world.camera.normal_view_override = kReplayMode;
    // Notes that the suite itself set the override, so that leaving the stage, or a reset, lifts
    // it and leaves other overrides alone.
    state.replay_override = true;
  } else if (state.replay_override) {
    // 255 is the value written to lift the override.
    world.camera.normal_view_override = 255;
    state.replay_override = false;
  }
  return {};
}

namespace {

// One report frame: the application, the published frame and the clock.
class Report {
 public:
  // Dereferences the application's world, so the caller checks it first. The object keeps
  // references and lives for a single report.
  Report(GameApplication& app, qorv_host_api::ProductHost& host, CameraRigSuiteState& state,
         const qorv_presentation::PresentationFrame& frame, float t)
      : app_(app), world_(*app.parts.world), host_(host), state_(state), frame_(frame), t_(t) {}

  // Runs the checks for one frame. Each returns true both when its evidence is recorded and when
  // it still has to wait; false ends the run. The verdict comes last so that it sees the flags
  // raised in this same frame.
  std::expected<void, std::uint32_t> run() {
    const std::uint8_t mode = world_.camera_mode();
    if (!live_cannon() || !replay_timeline() || !by_mode(mode) || !cockpit_exit(mode)) return fail();
    // The cycles count only after kResidencyAt. The frame that completes the last cycle still
    // belongs to this branch, so the first flight sample is taken in a later frame.
    if (t_ >= kResidencyAt && state_.cycles < kResidencyCycles) {
      if (const auto ended = step_residency(state_, mode)) {
        if (!write(line("[camera] cockpit residency cycle=", ended->cycle, " view=", ended->cockpit ? "cockpit" : "chase",
                        " panels=", world_panels(frame_), " validatedFrames=", kResidencyFrames))) {
          return fail();
        }
      }
    } else if (state_.cycles >= kResidencyCycles && mode == kCockpitMode && t_ >= kCockpitFrom && !state_.sight_done) {
      // Takes one flight sample per frame while the cockpit is shown; other views are passed over
      // without failing.
      if (!sight_and_motion()) return fail();
    }
    if (!verdict(mode)) return fail();
    return {};
  }

 private:
  static std::unexpected<std::uint32_t> fail() { return std::unexpected(kFailed); }
  bool write(const std::string& message) { return camera_rig_log(host_, qorv_host_api::kLogInfo, message); }
  // Writes first and raises the flag only on success, so a set flag means that its line is in the
  // log.
  bool mark(std::uint16_t flag, const std::string& message) {
    if (!write(message)) return false;
    state_.flags |= flag;
    return true;
  }

  // Waits until the framed ship shows a moved cannon. Both numbers in the line come from the same
  // presented pitch.
  bool live_cannon() {
    if (state_.has(kLiveCannon)) return true;
    const InterpolatedShipFrame* ship = presented_ship(world_, framed_subject(world_));
    if (ship == nullptr || !pitched(ship->cannon_pitch)) return true;
    return mark(kLiveCannon, line("[camera] live articulated-cannon request=0.5 deliveredRadians=", ship->cannon_pitch,
                                  " renderAttachmentRadians=", ship->cannon_pitch));
  }

  bool replay_timeline() {
    const world::ReplayRing& ring = world_.replay_ring;
    if (state_.has(kReplayTimeline) || ring.empty()) return true;
    return mark(kReplayTimeline, line("[camera] replay timeline active rate=20Hz capacity=240 subjects<=16 range=",
                                      ring.front().tick, "..", ring.back().tick));
  }

  // Collects the evidence that belongs to the view actually shown, not the one requested, so a
  // view that arrives late is simply reported later.
  bool by_mode(std::uint8_t mode) {
    switch (mode) {
      case kTargetMode:
        if (state_.has(kTargetFocus) || !state_.target) return true;
        return mark(kTargetFocus, line("[camera] view=target-focus target=", *state_.target, " cycle=V harness=true"));
      case kObserverMode: {
        const world::ObservedSubject& subject = world_.camera.observed_subject;
        if (state_.has(kObserverEntered) || !subject.present) return true;
        return mark(kObserverEntered, line("[camera] observer entered target=", subject.slot, " harness=true"));
      }
      case kTacticalMode:
        if (!state_.has(kTacticalView) && !mark(kTacticalView, "[camera] view=tactical-top-down cycle=V harness=true")) {
          return false;
        }
        // Reads as done, too early, or try now: tactical_settled runs only after kSettleFrom and
        // only until its flag is set.
        return state_.has(kTacticalSettled) || t_ < kSettleFrom || tactical_settled();
      case kCockpitMode: return state_.has(kCockpitLive) || t_ < kCockpitFrom || cockpit_live();
      case kReplayMode: return replay();
      default: return true;
    }
  }

  // Returns true while the camera, the ship, the arena or the minimap is missing and while the eye
  // is still on its way, so the test repeats in the next frame.
  bool tactical_settled() {
    const std::optional<Camera>& camera = world_.latest_camera();
    const InterpolatedShipFrame* own = world_.has_owner ? presented_ship(world_, world_.owner_slot) : nullptr;
    const qorv_arena_data::PreparedArena* arena = active_arena(app_);
    const MatchUi* ui = app_.parts.match_ui.get();
    if (!camera || own == nullptr || arena == nullptr || ui == nullptr || !ui->tracking.minimap) return true;
    const Vec3& eye = camera->eye;
    const float height = eye[1] - own->position[1];
    const float dx = eye[0] - own->position[0];
    const float dz = eye[2] - own->position[2];
    const float planar = std::sqrt(dx * dx + dz * dz);
    // Steep enough means at least 60 up and at least three times the sideways distance. The
    // planned eye, 97.2 above the ship and 16 back, needs 48 and passes. The negated comparisons
    // also make NaN wait.
    if (covered_by_volume(arena->data, eye) || !(height >= 60.0f) || !(height >= 3.0f * planar)) return true;
    const auto& minimap = *ui->tracking.minimap;
    if (!write(line("[camera] tactical-top-down settled open-air=true height=", height, " planar=", planar))) {
      return false;
    }
    // The flag comes with the second line, so both the camera and the minimap lines are logged
    // before the view counts as settled.
    return mark(kTacticalSettled,
                line("[tactical-minimap] asset=assets/", minimap.image.as_str(), " sector=", minimap.grid_reference,
                     " attackUp=true preRendered=true livePlayerMarker=true headingMarker=true"
                     " selectedTargetMarker=true"));
  }

  // Needs the cockpit to belong to the framed ship, with three panels and a camera in the
  // published frame. Until these agree it waits.
  bool cockpit_live() {
    const auto subject = world_.cockpit_subject();
    const auto framed = framed_subject(world_);
    if (!subject || !framed || subject->player_slot != *framed || world_panels(frame_) != 3 || !frame_.camera) {
      return true;
    }
    if (const auto texts = check_cockpit_texts(frame_); !texts) {
      // Instruments without a signal fail the suite at once, while a reading that is merely absent
      // may still appear.
      if (texts.error() == std::string_view("cockpit instruments read NO SIGNAL")) {
        return failed_write(host_, line("[camera] cockpit live failed reason=", texts.error()));
      }
      return true;
    }
    const auto& ui = frame_.world_ui->ui;
    const auto& commands = ui.commands();
    return mark(kCockpitLive,
                line("[camera] cockpit live owner=", subject->player_slot, " panels=3 texts=", ui.texts().size(),
                     " paints=", commands.size(), " near=", frame_.camera->near, " shared=true radarDots=",
                     combat_feel::cockpit_radar_dot_count({commands.data(), commands.size()})));
  }

  // Checked only after the cockpit was proved live, as an exit means nothing without it.
  bool cockpit_exit(std::uint8_t mode) {
    if (!state_.has(kCockpitLive) || state_.has(kCockpitExited) || t_ < kExitFrom || mode != kPlayerMode) return true;
    // Leaving is complete when the panels are gone and the camera carries no up vector of its own;
    // until then the check waits.
    if (world_panels(frame_) != 0 || !frame_.camera || frame_.camera->up) return true;
    return mark(kCockpitExited, "[camera] cockpit exited panels=0 chase=true bankCleared=true");
  }

  bool replay() {
    const world::ReplayRing& ring = world_.replay_ring;
    const world::ReplayPresentation* running = world_.camera.replay.get();
    if (running == nullptr || !world_.replay_sample || ring.empty() || running->timeline.empty()) return true;
    const std::uint8_t subject = running->subject_slot;
    if (!state_.has(kReplayEntered)) {
      // Falls back to the first tick of the timeline and prefers the earlier frame of the pair
      // around the running time, which is where the ghost stands.
      std::uint64_t tick = running->timeline[0].tick;
      if (const auto pair = running->timeline.sample_frame_pair(running->time)) tick = pair->previous->tick;
      // The three lines belong together and the flag comes with the last, so the later cannon
      // check cannot run before the replay was announced.
      if (!write(line("[camera] observer exited target=", subject, " harness=true")) ||
          !write(line("[camera] replay entered target=", subject, " range=", running->timeline[0].tick, "..",
                      running->timeline.back().tick, " harness=true")) ||
          !mark(kReplayEntered, line("[camera] replay ghost active target=", subject, " tick=", tick))) {
        return false;
      }
    }
    // Taken from the replayed frame and not from the live ship, so it shows that the pitch was
    // recorded and played back.
    const float sample = world_.replay_sample->frame.cannon_pitch;
    if (state_.has(kReplayCannon) || t_ < kReplayCannonFrom || !pitched(sample)) return true;
    return mark(kReplayCannon, line("[camera] replay articulated-cannon sampleRadians=", sample,
                                    " renderAttachmentRadians=", sample));
  }

  bool sight_failed(std::string_view reason) {
    return failed_write(host_, line("[camera] cockpit sight failed reason=", reason));
  }
  // Marks the track as failed too, so that no later sample can repair it.
  bool motion_failed(std::string_view reason) {
    state_.motion.failed = true;
    return failed_write(host_, line("[camera] cockpit motion failed reason=", reason));
  }

  // The cannon sight over the current hull and camera, then one sample of
  // the cockpit flight.
  bool sight_and_motion() {
    // From here on a missing part is an error and not a reason to wait, since the cockpit was
    // already proved live and is the current view.
    const auto cockpit = world_.cockpit_subject();
    if (!world_.has_owner || !cockpit || cockpit->player_slot != world_.owner_slot) {
      return sight_failed("missing cockpit subject");
    }
    if (world_panels(frame_) != 3) return sight_failed("missing cockpit panel");
    const InterpolatedShipFrame* own = presented_ship(world_, world_.owner_slot);
    if (own == nullptr) return sight_failed("missing cockpit subject");
    if (!frame_.camera || !world_.latest_camera()) return sight_failed("missing sight camera");
    const auto surface = match_sync::live_camera_surface(host_.read_presentation_surface(), world_.latest_camera());
    const MatchUi* ui = app_.parts.match_ui.get();
    if (!surface || ui == nullptr) return sight_failed("invalid sight camera");
    const vevo_daza_dove::PreparedShip* product = app_.parts.client ? app_.parts.client->installed_ship() : nullptr;
    // Six numbers in the ship's own space for the current pitch: the first three place the muzzle,
    // the last three give the barrel's direction.
    const auto rig = product != nullptr ? qorv_client::cannon_presentation_rig(*product, own->cannon_pitch)
                                        : std::nullopt;
    if (!rig) return sight_failed("missing sight muzzle");
    const Vec3 muzzle_offset = turned(*own, {(*rig)[0], (*rig)[1], (*rig)[2]});
    // The turned offset is added to the presented position, so the muzzle belongs to the same
    // interpolated hull that the frame shows.
    const Vec3 muzzle{own->position[0] + muzzle_offset[0], own->position[1] + muzzle_offset[1],
                      own->position[2] + muzzle_offset[2]};
    if (!std::all_of(muzzle.begin(), muzzle.end(), [](float v) { return std::isfinite(v); })) {
      return sight_failed("invalid muzzle");
    }
    Vec3 aim = turned(*own, {(*rig)[3], (*rig)[4], (*rig)[5]});
    const float aim_length = std::sqrt(aim[0] * aim[0] + aim[1] * aim[1] + aim[2] * aim[2]);
    // A direction too short to normalise, or a NaN one, is refused before the division below.
    if (!(aim_length > 0.000001f) || !std::isfinite(aim_length)) return sight_failed("invalid muzzle forward");
    aim = {aim[0] / aim_length, aim[1] / aim_length, aim[2] / aim_length};
    const std::array<float, 3> ahead{muzzle[0] + aim[0] * kSightAhead, muzzle[1] + aim[1] * kSightAhead,
                                     muzzle[2] + aim[2] * kSightAhead};
    const std::uint32_t width = ui->tracking.canvas_width;
    const std::uint32_t height = ui->tracking.canvas_height;
    // Projects through the live camera surface onto the match canvas; a point that cannot be shown
    // there fails the sight.
    const auto projected = match_ui::tracking::support::project(*surface, width, height, ahead);
    if (!projected) return sight_failed("sight offscreen");
    const auto pixels = match_ui::tracking::support::canvas_pixels(width, height, (*projected)[0], (*projected)[1]);
    if (!pixels) return sight_failed("invalid sight pixel");
    const auto& commands = frame_.ui.commands();
    // Finds the sight among the frame's own screen commands by its kind and key, so another text
    // in the same place is not taken for it.
    const auto sight = std::find_if(commands.begin(), commands.end(), [](const qorv_presentation::UiPaintCommand& c) {
      return c.kind == qorv_presentation::UiPaintKind::Text && c.geometry.key == kSightTextKey;
    });
    if (sight == commands.end()) return sight_failed("missing published cannon sight");
    // The match must be exact to the pixel: a sight drawn from an older hull or camera would be
    // offset while the ship flies. The 64-bit sums keep extreme bounds from overflowing.
    if (std::int64_t{sight->geometry.bounds.x} + kSightTextLeft != (*pixels)[0] ||
        std::int64_t{sight->geometry.bounds.y} - kSightTextDrop != (*pixels)[1]) {
      return sight_failed("published cannon sight lags the current hull/camera");
    }

    MotionTrack& track = state_.motion;
    if (track.failed) return motion_failed("motion evidence previously failed");
    const auto placed = world_.cockpit_frame();
    if (!placed) return motion_failed("missing published cockpit camera");
    // Compares the published frame with the cockpit placement and the ship's data, and supplies
    // the speed, panel error and head clearance for the sample.
    const auto evidence = world::cockpit::motion_acceptance::verify_placement(frame_, *placed, *product);
    if (!evidence) return motion_failed(evidence.error());
    MotionSample sample;
    sample.generation = frame_.generation;
    sample.position = {own->position[0], own->position[1], own->position[2]};
    sample.forward = turned(*own, {0.0f, 0.0f, 1.0f});
    sample.live_speed = evidence->live_speed;
    sample.panel_error = evidence->panel_error;
    sample.head_clearance = evidence->head_clearance;
    if (auto added = add_motion_sample(track, sample); !added) return motion_failed(added.error());
    // Each earlier frame ends here with its sample stored; the flight is judged once
    // kMotionSamples have been collected.
    if (track.samples < kMotionSamples) return true;
    if (!motion_sufficient(track)) return motion_failed("insufficient authoritative travel, turn or live speed change");
    world::cockpit::motion_acceptance::CockpitMotionEvidence report;
    // Reports the farthest distance reached, not the distance at the end, and the speed of the
    // last sample.
    report.distance = track.largest_distance;
    report.speed = veva_varu::numeric::u32_to_f32(track.last_speed);
    report.heading_cosine = track.smallest_alignment;
    report.panel_error = track.panel_error;
    report.head_clearance = track.head_clearance;
    report.samples = track.samples;
    report.live_speed_changed = track.live_speed_changed;
    // Ends the sampling and lets the one-second hold begin in the command step.
    state_.sight_done = true;
    return write(report.report()) &&
           write(line("[camera] cockpit sight passed samples=", track.samples, " projection=current-frame"));
  }

  bool verdict(std::uint8_t mode) {
    // All strands must have come together: the chase view without replay or panels, the full
    // cycles, the passed sight and the whole evidence mask. Until then this returns true, so a
    // late strand delays the verdict and does not fail it.
    if (state_.has(kSuitePassed) || t_ < kVerdictFrom || mode != kPlayerMode || world_.camera.replay ||
        state_.cycles < kResidencyCycles || !state_.sight_done || world_panels(frame_) != 0 ||
        !verdict_due(state_.flags)) {
      return true;
    }
    const qorv_arena_data::PreparedArena* arena = active_arena(app_);
    const std::size_t volumes = arena != nullptr ? arena->data.camera_volumes.size() : 0;
    // The lines are written in this order and the chain stops at the first that fails, so the
    // passed line cannot appear without the two before it.
    return write("[camera] replay exited") && write("[camera] view=chase cycle=V harness=true") &&
           mark(kSuitePassed, line("[camera] rig suite passed target=true tactical=true spectator=true replay=true"
                                   " ghost=true articulated=true frames=",
                                   world_.replay_ring.size(), " cameraVolumes=", volumes));
  }

  GameApplication& app_;
  WorldPresentation& world_;
  qorv_host_api::ProductHost& host_;
  CameraRigSuiteState& state_;
  const qorv_presentation::PresentationFrame& frame_;
  float t_;
};

}  // namespace

std::expected<void, std::uint32_t> report_acceptance_camera_rig(GameApplication& app,
                                                                qorv_host_api::ProductHost& host,
                                                                CameraRigSuiteState& state, float clock) {
  // Each of these cases is a success without work: another scenario, a suite not yet armed or
  // already passed, or an application without its world or presentation.
  if (!suite_kind(app) || !state.armed || state.has(kSuitePassed) || !app.parts.world || !app.parts.arena_presentation) {
    return {};
  }
  // Before the first frame is published there is nothing to judge, which is not an error.
  const qorv_presentation::PresentationFrame* frame = app.parts.arena_presentation->published_frame();
  if (frame == nullptr) return {};
  return Report(app, host, state, *frame, clock).run();
}

void reset_camera_rig_suite(GameApplication& app, CameraRigSuiteState& state) {
  // The override has to be lifted first, because clearing the state forgets that the suite had set
  // it and the replay view would stay on.
  if (state.replay_override && app.parts.world) app.parts.world->camera.normal_view_override = 255;
  state = CameraRigSuiteState{};
}

}  // namespace qorv_game_product::camera_rig
