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

struct LaunchSwitches {
  ProgressiveLodScene progressive = ProgressiveLodScene::Off;
  NetworkObservers observers;
  bool candidate = false;  // TESSIVAR_CANDIDATE is exactly "1"
  std::optional<ExplosionFixture> explosion_fixture;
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

}  // namespace launch_switches

namespace network_beam_observer {

// Exactly 32 lower-case hexadecimal characters.
bool is_lower_hex_run_id(std::string_view text);

}  // namespace network_beam_observer

}  // namespace qorv_game_product
