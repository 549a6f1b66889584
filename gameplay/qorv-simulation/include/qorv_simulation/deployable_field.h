#pragma once
// DeployableField: the 36 deployable slots of a match, the 24 per-operator
// request memos, the id counter and the tuning record. A placement reserves a
// slot; the turret is then built from its socket's service budget, becomes
// solid once no ship obstructs it, is commissioned, and charges its weapon
// store. Destroyed and retired slots are freed after a countdown. Part of the
// match, advanced once per strategic tick; fixed size, never allocates.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_simulation/deployable_state.h"
#include "qorv_simulation/deployable_tuning.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {

// A placement request of one operator. Positions in world millimetres.
struct DeployablePlacementRequest {
  std::int32_t x = 0;
  std::int32_t y = 0;    // height
  std::int32_t z = 0;
  std::int32_t yaw = 0;  // thousandths of a degree
  std::uint64_t sequence = 0;  // the operator's request sequence
  std::uint16_t socket = 0;    // host socket
  DeployableConfiguration configuration = DeployableConfiguration::Cannon;
  bool replace = false;        // overwrite the operator's oldest deployable
  bool operator==(const DeployablePlacementRequest&) const = default;
};

// An accepted placement: the new id and, when it replaced one, the old id.
struct DeployablePlacement {
  bool replaced = false;
  DeployableId replaced_id = 0;
  DeployableId id = 0;
  bool operator==(const DeployablePlacement&) const = default;
};

// One byte; the operator's heads-up shows one message per code.
enum class PlacementRejection : std::uint8_t {
  OperatorUnknown = 0,           // operator index above 23
  ShipInactive = 1,              // runtime verdict 2
  MatchInactive = 2,             // runtime verdict 1: the match is complete
  RequestStale = 3,              // sequence below the memo's
  RequestConflict = 4,           // the memo's sequence with other parameters
  InvalidPose = 5,               // yaw outside -180,000..179,999
  OutsidePlayableArea = 6,       // runtime verdict 3
  GridNotVisible = 7,            // runtime verdict 4
  PlacementObstructed = 8,       // runtime verdict 5 (and any verdict above 7)
  ProtectedStagingArea = 9,      // runtime verdict 6
  SupportingNodeInvalid = 10,    // runtime verdict 7
  OutsideGridCoverage = 11,      // admission quality outside 1..1000
  PersonalCapacityReached = 12,
  TeamCapacityReached = 13,
  RelocationTargetMissing = 14,  // nothing to replace or cancel
  ReplacementCoolingDown = 15,   // the slot to replace or cancel is already down
  StateChanged = 16,             // no free slot, or the slot is of the other team
  RequestTimelineExhausted = 17, // the id counter is at its maximum
};

// The variant's name ("RequestStale", ...).
std::string_view name(PlacementRejection rejection);

enum class DeployableDamageError : std::uint8_t {
  TargetMissing = 0,
  TargetFriendly = 1,
  TargetInactive = 2,
  NonPositiveDamage = 3,
  InconsistentState = 4,
};

std::string_view message(DeployableDamageError error);

struct DeployableDamage {
  DeployableId id = 0;
  std::uint32_t absorbed = 0;
  bool destroyed = false;
  bool operator==(const DeployableDamage&) const = default;
};

// Values 0..6, carried into the match's tick error of the same value.
enum class DeployableAdvanceError : std::uint8_t {
  TooManyInputs = 0,      // more than 36 samples (or collision inputs)
  RepeatedId = 1,
  UnknownId = 2,          // names no live deployable
  MissingSample = 3,      // a live deployable has no sample
  QuotaAboveBudget = 4,
  TimelineOverflow = 5,   // the field's tick counter
  InvariantViolated = 6,
};

// What one advance did; each count saturates.
struct DeployableAdvance {
  std::uint32_t construction_energy_milli = 0;
  std::uint32_t charge_delivered_milli = 0;
  std::uint8_t constructions_completed = 0;
  std::uint8_t commissions = 0;
  std::uint8_t slots_released = 0;
  bool operator==(const DeployableAdvance&) const = default;
};

enum class OperatorRequestKind : std::uint8_t { Placement = 0, Cancellation = 1 };

// The last request of one operator that passed its sequence checks and what
// it was answered, so a retransmission gets the same answer.
struct OperatorRequestMemo {
  bool present = false;
  OperatorRequestKind kind = OperatorRequestKind::Placement;
  std::uint64_t sequence = 0;
  DeployablePlacementRequest request{};  // placements only
  std::expected<DeployablePlacement, PlacementRejection> placement{};
  std::expected<DeployableId, PlacementRejection> cancellation{0};
  bool operator==(const OperatorRequestMemo&) const = default;
};

class DeployableField {
 public:
  // Every slot and memo empty, the id counter at 1.
  explicit DeployableField(const DeployableTuning& tuning = kDeployableTuning);

  // Occupied slots (down ones included until released).
  std::size_t len() const;
  std::optional<DeployableSnapshot> snapshot(DeployableId id) const;
  // The operator's deployable with the smallest id.
  std::optional<DeployableSnapshot> operator_snapshot(std::uint8_t operator_index) const;

  // Reserves a slot for `operator_index` of `team`. `quality` is the
  // placement admission's permille (1..1000); `verdict` the runtime's
  // pre-check code (0 passes; 1 match complete, 2 operator inactive,
  // 3..7 the placement constraint's refusals).
  std::expected<DeployablePlacement, PlacementRejection> request_placement(std::uint8_t operator_index, Team team,
                                                                           const DeployablePlacementRequest& request,
                                                                           std::uint16_t quality,
                                                                           std::uint8_t verdict);
  // Retires the operator's deployable with the smallest id; returns its id.
  std::expected<DeployableId, PlacementRejection> request_cancellation(std::uint8_t operator_index, Team team,
                                                                       std::uint64_t sequence);
  // `damage` milli-units from `attacker`; a hit of at least the remaining
  // health destroys the turret.
  std::expected<DeployableDamage, DeployableDamageError> damage(DeployableId id, Team attacker,
                                                                std::uint32_t damage);
  // One tick with one sample per live deployable (any order).
  std::expected<DeployableAdvance, DeployableAdvanceError> advance_tick(
      std::span<const DeployableServiceSample> samples);

  std::span<const DeployableState, kDeployableSlots> slots() const { return slots_; }
  std::span<const OperatorRequestMemo, kDeployableOperators> memos() const { return memos_; }
  const DeployableTuning& tuning() const { return tuning_; }
  DeployableId next_id() const { return next_id_; }
  std::uint64_t tick() const { return tick_; }

  // The slot holding `id` (occupied), for the match's weapon resolution.
  DeployableState* slot_mut(DeployableId id);
  const DeployableState* slot(DeployableId id) const;

 private:
  std::optional<std::size_t> oldest_of(std::uint8_t operator_index) const;
  std::expected<DeployablePlacement, PlacementRejection> place(std::uint8_t operator_index, Team team,
                                                               const DeployablePlacementRequest& request,
                                                               std::uint16_t quality, std::uint8_t verdict);
  std::expected<DeployableId, PlacementRejection> cancel(std::uint8_t operator_index, Team team);

  std::array<DeployableState, kDeployableSlots> slots_{};
  std::array<OperatorRequestMemo, kDeployableOperators> memos_{};
  DeployableTuning tuning_;
  DeployableId next_id_ = 1;
  std::uint64_t tick_ = 0;
};

}  // namespace qorv_simulation
