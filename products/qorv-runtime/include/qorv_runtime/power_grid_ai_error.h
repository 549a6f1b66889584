#pragma once
// The errors of the power-grid AI soak on the runtime's side: the gate that
// failed at the final checkpoint and the acceptance error that ends a tick or
// refuses an installation. Each has one fixed English text.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_runtime {

// A failed gate of the final checkpoint; 0..18 belong to the organic gate, 19
// to the deployable gate.
enum class PowerGridAiGateFailure : std::uint8_t {
  ControllersNotUpdated = 0,
  BotsNotMoved = 1,
  ExpandAndCutNotSelected = 2,
  NoConstruction = 3,
  NoSocketDamage = 4,
  NoTowerAssault = 5,
  NoRaiderTargets = 6,
  NoDirectorPlan = 7,
  NoDirectorAssignments = 8,
  DirectorCapacityExceeded = 9,
  StuckRecoveryChurn = 10,
  UnexplainedInactivity = 11,
  PoolExhausted = 12,
  NoSortieBudget = 13,
  NoFiringBand = 14,
  NoValidPlasmaShot = 15,
  PowerStarvedSortie = 16,
  ResumesExceedWithdrawals = 17,
  WithdrawalAtZeroEnergy = 18,
  NoTurretLifecycle = 19,
};
inline constexpr std::size_t kPowerGridAiGateFailures = 20;

// e.g. "not every production bot controller updated".
std::string_view message(PowerGridAiGateFailure failure);

struct PowerGridAiAcceptanceError {
  // In this order.
  enum class Kind : std::uint8_t {
    DurationOutsideCadence = 0,  // value: the duration
    AlreadyInstalled = 1,
    IncompleteAuthorityGraph = 2,
    NotTwelveBotOwnedPlayersPerTeam = 3,
    SeedMismatch = 4,  // value: the requested seed, other: the bot world's
    QueueFull = 5,
    PilotMissing = 6,          // slot
    PhysicalShipMissing = 7,   // slot
    GateFailed = 8,            // gate
  };
  Kind kind = Kind::AlreadyInstalled;
  std::uint64_t value = 0;
  std::uint64_t other = 0;
  std::uint8_t slot = 0;
  PowerGridAiGateFailure gate = PowerGridAiGateFailure::ControllersNotUpdated;

  static PowerGridAiAcceptanceError of(Kind kind) {
    PowerGridAiAcceptanceError e;
    e.kind = kind;
    return e;
  }
  static PowerGridAiAcceptanceError at_slot(Kind kind, std::uint8_t slot) {
    PowerGridAiAcceptanceError e = of(kind);
    e.slot = slot;
    return e;
  }
  static PowerGridAiAcceptanceError gate_failed(PowerGridAiGateFailure failure) {
    PowerGridAiAcceptanceError e = of(Kind::GateFailed);
    e.gate = failure;
    return e;
  }
  bool operator==(const PowerGridAiAcceptanceError&) const = default;
};

// e.g. "power-grid AI seed 24025 does not match bot authority seed 24024",
// "power-grid AI pilot 3 is missing"; a failed gate prints the gate's text.
std::string message(const PowerGridAiAcceptanceError& error);

}  // namespace qorv_runtime
