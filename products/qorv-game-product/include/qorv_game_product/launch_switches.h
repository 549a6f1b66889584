#pragma once
// The environment switches the client reads once, at initialization, for its
// built-in verification scenarios and developer fixtures. A value outside a
// switch's list fails initialization with the switch's code; a switch that
// compares with "1" treats every other value as off. Bytes that are not
// UTF-8 are never one of the listed values.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_game_product {

// Failure codes of the switches.
inline constexpr std::uint32_t kProgressiveSwitchError = 90;
inline constexpr std::uint32_t kObserverSwitchError = 79;
inline constexpr std::uint32_t kScenarioSwitchError = 84;

// The progressive level-of-detail verification of QORV_PROGRESSIVE_LOD_SCENE.
enum class ProgressiveLodScene : std::uint8_t { Off, Dense, Moving };

// The explosion visual fixture of QORV_EXPLOSION_VISUAL_FIXTURE.
enum class ExplosionFixture : std::uint8_t {
  Kinetic = 0,
  Emp = 1,
  Ship = 2,
  Structure = 3,
  Spread16 = 4,
  Spread64 = 5,
  Overlap64 = 6,
  Overflow65 = 7,
};

// The network observers: at most one is on.
struct NetworkObservers {
  bool ramming = false;
  bool beam = false;
  // The scripted pilot's run id, 32 lower-case hexadecimal characters, when
  // the beam observer is on.
  std::string beam_pilot_start_id;
};

// The client scenarios initialization arms from the environment, each
// holding its selected variant; absent (or false) when off.
struct SustainedBeamVisualSwitch {
  std::uint8_t profile = 0;  // 0 "contact", 1 "no-contact"
  std::uint8_t view = 0;     // 0 "side", 1 "oblique", 2 "gameplay"
  bool operator==(const SustainedBeamVisualSwitch&) const = default;
};
struct RocketSmokeSwitch {
  bool ordnance_replay = false;  // QORV_ORDNANCE_REPLAY_SCENARIO "v1"
  std::uint8_t review = 0;       // 0 none, 1 "emp", 2 "kinetic"
  bool operator==(const RocketSmokeSwitch&) const = default;
};
struct WeaponLaunchOriginSwitch {
  std::uint8_t view = 0;  // 0 "side", 1 "front", 2 "chase", 3 "tactical", 4 "distant-chase"
  bool operator==(const WeaponLaunchOriginSwitch&) const = default;
};
struct DamageWarningSwitch {
  // 0 "healthy-v1", 1 "critical-v1", 2 "collapse-v1", 3 "disconnected-v1".
  std::uint8_t profile = 0;
  // 0 "power-core-a", 1 "power-core-b", 2 "relay-a", 3 "relay-b"; none: no target.
  std::optional<std::uint8_t> target;
  bool operator==(const DamageWarningSwitch&) const = default;
};
struct RelayDeploymentSwitch {
  std::uint8_t view = 0;  // 0 "close", 1 "chase", 2 "tactical"; no default
  bool operator==(const RelayDeploymentSwitch&) const = default;
};
// The arena residency scenario as initialization loads it.
struct ArenaResidencySwitch {
  std::uint8_t kind = 0;  // 0 "frontend-rotation-v1", 1 "frontend-play-v1"
  std::uint64_t step = 0;
  std::uint64_t generation = 0;
  std::uint32_t settled = 0;
  std::uint32_t frames = 0;
  bool operator==(const ArenaResidencySwitch&) const = default;
};
struct ScenarioSwitches {
  std::optional<SustainedBeamVisualSwitch> sustained_beam_visual;
  std::optional<RocketSmokeSwitch> rocket_smoke;
  std::optional<WeaponLaunchOriginSwitch> weapon_launch_origin;
  bool terrain_close = false;  // "terrain-close-v1"
  std::optional<DamageWarningSwitch> damage_warning;
  bool deployable_visual = false;  // "operator-fabrication-v1"
  std::optional<RelayDeploymentSwitch> relay_deployment;
  bool sector_residency = false;  // "window-v1"
  std::optional<ArenaResidencySwitch> arena_residency;
  bool operator==(const ScenarioSwitches&) const = default;
};

struct LaunchSwitches {
  ProgressiveLodScene progressive = ProgressiveLodScene::Off;
  NetworkObservers observers;
  bool candidate = false;  // TESSIVAR_CANDIDATE is exactly "1"
  std::optional<ExplosionFixture> explosion_fixture;
  ScenarioSwitches scenarios;
};

// A switch that refused initialization: its code, the variable and why.
struct SwitchRefusal {
  std::uint32_t code = 0;
  std::string variable;  // "QORV_PROGRESSIVE_LOD_SCENE"
  std::string why;       // one English sentence
};

namespace launch_switches {

// QORV_PROGRESSIVE_LOD_SCENE: unset off, "dense-v1", "moving-v1"; 90 else.
std::expected<ProgressiveLodScene, SwitchRefusal> read_progressive_lod_scene();
// QORV_NETWORK_RAMMING_SCENARIO ("ram-reconciliation-v1") and
// QORV_NETWORK_BEAM_SCENARIO ("owner-contact-v1", which needs
// QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY "network-beam-contact" and a run
// id in QORV_HEADLESS_SCRIPTED_PILOT_START_ID); 79 for any other value or
// both set.
std::expected<NetworkObservers, SwitchRefusal> read_network_observers();
// Whether TESSIVAR_CANDIDATE is exactly "1".
bool read_candidate();
// QORV_EXPLOSION_VISUAL_FIXTURE, honoured only for a candidate: unset none,
// "kinetic" to "overflow-65"; 79 for another value or without `candidate`.
std::expected<std::optional<ExplosionFixture>, SwitchRefusal> read_explosion_fixture(bool candidate);
// The scenario switches, in this order, each refusing with 84:
// QORV_SUSTAINED_BEAM_VISUAL_SCENARIO "1" (with its PROFILE and VIEW),
// QORV_ROCKET_SMOKE "1" (with QORV_ORDNANCE_REPLAY_SCENARIO and
// QORV_ROCKET_DETONATION_REVIEW), QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO "1"
// (with its VIEW), QORV_TERRAIN_VISUAL_SCENARIO, the candidate-only
// QORV_DAMAGE_WARNING_VISUAL_SCENARIO (with its TARGET) and
// QORV_DEPLOYABLE_VISUAL_SCENARIO, QORV_RELAY_DEPLOYMENT_SCENARIO (with its
// required VIEW) and QORV_SECTOR_RESIDENCY_SCENARIO. A secondary variable is
// read only when its scenario is on.
std::expected<ScenarioSwitches, SwitchRefusal> read_scenario_switches(bool candidate);
// Whether the armed scenarios fit the launch, 84 if not: the arena
// residency runs without a tooling launch, the scenarios that drive a
// playtest match need a playtest, and at most one scenario is armed.
std::expected<void, SwitchRefusal> check_scenario_launch(const ScenarioSwitches& scenarios, bool tooling_launch,
                                                         bool playtest);

}  // namespace launch_switches

// The arena residency scenario, whose `load` reads its switch, is in
// scenarios/arena_residency.h.

// The run id check of the network beam observer, `is_lower_hex_run_id`, is
// in scenarios/network_observers.h.

}  // namespace qorv_game_product
