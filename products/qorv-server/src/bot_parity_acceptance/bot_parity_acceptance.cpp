// The bot parity harness's step and phase machine: the friendly corridor,
// the guided threat, the wait for the flare defence and the graph evidence,
// and the failure line.
#include "qorv_server/bot_parity_acceptance.h"

#include <algorithm>
#include <array>
#include <limits>

#include "debug_forms.h"
#include "qorv_host_api/host_log.h"
#include "qorv_server/launch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "run.h"
#include "veva_varu/numeric.h"

namespace qorv_server::bot_parity_acceptance {
namespace {

// Indexed by the numeric value of FailureReason, so the order here must follow the enumerators.
constexpr std::array<std::string_view, 12> kReasons{
    "blocked-timeout",        "repeated-blocked-missing", "reposition-not-deterministic",
    "clear-target-lost",      "clear-fire-timeout",       "guided-release-timeout",
    "guided-threat-timeout",  "flare-defence-timeout",    "graph-evidence-timeout",
    "plasma-charge-before-fifteen-taps", "plasma-sixteenth-shot-not-charged", "plasma-cadence-timeout"};

// Indexed by the numeric value of ObjectiveDirectiveKind; two of its values share the word
// "defend", so the list must not be deduplicated.
constexpr std::array<std::string_view, 7> kMissions{"expand",        "defend", "cut",           "recover",
                                                    "attack-hangar", "defend", "reserve-patrol"};
constexpr std::array<std::string_view, 5> kModes{"strategic", "favourable_duel", "defensive_intercept", "disengage",
                                                 "rejoin"};

// The largest grid width, height and tile size the corridor accepts.
constexpr std::uint32_t kMaxGridValue = 65535;
// Offsets of the corridor: the friendly between shooter and target.
constexpr float kFriendlyOffset = 25.0f;
// Sideways distance along x. The line from shooter to target runs along z, so this takes the
// friendly out of it.
constexpr float kClearedOffset = 100.0f;
// Threat numbers of guided rockets: 1000 plus the rocket's slot.
constexpr std::uint32_t kGuidedThreatBase = 1000;

}  // namespace

// The remainder keeps the index inside the table for whatever value is passed in.
std::string_view text(FailureReason reason) { return kReasons[static_cast<std::size_t>(reason) % kReasons.size()]; }

std::string_view role_text(qorv_simulation_ai::BotRole role) { return qorv_simulation_ai::name(role); }

// Gives "none" both for an absent mission and for a value beyond the table.
std::string_view mission_text(const std::optional<qorv_simulation::ObjectiveDirectiveKind>& mission) {
  if (!mission) return "none";
  const auto index = static_cast<std::size_t>(*mission);
  return index < kMissions.size() ? kMissions[index] : "none";
}

// A mode beyond the table is clamped to the last entry, so 9 reads as "rejoin".
std::string_view mode_text(std::uint8_t mode) { return kModes[std::min<std::size_t>(mode, kModes.size() - 1)]; }

std::string slot_text(const std::optional<std::uint8_t>& slot) {
  return slot ? "Some(" + std::to_string(*slot) + ")" : std::string("None");
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// Judges one shot of a cycle; a charge above 0 permille counts as charged. Uncharged shots are
// ignored until a first charged one gives a known starting point. After it exactly kCycleTaps
// uncharged shots must follow, and then a charged one completes the cycle. A charged shot before
// that count, or an uncharged one after it, is returned as its own error step and leaves the
// counters as they are.
CycleStep PairCycle::count(std::uint16_t charge_permille) {
  const bool charged = charge_permille > 0;
  if (!synchronized) {
    if (!charged) return CycleStep::Ignored;
    synchronized = true;
    taps = 0;
    return CycleStep::Synchronized;
  }
  if (taps < kCycleTaps) {
    if (charged) return CycleStep::ChargedTooEarly;
    ++taps;
    return CycleStep::Tap;
  }
  if (!charged) return CycleStep::SixteenthUncharged;
  complete = true;
  return CycleStep::Completed;
}

// Copies the snapshot fields that the harness reads, under its own names; the mission stays empty
// when the pilot has no assignment.
PilotReading PilotReading::of(const qorv_runtime::BotPilotSnapshot& s) {
  PilotReading out;
  if (s.assignment) out.mission = s.assignment->objective_kind;
  out.role = s.role;
  out.mode = s.engagement_mode;
  out.engagement_target = s.combat_target;
  out.decision_sequence = s.decision_sequence;
  out.attack_squad = s.attack_squad;
  out.flare_observation = s.flare_observation;
  out.evasion_observation = s.evasion_observation;
  out.active_evasion = s.active_evasion;
  out.structure_attack = s.structure_attack;
  out.last_mission_execution = s.last_mission_execution;
  return out;
}

bool BotParityAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  RuntimeParityWorld world(host, runtime);
  return advance(world);
}

// True means the run has failed and failure_ holds the text; false means it is still going or is
// done. A failure with a reason takes its text from the table, one without takes its own message.
bool BotParityAcceptance::advance(ParityWorld& world) {
  Run run(*this, world);
  const auto stepped = run.advance();
  if (stepped) return false;
  const auto& failure = stepped.error();
  failure_ = failure.reason ? std::string(text(*failure.reason)) : failure.what;
  return true;
}

// Observation comes first, and its error ends the step before the phase can move on. Without
// player control it is skipped, but the phase step still runs.
BotParityAcceptance::Step BotParityAcceptance::Run::advance() {
  if (w.has_player_control()) {
    if (auto r = observe(); !r) return r;
  }
  return phase_step();
}

// A refused evidence line counts as a failure, since the run's results are delivered through the
// log.
BotParityAcceptance::Step BotParityAcceptance::Run::info(const std::string& line) {
  if (!w.write_line(qorv_host_api::kLogInfo, line)) return std::unexpected(invariant("the host refused a log line"));
  return {};
}

// The budget must be passed, not merely reached: since 100 with budget 50 is not exceeded at tick
// 150 but is at 151. Testing now against since first keeps the unsigned subtraction from wrapping,
// and an unavailable tick never counts as a timeout.
bool BotParityAcceptance::Run::ticks_exceeded(std::uint64_t since, std::uint64_t budget) const {
  const auto now = w.match_tick();
  return now && *now > since && *now - since > budget;
}

// The caller picks the sequence; the guided steps use 1 for the lock and 2 for the trigger, so the
// frames stay in rising order.
qorv_runtime::ControlInput BotParityAcceptance::Run::framed(std::uint8_t slot, std::uint64_t sequence,
                                                            const qorv_protocol::ControlState& controls) {
  return qorv_runtime::RemoteControlFrame{1, sequence, controls, slot};
}

BotParityAcceptance::Step BotParityAcceptance::Run::phase_step() {
  // These range tests rely on the declaration order of Phase: a phase inserted between the two
  // ends falls under the same preconditions.
  const bool corridor_phase = h.phase_ >= Phase::AwaitingBlocked && h.phase_ <= Phase::AwaitingGuidedLaunch;
  if (corridor_phase && !h.corridor_armed_) return std::unexpected(invariant());
  if (h.phase_ >= Phase::AwaitingBlocked && h.phase_ <= Phase::AwaitingClearFire && !w.has_bot_world()) {
    return std::unexpected(invariant());
  }
  switch (h.phase_) {
    case Phase::Arming:
      return relocate_corridor();
    case Phase::AwaitingBlocked: {
      // Steps without a fresh decision return early, so the misses below count decisions of the
      // shooter and not ticks.
      const auto decided = new_shooter_decision();
      if (!decided) return std::unexpected(decided.error());
      if (!*decided) return {};
      if (auto evidence = require_blocked()) {
        h.blocked_evidence_ = evidence;
        h.phase_ = Phase::AwaitingRepeatedBlock;
        return {};
      }
      // Stops before the eight-bit counter could wrap to 0 and start the count afresh.
      if (h.blocked_misses_ == std::numeric_limits<std::uint8_t>::max()) return std::unexpected(invariant());
      // The sum is made in int, so it does not wrap either. The miss that brings the count to
      // kBlockedSteps is the one that fails.
      const std::uint8_t before = h.blocked_misses_++;
      if (before + 1 >= kBlockedSteps) return std::unexpected(fail(FailureReason::BlockedTimeout));
      return {};
    }
    case Phase::AwaitingRepeatedBlock: {
      const auto decided = new_shooter_decision();
      if (!decided) return std::unexpected(decided.error());
      if (!*decided) return {};
      // Unlike the first block, this one gets no retries: the very next decision must be blocked
      // again.
      const auto evidence = require_blocked();
      if (!evidence) return std::unexpected(fail(FailureReason::RepeatedBlockedMissing));
      // Both blocked decisions must steer alike. Comparing the flight part is enough, as
      // require_blocked has already insisted on idle weapons and no target in each frame.
      if (!h.blocked_evidence_ || !(h.blocked_evidence_->flight == evidence->flight)) {
        return std::unexpected(fail(FailureReason::RepositionNotDeterministic));
      }
      if (auto r = clear_friendly(); !r) return r;
      h.phase_ = Phase::AwaitingClearFire;
      return {};
    }
    case Phase::AwaitingClearFire: {
      const auto decided = new_shooter_decision();
      if (!decided) return std::unexpected(decided.error());
      if (!*decided) return {};
      return await_clear_fire();
    }
    case Phase::ReleasingGuidedTrigger:
      return release_guided_trigger();
    case Phase::AwaitingGuidedLaunch:
      return await_guided_launch();
    case Phase::AwaitingFlareDefence:
      // The pass is tested before the timeout, so a defence seen on a late step still counts. The
      // budget runs from arming_tick_, last set when the guided trigger was pressed and not when
      // the launch was seen.
      if (h.flare_check_passed_) {
        h.graph_start_tick_ = tick();
        h.phase_ = Phase::AwaitingGraphEvidence;
        return {};
      }
      if (ticks_exceeded(h.arming_tick_, kFlareDefenceTicks)) {
        return std::unexpected(fail(FailureReason::FlareDefenceTimeout));
      }
      return {};
    case Phase::AwaitingGraphEvidence:
      return await_graph_evidence();
    case Phase::PlasmaCadence:
      return plasma_cadence();
    case Phase::Done:
      return {};
  }
  return std::unexpected(invariant());
}

// --- Corridor ---

BotParityAcceptance::Step BotParityAcceptance::Run::relocate_corridor() {
  // An empty result here means "not yet": the phase remains Arming, so the next step tries
  // everything again.
  if (!w.bot_world_ready() || !w.any_physical_ship()) return {};
  const std::uint8_t players = w.players_per_team();
  // Slots 0 to players - 1 form team one and the next players slots the other team. With 5 per
  // team the target is slot 5, the first of the opposing side; the shooter in slot 1 needs a team
  // of at least two.
  if (!w.has_player_control() || players < 2 || players > 23) return std::unexpected(invariant());
  const std::uint8_t shooter = 1;
  const std::uint8_t friendly = 0;
  const std::uint8_t target = players;
  if (!w.pilot(shooter) || !w.pilot(target)) return {};
  // Checks all ships before moving any, so waiting for one that is still launching leaves the
  // others where they are.
  for (std::uint32_t s = 0; s < 2u * players; ++s) {
    if (s >= kSlots) return std::unexpected(invariant());
    const auto ship = w.ship(static_cast<std::uint8_t>(s));
    if (!ship || !ship->active || ship->materialization_elapsed_ticks < kLaunchClearTicks) return {};
  }
  const qorv_arena_data::PreparedArenaData* arena = w.arena();
  if (arena == nullptr || arena->grid_width > kMaxGridValue || arena->grid_height > kMaxGridValue ||
      arena->tile_size > kMaxGridValue) {
    return std::unexpected(invariant());
  }
  namespace numeric = veva_varu::numeric;
  const float tile = numeric::u32_to_f32(arena->tile_size);
  // Half the arena's extent in world units: a grid 64 wide with tiles of 10 gives 64 * 10 * 0.5 =
  // 320.
  const float cx = numeric::u32_to_f32(arena->grid_width) * tile * 0.5f;
  const float cz = numeric::u32_to_f32(arena->grid_height) * tile * 0.5f;
  // The loop above has just confirmed that this ship exists. Its height is used for all ships,
  // which keeps the corridor level.
  const float y = w.ship(shooter)->transform.position.y;

  // Slot 0 is placed here, between shooter and target, and the loop below therefore starts at 1.
  if (!w.relocate(friendly, {cx, y, cz + kFriendlyOffset}, 0.0f, kFacingNorth)) {
    return std::unexpected(refused("move", friendly));
  }
  for (std::uint32_t i = 1; i < 2u * players; ++i) {
    const auto slot = static_cast<std::uint8_t>(i);
    const bool team_one = i < players;
    // The spread grows with the slot number, so no two parked ships share a place. Team one parks
    // on the positive x and z side of the centre, the other team on the negative side.
    const float spread = kParkedOffset + kParkedSpacing * numeric::u32_to_f32(i);
    qorv_host_api::PhysicsVector3 position{cx + spread, y, cz + kParkedOffset};
    if (slot == shooter) {
      position = {cx, y, cz};
    } else if (slot == target) {
      position = {cx, y, cz + kTargetAhead};
    } else if (!team_one) {
      position = {cx - spread, y, cz - kParkedOffset};
    }
    const bool moved = team_one ? w.relocate(slot, position, 0.0f, kFacingNorth)
                                : w.relocate(slot, position, 180.0f, kFacingSouth);
    if (!moved) return std::unexpected(refused("move", slot));
  }
  w.rebase_bots();

  // Read after the moves and the rebase, so that the decision number stored below is the baseline
  // and only later decisions count as evidence.
  const auto pilot = w.pilot(shooter);
  if (!pilot) return std::unexpected(invariant());
  h.corridor_armed_ = true;
  h.shooter_ = shooter;
  h.friendly_ = friendly;
  h.target_ = target;
  h.shooter_decision_ = pilot->decision_sequence;
  h.phase_ = Phase::AwaitingBlocked;
  return info("[bot-parity] corridor=armed shooter=" + std::to_string(shooter) +
              " friendly=" + std::to_string(friendly) + " target=" + std::to_string(target) + " owner=authority");
}

// Gives true once per new decision and remembers its number. An unchanged number gives false; a
// missing pilot or a number that went down is a broken invariant.
std::expected<bool, BotParityAcceptance::Failure> BotParityAcceptance::Run::new_shooter_decision() {
  const auto pilot = w.pilot(h.shooter_);
  if (!pilot) return std::unexpected(invariant());
  if (pilot->decision_sequence == h.shooter_decision_) return false;
  if (pilot->decision_sequence < h.shooter_decision_) return std::unexpected(invariant());
  h.shooter_decision_ = pilot->decision_sequence;
  return true;
}

// Returns the shooter's control frame if it shows a blocked shot: the pilot is still engaged with
// the expected target, yet the frame names no target and fires neither weapon.
std::optional<qorv_protocol::ControlState> BotParityAcceptance::Run::require_blocked() const {
  if (!h.corridor_armed_ || !h.target_ || !w.has_bot_world()) return std::nullopt;
  const auto pilot = w.pilot(h.shooter_);
  if (!pilot || !pilot->engaged() || pilot->engagement_target != h.target_) return std::nullopt;
  const auto control = w.control(h.shooter_);
  if (!control) return std::nullopt;
  const qorv_protocol::ControlState& frame = control->frame;
  if (frame.target_player || frame.weapon.primary_fire || frame.weapon.guided_ordnance) return std::nullopt;
  using qorv_simulation::ControlAxis;
  const auto& flight = frame.flight;
  // At least one axis must be in use. A ship that merely holds fire without moving aside is no
  // evidence of repositioning.
  if (flight.forward == ControlAxis::Neutral && flight.strafe == ControlAxis::Neutral &&
      flight.yaw == ControlAxis::Neutral) {
    return std::nullopt;
  }
  return frame;
}

BotParityAcceptance::Step BotParityAcceptance::Run::clear_friendly() {
  if (!h.corridor_armed_ || !h.friendly_ || !w.has_physical_world()) return std::unexpected(invariant());
  const auto shooter = w.ship(h.shooter_);
  if (!shooter) return std::unexpected(invariant());
  // Measured from where the shooter is now, since it has been steering since the corridor was laid
  // out.
  qorv_host_api::PhysicsVector3 position = shooter->transform.position;
  position.x += kClearedOffset;
  if (!w.relocate_keeping_pose(*h.friendly_, position)) return std::unexpected(refused("move", *h.friendly_));
  return {};
}

BotParityAcceptance::Step BotParityAcceptance::Run::await_clear_fire() {
  if (!h.corridor_armed_ || !h.target_) return std::unexpected(invariant());
  const auto control = w.control(h.shooter_);
  if (!control) return std::unexpected(invariant());
  // Losing the target fails at once, while merely not firing yet is counted and allowed for a
  // number of decisions.
  if (control->frame.target_player != h.target_) return std::unexpected(fail(FailureReason::ClearTargetLost));
  if (!control->frame.weapon.primary_fire) {
    if (h.clear_fire_misses_ == std::numeric_limits<std::uint16_t>::max()) return std::unexpected(invariant());
    const std::uint16_t before = h.clear_fire_misses_++;
    if (before + 1 >= kClearFireSteps) return std::unexpected(fail(FailureReason::ClearFireTimeout));
    return {};
  }
  // The fixed "true" values hold because this phase is reached only through two matching blocked
  // decisions, and the checks above have just confirmed the target and the primary fire.
  if (auto r = info("[bot-friendly-corridor-smoke] passed shooter=" + std::to_string(h.shooter_) +
                    " friendly=" + std::to_string(h.friendly_.value_or(0)) + " target=" + std::to_string(*h.target_) +
                    " blockedPrimary=true blockedRocket=true repositioned=true deterministic=true clearPrimary=true"
                    " retainedTarget=true");
      !r) {
    return r;
  }
  if (auto r = arm_guided_threat(); !r) return r;
  h.phase_ = Phase::ReleasingGuidedTrigger;
  return {};
}

// --- Guided threat ---

BotParityAcceptance::Step BotParityAcceptance::Run::arm_guided_threat() {
  if (!h.target_) return std::unexpected(invariant());
  if (!w.stage_guided_pair(h.shooter_, *h.target_)) {
    return std::unexpected(refused("stage the guided pair of", h.shooter_));
  }
  // Remembers the newest launch from before the staging, so that it is not taken for the new one.
  // The newest number is one below the next: with next 5 it is 4. Below 2 there is none yet, and
  // the baseline stays empty.
  h.guided_baseline_.reset();
  if (const auto next = w.guided_next_sequence(); next && *next >= 2 && w.guided_launch(*next - 1)) {
    h.guided_baseline_ = *next - 1;
  }
  h.arming_tick_ = tick();
  // This frame names the target but leaves the trigger up. The press must come as a separate frame
  // after the weapon reports the trigger released.
  qorv_protocol::ControlState lock;
  lock.target_player = h.target_;
  if (!apply(framed(h.shooter_, 1, lock))) return std::unexpected(refused("steer", h.shooter_));
  return {};
}

BotParityAcceptance::Step BotParityAcceptance::Run::release_guided_trigger() {
  // An absent weapon state counts as released, so the step goes on to press the trigger.
  if (const auto guided = w.guided_player(h.shooter_); guided && guided->trigger_held) {
    if (ticks_exceeded(h.arming_tick_, kGuidedReleaseTicks)) {
      return std::unexpected(fail(FailureReason::GuidedReleaseTimeout));
    }
    return {};
  }
  qorv_protocol::ControlState launch;
  launch.target_player = h.target_;
  launch.weapon.guided_ordnance = true;
  if (!apply(framed(h.shooter_, 2, launch))) return std::unexpected(refused("steer", h.shooter_));
  // Restarts the clock, giving the launch its own budget apart from the wait for the release.
  h.arming_tick_ = tick();
  h.phase_ = Phase::AwaitingGuidedLaunch;
  return {};
}

BotParityAcceptance::Step BotParityAcceptance::Run::await_guided_launch() {
  std::optional<qorv_runtime::GuidedLaunchEvent> launch;
  // Looks at the newest launch alone. It must come from the shooter, aim at the target and be
  // newer than the baseline; with baseline 4, event 5 qualifies.
  if (const auto next = w.guided_next_sequence(); next && *next >= 2) launch = w.guided_launch(*next - 1);
  if (launch && launch->player_slot == h.shooter_ && launch->target_player_slot == h.target_ &&
      (!h.guided_baseline_ || launch->event_sequence > *h.guided_baseline_)) {
    // Gives up the shooter's slot once the rocket is away, before the evidence line is written.
    if (!apply(qorv_runtime::ControlRelease{h.shooter_})) return std::unexpected(refused("release", h.shooter_));
    if (auto r = info("[bot-flare-smoke] staged owner=" + std::to_string(h.target_.value_or(0)) +
                      " threat=" + std::to_string(kGuidedThreatBase + launch->projectile_id) +
                      " attacker=" + std::to_string(h.shooter_) + " realWeaponPath=true");
        !r) {
      return r;
    }
    h.phase_ = Phase::AwaitingFlareDefence;
    return {};
  }
  if (ticks_exceeded(h.arming_tick_, kGuidedLaunchTicks)) {
    return std::unexpected(fail(FailureReason::GuidedThreatTimeout));
  }
  return {};
}

// --- Graph evidence ---

BotParityAcceptance::Step BotParityAcceptance::Run::await_graph_evidence() {
  const std::uint8_t players = w.players_per_team();
  // This bound also keeps the end iterator below, begin() + 2 * players, inside the array.
  if (!w.has_player_control() || 2u * players > kSlots) return std::unexpected(invariant());
  const bool launched = std::all_of(h.launch_clear_written_.begin(), h.launch_clear_written_.begin() + 2 * players,
                                    [](bool written) { return written; });
  const bool roles = std::all_of(h.role_written_.begin(), h.role_written_.end(), [](bool written) { return written; });
  const auto engaged = std::count(h.engagement_written_.begin(), h.engagement_written_.end(), true);
  // Needs every ship in play launched, every role seen, at least one squad logged, two accepted
  // sockets and two engagements.
  if (launched && roles && !h.logged_squads_.empty() && h.accepted_sockets_.size() >= 2 && engaged >= 2) {
    // Without suitable attackers the phase stays as it is and falls through to the timeout check,
    // so the search is repeated on later steps.
    if (plasma_acceptance_attackers()) {
      if (auto r = arm_plasma_cadence(); !r) return r;
      h.phase_ = Phase::PlasmaCadence;
      return {};
    }
  }
  if (ticks_exceeded(h.graph_start_tick_, kGraphEvidenceTicks)) {
    return std::unexpected(fail(FailureReason::GraphEvidenceTimeout));
  }
  return {};
}

// --- Failure line ---

BotParityAcceptance::Failure BotParityAcceptance::Run::fail(FailureReason reason) {
  std::optional<std::uint8_t> subject;
  std::optional<std::uint8_t> expected;
  // During the plasma phase the failure concerns the current attacker and target pair; in other
  // phases it is the corridor's shooter, named only once the corridor is armed.
  if (h.phase_ == Phase::PlasmaCadence && h.pair_index_ < 2) {
    subject = h.pair_attacker_[h.pair_index_];
    expected = h.pair_target_[h.pair_index_];
  } else {
    if (h.corridor_armed_) subject = h.shooter_;
    expected = h.target_;
  }
  std::optional<PilotReading> pilot;
  std::optional<ControlReading> control;
  std::optional<qorv_runtime::PlasmaWeaponPlayerState> plasma;
  std::optional<qorv_runtime::GuidedWeaponPlayerState> guided;
  std::optional<qorv_host_api::PhysicsTransform> subject_transform;
  std::optional<qorv_host_api::PhysicsTransform> target_transform;
  // Each reading is optional and printed as None when unavailable, so an incomplete world cannot
  // keep the line from being built.
  if (subject) {
    pilot = w.pilot(*subject);
    control = w.control(*subject);
    plasma = w.plasma_player(*subject);
    guided = w.guided_player(*subject);
    if (const auto ship = w.ship(*subject)) subject_transform = ship->transform;
  }
  if (expected) {
    if (const auto ship = w.ship(*expected)) target_transform = ship->transform;
  }
  std::optional<qorv_simulation::ShipWeaponControl> weapons;
  std::optional<qorv_simulation::ShipFlightControl> flight;
  std::optional<std::uint8_t> control_target;
  if (control) {
    weapons = control->frame.weapon;
    flight = control->frame.flight;
    control_target = control->frame.target_player;
  }
  const std::string line =
      "[bot-parity] failed reason=" + std::string(text(reason)) + " subject=" + slot_text(subject) +
      " expectedTarget=" + slot_text(expected) +
      " pilotTarget=" + slot_text(pilot ? pilot->engagement_target : std::nullopt) +
      " engaged=" + bool_text(pilot && pilot->engaged()) + " controlTarget=" + slot_text(control_target) +
      " weapons=" + optional_form(weapons) + " flight=" + optional_form(flight) + " plasma=" + optional_form(plasma) +
      " guided=" + optional_form(guided) + " subjectTransform=" + optional_form(subject_transform) +
      " targetTransform=" + optional_form(target_transform);
  (void)w.write_line(qorv_host_api::kLogError, line);
  // The log result is discarded above, so a host that refuses the line does not replace the actual
  // reason.
  return Failure{reason, {}};
}

// --- Preparation ---

std::expected<std::optional<BotParityAcceptance>, std::uint32_t> prepare_bot_parity_acceptance(
    qorv_host_api::ProductHost& host, std::uint32_t launch_flags, qorv_runtime::QorvRuntime* runtime) {
  // Without the flag the result is a success holding no harness, and the runtime is not looked at;
  // a null runtime is an error only when the harness was asked for.
  if ((launch_flags & launch::flags::kBotParityAcceptance) == 0) return std::optional<BotParityAcceptance>();
  if (runtime == nullptr) return std::unexpected(kFailureCode);
  BotParityAcceptance harness;
  // The first step runs right here, so a failure in it fails the preparation instead of showing up
  // on a later step.
  if (harness.advance(host, *runtime)) return std::unexpected(kFailureCode);
  return std::optional<BotParityAcceptance>(std::move(harness));
}

}  // namespace qorv_server::bot_parity_acceptance
