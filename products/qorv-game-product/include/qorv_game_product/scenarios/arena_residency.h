#pragma once
// The two residency scenarios. The arena residency browses arenas on the
// title screen and, at each one, waits until exactly that arena's sector
// content is resident and shown before it asks the frontend for the next;
// its play mode then starts a local war on the last arena and waits for the
// match's terrain to settle. The sector window flies a fixed camera towards
// the arena's westmost sector and back, and checks that the sector's models
// are prefetched while still out of sight, shown once near and let go after
// the retreat. Both judge the frame after its publication. Main thread only.
//
// Each scenario is a small record with pure steps over a gathered sample
// (tested alone) and a thin gatherer over the application.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_game_product/launch_switches.h"
#include "qorv_game_product/scenarios/scenario_drivers.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_game_product {

class GameApplication;

// The residency budgets both scenarios hold the client to: resident source
// bytes (768 MiB) and device bytes (512 MiB); exactly the limit passes.
inline constexpr std::uint64_t kResidencyCpuBytesLimit = 805'306'368;
inline constexpr std::uint64_t kResidencyGpuBytesLimit = 536'870'912;
// The code every check of the scenarios fails with.
inline constexpr std::uint32_t kResidencyScenarioFailed = 84;

// Writes one progress or verdict line at level 1; false only when the host
// failed to write it (a line the log rules refuse is dropped and counts as
// written).
using ResidencyLineWriter = std::function<bool(std::string_view)>;

// ---- the arena residency ----

// One browsing frame of the arena residency.
struct TransitionSample {
  std::uint64_t generation = 0;  // of the published frame
  // Terrain (kind 7) and sector group (kind 6) resources the active arena's
  // sector residency manifest declares, and what the arena itself holds:
  // its terrain products and its model groups.
  std::uint64_t declared_terrain = 0;
  std::uint64_t declared_groups = 0;
  std::uint64_t expected_terrain = 0;
  std::uint64_t expected_groups = 0;
  // The sector content the residency holds leases on (the baked terrain
  // and the models of the sector groups of every arena it knows) is
  // exactly the arena's own terrain: nothing of the arena left behind.
  bool exact_closure = false;
  bool admitted = false;      // the arena's sector manifest is the admitted one
  std::uint64_t pending = 0;  // models demanded without a lease
  // The frontend's arena reveal, clamped to [0, 1] and eased (3t^2 - 2t^3).
  float opacity = 0.0f;
  std::uint64_t cpu_bytes = 0;  // resident source bytes
  std::uint64_t gpu_bytes = 0;  // resident device bytes
  // The leases on the arena's terrain, by resource name: the lease's
  // scope, generation and slot.
  std::map<std::string, std::array<std::uint64_t, 3>> leases;
};

// One frame of the play phase.
struct ArenaPlaySample {
  bool playing = false;  // the lobby shows "playing"
  bool camera = false;   // the published frame has a camera
  // Terrain meshes the presentation shows for the arena, and how many of
  // them the published frame draws visible from resident terrain.
  std::uint64_t expected = 0;
  std::uint64_t visible = 0;
  std::uint64_t pending = 0;
  std::uint64_t cpu_bytes = 0;
  std::uint64_t gpu_bytes = 0;
};

// What the arena residency asks of the application.
class ArenaResidencyEffects {
 public:
  virtual ~ArenaResidencyEffects() = default;
  // Under "arena-residency", as `ResidencyLineWriter`.
  virtual bool write(std::string_view line) = 0;
  // Steps the frontend's arena carousel; the arena it then requests, none
  // when it requests none.
  virtual std::optional<std::string> request_arena(std::int8_t direction) = 0;
  // Starts a local war from the title and hands the match to the local
  // deployment's automatic ready; the action's code when it was refused.
  virtual std::expected<void, std::uint32_t> start_local_war() = 0;
};

// The arena residency scenario (QORV_ARENA_RESIDENCY_SCENARIO).
struct ArenaResidencyAcceptance {
  enum class Mode : std::uint8_t { Rotation = 0, Play = 1 };

  // Frames an arena must qualify in a row before it is captured, and
  // before the next one is asked for; browsing frames at most; frames in
  // all at most; the play phase's settle mark and sample period.
  static constexpr std::uint32_t kCaptureFrames = 30;
  static constexpr std::uint32_t kSettledFrames = 60;
  static constexpr std::uint32_t kBrowsingFrames = 4000;
  static constexpr std::uint32_t kTotalFrames = 6000;
  static constexpr std::uint32_t kPlaySettledFrames = 120;
  static constexpr std::uint32_t kPlaySamplePeriod = 60;

  std::uint64_t step = 0;             // arenas completed, index into the sequence
  std::uint64_t last_generation = 0;  // of the last observed published frame
  std::uint32_t settled = 0;          // qualifying frames in a row
  std::uint32_t frames = 0;           // observed frames since the start
  Mode mode = Mode::Rotation;
  bool passed = false;  // the verdict line was written

  // QORV_ARENA_RESIDENCY_SCENARIO: unset none; "frontend-rotation-v1" or
  // "frontend-play-v1" at step, generation, settled and frames 0; 84 else.
  static std::expected<std::optional<ArenaResidencySwitch>, SwitchRefusal> load();
  // The scenario as initialization loaded it.
  static ArenaResidencyAcceptance from(const ArenaResidencySwitch& loaded);

  // The arenas browsed, by step: rotation alternates rift-crucible and
  // iron-meridian (five arenas, four transitions); play goes backwards
  // through six arenas to shattered-crown.
  std::span<const std::string_view> sequence() const;
  bool browsing() const { return step < sequence().size(); }

  // One browsing frame of arena `arena` (the active one): the checks, the
  // settled count, the sample and capture lines and, at 60 settled frames,
  // the next arena, the verdict or the local war. 84 for a failed check,
  // the sample's own code when it could not be gathered.
  std::expected<void, std::uint32_t> browse(std::string_view arena,
                                            const std::expected<TransitionSample, std::uint32_t>& sample,
                                            ArenaResidencyEffects& effects);
  // Whether `sample` of arena `arena` shows this step's arena settled.
  bool qualifies(std::string_view arena, const TransitionSample& sample) const;
  // One frame of the play phase: the settled count, a sample every 60
  // frames and the verdict at 120 settled frames. A run that has passed
  // keeps sampling and no longer fails on the frame limit.
  std::expected<void, std::uint32_t> play(const ArenaPlaySample& sample, ArenaResidencyEffects& effects);

  // The frame in the application: browsing or play, as the step says.
  std::expected<void, std::uint32_t> observe(GameApplication& app, qorv_host_api::ProductHost& host);
};

// The JSON of a browsing frame: {"arena","sample","settled","step"} with the
// sample's fields by name, keys in ascending byte order at every level, no
// spaces.
std::string transition_json(std::string_view arena, const TransitionSample& sample, std::uint32_t settled,
                            std::uint64_t step);
// The JSON of a play frame: "cpuBytes", "expected", "gpuBytes", "pending",
// "playing", "settled", "visible".
std::string arena_play_json(const ArenaPlaySample& sample, std::uint32_t settled);
// A float as a JSON number: the shortest text that reads back as the same
// 32-bit float; null when it is not finite.
std::string json_float(float value);
// The frontend's arena reveal eased: 3t^2 - 2t^3 of `progress` clamped to
// [0, 1]; 0 for NaN.
float arena_reveal_opacity(float progress);

// ---- the sector window ----

// The sector window's phases, in order.
enum class SectorWindowPhase : std::uint8_t {
  Far = 0,
  Prefetch = 1,
  Approach = 2,
  Visible = 3,
  Retreat = 4,
  Retreated = 5,
  Done = 6,
};
std::string_view sector_window_phase_name(SectorWindowPhase phase);

// The sector residency's counters in one frame.
struct SectorCounters {
  bool admitted = false;       // the arena's sector manifest is the admitted one
  std::uint64_t active = 0;    // prefetch requests running
  std::uint64_t issued = 0;    // prefetch requests issued so far
  std::uint64_t resident = 0;  // of those, completed resident
  std::uint64_t failed = 0;    // completed failed
  std::uint64_t cancelled = 0;  // withdrawn
  std::uint64_t pending = 0;    // models demanded without a lease
  std::uint64_t cpu_bytes = 0;
  std::uint64_t gpu_bytes = 0;
  std::uint64_t uploaded_bytes = 0;     // promoted to the device so far
  std::uint64_t failed_resources = 0;  // resources of the session that entered Failed
};

// One published frame as the sector window reads it.
struct SectorWindowSample {
  std::uint64_t generation = 0;
  bool camera_matches = false;  // the frame has a camera, equal to the scenario's
  bool pinned = false;          // the presentation's focus is pinned
  std::uint64_t selected = 0;   // sectors whose modules the presentation shows
  std::uint64_t published = 0;  // visible module meshes of the published frame
  SectorCounters counters;
};

// The sector window scenario (QORV_SECTOR_RESIDENCY_SCENARIO "window-v1").
struct SectorResidencyAcceptance {
  // Frames of a timed phase (approach, retreat) past its last: the camera
  // moves over 181 frames; ready frames before the capture line; ready
  // frames before the phase acts; frames at most.
  static constexpr std::uint32_t kTimedPhaseFrames = 181;
  static constexpr std::uint32_t kCaptureFrames = 20;
  static constexpr std::uint32_t kPhaseFrames = 50;
  static constexpr std::uint32_t kFrameLimit = 4000;
  static constexpr std::uint64_t kMaxActiveRequests = 2;

  // The phase and its clock (frames in a timed phase) as the update reads
  // them for the window camera, and the camera it computed.
  SectorResidencyScenario window;
  std::uint32_t ready_frames = 0;
  std::uint32_t frames = 0;
  std::uint64_t last_generation = 0;
  // The counters at the end of phase far.
  std::optional<SectorCounters> far_baseline;

  SectorWindowPhase phase() const { return static_cast<SectorWindowPhase>(window.phase); }
  // The camera's distance west of the sector, in tiles, at `clock` frames
  // of `phase`: 50 far, 42 prefetch, 42 down to 34 over the approach, 34
  // visible, back to 50 over the retreat, 50 retreated.
  static float distance(std::uint32_t clock, SectorWindowPhase phase);
  // Whether the frame counts towards the current untimed phase.
  bool ready(const SectorCounters& counters, std::uint64_t selected, std::uint64_t published) const;
  // One frame until done: the checks (84, or the sample's own code), the
  // sample line, and the phase's clock or ready count with its capture,
  // phase change and verdict.
  std::expected<void, std::uint32_t> step(const std::expected<SectorWindowSample, std::uint32_t>& sample,
                                          const ResidencyLineWriter& write);
  // The frame in the application.
  std::expected<void, std::uint32_t> report(GameApplication& app, qorv_host_api::ProductHost& host);
};

}  // namespace qorv_game_product
