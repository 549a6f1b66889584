/*
 * Owns a fixed array of deployables and runs their life: placement or replacement, construction,
 * commissioning, operation, damage and the wait before a slot is free again. Operator requests go
 * through a memo per operator, so a repeated request gets its stored answer instead of acting
 * twice. advance_tick checks the whole set of samples before it changes a slot, then moves each
 * occupied slot on according to its phase. A destroyed or retired deployable keeps its slot until
 * its release countdown ends. Ids are issued in rising order, so a lower id means an older
 * deployable.
 */
#include "qorv_simulation/deployable_field.h"

#include <algorithm>
#include <limits>

#include "veva_varu/int_math.h"

namespace qorv_simulation {
namespace {

// Both ends are accepted, which gives 360000 distinct values; 180000 itself is refused.
constexpr std::int32_t kYawMin = -180000;
constexpr std::int32_t kYawMax = 179999;

// The refusal of a non-zero runtime verdict (1..7); a code the runtime never
// sends counts as an obstruction, so no unknown code lets a placement through.
PlacementRejection verdict_rejection(std::uint8_t verdict) {
  switch (verdict) {
    case 1: return PlacementRejection::MatchInactive;
    case 2: return PlacementRejection::ShipInactive;
    case 3: return PlacementRejection::OutsidePlayableArea;
    case 4: return PlacementRejection::GridNotVisible;
    case 5: return PlacementRejection::PlacementObstructed;
    case 6: return PlacementRejection::ProtectedStagingArea;
    case 7: return PlacementRejection::SupportingNodeInvalid;
    default: return PlacementRejection::PlacementObstructed;
  }
}

// Clears a slot that leaves play (destroyed or retired) to wait for release.
void take_down(DeployableState& slot, DeployablePhase phase, std::uint32_t release_ticks) {
  // Id, operator, team and build progress stay as they are, so the slot remains occupied and can
  // still be looked up until advance_tick releases it.
  slot.phase = phase;
  slot.service_status = DeployableServiceStatus::Serviced;
  slot.occupancy = DeployableOccupancy::Placed;
  slot.charge_milli = 0;
  slot.target = DeployableWeaponTarget{};
  slot.aim = DeployableAim{};
  slot.release_countdown = release_ticks;
}

// The sum is formed in 64 bits and then capped, so a total stays at the 32-bit maximum instead of
// wrapping to a small number.
void add_saturating(std::uint32_t& total, std::uint64_t amount) {
  total = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{total} + amount,
                                                             std::numeric_limits<std::uint32_t>::max()));
}

// Stops at 255, where a plain increment would wrap to 0.
void count_saturating(std::uint8_t& count) {
  if (count < std::numeric_limits<std::uint8_t>::max()) ++count;
}

}  // namespace

std::string_view name(PlacementRejection rejection) {
  switch (rejection) {
    case PlacementRejection::OperatorUnknown: return "OperatorUnknown";
    case PlacementRejection::ShipInactive: return "ShipInactive";
    case PlacementRejection::MatchInactive: return "MatchInactive";
    case PlacementRejection::RequestStale: return "RequestStale";
    case PlacementRejection::RequestConflict: return "RequestConflict";
    case PlacementRejection::InvalidPose: return "InvalidPose";
    case PlacementRejection::OutsidePlayableArea: return "OutsidePlayableArea";
    case PlacementRejection::GridNotVisible: return "GridNotVisible";
    case PlacementRejection::PlacementObstructed: return "PlacementObstructed";
    case PlacementRejection::ProtectedStagingArea: return "ProtectedStagingArea";
    case PlacementRejection::SupportingNodeInvalid: return "SupportingNodeInvalid";
    case PlacementRejection::OutsideGridCoverage: return "OutsideGridCoverage";
    case PlacementRejection::PersonalCapacityReached: return "PersonalCapacityReached";
    case PlacementRejection::TeamCapacityReached: return "TeamCapacityReached";
    case PlacementRejection::RelocationTargetMissing: return "RelocationTargetMissing";
    case PlacementRejection::ReplacementCoolingDown: return "ReplacementCoolingDown";
    case PlacementRejection::StateChanged: return "StateChanged";
    case PlacementRejection::RequestTimelineExhausted: return "RequestTimelineExhausted";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new rejection has no name here.
  return "PlacementRejection";
}

std::string_view message(DeployableDamageError error) {
  switch (error) {
    case DeployableDamageError::TargetMissing: return "deployable damage target is missing";
    case DeployableDamageError::TargetFriendly: return "deployable damage target is friendly";
    case DeployableDamageError::TargetInactive: return "deployable damage target is inactive";
    case DeployableDamageError::NonPositiveDamage: return "deployable damage must be positive";
    case DeployableDamageError::InconsistentState: return "deployable damage target state is inconsistent";
  }
  return "deployable damage target state is inconsistent";
}

DeployableField::DeployableField(const DeployableTuning& tuning) : tuning_(tuning) {}

std::size_t DeployableField::len() const {
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const DeployableState& s) { return s.occupied(); }));
}

// Deployables that are down are found as well while they occupy a slot, so callers that need a
// live one must check the phase. The pointer refers into slots_, and its contents change when the
// slot is reused or released.
const DeployableState* DeployableField::slot(DeployableId id) const {
  for (const DeployableState& s : slots_) {
    if (s.occupied() && s.id == id) return &s;
  }
  return nullptr;
}

// Shares the const search. Dropping const is valid because this method is not const, so the field
// it runs on may be modified.
DeployableState* DeployableField::slot_mut(DeployableId id) { return const_cast<DeployableState*>(slot(id)); }

std::optional<DeployableSnapshot> DeployableField::snapshot(DeployableId id) const {
  const DeployableState* s = slot(id);
  return s == nullptr ? std::nullopt : s->snapshot(tuning_);
}

// Deployables that are down count here too. While an operator's oldest one waits for release,
// replacing and cancelling are refused as cooling down, even if a newer one is live.
std::optional<std::size_t> DeployableField::oldest_of(std::uint8_t operator_index) const {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const DeployableState& s = slots_[i];
    if (!s.occupied() || s.operator_index != operator_index) continue;
    if (!best || s.id < slots_[*best].id) best = i;
  }
  return best;
}

std::optional<DeployableSnapshot> DeployableField::operator_snapshot(std::uint8_t operator_index) const {
  const auto index = oldest_of(operator_index);
  return index ? slots_[*index].snapshot(tuning_) : std::nullopt;
}

std::expected<DeployablePlacement, PlacementRejection> DeployableField::request_placement(
    std::uint8_t operator_index, Team team, const DeployablePlacementRequest& request, std::uint16_t quality,
    std::uint8_t verdict) {
  // Must precede the memo access, since the operator index is used directly as the array index.
  if (operator_index >= kDeployableOperators) return std::unexpected(PlacementRejection::OperatorUnknown);
  OperatorRequestMemo& memo = memos_[operator_index];
  // With 7 as the remembered sequence, 6 is stale, 8 is a new request, and 7 returns the stored
  // answer if the request is identical or a conflict if it differs. Quality and verdict are not
  // compared, so a repeat gets the first answer even when they have changed since.
  if (memo.present) {
    if (request.sequence < memo.sequence) return std::unexpected(PlacementRejection::RequestStale);
    if (request.sequence == memo.sequence) {
      if (memo.kind == OperatorRequestKind::Placement && memo.request == request) return memo.placement;
      return std::unexpected(PlacementRejection::RequestConflict);
    }
  }
  const auto result = place(operator_index, team, request, quality, verdict);
  // Refusals are stored too, so trying again after one takes a higher sequence. Stale and
  // conflicting requests return earlier and leave the memo untouched.
  memo = OperatorRequestMemo{.present = true,
                             .kind = OperatorRequestKind::Placement,
                             .sequence = request.sequence,
                             .request = request,
                             .placement = result};
  return result;
}

std::expected<DeployablePlacement, PlacementRejection> DeployableField::place(std::uint8_t operator_index, Team team,
                                                                              const DeployablePlacementRequest& request,
                                                                              std::uint16_t quality,
                                                                              std::uint8_t verdict) {
  // Each check below comes before the first write, so a refused placement leaves the slots and
  // next_id_ unchanged.
  std::optional<std::size_t> target;
  if (request.replace) {
    target = oldest_of(operator_index);
    if (!target) return std::unexpected(PlacementRejection::RelocationTargetMissing);
  }
  if (request.yaw < kYawMin || request.yaw > kYawMax) return std::unexpected(PlacementRejection::InvalidPose);
  if (verdict != 0) return std::unexpected(verdict_rejection(verdict));
  // Quality becomes the permille factor on the energy received each tick; at 0 construction could
  // never progress.
  if (quality < 1 || quality > 1000) return std::unexpected(PlacementRejection::OutsideGridCoverage);

  DeployablePlacement placement;
  if (target) {
    const DeployableState& old = slots_[*target];
    // The operator may have placed the old deployable for another team, and then it cannot be
    // replaced.
    if (!old.occupied() || old.team != team) return std::unexpected(PlacementRejection::StateChanged);
    if (is_down(old.phase)) return std::unexpected(PlacementRejection::ReplacementCoolingDown);
    placement.replaced = true;
    placement.replaced_id = old.id;
  } else {
    // Slots waiting for release are counted too, so losing a deployable gives capacity back only
    // when its countdown ends. A replacement skips these limits because it reuses its own slot and
    // adds none.
    std::size_t personal = 0, squad = 0;
    for (const DeployableState& s : slots_) {
      if (!s.occupied()) continue;
      personal += s.operator_index == operator_index;
      squad += s.team == team;
    }
    if (personal >= tuning_.personal_capacity) return std::unexpected(PlacementRejection::PersonalCapacityReached);
    if (squad >= tuning_.team_capacity) return std::unexpected(PlacementRejection::TeamCapacityReached);
    const auto free = std::find_if(slots_.begin(), slots_.end(), [](const DeployableState& s) { return !s.occupied(); });
    if (free == slots_.end()) return std::unexpected(PlacementRejection::StateChanged);
    target = static_cast<std::size_t>(free - slots_.begin());
  }
  // The largest id is never issued, which keeps the increment below from wrapping and ids from
  // repeating.
  if (next_id_ == std::numeric_limits<DeployableId>::max()) {
    return std::unexpected(PlacementRejection::RequestTimelineExhausted);
  }
  placement.id = next_id_++;
  // The whole slot is overwritten, so damage, progress, charge and cooldown return to their
  // defaults. A replaced deployable vanishes at once, without a release countdown.
  slots_[*target] = DeployableState{
      .pose = {request.x, request.y, request.z, request.yaw},
      .id = placement.id,
      .socket = request.socket,
      .service_permille = quality,
      .operator_index = operator_index,
      .phase = DeployablePhase::Constructing,
      .configuration = request.configuration,
      .service_status = DeployableServiceStatus::Serviced,
      .team = team,
      .occupancy = DeployableOccupancy::Placed,
  };
  return placement;
}

std::expected<DeployableId, PlacementRejection> DeployableField::request_cancellation(std::uint8_t operator_index,
                                                                                     Team team,
                                                                                     std::uint64_t sequence) {
  if (operator_index >= kDeployableOperators) return std::unexpected(PlacementRejection::OperatorUnknown);
  OperatorRequestMemo& memo = memos_[operator_index];
  if (memo.present) {
    if (sequence < memo.sequence) return std::unexpected(PlacementRejection::RequestStale);
    if (sequence == memo.sequence) {
      // A cancellation carries nothing but its sequence, so the same number is enough to recognise
      // a repeat. Placements and cancellations share one sequence per operator, so reusing a
      // placement's number here is a conflict.
      if (memo.kind == OperatorRequestKind::Cancellation) return memo.cancellation;
      return std::unexpected(PlacementRejection::RequestConflict);
    }
  }
  const auto result = cancel(operator_index, team);
  memo = OperatorRequestMemo{.present = true,
                             .kind = OperatorRequestKind::Cancellation,
                             .sequence = sequence,
                             .cancellation = result};
  return result;
}

// The caller cannot choose the target: it is the operator's oldest deployable, the same one a
// replacement would take.
std::expected<DeployableId, PlacementRejection> DeployableField::cancel(std::uint8_t operator_index, Team team) {
  const auto index = oldest_of(operator_index);
  if (!index) return std::unexpected(PlacementRejection::RelocationTargetMissing);
  DeployableState& s = slots_[*index];
  if (s.team != team) return std::unexpected(PlacementRejection::StateChanged);
  if (is_down(s.phase)) return std::unexpected(PlacementRejection::ReplacementCoolingDown);
  take_down(s, DeployablePhase::Retired, tuning_.release_ticks);
  return s.id;
}

std::expected<DeployableDamage, DeployableDamageError> DeployableField::damage(DeployableId id, Team attacker,
                                                                              std::uint32_t damage) {
  if (damage == 0) return std::unexpected(DeployableDamageError::NonPositiveDamage);
  DeployableState* s = slot_mut(id);
  if (s == nullptr) return std::unexpected(DeployableDamageError::TargetMissing);
  if (s->team == attacker) return std::unexpected(DeployableDamageError::TargetFriendly);
  if (is_down(s->phase)) return std::unexpected(DeployableDamageError::TargetInactive);
  const std::uint32_t remaining = s->health_now(tuning_);
  // A live deployable should have health left, so zero here is reported as inconsistent state
  // rather than as a kill.
  if (remaining == 0) return std::unexpected(DeployableDamageError::InconsistentState);
  // Only the health that was left counts as absorbed: 50 damage against 30 health absorbs 30 and
  // destroys the target, while 20 absorbs 20 and leaves 10.
  const std::uint32_t absorbed = std::min(remaining, damage);
  s->damage_taken = veva_varu::saturating_add(s->damage_taken, absorbed);
  const bool destroyed = damage >= remaining;
  if (destroyed) take_down(*s, DeployablePhase::Destroyed, tuning_.release_ticks);
  return DeployableDamage{id, absorbed, destroyed};
}

std::expected<DeployableAdvance, DeployableAdvanceError> DeployableField::advance_tick(
    std::span<const DeployableServiceSample> samples) {
  if (samples.size() > kDeployableSlots) return std::unexpected(DeployableAdvanceError::TooManyInputs);
  // Together with the search for missing samples below, this establishes that each live slot has
  // exactly one sample and that no sample names an absent or downed deployable.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const DeployableServiceSample& sample = samples[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (samples[j].id == sample.id) return std::unexpected(DeployableAdvanceError::RepeatedId);
    }
    const DeployableState* s = slot(sample.id);
    if (s == nullptr || is_down(s->phase)) return std::unexpected(DeployableAdvanceError::UnknownId);
    if (sample.quota > tuning_.service_budget_milli) return std::unexpected(DeployableAdvanceError::QuotaAboveBudget);
  }
  const auto sample_of = [samples](DeployableId id) -> const DeployableServiceSample* {
    for (const DeployableServiceSample& sample : samples) {
      if (sample.id == id) return &sample;
    }
    return nullptr;
  };
  for (const DeployableState& s : slots_) {
    if (s.occupied() && !is_down(s.phase) && sample_of(s.id) == nullptr) {
      return std::unexpected(DeployableAdvanceError::MissingSample);
    }
  }
  // The last check before the first write, so errors up to this point leave the tick and the slots
  // as they were.
  if (tick_ == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(DeployableAdvanceError::TimelineOverflow);
  ++tick_;

  DeployableAdvance result;
  std::array<bool, kDeployableSlots> release{};
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    DeployableState& s = slots_[i];
    if (!s.occupied()) continue;
    if (is_down(s.phase)) {
      // A countdown of 3 releases the slot on the third tick, and a countdown of 0 or 1 on the
      // next one. The slot is only marked here and is cleared after the loop.
      release[i] = s.release_countdown <= 1;
      if (s.release_countdown > 0) --s.release_countdown;
      continue;
    }
    // The dereference relies on the check above that every live slot has a sample.
    const DeployableServiceSample& sample = *sample_of(s.id);
    if (s.shot_cooldown > 0) --s.shot_cooldown;
    // Quota scaled by coverage: 500 at 250 permille gives 125. A quota of 1 at 500 permille would
    // round down to 0 and is raised to 1, so weak coverage still makes progress; only a zero
    // factor gives nothing.
    const std::uint64_t service = sample.quota == 0 || s.service_permille == 0
                                      ? 0
                                      : std::max<std::uint64_t>(1, std::uint64_t{sample.quota} * s.service_permille / 1000);
    const DeployableKindTuning& kind = tuning_.kind(s.configuration);
    switch (s.phase) {
      case DeployablePhase::Commissioning:
        // Losing power pauses the countdown without resetting it. With 3 ticks to go, the third
        // powered tick makes the deployable operational.
        if (!sample.powered) {
          s.service_status = DeployableServiceStatus::Unserviced;
          break;
        }
        s.service_status = DeployableServiceStatus::Serviced;
        if (s.commission_countdown <= 1) {
          s.commission_countdown = 0;
          s.phase = DeployablePhase::Operational;
          s.charge_milli = 0;
          count_saturating(result.commissions);
        } else {
          --s.commission_countdown;
        }
        break;
      case DeployablePhase::Operational:
        s.service_status = DeployableServiceStatus::Serviced;
        // Without power the charge is kept and the status stays Serviced; only charging stops.
        if (sample.powered) {
          // The comparison keeps the unsigned subtraction from wrapping if the charge is above
          // capacity. As no more than the room is added, the sum fits 32 bits.
          const std::uint64_t room = kind.charge_capacity_milli > s.charge_milli ? kind.charge_capacity_milli - s.charge_milli : 0;
          const std::uint64_t added = std::min(room, service);
          s.charge_milli = static_cast<std::uint32_t>(s.charge_milli + added);
          add_saturating(result.charge_delivered_milli, added);
        }
        break;
      case DeployablePhase::Constructing: {
        if (!sample.powered) {
          s.service_status = DeployableServiceStatus::Unserviced;
          break;
        }
        const std::uint64_t cost = kind.build_cost_milli;
        // The progress at which the deployable settles, rounded up: a cost of 1001 at 250 permille
        // is 250.25 and becomes 251.
        const std::uint64_t settle = (std::uint64_t{tuning_.settle_permille} * cost + 999) / 1000;
        const bool settled = s.occupancy == DeployableOccupancy::Settled;
        // Until it has settled, an obstructed site stops one unit short of the threshold: with a
        // cost of 1000 and a threshold of 250, progress waits at 249. A clear site, or one already
        // settled, may build up to the full cost.
        const std::uint64_t limit = settled || sample.clear ? cost : (settle > 0 ? settle - 1 : 0);
        const std::uint64_t before = s.build_progress_milli;
        // Taking the larger value keeps progress from falling when the limit is below what is
        // already built.
        const std::uint64_t after = std::max(before, std::min({cost, limit, before + service}));
        s.build_progress_milli = static_cast<std::uint32_t>(after);
        add_saturating(result.construction_energy_milli, after - before);
        // Settling lasts for the rest of construction, so a site obstructed later no longer holds
        // the build back.
        if (!settled && sample.clear && after >= settle) s.occupancy = DeployableOccupancy::Settled;
        if (after >= cost && limit >= cost) {
          // Commissioning starts counting on the next tick, since each slot passes through the
          // switch once per tick.
          s.phase = DeployablePhase::Commissioning;
          s.commission_countdown = tuning_.commission_ticks;
          s.service_status = DeployableServiceStatus::Serviced;
          count_saturating(result.constructions_completed);
        } else {
          // Waiting is reported only once progress has reached the last unit before the threshold.
          // An obstructed site with less progress still builds and shows as Serviced.
          s.service_status = !sample.clear && settle > 0 && after == settle - 1
                                 ? DeployableServiceStatus::WaitingForClearance
                                 : DeployableServiceStatus::Serviced;
        }
        break;
      }
      default: return std::unexpected(DeployableAdvanceError::InvariantViolated);
    }
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!release[i]) continue;
    // The default state marks the slot as free, so the next placement can take it and it stops
    // counting against the capacities.
    slots_[i] = DeployableState{};
    count_saturating(result.slots_released);
  }
  return result;
}

}  // namespace qorv_simulation
