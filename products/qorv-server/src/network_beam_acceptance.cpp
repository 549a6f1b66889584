/*
 * Runs a staged check of a sustained shield beam between two ships, one step per runtime tick.
 * Arming stages the ships and records baseline energy and shield; the run then waits for the beam,
 * watches it while it is up, checks the sums once it is released, and confirms that the shield
 * stays put afterwards. Handlers move on through enter, which restarts the stage's tick count.
 * step returns true to go on, also once complete, and false when the run has failed; a failure
 * isn't stored, so the caller has to act on the first false.
 */
#include "qorv_server/network_beam_acceptance.h"

#include <cmath>
#include <limits>
#include <string>

#include "network_acceptance_text.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_staging_plan.h"
#include "qorv_server/network_acceptance_seats.h"
#include "veva_varu/numeric.h"

namespace qorv_server::network_beam_acceptance {
namespace {

using qorv_simulation::PrimaryWeaponMode;

// Serves both as the point where the 32-bit tick counters stop and as the upper limit for energy
// sums.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// The beam is up while it emits. The selected weapon says nothing about it:
// a pilot selects the shield beam before it pulls the trigger and keeps it
// selected after letting go.
bool beam_active(const qorv_runtime::RuntimeShipEntry& ship) {
  return (ship.beam.flags & qorv_runtime::kBeamEmitting) != 0;
}
// contact_player_id is read only when has_contact is set, here and in contact_text.
bool in_contact_with(const qorv_runtime::RuntimeShipEntry& ship, std::uint8_t target) {
  return ship.beam.has_contact && ship.beam.contact_player_id == target;
}
std::string contact_text(const qorv_runtime::RuntimeShipEntry& ship) {
  return ship.beam.has_contact ? std::to_string(ship.beam.contact_player_id) : std::string("None");
}
std::string_view mode_text(PrimaryWeaponMode mode) {
  return mode == PrimaryWeaponMode::ShieldBeam ? "ShieldBeam" : "Plasma";
}
// Milli-units to whole units for the log lines: 12500 becomes 12.5.
double units(std::uint32_t milli) { return static_cast<double>(milli) / 1000.0; }

}  // namespace

// Takes both ships from a single snapshot, so the energy and shield compared later belong to the
// same moment. A missing snapshot or an index outside ship_count gives nullopt.
std::optional<Subjects> subjects(const qorv_runtime::QorvRuntime& runtime, std::uint8_t source, std::uint8_t target) {
  const auto snapshot = runtime.capture_replication_snapshot();
  if (!snapshot || source >= snapshot->ship_count || target >= snapshot->ship_count) return std::nullopt;
  return Subjects{snapshot->ships[source], snapshot->ships[target]};
}

// Works out the most energy the source may hold after release: the baseline, less the cost of the
// pulses, plus what it could have recharged meanwhile. Pulses are inferred from the target's lost
// shield. With a baseline of 5000, 3000 paid and an allowance of 400, the maximum is 2400. A
// payment or allowance beyond 32 bits gives nullopt.
std::optional<ReleaseBudget> release_budget(float baseline_shield, float shield, std::uint32_t baseline_energy_milli,
                                            std::uint32_t active_ticks, std::uint32_t ticks_per_second,
                                            std::uint32_t recharge_per_tick_milli) {
  ReleaseBudget budget;
  // Rounds to the nearest pulse, so float error doesn't lose one: damage worth 2.98 pulses counts
  // as 3.
  budget.paid_pulses = veva_varu::numeric::f32_to_u32_saturating(std::round((baseline_shield - shield) / kPulseShield));
  const std::uint64_t paid = std::uint64_t{budget.paid_pulses} * kPulseCostMilli;
  if (paid > kMax) return std::nullopt;
  budget.paid_energy_milli = static_cast<std::uint32_t>(paid);
  // Whole strategic ticks the beam's span (plus the tick it rose in) covers.
  const std::uint64_t span = (std::uint64_t{active_ticks} + 1) * ticks_per_second;
  // Rounds up: 119 active ticks at a rate of 10 give (119 + 1) * 10 = 1200 and so 20 periods,
  // while 120 active ticks give 1210 and already 21.
  const std::uint64_t periods = (span + 59) / 60;
  const std::uint64_t allowance = periods * recharge_per_tick_milli;
  if (allowance > kMax) return std::nullopt;
  budget.recharge_allowance_milli = static_cast<std::uint32_t>(allowance);
  // Stops at 0 when the pulses cost more than the baseline held; unsigned subtraction would wrap
  // and make the limit meaningless.
  const std::uint32_t left =
      baseline_energy_milli > budget.paid_energy_milli ? baseline_energy_milli - budget.paid_energy_milli : 0;
  const std::uint64_t maximum = std::uint64_t{budget.recharge_allowance_milli} + left;
  budget.maximum_energy_milli = maximum > kMax ? kMax : static_cast<std::uint32_t>(maximum);
  return budget;
}

// step adds one right after a successful handler, so the first call in a newly entered stage sees
// stage_ticks_ at 1.
void NetworkBeamAcceptance::enter(Stage stage) {
  stage_ = stage;
  stage_ticks_ = 0;
}

bool NetworkBeamAcceptance::write(qorv_host_api::ProductHost& host, std::string_view line) {
  return network_acceptance::write_line(host, kCategory, line);
}

bool NetworkBeamAcceptance::step(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  if (stage_ == Stage::Complete) return true;
  // Repeated calls within one runtime tick count once; otherwise the stage limits would depend on
  // how often the caller polls.
  if (last_tick_ == runtime.tick()) return true;
  last_tick_ = runtime.tick();
  if (total_ticks_ == kMax) return false;
  // The scenario must finish within its observed ticks.
  if (total_ticks_++ >= kMaximumTicks) return false;
  const bool ok = step_stage(host, runtime);
  if (ok && stage_ticks_ != kMax) ++stage_ticks_;
  return ok;
}

bool NetworkBeamAcceptance::step_stage(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  switch (stage_) {
    case Stage::Arming: return arm(host, runtime);
    case Stage::AwaitingBeam: return await_beam(host, runtime);
    case Stage::Sustaining: return sustain(host, runtime);
    case Stage::Settling: return settle(host, runtime);
    case Stage::Complete: return true;
  }
  return false;
}

bool NetworkBeamAcceptance::arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto seats = network_acceptance::claim_seats(runtime);
  // Waiting keeps the run alive, and since the stage is unchanged the claim is tried again on the
  // next tick. A failed claim ends the run.
  if (!seats) return seats.error() == network_acceptance::SeatWait::Waiting;
  if (!runtime.stage_sustained_beam_visual_acceptance(host, seats->source, seats->target)) return false;
  const auto ships = subjects(runtime, seats->source, seats->target);
  if (!ships) return false;
  // Read after staging, so the baselines include whatever staging set up; the later stages measure
  // against these two values.
  baseline_energy_milli_ = ships->source.fleet.energy;
  baseline_shield_ = ships->target.physical.shield;
  armed_ = true;
  source_ = seats->source;
  target_ = seats->target;
  const auto arena = runtime.active_arena();
  if (!arena) return false;
  if (!write(host, network_acceptance::join("[network-beam] authority-armed arena=", arena->arena_id,
                                            " source=", source_, " target=", target_,
                                            " energy=", units(baseline_energy_milli_), " shield=", baseline_shield_))) {
    return false;
  }
  enter(Stage::AwaitingBeam);
  return true;
}

bool NetworkBeamAcceptance::await_beam(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime) {
  const auto ships = subjects(runtime, source_, target_);
  const auto* controls = runtime.player_control();
  if (!ships || controls == nullptr || !controls->slot(source_)) return false;
  const auto& slot = *controls->slot(source_);
  const bool fire_held = slot.effective.weapon.primary_fire;
  // Counts the ticks with the trigger held, up to and including the one where the beam appears;
  // the log reports it as burst.
  if (fire_held && fire_held_ticks_ != std::numeric_limits<std::uint16_t>::max()) ++fire_held_ticks_;
  // No beam is acceptable for a while: the first call here sees 1, so the run fails on call number
  // kAwaitTicks if the beam still isn't up.
  if (!beam_active(ships->source)) return stage_ticks_ < kAwaitTicks;
  const bool controlled = slot.authority == qorv_runtime::PlayerControlAuthority::Remote;
  const bool selects_beam = slot.effective.weapon.primary_weapon == PrimaryWeaponMode::ShieldBeam;
  // The first tick with the beam up must already meet all four conditions. There is no second try:
  // a beam under other control, with another weapon selected, without the trigger or on the wrong
  // ship is logged and fails the run.
  if (controlled && selects_beam && fire_held && in_contact_with(ships->source, target_)) {
    if (!write(host, network_acceptance::join("[network-beam] authority-active source=", source_, " target=", target_,
                                              " energy=", units(ships->source.fleet.energy), " shield=",
                                              ships->target.physical.shield, " burst=", fire_held_ticks_))) {
      return false;
    }
    enter(Stage::Sustaining);
    return true;
  }
  (void)write(host, network_acceptance::join("[network-beam] authority-active-invalid controlMode=",
                                             mode_text(slot.effective.weapon.primary_weapon), " firing=", fire_held,
                                             " replicatedMode=", mode_text(ships->source.primary_weapon),
                                             " contact=", contact_text(ships->source), " expectedTarget=", target_));
  return false;
}

// Judges two situations. While the beam is up, each tick must keep contact and stay within the
// baselines; on the first tick it is down, the totals of the whole beam are checked and the stage
// is left or the run fails.
bool NetworkBeamAcceptance::sustain(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime) {
  const auto ships = subjects(runtime, source_, target_);
  const auto* controls = runtime.player_control();
  if (!ships || controls == nullptr || !controls->slot(source_)) return false;
  const std::uint32_t energy = ships->source.fleet.energy;
  const float shield = ships->target.physical.shield;
  if (beam_active(ships->source)) {
    // The tick in which the beam appeared was handled by await_beam and isn't counted here;
    // release_budget makes up for it with its + 1.
    if (active_ticks_ != kMax) ++active_ticks_;
    // Neither value may rise above its baseline. Shield is a float and gets a small tolerance,
    // while energy is an integer and needs none.
    if (in_contact_with(ships->source, target_) && energy <= baseline_energy_milli_ &&
        shield <= baseline_shield_ + kShieldTolerance) {
      return true;
    }
    (void)write(host, network_acceptance::join("[network-beam] authority-sustain-invalid contact=",
                                               contact_text(ships->source), " expectedTarget=", target_,
                                               " energyMilli=", energy, " baselineEnergyMilli=", baseline_energy_milli_,
                                               " shield=", shield, " baselineShield=", baseline_shield_));
    return false;
  }
  const auto& slot = *controls->slot(source_);
  // A beam that dropped while the trigger is still held was not released.
  if (slot.authority != qorv_runtime::PlayerControlAuthority::Remote || slot.effective.weapon.primary_fire)
    return false;
  if (runtime.match() == nullptr) return false;
  const auto& rules = runtime.rules();
  const auto budget = release_budget(baseline_shield_, shield, baseline_energy_milli_, active_ticks_,
                                     rules.strategic_ticks_per_second, rules.friendly_field_peak_milli);
  if (!budget) return false;
  // The recharge condition gives the energy limit its force. With a baseline of 5000 and 3000
  // paid, an allowance of 3000 would put the maximum back at 5000, and a beam that cost nothing
  // would pass. Keeping the allowance below the payment holds the maximum under the baseline
  // whenever the baseline covers the payment.
  if (active_ticks_ >= kMinimumActiveTicks && budget->paid_pulses >= kMinimumPaidPulses &&
      budget->recharge_allowance_milli < budget->paid_energy_milli && energy <= budget->maximum_energy_milli) {
    // Kept as the reference for settle, which allows the shield no further change beyond the
    // tolerance.
    final_shield_ = shield;
    if (!write(host, network_acceptance::join("[network-beam] authority-final source=", source_, " target=", target_,
                                              " energy=", units(energy), " shield=", shield,
                                              " paidPulses=", budget->paid_pulses, " activeTicks=", active_ticks_))) {
      return false;
    }
    enter(Stage::Settling);
    return true;
  }
  (void)write(host, network_acceptance::join("[network-beam] authority-final-invalid activeTicks=", active_ticks_,
                                             " paidPulses=", budget->paid_pulses, " energyMilli=", energy,
                                             " maximumEnergyMilli=", budget->maximum_energy_milli,
                                             " rechargeAllowanceMilli=", budget->recharge_allowance_milli,
                                             " baselineEnergyMilli=", baseline_energy_milli_, " shield=", shield,
                                             " baselineShield=", baseline_shield_));
  return false;
}

bool NetworkBeamAcceptance::settle(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime) {
  const auto ships = subjects(runtime, source_, target_);
  if (!ships) return false;
  const float shield = ships->target.physical.shield;
  // Checked on every settling tick, the last included, so a pulse landing after release or a beam
  // coming back is caught. The absolute difference makes a rising shield fail as well as a falling
  // one.
  if (beam_active(ships->source) || std::fabs(shield - final_shield_) > kShieldTolerance) {
    (void)write(host, network_acceptance::join(
                          "[network-beam] authority-settle-invalid active=", beam_active(ships->source),
                          " shield=", shield, " expectedShield=", final_shield_, " settleTicks=", stage_ticks_));
    return false;
  }
  // Entered with a count of 1, so the run passes on call number kSettleTicks, provided that is at
  // least 1.
  if (stage_ticks_ < kSettleTicks) return true;
  // The flags are fixed text, because a run gets here only after the earlier stages have checked
  // input, contact, payment and release.
  if (!write(host, network_acceptance::join("[network-beam] authority-passed fixedTicks=", total_ticks_,
                                            " ownerInput=true contact=true paidDamage=true released=true"))) {
    return false;
  }
  enter(Stage::Complete);
  return true;
}

}  // namespace qorv_server::network_beam_acceptance
