#pragma once
// Rocket visual, authority side: a fixed formation of ships around the local ship once it flies, every bot held,
// and two diagnostics the client's half reads each frame: the local ship's guided-weapon controls and, once a
// rocket-against-flare threat has been staged, the rocket fired at the local ship and the flare that answers it.
// Writes no log lines itself.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
enum class GuidedWeaponRejection : std::uint8_t;
}  // namespace qorv_runtime

namespace qorv_server::rocket_visual_acceptance {

inline constexpr std::size_t kSlots = 24;

// The formation, relative to the owner's position when it is staged: every ship this much higher.
inline constexpr float kLift = 120.0f;
inline constexpr float kPrimaryAhead = 180.0f;     // the highest enemy slot, along +z
inline constexpr float kNearBehind = -90.0f;       // the lowest enemy slot
inline constexpr float kRestAhead = 420.0f;        // the other enemies, the k-th at +28 k further
inline constexpr float kRestDepthStep = 28.0f;
inline constexpr float kRestSpacing = 34.0f;       // across, centred on the owner
inline constexpr float kAllyAside = 600.0f;        // the allies, the k-th at +35 k further
inline constexpr float kAllySpacing = 35.0f;
inline constexpr float kAllyBehind = -400.0f;
// The flare threat's attacker stands this far back along z from the owner.
inline constexpr float kThreatDistance = 225.0f;
// Added to the rules' flare clearance: the least distance a flare stands from its launch point before it diverts.
inline constexpr float kDiversionClearance = 24.0f;

struct Position {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const Position&) const = default;
};

// An enemy of the formation other than the near one: its slot and its squared plan distance from the owner.
struct RocketTargetEvidence {
  float distance_squared = 0.0f;
  std::uint8_t slot = 0;
  bool operator==(const RocketTargetEvidence&) const = default;
};

// One ship placed: where, facing the enemy side (heading 180) or not (heading 0).
struct Placement {
  Position position;
  std::uint8_t slot = 0;
  bool turned = false;
  bool operator==(const Placement&) const = default;
};

// Where every ship goes, in the order they are moved: the owner, the enemies by slot, the allies by slot.
struct Formation {
  std::array<Placement, kSlots> placements{};
  std::uint8_t placement_count = 0;
  std::array<std::optional<RocketTargetEvidence>, kSlots> evidence{};  // by slot, the near enemy left out
  Position owner;
  std::uint8_t primary_target = 0;
  std::uint8_t near_enemy = 0;
  std::uint8_t first_ally = 0;
  std::uint8_t enemy_count = 0;
};

// The formation around an owner standing at `origin`, for enemy and ally slots sorted ascending; none with fewer
// than two enemies or no ally.
std::optional<Formation> plan_formation(const Position& origin, std::uint8_t owner, std::span<const std::uint8_t> enemies,
                                        std::span<const std::uint8_t> allies);

// The bits of RocketFlareAuthorityDiagnostic::flags.
namespace flare_flag {
inline constexpr std::uint8_t kWritten = 1u << 0;
inline constexpr std::uint8_t kRocketLive = 1u << 1;
inline constexpr std::uint8_t kRocketArmed = 1u << 2;
inline constexpr std::uint8_t kFlareLive = 1u << 3;
inline constexpr std::uint8_t kFlareDiverted = 1u << 4;  // sticky
inline constexpr std::uint8_t kIntercepted = 1u << 5;
inline constexpr std::uint8_t kDetonated = 1u << 6;
inline constexpr std::uint8_t kFlareRisen = 1u << 7;  // sticky
}  // namespace flare_flag

struct RocketFlareAuthorityFlags {
  std::uint8_t bits = 0;
  bool has(std::uint8_t flag) const { return (bits & flag) != 0; }
  bool operator==(const RocketFlareAuthorityFlags&) const = default;
};

struct RocketFlareAuthorityDiagnostic {
  RocketFlareAuthorityFlags flags;
  std::optional<std::uint8_t> incoming_projectile_id;
  std::optional<std::uint64_t> incoming_diversion_sequence;
  std::array<float, 3> incoming_position{};  // keeps the last live position
  std::optional<std::uint8_t> flare_id;
  std::optional<std::uint64_t> flare_sequence;
  float flare_age_seconds = 0.0f;
  std::array<float, 3> flare_position{};
  std::array<float, 3> detonation_position{};
  float source_shield = 0.0f;
  float source_armor = 0.0f;
  float rise_seconds = 0.0f;
  float hold_height = 0.0f;
  float minimum_clearance = 0.0f;
  bool operator==(const RocketFlareAuthorityDiagnostic&) const = default;
};

struct RocketVisualAuthorityDiagnostic {
  std::uint64_t fixed_tick = 0;
  std::uint64_t strategic_tick = 0;
  std::uint64_t input_tick = 0;
  bool guided_input = false;
  bool guided_trigger_held = false;
  bool guided_pending = false;
  std::optional<qorv_runtime::GuidedWeaponRejection> guided_rejection;
  std::uint64_t last_guided_input_tick = 0;
  std::uint64_t last_guided_trigger_fixed_tick = 0;
  std::uint64_t last_guided_pending_fixed_tick = 0;
  std::uint32_t available_energy_milli = 0;
  std::uint32_t reserved_energy_milli = 0;
  std::array<std::uint32_t, 3> ordnance_cells_milli{};
  std::uint32_t guided_launch_cadence_ticks_remaining = 0;
  std::uint64_t last_guided_launch_sequence = 0;
  bool operator==(const RocketVisualAuthorityDiagnostic&) const = default;
};

// What went wrong, in words; the authority reports it as RocketVisual.
using Result = std::expected<void, std::string>;

}  // namespace qorv_server::rocket_visual_acceptance

namespace qorv_server::rendered_authority {

class RocketVisualAcceptance {
 public:
  using Formation = rocket_visual_acceptance::Formation;
  using Result = rocket_visual_acceptance::Result;

  // The staged record: the formation with both diagnostics.
  struct Staged {
    Formation formation;
    rocket_visual_acceptance::RocketFlareAuthorityDiagnostic flare;
    rocket_visual_acceptance::RocketVisualAuthorityDiagnostic guided;
  };

  explicit RocketVisualAcceptance(std::uint8_t owner) : owner_(owner) {}

  // Once per authority update while the match is in play: stages the formation once the owner's ship flies, then
  // refreshes the diagnostics. Before staging, missing worlds or a ship not yet flying mean waiting.
  Result advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // Holds the bots and hands each occupied bot-flown slot below `slots` (never past 23) a neutral remote input.
  Result suspend_bots(qorv_runtime::QorvRuntime& runtime, std::size_t slots);
  // The guided-weapon diagnostic, then the flare diagnostic once the threat is staged.
  Result refresh_diagnostic(const qorv_runtime::QorvRuntime& runtime);
  // Nothing until the flare threat is staged.
  Result refresh_flare_diagnostic(const qorv_runtime::QorvRuntime& runtime);

  // Only launches above these sequences count (the flare-threat hook sets them with the threat staged).
  void mark_flare_threat(std::uint64_t rocket_sequence_floor, std::uint64_t flare_sequence_floor);

  std::uint8_t owner() const { return owner_; }
  const std::optional<Staged>& staged() const { return staged_; }
  bool flare_threat_staged() const { return flare_threat_staged_; }
  const std::array<bool, rocket_visual_acceptance::kSlots>& suspended() const { return suspended_; }
  std::uint64_t rocket_sequence_floor() const { return rocket_sequence_floor_; }
  std::uint64_t flare_sequence_floor() const { return flare_sequence_floor_; }

 private:
  Result stage(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, const Formation& plan);

  std::optional<Staged> staged_;
  std::array<bool, rocket_visual_acceptance::kSlots> suspended_{};
  std::uint64_t rocket_sequence_floor_ = 0;
  std::uint64_t flare_sequence_floor_ = 0;
  bool flare_threat_staged_ = false;
  std::uint8_t owner_ = 0;
};

}  // namespace qorv_server::rendered_authority
