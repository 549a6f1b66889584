#pragma once
// Weapon launch-origin acceptance: six fixed shots (three plasma charges at
// three cannon pitches, then the three rocket cells in order) fired from a
// ship the authority stages over its team's pad. Each launch must leave
// from the staged muzzle or cell (within 0.0001), carry the case's charge,
// cost and damage, and be presented there with its flash; each plasma
// impact must cost the target exactly the case's damage in shield. A
// capacity check of the launch-flash pool (48 taken, the 49th dropped)
// ends it. Lines under "weapon-launch-origin". Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api
namespace vevo_daza_dove {
class PreparedShip;
struct ShipJoint;
}  // namespace vevo_daza_dove

namespace qorv_game_product {
class GameApplication;
class WorldPresentation;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::acceptance_weapon_launch_origin {

inline constexpr std::string_view kCategory = "weapon-launch-origin";
inline constexpr std::uint32_t kScenarioFailed = 84;
// A launch flash of the capacity check the presentation did not count as
// it should.
inline constexpr std::uint32_t kPeakAdmissionFailed = 816;

enum class LaunchKind : std::uint8_t { Plasma = 0, Rocket = 1 };
std::string_view kind_name(LaunchKind kind);

inline constexpr std::uint8_t kNoCell = 255;

// One shot of the scenario.
struct WeaponLaunchCase {
  std::string_view name;
  LaunchKind kind = LaunchKind::Plasma;
  std::uint32_t hold_frames = 0;  // frames the primary fire stays pressed
  std::uint32_t energy_cost_milli = 0;
  std::uint32_t damage_milli = 0;
  std::int16_t cannon_pitch_request = 0;  // -1000..1000, the command's request
  std::uint16_t charge_permille = 0;
  std::uint8_t cell = kNoCell;  // the rocket cell; kNoCell for plasma
};

inline constexpr std::size_t kCaseCount = 6;
inline constexpr std::array<WeaponLaunchCase, kCaseCount> kCases = {{
    {"plasma-tap", LaunchKind::Plasma, 1, 1000, 14000, -1000, 0, kNoCell},
    {"plasma-partial", LaunchKind::Plasma, 45, 6600, 25200, 0, 400, kNoCell},
    {"plasma-full", LaunchKind::Plasma, 120, 15000, 42000, 1000, 1000, kNoCell},
    {"rocket-cell-0", LaunchKind::Rocket, 0, 0, 0, 0, 0, 0},
    {"rocket-cell-1", LaunchKind::Rocket, 0, 0, 0, 0, 0, 1},
    {"rocket-cell-2", LaunchKind::Rocket, 0, 0, 0, 0, 0, 2},
}};

// The cell as the lines print it: a signed byte, so none is -1.
int printed_cell(std::uint8_t cell);

// Views of the proof camera, chosen once: 0 "side", 1 "front", 2 "chase",
// 3 "tactical", 4 "distant-chase".
inline constexpr std::uint8_t kViewCount = 5;
std::string_view view_name(std::uint8_t view);

// The launch-flash capacity the peak fills, and the first identity of its
// flashes.
inline constexpr std::uint32_t kPeakCapacity = 48;
inline constexpr std::uint64_t kPeakFirstIdentity = 67000;

enum class Phase : std::uint8_t {
  LaunchPrepare = 0,
  LaunchBaseline,
  LaunchCharge,
  RocketTrigger,
  LaunchWait,
  LaunchHold,
  ImpactCamera,
  ImpactWait,
  ImpactHold,
  PeakPrepare,
  PeakBaseline,
  PeakHold,
  Passed,
};

// Where the authority placed a case: the target's centre (the impact aim
// point), the muzzle or cell it must launch from and that weapon's frame,
// world space (y up).
struct StagedWeaponLaunchCase {
  Vec3 aim_point{};
  Vec3 expected_origin{};
  Vec3 forward{};
  Vec3 up{};
  bool operator==(const StagedWeaponLaunchCase&) const = default;
};

// The scenario's state, present while the switch is on.
struct WeaponLaunchOriginScenario {
  std::optional<std::uint32_t> tracked_projectile;
  std::optional<Camera> proof_camera;
  std::uint64_t case_index = 0;  // 0..5 during the cases, 6 after the last
  // The latest events' sequences when the case was ready (0 for none).
  std::uint64_t plasma_baseline = 0;
  std::uint64_t rocket_baseline = 0;
  std::uint64_t impact_baseline = 0;
  bool staged = false;
  StagedWeaponLaunchCase staged_case;
  std::uint32_t frame_counter = 0;  // saturating, 0 at every phase change
  std::uint32_t expected_shot_sequence = 0;
  float shield_before = 0.0f;
  bool first_staging_done = false;
  bool charge_window_logged = false;
  std::uint8_t view = 0;
  Phase phase = Phase::LaunchPrepare;

  // The row of the current case; none after the last (the peak).
  const WeaponLaunchCase* current_case() const;
};

// ---- what the authority tells of the scenario, each frame ----

struct PlasmaLaunchEvidence {
  std::uint64_t event_sequence = 0;
  std::uint8_t owner = 0;
  std::uint32_t shot_sequence = 0;
  std::uint32_t energy_cost_milli = 0;
  std::uint32_t damage_milli = 0;
  std::uint16_t charge_permille = 0;
  Vec3 position{};
};

struct RocketLaunchEvidence {
  std::uint64_t event_sequence = 0;
  std::uint8_t owner = 0;
  std::optional<std::int8_t> cell;
  Vec3 position{};
};

struct PlasmaImpactEvidence {
  std::uint64_t event_sequence = 0;
  std::uint8_t attacker = 0;
  std::optional<std::uint8_t> target;  // the player struck; none for anything else
  std::uint16_t charge_permille = 0;
  // The markers a clean shield hit leaves clear: the round reached the hull,
  // the hit eliminated the target.
  bool hull_reached = false;
  bool eliminated = false;
};

struct WeaponLaunchOriginEvidence {
  std::optional<PlasmaLaunchEvidence> plasma_launch;
  std::optional<RocketLaunchEvidence> rocket_launch;
  std::optional<PlasmaImpactEvidence> plasma_impact;
  std::uint8_t target = 0;     // the scenario's target slot
  float target_shield = 0.0f;  // percent
  bool plasma_in_flight = false;
  bool rocket_in_flight = false;
  // The local ship's ordnance: its three cells, a full cell's charge and
  // the fleet ticks before it may launch a guided rocket again (its
  // cadence; a rocket pressed earlier is refused).
  std::array<std::uint32_t, 3> cells{};
  std::uint32_t full_cell = 0;
  std::uint32_t guided_cadence_remaining = 0;
};

// The local ship as the authority's world presents it.
struct LocalShip {
  float cannon_pitch = 0.0f;  // radians
  std::uint16_t charge_permille = 0;
  std::optional<bool> starved;  // absent while the plasma cannon is not the primary weapon
};

// What one observer frame reads.
struct LaunchFrame {
  const WeaponLaunchOriginEvidence& evidence;
  std::uint8_t local_slot = 0;
  // None when the authority's world or the local ship in it is missing.
  std::optional<LocalShip> local_ship;
  // The owner presentation state's cannon pitch; none when it is absent.
  std::optional<float> owner_pitch;
  // The client's current ship product; none before one is installed.
  const vevo_daza_dove::PreparedShip* ship_product = nullptr;
  // The presented projectiles and launch flashes, and where the peak admits.
  WorldPresentation& presentation;
  // Retires the local ship's rockets in flight; false when refused.
  std::function<bool()> retire_rockets;
};

// ---- pure parts ----

// The staging request of the current case: plasma with the expected shot
// sequence as its muzzle at the ship's pitch, or the rocket's cell; the
// peak stages the next plasma shot.
struct StageRequest {
  LaunchKind kind = LaunchKind::Plasma;
  std::uint32_t shot_sequence = 0;
  float cannon_pitch_radians = 0.0f;
  std::uint8_t cell = 0;
  bool operator==(const StageRequest&) const = default;
};
StageRequest stage_request(const WeaponLaunchOriginScenario& scenario, float ship_pitch);

// The proof cameras: 60 degrees, near 0.1, far 10000, no up vector. The
// launch camera looks at the origin (moved 24 along the forward, 55 in the
// tactical view, for plasma and the peak); the impact camera at the aim
// point.
Camera launch_camera(std::uint8_t view, const StagedWeaponLaunchCase& staged, LaunchKind kind);
Camera impact_camera(std::uint8_t view, const StagedWeaponLaunchCase& staged, const Vec3& aim_point);
// The impact camera in phases 6 to 8, the launch camera otherwise.
Camera proof_camera(Phase phase, std::uint8_t view, const StagedWeaponLaunchCase& staged, const Vec3& aim_point,
                    LaunchKind kind);

// The pitch the cannon settles at for a request: the "cannon-pitch" joint's
// minimum for a negative request, neutral for zero, maximum for a positive
// one. 84 without a ship, without the joint or for a value that is not a
// finite single-precision number.
std::expected<float, std::uint32_t> target_cannon_pitch(const vevo_daza_dove::PreparedShip* ship,
                                                        std::int16_t pitch_request);
std::expected<float, std::uint32_t> target_cannon_pitch(const std::vector<vevo_daza_dove::ShipJoint>& joints,
                                                        std::int16_t pitch_request);

// What the launch wait makes of the latest launch: not there yet, the
// case's launch (its charge and damage in units), or a wrong one.
struct LaunchAudit {
  enum class Verdict : std::uint8_t { Pending, Passed, Rejected };
  Verdict verdict = Verdict::Pending;
  std::uint16_t charge_permille = 0;
  float damage = 0.0f;
};
// A rejection writes its "launch-rejected" line at level 3.
LaunchAudit audit_plasma_launch(qorv_host_api::LogSink& log, const WeaponLaunchOriginEvidence& evidence,
                                const WeaponLaunchCase& row, std::uint8_t local_slot,
                                const StagedWeaponLaunchCase& staged, std::uint64_t plasma_baseline,
                                std::uint32_t expected_shot_sequence);
LaunchAudit audit_rocket_launch(qorv_host_api::LogSink& log, const WeaponLaunchOriginEvidence& evidence,
                                const WeaponLaunchCase& row, std::uint8_t local_slot,
                                const StagedWeaponLaunchCase& staged, std::uint64_t rocket_baseline);

// ---- the phases, one observer frame each ----

using StepResult = std::expected<void, std::uint32_t>;
StepResult advance_weapon_launch_prepare(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                         const LaunchFrame& frame);
StepResult advance_weapon_launch_baseline(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                          const LaunchFrame& frame);
StepResult advance_weapon_launch_charge(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                        const LaunchFrame& frame);
StepResult advance_weapon_launch_wait(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                      const LaunchFrame& frame);
StepResult advance_weapon_launch_hold(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                      const LaunchFrame& frame);
StepResult advance_weapon_impact_camera(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                        const LaunchFrame& frame);
StepResult advance_weapon_impact_wait(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                      const LaunchFrame& frame);
StepResult advance_weapon_impact_hold(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                      const LaunchFrame& frame);
StepResult advance_weapon_peak_prepare(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                       const LaunchFrame& frame);
StepResult advance_weapon_peak_baseline(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                        const LaunchFrame& frame);
StepResult advance_weapon_peak_hold(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                    const LaunchFrame& frame);
// The frame's phase, by the scenario's phase.
StepResult advance_weapon_launch_phase(WeaponLaunchOriginScenario& s, qorv_host_api::LogSink& log,
                                       const LaunchFrame& frame);

// ---- the frame's two places ----

// The command of the frame while the scenario runs: neutral; in the lobby it
// carries the ready once (the playtest sends none of its own); in play,
// once the authority's scenario is armed, the target designated, the case's
// cannon pitch requested, the case (or in phase 9 the peak) staged and the
// proof camera set; fire pressed in phase 2, guided ordnance in phase 3. 84
// for a missing local ship or a refused staging.
StepResult prepare_weapon_launch_origin_command(GameApplication& app, qorv_host_api::ProductHost& host,
                                                WeaponLaunchOriginScenario& scenario, LiveCommand& command,
                                                bool& ready_submitted);

// The observer of the frame: gathers what the phases read and runs the
// phase. Nothing without the authority or its armed scenario.
StepResult advance_weapon_launch_origin_acceptance(GameApplication& app, qorv_host_api::ProductHost& host,
                                                   WeaponLaunchOriginScenario& scenario);

}  // namespace qorv_game_product::acceptance_weapon_launch_origin
