#pragma once
// Weapon launch origin, authority side: once the local ship flies, the match is isolated (bots hold still
// under a neutral input) and the target chosen; every update then rebuilds the telemetry the client's half
// audits (the newest authoritative launches, impact and rounds) and writes one "[weapon-event]
// phase=authority-spawn" line for each new plasma or rocket launch, only the newest of each kind per update.
// The client stages its cases through the authority's hooks, which arm the scenario if it has not armed itself.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qorv_runtime/replication_snapshot.h"
#include "qorv_runtime/weapon_launch_origin_acceptance.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/plasma_projectile_pool.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {

namespace weapon_launch_origin {

inline constexpr std::string_view kCategory = "weapon-launch-origin";
inline constexpr std::string_view kEventCategory = "weapon-event";
// The travel over which a plasma round counts as fully out of the muzzle.
inline constexpr float kFullTravel = 10.0f;

// Why a step failed. `detail` names the slot or carries the runtime's or host's own text.
struct Error {
  enum class Kind : std::uint8_t {
    NotEnabled,        // a staging without the scenario
    NoPlayerControl,   // no player-control world, or no player per team
    OwnerMissing,      // the owner's slot holds no player
    SlotMissing,       // a slot searched for the target holds no player or no physical ship
    NoTarget,          // no opposing ship in play with armour
    InputRejected,     // a neutral input was refused
    Unarmed,           // a refresh before arming
    Snapshot,          // the replication snapshot could not be captured
    EntryMissing,      // the owner's or the target's entry is missing from it
    Launch,            // a launch's velocity could not be formed
    Log,               // a line was not a valid message or the host refused it
    Staging,           // the case's plan, its staged ships or a host body refused
    NoPhysicalWorld,
    NonFiniteYaw,
  };
  Kind kind = Kind::NoPlayerControl;
  std::string detail;
  friend bool operator==(const Error&, const Error&) = default;
};

// e.g. "NoTarget", "SlotMissing(3)", "Staging(\"physical ship player is missing\")".
std::string debug_string(const Error& error);

using Result = std::expected<void, Error>;

// The plasma pool slot the newest plasma launch names: what it holds (a freed slot keeps the last round's
// values), whether a round is still in it, and, while one is, how far it has come from its origin.
struct PlasmaRound {
  std::uint8_t projectile = 0;
  qorv_simulation::PlasmaProjectile slot;
  bool live = false;
  float travel_distance = 0.0f;
  float travel_ratio = 0.0f;  // min(distance / 10, 1)
};

// What the client's half reads, field by field; rebuilt by every refresh.
struct Telemetry {
  std::optional<qorv_simulation::GuidedProjectileView> guided_projectile;  // the newest rocket launch's, in flight
  std::optional<qorv_runtime::PlasmaImpactEvent> plasma_impact;
  std::optional<PlasmaRound> plasma_round;
  std::optional<qorv_runtime::GuidedLaunchEvent> guided_launch;
  std::optional<qorv_runtime::PlasmaLaunchEvent> plasma_launch;
  qorv_runtime::RuntimeShipEntry owner_entry{};
  float target_shield = 0.0f;  // from the target's entry
  std::uint8_t owner = 0;
  std::uint8_t target = 0;
};

// A case the client asked to stage, as it was placed.
struct StagedCase {
  qorv_runtime::WeaponLaunchCase launch;
  std::uint8_t owner = 0;
  std::uint8_t target = 0;
  std::array<float, 3> aim_point{};        // where the target was put
  std::array<float, 3> expected_origin{};  // the muzzle or rocket cell, world space
  std::array<float, 3> forward{};
  std::array<float, 3> up{};
};

// The spawn lines of a launch; the velocity is the one it leaves with.
std::string plasma_spawn_line(const qorv_runtime::PlasmaLaunchEvent& event);
std::string rocket_spawn_line(const qorv_runtime::GuidedLaunchEvent& event, const std::array<float, 3>& velocity);

}  // namespace weapon_launch_origin

class WeaponLaunchOriginAcceptance {
 public:
  explicit WeaponLaunchOriginAcceptance(std::uint8_t owner);

  // Once per authority update in play. Waits while the owner's ship does not fly; then arms once, refreshes
  // and writes the spawn lines.
  weapon_launch_origin::Result advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The target chosen, the bots suspended and every bot-flown ship but the owner's held by a neutral input;
  // the armed line. A failure before the bots are touched changes nothing.
  weapon_launch_origin::Result arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // Rebuilds the telemetry from the runtime; Unarmed before arming.
  weapon_launch_origin::Result refresh(const qorv_runtime::QorvRuntime& runtime);

  // The staging hook's record of its case.
  void record_staged(const weapon_launch_origin::StagedCase& staged) { staged_ = staged; }

  bool armed() const { return armed_; }
  std::uint8_t owner() const { return owner_; }
  std::uint8_t target() const { return target_; }
  bool isolated(std::uint8_t slot) const { return slot < isolated_.size() && isolated_[slot]; }
  const weapon_launch_origin::Telemetry& telemetry() const { return telemetry_; }
  const std::optional<weapon_launch_origin::StagedCase>& staged() const { return staged_; }
  std::uint64_t last_logged_plasma_sequence() const { return last_logged_plasma_; }
  std::uint64_t last_logged_rocket_sequence() const { return last_logged_rocket_; }

 private:
  weapon_launch_origin::Result log_spawns(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);

  weapon_launch_origin::Telemetry telemetry_;
  std::optional<weapon_launch_origin::StagedCase> staged_;
  std::array<bool, qorv_runtime::kRosterSlots> isolated_{};
  std::uint64_t last_logged_plasma_ = 0;
  std::uint64_t last_logged_rocket_ = 0;
  bool armed_ = false;
  std::uint8_t target_ = 0;
  std::uint8_t owner_ = 0;
};

}  // namespace qorv_server::rendered_authority
