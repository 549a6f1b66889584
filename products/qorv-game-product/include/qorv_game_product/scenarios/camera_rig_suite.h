#pragma once
// The camera rig suite: while the local ship flies in a local match, the
// live camera is walked through every camera mode on a fixed timeline (the
// target focus, the tactical view over an open-air spot the ship is moved
// to, the cockpit, the observer, the replay), the cockpit view is entered
// and left ten times, and a short cockpit flight checks that the cannon
// sight follows the current hull and camera. The shaper half runs in the
// frame's command path and asks the camera for its mode; the report half
// looks at the published frame and writes one line per proof it finds.
// Everything counts frames and the scenario clock, never wall time. Main
// thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_host_api {
class ProductHost;
}
namespace qorv_presentation {
struct PresentationFrame;
}

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::camera_rig {

// Evidence flags, one per item the suite proves.
inline constexpr std::uint16_t kLiveCannon = 0x001;
inline constexpr std::uint16_t kReplayTimeline = 0x002;
inline constexpr std::uint16_t kTargetFocus = 0x004;
inline constexpr std::uint16_t kTacticalView = 0x008;
inline constexpr std::uint16_t kTacticalSettled = 0x010;
inline constexpr std::uint16_t kObserverEntered = 0x020;
inline constexpr std::uint16_t kReplayEntered = 0x040;
inline constexpr std::uint16_t kReplayCannon = 0x080;
inline constexpr std::uint16_t kSuitePassed = 0x100;
inline constexpr std::uint16_t kObserverCycled = 0x200;
inline constexpr std::uint16_t kCockpitLive = 0x400;
inline constexpr std::uint16_t kCockpitExited = 0x800;
// Every item but the verdict itself.
inline constexpr std::uint16_t kVerdictEvidence = 0xeff;

// The camera modes as the rig numbers them.
inline constexpr std::uint8_t kPlayerMode = 0;
inline constexpr std::uint8_t kTargetMode = 2;
inline constexpr std::uint8_t kTacticalMode = 3;
inline constexpr std::uint8_t kCockpitMode = 4;
inline constexpr std::uint8_t kObserverMode = 5;
inline constexpr std::uint8_t kReplayMode = 6;

inline constexpr std::uint8_t kResidencyCycles = 10;
inline constexpr std::uint16_t kResidencyFrames = 12;
inline constexpr std::uint16_t kMotionSamples = 240;
// A turn of at least 15 degrees, as the cosine of the heading change.
inline constexpr float kTurnCosine = 0.965925813f;

// What the cockpit flight measured, from its first sample on.
struct MotionTrack {
  std::uint16_t samples = 0;
  std::optional<std::uint64_t> last_generation;
  Vec3 start{};
  Vec3 start_forward{};  // flat, unit
  float travel = 0.0f;    // from the start to the latest sample
  float largest_distance = 0.0f;
  float smallest_alignment = 1.0f;  // cosine of the heading change
  std::uint32_t first_speed = 0;
  std::uint32_t last_speed = 0;
  bool live_speed_changed = false;
  float panel_error = 0.0f;                     // the largest
  float head_clearance = 3.4028235e38f;         // the smallest
  bool failed = false;
};

// One passing cockpit frame of the flight.
struct MotionSample {
  std::uint64_t generation = 0;
  Vec3 position{};
  Vec3 forward{};  // the hull's forward axis
  std::uint32_t live_speed = 0;
  float panel_error = 0.0f;
  float head_clearance = 0.0f;
};

struct CameraRigSuiteState {
  std::uint16_t flags = 0;
  bool armed = false;
  bool relocated = false;
  // The cockpit residency: cycles done, the half in progress and its frames.
  std::uint8_t cycles = 0;
  bool cockpit_half = true;
  std::uint16_t half_frames = 0;
  MotionTrack motion;
  bool sight_done = false;
  float sight_hold = 0.0f;  // seconds since the sight passed
  std::optional<std::uint8_t> target;
  // The suite holds the replay on the own ship's pitched cannon.
  bool replay_override = false;

  bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
};

// ---- the timeline ----

// The clock after one frame: the delta clamped to [0, 0.1] s; a clock that
// is not finite and positive reads as 0.
float advance_clock(float clock, float delta);

// What the timeline asks for at clock `t`.
enum class TimelineStage : std::uint8_t {
  Target,    // below 0.4 s
  Tactical,  // 0.4 to 3.6 s; the first frame moves the ship
  Cockpit,   // 3.6 to 5.2 s
  Chase,     // 5.2 to 5.7 s, pitch 0
  Observer,  // 5.7 to 6.2 s
  Replay,    // 6.2 to 7.0 s, pitch 0; the observer's subject moves on
  Return,    // 7.0 to 7.4 s, pitch 0
  Residency, // from 7.4 s: the cockpit cycles, the flight, the hold
};
TimelineStage timeline_stage(float t);

// The mode and cannon pitch request of a timeline frame; from the residency
// stage on they follow the cycles, the flight and the hold.
struct FrameRequest {
  std::uint8_t mode = kPlayerMode;
  std::int16_t pitch = 0;
  // Flight inputs of the cockpit flight.
  bool lift = false;
  bool forward = false;
  std::int8_t yaw = 0;
};
FrameRequest frame_request(const CameraRigSuiteState& state, float t);

// ---- the tactical relocation ----

// The cell nearest to the centre of a width x height grid (squared distance
// in cells) among those `qualifies` accepts, scanned row by row and column
// by column; the first met wins a tie. None when no cell qualifies.
std::optional<std::array<std::uint32_t, 2>> nearest_qualifying_cell(
    std::uint32_t width, std::uint32_t height, const std::function<bool(std::uint32_t, std::uint32_t)>& qualifies);

// Where the tactical proof puts the ship: the placement (3.75 above the
// support top at a cell centre) and that support top.
struct TacticalSpot {
  std::array<std::uint32_t, 2> cell{};
  Vec3 placement{};
  float support = 0.0f;
};
// The open-air cell of `arena` for a ship whose flat forward axis is
// `forward`: navigable, carried by a support at its centre, outside every
// camera volume at the placement, and with a clear sweep from 3.2 above the
// placement to the tactical eye and another rising 34 further.
std::optional<TacticalSpot> choose_tactical_spot(const qorv_arena_data::PreparedArena& arena, const Vec3& forward);

// ---- the cockpit residency ----

// A half ended: its line is due.
struct ResidencyLine {
  std::uint8_t cycle = 0;  // 1 to 10
  bool cockpit = false;    // the half that ended
};
// One frame of the residency in `active_mode`: a frame in the expected half
// counts, the 12th ends the half; a frame in another mode restarts the count.
std::optional<ResidencyLine> step_residency(CameraRigSuiteState& state, std::uint8_t active_mode);

// ---- the cockpit flight ----

// Adds a passing frame; the failure's reason when the frame repeats the last
// sampled publication or the track failed before.
std::expected<void, std::string_view> add_motion_sample(MotionTrack& track, const MotionSample& sample);
// The finished flight's judgement: travel 1, distance 3, a 15-degree turn
// and a live speed change.
bool motion_sufficient(const MotionTrack& track);

// ---- the cockpit panel and the verdict ----

// The live cockpit's texts: none reads "NO SIGNAL", and the shield, armour,
// capacitor and a rocket reading are there. The failure's reason otherwise.
std::expected<void, std::string_view> check_cockpit_texts(const qorv_presentation::PresentationFrame& frame);
// The verdict is due once every item but the verdict is proven.
bool verdict_due(std::uint16_t flags);

// ---- in the application ----

// Writes `message` under "camera-rig-scenario": a message with control
// characters or outside 1 to 131,072 bytes, and a line the host could not
// write, are failures.
bool camera_rig_log(qorv_host_api::ProductHost& host, std::uint32_t level, std::string_view message);

// The shaper of the suite's active frames; `clock` is the switchboard's
// control clock. 84 on failure.
std::expected<void, std::uint32_t> prepare_acceptance_camera_rig_command(GameApplication& app,
                                                                         qorv_host_api::ProductHost& host,
                                                                         CameraRigSuiteState& state, float& clock,
                                                                         LiveCommand& command, float delta);
// The suite's evidence after the frame's publication. 84 on failure.
std::expected<void, std::uint32_t> report_acceptance_camera_rig(GameApplication& app,
                                                                qorv_host_api::ProductHost& host,
                                                                CameraRigSuiteState& state, float clock);
// The suite's state back to its start; drops the replay hold it put on the
// camera.
void reset_camera_rig_suite(GameApplication& app, CameraRigSuiteState& state);

}  // namespace qorv_game_product::camera_rig
