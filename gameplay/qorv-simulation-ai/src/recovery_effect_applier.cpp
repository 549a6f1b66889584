/*
 * Carries out one recovery effect for a bot slot, updating its record and, depending on the kind,
 * its navigator and the team director. Effects naming a target escalate: the first restarts the
 * path search, and a repeat on the same, still assigned target also asks the director for a new
 * plan.
 */
#include "qorv_simulation_ai/recovery_effect_applier.h"

#include "qorv_simulation_ai/navigator.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/panic.h"

namespace qorv_simulation_ai {
namespace {

// The record's phase after a replan request.
constexpr std::uint8_t kReplanPhase = 4;
constexpr std::uint8_t kLastTargetKind = static_cast<std::uint8_t>(ObjectiveTargetKind::ReservePatrol);

}  // namespace

RecoveryEffect RecoveryEffect::on_target(const ObjectiveTarget& target) {
  RecoveryEffect e;
  e.kind = static_cast<std::uint8_t>(target.kind);
  e.argument = static_cast<std::uint8_t>(target.side);
  e.socket = target.socket;
  return e;
}

// Only the lowest bit of argument is read as the side; for the kinds without a target, apply
// stores argument as the reason instead.
std::optional<ObjectiveTarget> RecoveryEffect::target() const {
  if (kind > kLastTargetKind) return std::nullopt;
  return ObjectiveTarget{static_cast<ObjectiveTargetKind>(kind),
                         (argument & 1u) == 0 ? qorv_simulation::PhysicalSide::A : qorv_simulation::PhysicalSide::B,
                         socket};
}

std::expected<std::uint8_t, RecoveryError> RecoveryEffectApplier::apply(const RecoveryEffect& effect,
                                                                        std::uint8_t slot, BotRecoveryRecord& record,
                                                                        Navigator& navigator, TeamDirector& director) {
  if (effect.kind != kEffectCountOnly && effect.kind != kEffectRestartSearch && effect.kind > kLastTargetKind) {
    veva_varu::panic("recovery effect kind is an effect");
  }
  if (slot >= kBotSlots) veva_varu::panic("recovery effect slot is below 24");
  // Checked before anything is written, so a full counter leaves record, navigator and director
  // untouched.
  if (record.recovery_count == UINT64_MAX) return std::unexpected(RecoveryError::Counter);
  ++record.recovery_count;
  if (effect.kind == kEffectCountOnly) {
    record.last_reason = effect.argument;
    return kRecoveryCounted;
  }
  if (effect.kind == kEffectRestartSearch) {
    record.last_reason = effect.argument;
    navigator.restart_with_rotated_search();
    return kRecoverySearchRestarted;
  }
  // The kind check at the top and the two returns above leave only target kinds, so the optional
  // holds a value.
  const ObjectiveTarget target = *effect.target();
  const auto assigned = ObjectiveTarget::of(director.published()[slot].candidate);
  // Must be read before stuck_target is overwritten, or every target would look remembered.
  // Count-only and plain restart effects leave stuck_target alone, so they do not interrupt a
  // repeat.
  const bool remembered = record.stuck_target && *record.stuck_target == target;
  record.stuck_target = target;
  if (assigned && *assigned == target && remembered) {
    record.last_reason = effect.replan_reason;
    record.phase = kReplanPhase;
    director.request_execution_replan(slot, target);
    navigator.restart_with_rotated_search();
    return kRecoveryReplanRequested;
  }
  record.last_reason = effect.restart_reason;
  navigator.restart_with_rotated_search();
  return kRecoverySearchRestarted;
}

}  // namespace qorv_simulation_ai
