#pragma once
// Damage-warning visual acceptance: one power structure (a relay or a power
// core) staged by the authority in one of four profiles (healthy, critical,
// collapse, disconnected) is held under a fixed camera, and the client
// checks what the frame presents of it: its replicated health, build and
// power, its warning plume, the collapse fragments of its fall and its tower
// practical lights. In the collapse profile the scenario has the authority
// destroy the structure and follows the collapse until the fragments are
// gone. Lines under "damage-warning-visual". Main thread only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/arena_presentation/tower_lights.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_protocol/strategic_records.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api
namespace qorv_runtime {
struct StagedDamageWarningTarget;
}

namespace qorv_game_product {
class GameApplication;
struct DamageWarningSwitch;
}  // namespace qorv_game_product

namespace qorv_game_product::acceptance_damage_warning_visual {

inline constexpr std::string_view kCategory = "damage-warning-visual";
inline constexpr std::uint32_t kScenarioFailed = 84;

// Profiles, as the switch numbers them.
enum class Profile : std::uint8_t { Healthy = 0, Critical = 1, Collapse = 2, Disconnected = 3 };
// "healthy-v1", "critical-v1", "collapse-v1", "disconnected-v1".
std::string_view profile_name(Profile profile);

// What the authority is asked to stage: the staging mode (0 whole, 1 and 2
// damaged to the warning level, 3 whole and cut off), the building team (0
// team A, 1 team B, 2 the plain staging beside the local player's root)
// and the target socket kind (0 relay, 1 power core).
struct StagingRequest {
  std::uint8_t mode = 0;
  std::uint8_t team = 2;
  std::uint8_t kind = 0;
  bool operator==(const StagingRequest&) const = default;
};
// The profile gives the mode (healthy 0, critical 1, collapse 2,
// disconnected 3); a target ("power-core-a", "power-core-b", "relay-a",
// "relay-b") its team and kind; no target is the plain staging.
StagingRequest staging_request(const DamageWarningSwitch& selection);

// Structure kinds of the warning: 0 relay, 1 power core, 3 hangar root.
inline constexpr std::uint8_t kRelayKind = 0;
inline constexpr std::uint8_t kPowerCoreKind = 1;
inline constexpr std::uint8_t kHangarRootKind = 3;
// The health a kind's warning is measured against: 3750 for a power core,
// none for a hangar root (never warned), 2500 for every other kind.
std::optional<std::uint32_t> warning_reference_health(std::uint8_t kind);
// 0 none, 1 damaged, 2 critical (health x 1000 <= reference x 350), for a
// present, fully built structure with 0 < health < reference; 0 otherwise.
std::uint8_t warning_level(std::uint8_t kind, bool present, std::uint16_t build_permille, std::uint32_t health);

// The structure the authority staged, as the scenario watches it.
struct StagedStructure {
  std::optional<std::uint16_t> severed_upstream;  // the cut chain's first socket (disconnected only)
  std::uint32_t health = 0;
  std::uint32_t maximum_health = 0;
  std::uint16_t socket = 0;
  // The socket's kind in the power grid: 0 relay, 1 utility, 2 hangar root.
  std::uint8_t side = 0;
  std::uint8_t owner = 0;  // team index: 0 team A, 1 team B
  std::uint8_t kind = 0;   // 0 relay, 1 power core
  bool expected_powered = true;
};
// The staged record with the grid kind of its socket.
StagedStructure staged_structure(const qorv_runtime::StagedDamageWarningTarget& staged, std::uint8_t side);

// What one frame shows of the watched structure.
struct StructureRecord {
  std::uint8_t kind = 0;  // the warning's kind (above)
  bool present = false;
  std::uint32_t health = 0;
  std::uint16_t build_permille = 0;
  bool powered = false;
  std::uint8_t owner = 0;  // replicated team: 0 none, 1 team A, 2 team B
};
struct Observation {
  StructureRecord structure;
  std::uint64_t tick = 0;              // the relay's replicated tick
  std::uint32_t active_fields = 0;     // live damage-warning plumes of the frame
  std::uint32_t fragment_fields = 0;   // live collapse fragment fields of the frame
  lighting::TowerLightEvidence light;  // the socket's tower lights
};

// The camera over the warning root `root` (metres): with u the unit ground
// direction from the root towards the arena's centre, `base` the socket's
// floor, rise = max(root.y - base, 1) and s = max(rise / 75, 1), the eye
// stands 160 s along u, 64 s across it and 62 s above the target, which is
// 0.55 rise above the floor. 34 degrees; the far plane reaches across the
// arena. None when the root stands on the centre or the camera is invalid.
std::optional<Camera> warning_camera(const Vec3& root, float base, float tile, float width_tiles, float depth_tiles);

enum class Verdict : std::uint8_t { Continue, DestroyRequested };

// Stages: 0 watching, 1 ready logged, 2 destroy requested, 3 collapse
// logged, 4 captured, 5 retired, 6 passed.
class DamageWarningVisualAcceptance {
 public:
  explicit DamageWarningVisualAcceptance(Profile profile) : profile_(profile) {}

  // At the start of the local match: the staged socket must be among the
  // arena's sockets with the staged grid kind, and the staged health not 0;
  // keeps the camera over its warning root and writes the armed line. 84
  // otherwise, or when the line is not written.
  std::expected<void, std::uint32_t> configure(qorv_host_api::LogSink& log,
                                               const qorv_arena_data::PreparedArenaData& arena,
                                               std::string_view arena_name, const StagedStructure& staged);
  // One observed frame: counts ready frames and reports the scenario's
  // events; asks for the destruction once in the collapse profile, from the
  // 30th ready frame of a running match (tick above 0). Nothing after
  // "passed".
  std::expected<Verdict, std::uint32_t> observe(qorv_host_api::LogSink& log, const Observation& observation);
  // "[damage-warning-visual] {event} ..." with the observation's values and
  // `frame`. 84 before configuration, without light evidence, or when the
  // line is not written.
  std::expected<void, std::uint32_t> report(qorv_host_api::LogSink& log, std::string_view event,
                                            const Observation& observation, std::uint32_t frame);

  bool configured() const { return staged_.has_value(); }
  bool passed() const { return stage_ == 6; }
  std::uint8_t stage() const { return stage_; }
  Profile profile() const { return profile_; }
  const std::optional<StagedStructure>& staged() const { return staged_; }
  const std::optional<Camera>& camera() const { return camera_; }

  // The watched socket's replicated state at the last observed frame: the
  // state the frame published since was drawn from.
  std::optional<qorv_protocol::StrategicSocketState> drawn_lane;

 private:
  std::expected<Verdict, std::uint32_t> observe_steady(qorv_host_api::LogSink& log, const Observation& observation);
  std::expected<Verdict, std::uint32_t> observe_collapse(qorv_host_api::LogSink& log, const Observation& observation);

  Profile profile_;
  std::optional<StagedStructure> staged_;
  std::optional<Camera> camera_;
  Vec3 anchor_{0.0f, 0.0f, 0.0f};
  std::optional<lighting::TowerLightEvidence> light_;
  std::uint32_t ready_ = 0;
  std::uint32_t collapse_ = 0;
  std::uint32_t retired_ = 0;
  std::uint8_t stage_ = 0;
};

// Six decimal places: 1.25 -> "1.250000".
std::string six_decimals(float value);

// The start of the local match: stages the switch's structure through the
// authority and configures `scenario` on the current arena. False without
// an arena or an authority, or when either refuses.
bool arm_damage_warning_visual_acceptance(GameApplication& app, qorv_host_api::ProductHost& host,
                                          const DamageWarningSwitch& selection,
                                          DamageWarningVisualAcceptance& scenario);

// Observer 12: while the lobby plays and the relay holds a world, gathers
// the watched structure's frame and observes it, asking the authority for
// the destruction when the scenario calls for it. 84 for a socket outside
// the replicated world or the arena, a refused destruction or a failed
// step; the light evidence's code when the tower lights differ.
std::expected<void, std::uint32_t> advance_damage_warning_visual_acceptance(GameApplication& app,
                                                                            qorv_host_api::ProductHost& host,
                                                                            DamageWarningVisualAcceptance& scenario);

}  // namespace qorv_game_product::acceptance_damage_warning_visual
