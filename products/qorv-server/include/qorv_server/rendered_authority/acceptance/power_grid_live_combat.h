#pragma once
// Power-grid live combat in local play: builds a relay chain, proves the relay shield, fortifies, demolishes and captures the enemy hangar.
//
// One scripted assault on team B's hangar through the runtime's match
// commands, forced plasma shots and physical world, checked at every step:
// team B's ships build the relays beside their hangar and a support behind
// them, the first relay's shield charges to full and takes one shot on its
// shield layer alone, the hangar stands fortified, the attacker's ship is
// destroyed and respawns at its bay, the relays fall and the hangar is
// exposed, shots take its health to zero, and the attacker's capture on
// the disabled hangar wins the match for team A. Each advance runs the
// current state's step once; "waiting" returns without failure. Counters
// count advance calls (authority updates), not runtime ticks. Main thread.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_runtime/live_combat_acceptance.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::rendered_authority {

enum class PowerGridLiveCombatState : std::uint8_t {
  Planning = 0,
  Building = 1,
  AwaitingConstruction = 2,
  ChargingShield = 3,
  ShieldShotDelay = 4,
  AwaitingShieldImpact = 5,
  ImpactSettle = 6,
  Fortification = 7,
  AwaitingRespawn = 8,
  Demolition = 9,
  DemolitionSettle = 10,
  HangarShot = 11,
  AwaitingHangarImpact = 12,
  CaptureStaging = 13,
  AwaitingCompletion = 14,
  Released = 15,
};

// The data of the current state; each state reads only its own fields, and
// a change of state starts from zero apart from what it names.
struct PowerGridLiveCombatStep {
  std::uint64_t socket_step = 0;  // Building, AwaitingConstruction, Demolition
  std::uint16_t wait = 0;         // updates waited in a counting state
  std::uint32_t shield_before = 0;
  std::uint32_t hull_before = 0;
  std::uint32_t health_before = 0;
  std::uint64_t impact_floor = 0;  // only impacts with a later sequence count
  bool seen_destroyed = false;     // AwaitingRespawn
};

class PowerGridLiveCombatAcceptance {
 public:
  // The categories of the two line families.
  static constexpr const char* kCategory = "power-grid-live-combat";
  static constexpr const char* kShieldCategory = "relay-shield-scenario";

  PowerGridLiveCombatAcceptance() = default;
  // One step, once per authority update: true when the scenario failed.
  bool advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  // The scenario reached its final state.
  bool finished() const;

  PowerGridLiveCombatState state() const { return state_; }
  const PowerGridLiveCombatStep& step() const { return step_; }
  // The cast, once planning succeeded.
  const std::optional<qorv_runtime::PowerGridLiveCombatPlan>& plan() const { return plan_; }
  // Slots held under a neutral input by the scenario until its release.
  const std::array<bool, 24>& parked() const { return parked_; }
  // Plasma contacts on the hangar accepted so far (saturating).
  std::uint32_t hangar_contacts() const { return hangar_contacts_; }
  // The sockets whose construction the scenario began, in that order: the
  // relays beside the hangar, then the support. Empty until the first.
  const std::vector<std::uint16_t>& deployed_sockets() const { return deployed_sockets_; }

 private:
  bool plan_match(qorv_runtime::QorvRuntime& runtime);
  bool build(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool await_construction(const qorv_runtime::QorvRuntime& runtime);
  bool charge_shield(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool shoot_shield(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool await_shield_impact(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);
  bool fortify(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool await_respawn(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);
  bool demolish(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool shoot_hangar(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool await_hangar_impact(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);
  bool stage_capture(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime);
  bool await_completion(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime);
  bool release(qorv_runtime::QorvRuntime& runtime);
  // The socket of the build step `socket_step`: a relay socket, then the
  // support socket.
  std::optional<std::uint16_t> build_socket(std::uint64_t socket_step) const;
  void enter(PowerGridLiveCombatState state, PowerGridLiveCombatStep step = {});
  // Counts one update of a 120-update pause; after the last, `next`.
  bool pause_then(PowerGridLiveCombatState next);

  std::array<bool, 24> parked_{};
  std::optional<qorv_runtime::PowerGridLiveCombatPlan> plan_;
  PowerGridLiveCombatState state_ = PowerGridLiveCombatState::Planning;
  PowerGridLiveCombatStep step_;
  std::uint32_t hangar_contacts_ = 0;
  std::vector<std::uint16_t> deployed_sockets_;
};

}  // namespace qorv_server::rendered_authority
