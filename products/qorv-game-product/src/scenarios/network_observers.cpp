// The network beam and ramming observers: their judges, the per-frame
// drivers that feed them the presented world, and the beam's scripted pilot.
#include "qorv_game_product/scenarios/network_observers.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "../application_steps.h"
#include "debug_form.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_server/headless_client/rendered_network_beam_pilot.h"
#include "veva_varu/hex.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::network_beam_observer {

namespace {

using scenario_text::line;
using Failure = NetworkBeamObserverFailure;

std::unexpected<Failure> failed(Failure failure) { return std::unexpected(failure); }

// Saturates at the 32-bit maximum, so a counter that runs too long stays there and cannot wrap to
// 0 and look fresh.
std::uint32_t bump(std::uint32_t value) { return veva_varu::saturating_add(value, 1u); }

// Returns the first ship with that player number, or null. The pointer refers into the caller's
// span, so it may be used during the frame but must not be kept; the observers store player
// numbers and look the ships up again on later frames.
const ObservedShip* find_ship(std::span<const ObservedShip> ships, std::uint8_t player) {
  for (const ObservedShip& ship : ships) {
    if (ship.player == player) return &ship;
  }
  return nullptr;
}

bool write(qorv_host_api::LogSink& log, const std::string& text) {
  return write_line(log, qorv_host_api::kLogInfo, kCategory, text);
}

// Phase 0: the local ship and the first other ship, both active.
Outcome arm(NetworkBeamObserver& o, qorv_host_api::LogSink& log, const BeamFrame& frame) {
  // A missing or inactive ship is not a failure here. Each such case returns success with phase
  // still 0, so the next playing frame tries again, and only the total tick budget in observe ends
  // the wait.
  if (!frame.local) return {};
  const ObservedShip* source = find_ship(frame.ships, *frame.local);
  if (source == nullptr || !source->active) return {};
  const ObservedShip* target = nullptr;
  // Inactive ships are skipped, so the target is the first active opponent in the order of the
  // frame's list, not the nearest one.
  for (const ObservedShip& ship : frame.ships) {
    if (ship.player != source->player && ship.active) {
      target = &ship;
      break;
    }
  }
  if (target == nullptr) return {};
  o.source = source->player;
  o.target = target->player;
  // These two readings are the reference for the whole run: settle later asks whether the source's
  // energy and the target's shield fell clearly below them.
  o.armed_energy = source->energy;
  o.armed_shield = target->shield;
  if (!write(log, line("[network-beam] observer-armed arena=", frame.arena, " source=", source->player,
                       " target=", target->player, " energy=", source->energy, " shield=", target->shield))) {
    return failed(Failure::HostLog);
  }
  // Reached after the log line is accepted, so a refused line leaves phase 0. Since observe
  // returns straight from this call, phase_ticks is not raised on the arming frame and the first
  // waiting frame sees 0.
  o.phase = 1;
  o.phase_ticks = 0;
  return {};
}

// Phase 2: the beam stays presented on the target until it ends.
Outcome hold_active(NetworkBeamObserver& o, const BeamPresentation& beam) {
  // Absent means that no beam is presented, which is the normal end of this phase. None is
  // different: a beam is shown but has no target, and the check further down treats that as a
  // failure.
  if (beam.contact_state == ContactState::Absent) {
    if (!o.beam_seen || !o.contact_seen) return failed(Failure::PresentationMissing);
    o.phase = 3;
    o.phase_ticks = 0;
    return {};
  }
  // Counted before the check, so a frame that fails it is still included, whereas active_ticks
  // below grows only for frames that pass.
  o.presented_frames = bump(o.presented_frames);
  // One or more visible beams are enough here, while await_active demands exactly one before it
  // enters this phase.
  if (beam.visible_beams == 0 || beam.contact_state != ContactState::Contact || beam.contact_player != *o.target) {
    return failed(Failure::PresentationMissing);
  }
  o.active_ticks = bump(o.active_ticks);
  return {};
}

}  // namespace

bool is_lower_hex_run_id(std::string_view text) { return veva_varu::hex::is_lower_hex(text, 32); }

std::string_view failure_name(NetworkBeamObserverFailure failure) {
  switch (failure) {
    case Failure::TickOverflow: return "TickOverflow";
    case Failure::MaximumTicks: return "MaximumTicks";
    case Failure::MissingSubject: return "MissingSubject";
    case Failure::ActiveTimeout: return "ActiveTimeout";
    case Failure::InvalidActiveState: return "InvalidActiveState";
    case Failure::PresentationMissing: return "PresentationMissing";
    case Failure::SettleTimeout: return "SettleTimeout";
    case Failure::HostLog: return "HostLog";
  }
  return "HostLog";
}

// Keeps the lowest values seen since arming. Because the minima only fall, energy or shield that
// recovers after the beam ends does not erase the evidence of a drop. A NaN reading leaves its
// minimum unchanged.
void NetworkBeamObserver::lower_minima(float source_energy, float target_shield) {
  if (!std::isnan(source_energy)) minimum_energy = std::min(minimum_energy, source_energy);
  if (!std::isnan(target_shield)) minimum_shield = std::min(minimum_shield, target_shield);
}

// Phase 1: waits for the source's trigger, then requires the replicated state and the presented
// beam to agree on the same target. Replicated state is judged first and gets no grace, whereas a
// presentation that is still absent is simply waited for.
Outcome NetworkBeamObserver::await_active(qorv_host_api::LogSink& log, const ObservedShip& source_ship,
                                          const ObservedShip& target_ship, const BeamPresentation& beam) {
  if (!source_ship.trigger) {
    // The first waiting frame sees 0, so with a limit of N the first N frames without a trigger
    // pass and the next one fails.
    if (phase_ticks < kActiveTimeoutTicks) return {};
    return failed(Failure::ActiveTimeout);
  }
  active_ticks = bump(active_ticks);
  // The contact must name the armed target at once. It is read from the same replicated ship as
  // the trigger, so the lag allowed for the presentation below does not apply to it.
  if (!source_ship.weapon_active || source_ship.weapon_mode != 1 || source_ship.contact != target_ship.player) {
    return failed(Failure::InvalidActiveState);
  }
  // The presentation may lag the replicated state by a frame.
  if (beam.contact_state == ContactState::Absent) return {};
  // The length test is written as a positive range inside a negation, so a NaN length fails it, as
  // do zero and anything above the maximum.
  if (beam.visible_beams != 1 || beam.contact_state != ContactState::Contact ||
      beam.contact_player != target_ship.player || !(beam.length > 0.0f && beam.length <= kMaximumBeamLength)) {
    return failed(Failure::PresentationMissing);
  }
  beam_seen = true;
  contact_seen = true;
  if (!write(log, line("[network-beam] observer-active source=", source_ship.player, " target=", target_ship.player,
                       " energy=", source_ship.energy, " shield=", target_ship.shield, " burst=", source_ship.burst,
                       " visibleBeams=", beam.visible_beams, " width=1 length=", beam.length))) {
    return failed(Failure::HostLog);
  }
  // The switch in observe has already been chosen for this frame, so hold_active first runs on the
  // next one. By then observe has raised phase_ticks to 1.
  phase = 2;
  phase_ticks = 0;
  return {};
}

// Phase 3: the beam must stay gone, with both drops proven, for kStableTicksNeeded frames in a row
// before the timeout. Success writes two lines and ends the run.
Outcome NetworkBeamObserver::settle(qorv_host_api::LogSink& log, bool beam_visible, std::uint8_t source_id,
                                    std::uint8_t target_id, ContactState contact) {
  // Both minima must lie strictly more than the margin under the armed values. A drop of exactly
  // the margin does not count, and neither does a drop on one side alone.
  const bool stable = !beam_visible && contact == ContactState::Absent && minimum_energy < armed_energy - kDropMargin &&
                      minimum_shield < armed_shield - kDropMargin;
  // One unstable frame throws the run away: after stable, stable, unstable, stable the count is 1,
  // not 3.
  stable_ticks = stable ? bump(stable_ticks) : 0;
  // Tested before the success check, so a stable run that would be completed only after the time
  // limit still fails.
  if (phase_ticks > kSettleTimeoutTicks) return failed(Failure::SettleTimeout);
  if (stable_ticks < kStableTicksNeeded) return {};
  // The visibleBeams=0 in this text is fixed because a stable frame has already required that no
  // beam is visible. If the first line fails, the second is not attempted.
  if (!write(log, line("[network-beam] observer-final source=", source_id, " target=", target_id,
                       " minimumEnergy=", minimum_energy, " minimumShield=", minimum_shield,
                       " activeTicks=", active_ticks, " visibleBeams=0 stableTicks=", stable_ticks)) ||
      !write(log, line("[network-beam] observer-passed fixedTicks=", fixed_ticks,
                       " ownerState=true shaft=true contact=true audioState=true converged=true"))) {
    return failed(Failure::HostLog);
  }
  // Phase 4 is final: observe returns at its first line from now on, without counting ticks.
  phase = 4;
  phase_ticks = 0;
  return {};
}

// Judges one presented frame: spends the tick budget, arms if needed, finds both ships again,
// updates the minima and runs the step for the current phase. Success means only that nothing has
// failed yet; phase 4 is what marks a pass.
Outcome observe(NetworkBeamObserver& o, qorv_host_api::LogSink& log, const BeamFrame& frame) {
  if (!frame.playing || o.phase == 4) return {};
  // Checked before the increment below, which would otherwise wrap the counter to 0 and hand out a
  // new budget.
  if (o.fixed_ticks == std::numeric_limits<std::uint32_t>::max()) return failed(Failure::TickOverflow);
  const std::uint32_t previous = o.fixed_ticks++;
  // Compares the count before this frame, so exactly kMaximumTicks playing frames are judged and
  // the one after them fails, whatever the phase.
  if (previous >= kMaximumTicks) return failed(Failure::MaximumTicks);
  // An empty list means there is no world to judge yet. The frame costs total budget but leaves
  // phase_ticks alone, and it is not treated as a lost subject even after arming.
  if (frame.ships.empty()) return {};
  if (o.phase == 0) return arm(o, log, frame);

  const ObservedShip* source = find_ship(frame.ships, *o.source);
  const ObservedShip* target = find_ship(frame.ships, *o.target);
  // Once armed, a list that has ships but lacks either subject ends the run. A subject that is
  // listed but inactive is still found and does not fail here.
  if (source == nullptr || target == nullptr) return failed(Failure::MissingSubject);
  // Must precede the phase step, because settle compares these minima with the armed values on the
  // same frame.
  o.lower_minima(source->energy, target->shield);
  Outcome stepped;
  switch (o.phase) {
    case 1: stepped = o.await_active(log, *source, *target, frame.beam); break;
    case 2: stepped = hold_active(o, frame.beam); break;
    default:
      stepped = o.settle(log, frame.beam.contact_state != ContactState::Absent && frame.beam.visible_beams > 0,
                         source->player, target->player, frame.beam.contact_state);
      break;
  }
  if (!stepped) return stepped;
  // Also runs on a frame that has just changed phase, so the new phase begins its own first frame
  // with phase_ticks at 1.
  if (o.phase != 4) o.phase_ticks = bump(o.phase_ticks);
  return {};
}

}  // namespace qorv_game_product::network_beam_observer

namespace qorv_game_product::network_ramming_observer {

namespace {

using scenario_text::line;
using Kind = NetworkRammingObserverFailure::Kind;

// Takes a failure whose details the caller has filled in; the overload below is for kinds that
// carry nothing but their name.
std::unexpected<NetworkRammingObserverFailure> failed(NetworkRammingObserverFailure failure) {
  return std::unexpected(std::move(failure));
}
std::unexpected<NetworkRammingObserverFailure> failed(Kind kind) {
  return failed(NetworkRammingObserverFailure::of(kind));
}

// The beam observer's helpers serve the ram too.
using network_beam_observer::bump;
using network_beam_observer::find_ship;

bool write(qorv_host_api::LogSink& log, const std::string& text) {
  return write_line(log, qorv_host_api::kLogInfo, kCategory, text);
}

bool full_shield(float shield) { return std::fabs(shield - kFullShield) <= kShieldTolerance; }
// Checks the two horizontal axes separately and ignores vertical motion. The limit therefore
// applies to each component, not to the overall speed.
bool resting(const ObservedShip& ship) {
  return std::fabs(ship.velocity[0]) <= kRestingSpeed && std::fabs(ship.velocity[2]) <= kRestingSpeed;
}
// Any comparison with NaN is false, so a NaN shield or position can never count as steady.
bool within(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::TickOverflow: return "TickOverflow";
    case Kind::MaximumTicks: return "MaximumTicks";
    case Kind::MissingSubject: return "MissingSubject";
    case Kind::DamageTimeout: return "DamageTimeout";
    case Kind::PresentationCounterReset: return "PresentationCounterReset";
    case Kind::DuplicatePresentation: return "DuplicatePresentation";
    case Kind::SettleTimeout: return "SettleTimeout";
    case Kind::FinalInvariant: return "FinalInvariant";
    case Kind::HostLog: return "HostLog";
  }
  return "HostLog";
}

// The local ship and the first other ship, both active with full shields.
Outcome arm(NetworkRammingRecord& r, qorv_host_api::LogSink& log, const RammingFrame& frame) {
  if (!frame.local) return {};
  const ObservedShip* source = find_ship(frame.ships, *frame.local);
  const ObservedShip* target = nullptr;
  // Stops at the first other ship whether or not it is active. If that ship is inactive or its
  // shield is not full, arming waits for it and does not move on to another opponent.
  for (const ObservedShip& ship : frame.ships) {
    if (ship.player != *frame.local) {
      target = &ship;
      break;
    }
  }
  if (source == nullptr || target == nullptr || !source->active || !target->active || !full_shield(source->shield) ||
      !full_shield(target->shield)) {
    return {};
  }
  r.source = source->player;
  r.target = target->player;
  // The last readings start equal to the baselines, so the first comparison in observe measures
  // from the moment of arming.
  r.baseline_source_shield = r.last_source_shield = source->shield;
  r.baseline_target_shield = r.last_target_shield = target->shield;
  r.armed_arena_tick = frame.arena_tick;
  // Both event counters may already be above zero. Remembering them here lets settle count only
  // what happened afterwards: with a baseline of 3, a later count of 4 is one event.
  r.machine.presentation_baseline = frame.presentation_events;
  r.machine.collision_feedback_baseline = r.collisions.events;
  r.machine.take_sample(*source, *target);
  if (!write(log, line("[network-ramming] observer-armed arena=", frame.arena, " source=", source->player,
                       " target=", target->player, " baselineShield=", source->shield))) {
    return failed(Kind::HostLog);
  }
  r.armed = true;
  r.stage = Stage::Baseline;
  r.stage_ticks = 0;
  return {};
}

// Changes the stage and restarts its clock together; a stage set without the reset would inherit
// the old one's elapsed ticks. On the entering frame observe then raises the clock to 1.
void enter(NetworkRammingRecord& r, Stage stage) {
  r.stage = stage;
  r.stage_ticks = 0;
}

// Runs the current stage for a frame whose subjects and loss samples observe has already updated.
// The stages go forward only: Baseline, AwaitDamage, Settle, Finished.
Outcome step_stage(NetworkRammingRecord& r, qorv_host_api::LogSink& log, const RammingFrame& frame,
                   const ObservedShip& source, const ObservedShip& target) {
  NetworkRammingObserver& m = r.machine;
  switch (r.stage) {
    case Stage::Baseline:
      // The first frame after arming sees 0, so with a limit of N the stage ends on frame N + 1.
      // Shield losses are counted during this stage too, and one that falls here already counts
      // for AwaitDamage.
      if (r.stage_ticks >= kBaselineTicks) enter(r, Stage::AwaitDamage);
      return {};
    case Stage::AwaitDamage:
      // Both ships must have lost shield at least once, though not on the same frame. The stage
      // ends on the frame that brings the later of the two first losses.
      if (m.source_health_loss_samples != 0 && m.target_health_loss_samples != 0) {
        // Records x and z for the source, then for the target, at the frame where both losses are
        // known.
        r.contact_positions = {source.position[0], source.position[2], target.position[0], target.position[2]};
        r.contact_shields = {source.shield, target.shield};
        // Gives settle a starting point: its first stability comparison is against this frame, not
        // against the readings taken at arming.
        m.take_sample(source, target);
        m.stable_ticks = 0;
        m.phase_ticks = 0;
        enter(r, Stage::Settle);
        return {};
      }
      // Reached only while a loss is outstanding, so damage seen on the very frame that passes the
      // limit still wins. The two sample counts show which ship was not hit.
      if (r.stage_ticks > kDamageTimeoutTicks) {
        NetworkRammingObserverFailure failure = NetworkRammingObserverFailure::of(Kind::DamageTimeout);
        failure.source_samples = m.source_health_loss_samples;
        failure.target_samples = m.target_health_loss_samples;
        return failed(std::move(failure));
      }
      return {};
    // In practice this is Settle: arming moves the record past Waiting, and observe returns early
    // once it is Finished.
    default: {
      // The record owns the running clocks. settle reads the machine's copies for its timeout and
      // its final line, so they have to be refreshed before the call.
      m.phase_ticks = r.stage_ticks;
      m.fixed_ticks = r.total_ticks;
      if (auto settled = m.settle(log, source, target, frame.presentation_events, r.collisions.events); !settled) {
        return settled;
      }
      if (m.phase == 4) r.stage = Stage::Finished;
      return {};
    }
  }
}

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Waiting: return "waiting";
    case Stage::Baseline: return "baseline";
    case Stage::AwaitDamage: return "await-damage";
    case Stage::Settle: return "settle";
    case Stage::Finished: return "finished";
  }
  return "finished";
}

// Renders a failure as its kind followed by the details that kind fills in. Kinds without details,
// such as TickOverflow and HostLog, come out as the bare name.
std::string failure_text(const NetworkRammingObserverFailure& f) {
  const std::string_view name = kind_name(f.kind);
  scenario_text::DebugForm form(name);
  const std::string stage = "\"" + f.stage + "\"";
  switch (f.kind) {
    case Kind::MaximumTicks: return form.raw("stage", stage).field("total_ticks", f.total_ticks).done();
    case Kind::MissingSubject:
      return form.raw("stage", stage)
          .field("source", f.source)
          .field("target", f.target)
          .field("ships", f.ships)
          .done();
    case Kind::DamageTimeout:
      return form.field("source_health_loss_samples", f.source_samples)
          .field("target_health_loss_samples", f.target_samples)
          .done();
    case Kind::PresentationCounterReset:
      return form.field("presentation_count", f.presentation_count)
          .field("presentation_baseline", f.presentation_baseline)
          .field("collision_presentation_count", f.collision_count)
          .field("collision_presentation_baseline", f.collision_baseline)
          .done();
    case Kind::DuplicatePresentation:
      return form.field("presentation_events", f.presentation_events)
          .field("collision_feedback_events", f.collision_feedback_events)
          .done();
    case Kind::SettleTimeout: return form.field("stable_ticks", f.stable_ticks).done();
    case Kind::FinalInvariant:
      return form.field("source_shield_bits", f.source_shield_bits)
          .field("target_shield_bits", f.target_shield_bits)
          .field("presentation_events", f.presentation_events)
          .field("collision_feedback_events", f.collision_feedback_events)
          .done();
    default: return std::string(name);
  }
}

// Stores the values that settle compares with on the next frame: both shields and the horizontal
// positions. Height is left out, so vertical movement does not disturb stability.
void NetworkRammingObserver::take_sample(const ObservedShip& source, const ObservedShip& target) {
  previous_source_x = source.position[0];
  previous_source_z = source.position[2];
  previous_target_x = target.position[0];
  previous_target_z = target.position[2];
  previous_source_shield = source.shield;
  previous_target_shield = target.shield;
}

// Checks the event counters first, then stability, then the final conditions, and the timeout
// last. Counter failures therefore end the run at once, without waiting for the ships to come to
// rest.
Outcome NetworkRammingObserver::settle(qorv_host_api::LogSink& log, const ObservedShip& source,
                                       const ObservedShip& target, std::uint64_t presentation_count,
                                       std::uint64_t collision_feedback_count) {
  // Guards the unsigned subtractions below: a count of 4 against a baseline of 5 would wrap to a
  // huge number and be reported as duplicates.
  if (presentation_count < presentation_baseline || collision_feedback_count < collision_feedback_baseline) {
    NetworkRammingObserverFailure failure = NetworkRammingObserverFailure::of(Kind::PresentationCounterReset);
    failure.presentation_count = presentation_count;
    failure.presentation_baseline = presentation_baseline;
    failure.collision_count = collision_feedback_count;
    failure.collision_baseline = collision_feedback_baseline;
    return failed(std::move(failure));
  }
  const std::uint64_t dp = presentation_count - presentation_baseline;
  const std::uint64_t dc = collision_feedback_count - collision_feedback_baseline;
  // Zero events are tolerated at this point because the event may still arrive; two or more can no
  // longer become the single event required.
  if (dp >= 2 || dc >= 2) {
    NetworkRammingObserverFailure failure = NetworkRammingObserverFailure::of(Kind::DuplicatePresentation);
    failure.presentation_events = dp;
    failure.collision_feedback_events = dc;
    return failed(std::move(failure));
  }
  const bool stable = within(source.shield, previous_source_shield, kShieldTolerance) &&
                      within(target.shield, previous_target_shield, kShieldTolerance) &&
                      within(source.position[0], previous_source_x, kPositionTolerance) &&
                      within(source.position[2], previous_source_z, kPositionTolerance) &&
                      within(target.position[0], previous_target_x, kPositionTolerance) &&
                      within(target.position[2], previous_target_z, kPositionTolerance) && resting(source) &&
                      resting(target);
  stable_ticks = stable ? bump(stable_ticks) : 0;
  // Must follow the comparison above, or the frame would be compared with itself and look steady.
  // It is taken on unstable frames as well, so stability is measured from frame to frame.
  take_sample(source, target);
  // Tested before the timeout, so a stable run completed on a late frame still passes, unlike in
  // the beam observer.
  if (stable_ticks >= kStableTicksNeeded) {
    // At rest there must be exactly one event on each counter and damage on both ships. The
    // negated comparisons make a NaN shield fail as well.
    if (dp != 1 || dc != 1 || !(source.shield < kDamagedShield) || !(target.shield < kDamagedShield)) {
      NetworkRammingObserverFailure failure = NetworkRammingObserverFailure::of(Kind::FinalInvariant);
      // Keeps the exact bit pattern, so a value right at the limit or a NaN is not blurred by
      // decimal printing.
      failure.source_shield_bits = std::bit_cast<std::uint32_t>(source.shield);
      failure.target_shield_bits = std::bit_cast<std::uint32_t>(target.shield);
      failure.presentation_events = dp;
      failure.collision_feedback_events = dc;
      return failed(std::move(failure));
    }
    if (!write(log, line("[network-ramming] observer-final source=", source.player, " target=", target.player,
                         " sourceShield=", source.shield, " targetShield=", target.shield,
                         " sourceX=", source.position[0], " sourceZ=", source.position[2],
                         " targetX=", target.position[0], " targetZ=", target.position[2],
                         " sourceVelocityX=", source.velocity[0], " sourceVelocityZ=", source.velocity[2],
                         " targetVelocityX=", target.velocity[0], " targetVelocityZ=", target.velocity[2],
                         " sourceHealthLossSamples=", source_health_loss_samples,
                         " targetHealthLossSamples=", target_health_loss_samples, " presentationEvents=", dp,
                         " collisionFeedbackEvents=", dc, " stableTicks=", stable_ticks)) ||
        !write(log, line("[network-ramming] observer-passed fixedTicks=", fixed_ticks,
                         " healthConverged=true presentationEvents=1 collisionFeedbackEvents=1 converged=true"))) {
      return failed(Kind::HostLog);
    }
    phase = 4;
    phase_ticks = 0;
    return {};
  }
  if (phase_ticks > kSettleTimeoutTicks) {
    NetworkRammingObserverFailure failure = NetworkRammingObserverFailure::of(Kind::SettleTimeout);
    failure.stable_ticks = stable_ticks;
    return failed(std::move(failure));
  }
  return {};
}

// Counts changes to a new nonzero sequence, so seeing the same value on several frames adds one
// event. Starting from 0, the inputs 5, 5, 0, 5, 6 give 1, 1, 1, 2, 3: a zero adds nothing, but it
// makes a returning 5 count again.
void CollisionFeedback::observe(std::uint32_t sequence) {
  if (sequence != 0 && sequence != last_sequence) events = veva_varu::saturating_add(events, std::uint64_t{1});
  last_sequence = sequence;
}

// Judges one presented frame for the ram. Shield losses are counted here, ahead of the stage step,
// so each stage sees the current frame's evidence.
Outcome observe(NetworkRammingRecord& r, qorv_host_api::LogSink& log, const RammingFrame& frame) {
  // Only a lobby that plays counts: the countdown and the lobby before it
  // must not use up the budget or arm on ships still being placed.
  if (!frame.playing || r.stage == Stage::Finished) return {};
  if (r.total_ticks == std::numeric_limits<std::uint32_t>::max()) return failed(Kind::TickOverflow);
  const std::uint32_t previous = r.total_ticks++;
  // The reported total already includes this frame, so it is one more than the number of frames
  // that were allowed.
  if (previous >= kMaximumTicks) {
    NetworkRammingObserverFailure failure = NetworkRammingObserverFailure::of(Kind::MaximumTicks);
    failure.stage = std::string(stage_name(r.stage));
    failure.total_ticks = r.total_ticks;
    return failed(std::move(failure));
  }
  if (frame.ships.empty()) return {};
  if (!r.armed) return arm(r, log, frame);

  const ObservedShip* source = find_ship(frame.ships, r.source);
  const ObservedShip* target = find_ship(frame.ships, r.target);
  if (source == nullptr || target == nullptr) {
    NetworkRammingObserverFailure failure = NetworkRammingObserverFailure::of(Kind::MissingSubject);
    failure.stage = std::string(stage_name(r.stage));
    // Only the subjects that were found are filled in, so the one left unset in the failure text
    // is the one missing from the list.
    if (source != nullptr) failure.source = r.source;
    if (target != nullptr) failure.target = r.target;
    failure.ships = frame.ships.size();
    return failed(std::move(failure));
  }
  NetworkRammingObserver& m = r.machine;
  // Compares with the previous frame, not the baseline, so each clear fall is one sample. With a
  // tolerance below 10, shields of 100, 80, 80, 70 give two samples.
  if (source->shield < r.last_source_shield - kShieldTolerance) {
    m.source_health_loss_samples = bump(m.source_health_loss_samples);
  }
  if (target->shield < r.last_target_shield - kShieldTolerance) {
    m.target_health_loss_samples = bump(m.target_health_loss_samples);
  }
  // Updated after both comparisons and also when the shield rises, so a hit after a recharge is
  // measured from the recharged value.
  r.last_source_shield = source->shield;
  r.last_target_shield = target->shield;
  if (auto stepped = step_stage(r, log, frame, *source, *target); !stepped) return stepped;
  if (r.stage != Stage::Finished) r.stage_ticks = bump(r.stage_ticks);
  return {};
}

}  // namespace qorv_game_product::network_ramming_observer

// ---- the drivers on the application's frame ----

namespace qorv_game_product::network_beam_observer {

namespace {

// What both observers read of the relay and the presented world.
struct ObservedWorld {
  bool playing = false;
  std::optional<std::uint8_t> local;
  // ships() hands out a span over this array, so the object must outlive the frame that uses it.
  // Ships beyond the 24th are left out.
  std::array<ObservedShip, 24> storage{};
  std::size_t count = 0;
  std::string_view arena = "unknown";

  explicit ObservedWorld(GameApplication& app) {
    RenderedPresentationRelay& relay = *app.parts.relay;
    const qorv_protocol::LobbyState* lobby = relay.lobby_state();
    playing = lobby != nullptr && lobby->phase() == qorv_protocol::LobbyPhase::Playing;
    local = local_lobby_player(app);
    if (const auto name = relay.arena_name(); name && !name->empty()) arena = *name;
    const WorldPresentation& world = *app.parts.world;
    // Without a presented world the count stays 0, which both observers take as nothing to judge
    // yet.
    if (!world.world_frame) return;
    for (const auto& ship : world.world_frame->ships()) {
      if (count == storage.size()) break;
      storage[count++] = observed(ship);
    }
  }
  std::span<const ObservedShip> ships() const { return {storage.data(), count}; }

  static ObservedShip observed(const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& s) {
    ObservedShip out;
    out.player = s.player_slot;
    out.active = s.present != 0;
    out.position = s.position;
    out.velocity = s.velocity;
    out.shield = s.shield;
    out.energy = s.energy;
    out.burst = s.beam_permille;
    // Only the sustained beam emits: its emitting bit is the trigger, the
    // weapon's activity and its mode at once.
    const bool emitting = (s.beam_on & 1u) != 0;
    out.trigger = emitting;
    out.weapon_active = emitting;
    out.weapon_mode = emitting ? 1 : 0;
    if (s.beam_target_present != 0) out.contact = s.beam_target_player_slot;
    return out;
  }
};

// The local ship's beam as the world presentation shows it; absent while
// it shows none.
BeamPresentation presented_beam(GameApplication& app) {
  const vevo_daza_dove::PreparedShip* ship = app.parts.client->installed_ship();
  const auto visual = app.parts.world->sustained_beam_visual_presentation(ship != nullptr, ship);
  BeamPresentation out;
  if (!visual) return out;
  out.visible_beams = visual->active_beams;
  out.length = visual->mesh_scale[2];
  out.contact_state = visual->has_target ? ContactState::Contact : ContactState::None;
  out.contact_player = visual->target_slot;
  return out;
}

}  // namespace

// Builds one frame from the application, passes it to observe and turns a failure into a log line
// and an error code. The local world must stay alive through that call because the frame's ship
// span points into it.
std::expected<void, std::uint32_t> advance_network_beam_observer(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host,
                                                                 NetworkBeamObserver& observer) {
  const ObservedWorld world(app);
  BeamFrame frame;
  frame.playing = world.playing;
  frame.local = world.local;
  frame.ships = world.ships();
  frame.arena = world.arena;
  // Only phases 1 to 3 read the beam, so it is not queried while the observer is unarmed or
  // finished.
  if (frame.playing && observer.phase != 0 && observer.phase != 4) frame.beam = presented_beam(app);
  const auto observed = observe(observer, host, frame);
  if (observed) return {};
  (void)write_line(host, qorv_host_api::kLogError, kCategory,
                   scenario_text::line("[network-beam] observer-failed error=", failure_name(observed.error())));
  return fail(kObserverFailed);
}

// Replaces the player's flight and weapon controls with the pilot's. Without a pilot, a playing
// lobby or a local player the command is left as it came.
std::expected<void, std::uint32_t> prepare_network_beam_pilot_command(GameApplication& app,
                                                                      qorv_host_api::ProductHost& host,
                                                                      LiveCommand& command, float delta) {
  if (!app.network_beam_pilot) return {};
  RenderedPresentationRelay& relay = *app.parts.relay;
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  const auto player = local_lobby_player(app);
  if (lobby == nullptr || lobby->phase() != qorv_protocol::LobbyPhase::Playing || !player) return {};
  // Treats the slots as two equal teams, so 8 slots give 4 players per team.
  const auto players_per_team = static_cast<std::uint8_t>(lobby->slots().size() / 2);
  // The pilot's start gate reads the run's start file through the content
  // reader, as the headless clients' pilots do.
  const auto controls = app.network_beam_pilot->pilot().advance(host, host, *player,
                                                                players_per_team, delta);
  if (!controls) {
    const std::string error = scenario_text::DebugForm("HeadlessClientError")
                                  .raw("kind", "ScriptedPilot")
                                  .raw("detail", "\"" + controls.error().detail + "\"")
                                  .done();
    (void)write_line(host, qorv_host_api::kLogError, kCategory,
                     "[network-beam] pilot-failed error=Pilot(" + error + ")");
    return fail(kObserverFailed);
  }
  const qorv_protocol::ControlState flown = qorv_server::headless_client::to_control_state(*controls);
  // Overwrites just these four fields and keeps the rest of the command. refresh_pilot comes
  // afterwards, so it receives the command with the new controls in place.
  command.control.flight = flown.flight;
  command.control.weapon = flown.weapon;
  command.control.fc_value = flown.fc_value;
  command.control.target_player = flown.target_player;
  refresh_pilot(command);
  return {};
}

}  // namespace qorv_game_product::network_beam_observer

namespace qorv_game_product::network_ramming_observer {

std::expected<void, std::uint32_t> advance_network_ramming_observer(GameApplication& app,
                                                                    qorv_host_api::ProductHost& host,
                                                                    NetworkRammingRecord& record) {
  const network_beam_observer::ObservedWorld world(app);
  RammingFrame frame;
  frame.playing = world.playing;
  frame.local = world.local;
  frame.ships = world.ships();
  frame.arena = world.arena;
  // A running total, not this frame's events; the observer subtracts the value it stored when
  // arming.
  frame.presentation_events = app.parts.world->camera.impact_kick.impacts;
  // Feeds the collision counter on playing frames before arming too, and ahead of observe. Arming
  // then takes an up-to-date baseline, and an older collision is not mistaken for the ram.
  if (frame.playing && record.stage != Stage::Finished) {
    if (const auto authority = app.parts.relay->latest_authority_frame()) {
      frame.arena_tick = authority->tick;
      if (world.local) {
        if (const auto* own = authority->find(*world.local)) record.collisions.observe(own->collision_flag);
      }
    }
  }
  const auto observed = observe(record, host, frame);
  if (observed) return {};
  (void)write_line(host, qorv_host_api::kLogError, kCategory,
                   "[network-ramming] observer-failed error=" + failure_text(observed.error()));
  return fail(kObserverFailed);
}

}  // namespace qorv_game_product::network_ramming_observer
