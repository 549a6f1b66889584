/*
 * Runs a fixed four-shot combat scenario against the runtime and checks that damage, elimination
 * and respawn come out as expected. Each call to advance handles the current stage: arm places two
 * ships, then each shot is prepared, pressed and awaited, and the fourth leads into the wait for
 * the respawn. Between shots the scenario stands still until acknowledge receives the step number
 * that fits the stage. A true result from advance means failure, and fail logs the stage, the
 * counters and the last events through the debug forms defined first. Ships held by a neutral
 * input are released after the last acknowledgement.
 */
#include "qorv_server/rendered_authority/acceptance/combat_feel.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "../../bot_parity_acceptance/debug_forms.h"
#include "../../network_acceptance_text.h"
#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "ship_flies.h"

namespace qorv_server::combat_feel_acceptance {
namespace {

using qorv_runtime::PlasmaImpactEvent;
using qorv_runtime::PlasmaImpactLayer;
using qorv_runtime::PlasmaImpactTarget;
using qorv_runtime::PlasmaLaunchEvent;
using qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot;

// --- Debug forms: `Name { field: value, ... }`, optionals as None or Some(value) ---

std::string debug_value(bool v) { return v ? "true" : "false"; }
std::string debug_value(float v) { return network_acceptance::join(v); }
// A bool is integral too, but the plain overload above is an exact match and beats a template, so
// true and false keep their words.
template <typename T>
requires std::is_integral_v<T> std::string debug_value(T v) {
  return network_acceptance::join(v);
}
std::string debug_value(const std::array<float, 3>& v) {
  return network_acceptance::join("[", v[0], ", ", v[1], ", ", v[2], "]");
}
std::string debug_value(const qorv_host_api::PhysicsTransform& t) { return bot_parity_acceptance::debug_form(t); }
std::string debug_value(const qorv_simulation::PlasmaChargeShot& shot) { return bot_parity_acceptance::debug_form(shot); }
std::string debug_value(qorv_simulation::Team team) { return team == qorv_simulation::Team::A ? "A" : "B"; }
std::string debug_value(qorv_runtime::PlasmaProjectileSource source) {
  switch (source) {
    case qorv_runtime::PlasmaProjectileSource::ShipCannon: return "ShipCannon";
    case qorv_runtime::PlasmaProjectileSource::DeployableCannon: return "DeployableCannon";
    case qorv_runtime::PlasmaProjectileSource::Acceptance: return "Acceptance";
  }
  // Reached only when the value equals none of the enumerators above, so an out-of-range source
  // still prints something.
  return "Unknown";
}
std::string debug_value(PlasmaImpactLayer layer) {
  switch (layer) {
    case PlasmaImpactLayer::Shield: return "Shield";
    case PlasmaImpactLayer::Hull: return "Hull";
    case PlasmaImpactLayer::Metal: return "Metal";
  }
  return "Unknown";
}
std::string debug_value(const PlasmaImpactTarget& target) {
  // The kind's numeric value is the index, so the names must stay in enumerator order. A kind past
  // the end prints as Unknown with its value still in brackets.
  static constexpr std::array<const char*, 6> kNames{"Player", "StrategicTower", "RelayShield",
                                                     "Hangar", "Deployable",     "Arena"};
  const auto kind = static_cast<std::size_t>(target.kind);
  return network_acceptance::join(kind < kNames.size() ? kNames[kind] : "Unknown", "(", target.value, ")");
}

// These declarations must come before Fields. Its field template looks up debug_value where it is
// defined, and argument-dependent lookup searches only the namespaces of the argument, such as std
// and qorv_runtime, not this one. An overload for such a type that is declared later would not be
// found, so a new event type nested in another form belongs in this list.
template <typename T>
std::string debug_value(const std::optional<T>& value);
std::string debug_value(const qorv_runtime::CombatEliminationEvent& e);
std::string debug_value(const qorv_runtime::PlasmaShipImpact& i);
std::string debug_value(const PlasmaLaunchEvent& e);
std::string debug_value(const PlasmaImpactEvent& e);

// Builds one debug form by chained calls. The first field opens the brace and later ones add a
// comma, so a form without fields is the bare name with no braces.
class Fields {
 public:
  explicit Fields(std::string_view name) : out_(name) {}
  template <typename T>
  Fields& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += debug_value(value);
    return *this;
  }
  // Moves the text out, so it must be the last call on the object.
  std::string done() {
    if (!first_) out_ += " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

// Recurses through the overload for the held type, so an impact with a ship impact but no
// elimination prints a Some form that contains None.
template <typename T>
std::string debug_value(const std::optional<T>& value) {
  return value ? "Some(" + debug_value(*value) + ")" : "None";
}

std::string debug_value(const qorv_runtime::CombatEliminationEvent& e) {
  return Fields("CombatEliminationEvent")
      .field("event_sequence", e.event_sequence)
      .field("server_tick", e.server_tick)
      .field("attacker_player_id", e.attacker_player_id)
      .field("victim_player_id", e.victim_player_id)
      .done();
}
std::string debug_value(const qorv_runtime::PlasmaShipImpact& i) {
  return Fields("PlasmaShipImpact")
      .field("match_tick", i.match_tick)
      .field("shield_before", i.shield_before)
      .field("shield_after", i.shield_after)
      .field("hull_before", i.hull_before)
      .field("hull_after", i.hull_after)
      .field("elimination", i.elimination)
      .done();
}
std::string debug_value(const PlasmaLaunchEvent& e) {
  return Fields("PlasmaLaunchEvent")
      .field("event_sequence", e.event_sequence)
      .field("server_tick", e.server_tick)
      .field("player_id", e.player_id)
      .field("actor", e.actor)
      .field("team", e.team)
      .field("source", e.source)
      .field("projectile_id", e.projectile_id)
      .field("shot_sequence", e.shot_sequence)
      .field("shot", e.shot)
      .field("energy_before_milli", e.energy_before_milli)
      .field("energy_after_milli", e.energy_after_milli)
      .field("cannon_pitch_radians", e.cannon_pitch_radians)
      .field("muzzle_position", e.muzzle.position)
      .field("muzzle_forward", e.muzzle.forward)
      .done();
}
std::string debug_value(const PlasmaImpactEvent& e) {
  return Fields("PlasmaImpactEvent")
      .field("event_sequence", e.event_sequence)
      .field("projectile_id", e.projectile_id)
      .field("owner_player_id", e.owner_player_id)
      .field("source", e.source)
      .field("target", e.target)
      .field("layer", e.layer)
      .field("position", e.position)
      .field("shot", e.shot)
      .field("ship_impact", e.ship_impact)
      .done();
}
std::string debug_value(const PhysicalPlayerShipSnapshot& s) {
  return Fields("PhysicalPlayerShipSnapshot")
      .field("player_id", s.player_id)
      .field("frame_id", s.frame_id)
      .field("body", s.body)
      .field("transform", s.transform)
      .field("yaw_degrees", s.flight.yaw_degrees)
      .field("active", s.active)
      .field("shield", s.shield)
      .field("armor", s.armor)
      .field("materialization_elapsed_ticks", s.materialization_elapsed_ticks)
      .field("materialization_queued", s.materialization_queued)
      .done();
}

}  // namespace

// Every branch tests the type at compile time, so each alternative keeps just its own return.
// Stages without data print their name alone; a PrepareShot shows None as its start tick until its
// hold has begun.
std::string debug_string(const Stage& stage) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, WaitingForShips>) return "WaitingForShips";
        if constexpr (std::is_same_v<S, Baseline>) return "Baseline";
        if constexpr (std::is_same_v<S, PrepareShot>) {
          return Fields("PrepareShot").field("shot", s.shot).field("start_tick", s.start_tick).done();
        }
        if constexpr (std::is_same_v<S, Pressing>) {
          return Fields("Pressing").field("shot", s.shot).field("pressed_tick", s.pressed_tick).done();
        }
        if constexpr (std::is_same_v<S, AwaitImpact>) {
          return Fields("AwaitImpact").field("shot", s.shot).field("start_tick", s.start_tick).done();
        }
        if constexpr (std::is_same_v<S, HoldShield>) return "HoldShield";
        if constexpr (std::is_same_v<S, HoldCrossover>) return "HoldCrossover";
        if constexpr (std::is_same_v<S, HoldArmor>) return "HoldArmor";
        if constexpr (std::is_same_v<S, AwaitRespawn>) {
          return Fields("AwaitRespawn").field("start_tick", s.start_tick).field("saw_inactive", s.saw_inactive).done();
        }
        if constexpr (std::is_same_v<S, Respawned>) return "Respawned";
        if constexpr (std::is_same_v<S, Complete>) return "Complete";
      },
      stage);
}

// Moves every ship except slot 0 and the shooter away from the victim, keeping each one's yaw and
// orientation. The result is true on failure, and ships moved before the failure stay where they
// were put.
bool park_nonparticipants(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                          std::uint8_t slot_count, std::uint8_t shooter, const std::array<float, 3>& victim_position) {
  if (slot_count > qorv_runtime::kRosterSlots) return true;
  // With one slot or none there is nobody to move, which counts as success.
  if (slot_count <= 1) return false;
  const auto* world = runtime.physical_world();
  if (world == nullptr) return true;
  for (std::uint8_t slot = 1; slot < slot_count; ++slot) {
    if (slot == shooter) continue;
    const auto ship = qorv_runtime::physical_ship_world::snapshot(*world, slot);
    if (!ship) return true;
    // The lower half of the slots goes to the positive side and the rest to the negative side.
    // With four slots and shooter 2, slot 1 is below 4 / 2 and gets 1, while slot 3 gets -1.
    const float side = slot < slot_count / 2 ? 1.0f : -1.0f;
    // The slot number scales the offset along the first axis, so ships on one side stand
    // kParkSpacing apart. The height is the victim's own, and the third axis is shifted by the
    // same kParkDistance for a whole side.
    const qorv_host_api::PhysicsVector3 position{
        (kParkSpacing * static_cast<float>(slot) + kParkDistance) * side + victim_position[0], victim_position[1],
        kParkDistance * side + victim_position[2]};
    if (!runtime.relocate_acceptance_ship_with_pose(host, slot, position, ship->flight.yaw_degrees,
                                                    ship->transform.orientation)) {
      return true;
    }
  }
  return false;
}

}  // namespace qorv_server::combat_feel_acceptance

namespace qorv_server::rendered_authority {
namespace {

namespace feel = combat_feel_acceptance;
using qorv_runtime::PlasmaImpactLayer;

// The victim's shield and armour while shot `shot` is staged and pressed.
struct Vitality {
  float shield;
  float armor;
};
// Each row sets up the layer its shot must hit. Shot 0 meets a full shield; shot 1 meets a shield
// of 1, so it must strike shield and then hull; shot 2 meets bare hull; shot 3 meets 14 armour and
// must eliminate the victim. examine_events expects exactly these results, so a changed row needs
// a matching change there.
constexpr std::array<Vitality, feel::kShots> kShotVitality{{{100.0f, 100.0f}, {1.0f, 100.0f}, {0.0f, 100.0f},
                                                            {0.0f, 14.0f}}};

constexpr std::uint64_t kScenarioOwner = 1;  // the remote owner of every input the scenario applies

// Clamped at zero, because the unsigned difference would otherwise wrap to a huge number if the
// start lay ahead. Start 120 and now 150 give 30; start 120 and now 100 give 0.
std::uint64_t ticks_since(const qorv_runtime::QorvRuntime& runtime, std::uint64_t start) {
  const std::uint64_t now = runtime.tick();
  return now > start ? now - start : 0;
}

// Refuses to step past 255, so a full counter turns into a failure in the caller instead of
// wrapping to zero.
bool bump(std::uint8_t& counter) {
  if (counter == std::numeric_limits<std::uint8_t>::max()) return false;
  ++counter;
  return true;
}

}  // namespace

// Returns true so that a stage handler can log and report failure in a single return statement.
bool CombatFeelAcceptance::fail(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime,
                                std::string_view reason) const {
  report_failure(host, runtime, reason);
  return true;
}

void CombatFeelAcceptance::report_failure(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime,
                                          std::string_view reason) const {
  const auto* world = runtime.physical_world();
  // Gives None for an unset slot, a missing world or a missing ship, so a failure can be reported
  // even before arm has chosen the pair.
  const auto subject = [&](std::optional<std::uint8_t> slot) -> std::string {
    if (!slot || world == nullptr) return "None";
    const auto ship = qorv_runtime::physical_ship_world::snapshot(*world, *slot);
    return ship ? "Some(" + feel::debug_value(*ship) + ")" : "None";
  };
  const std::string line = network_acceptance::join(
      "[combat-feel] failed reason=", reason, " stage=", feel::debug_string(stage_), " launches=", launches_,
      " impacts=", impacts_, " shieldHits=", shield_hits_, " armorHits=", armor_hits_,
      " latestLaunch=", feel::debug_value(runtime.latest_plasma_launch()),
      " latestImpact=", feel::debug_value(runtime.latest_plasma_impact()), " victim=", subject(victim_),
      " shooter=", subject(shooter_));
  // The message is checked before the host sees it; a refusal changes nothing.
  (void)qorv_host_api::log(host, qorv_host_api::kLogError, feel::kCategory, line);
}

// The stages that wait for the client and the step number each expects. In all other stages
// nothing is awaited, and no acknowledgement can match.
std::optional<std::uint8_t> CombatFeelAcceptance::awaited_acknowledgement() const {
  if (std::holds_alternative<feel::Baseline>(stage_)) return 0;
  if (std::holds_alternative<feel::HoldShield>(stage_)) return 1;
  if (std::holds_alternative<feel::HoldCrossover>(stage_)) return 2;
  if (std::holds_alternative<feel::HoldArmor>(stage_)) return 3;
  if (std::holds_alternative<feel::Respawned>(stage_)) return 4;
  return std::nullopt;
}

// Steps 0 to 3 start the shot of the same number, so step 1 in HoldShield leads to shot 1, and
// step 4 ends the scenario. An empty optional equals no number, so early, late or repeated steps
// are refused without changing the stage.
bool CombatFeelAcceptance::acknowledge(std::uint8_t step) {
  if (awaited_acknowledgement() != step) return false;
  if (step == 4) {
    stage_ = feel::Complete{};
  } else {
    stage_ = feel::PrepareShot{step, std::nullopt};
  }
  return true;
}

// Complete alone is not enough: one more advance has to release the parked ships first.
bool CombatFeelAcceptance::finished() const { return std::holds_alternative<feel::Complete>(stage_) && released_; }

// Returns true once the scenario has failed and false while it runs, waits or is done. The
// handlers take their stage by value because they assign stage_ during the visit, which may
// destroy the alternative that s refers to.
bool CombatFeelAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  return std::visit(
      [&](const auto& s) -> bool {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, feel::WaitingForShips>) return arm(host, runtime);
        if constexpr (std::is_same_v<S, feel::Baseline>) {
          // Repeated on every call, so the victim still has both layers full when the client
          // acknowledges the baseline.
          if (victim_ && !runtime.rebase_combat_feel_acceptance_vitality(*victim_, 100.0f, 100.0f)) {
            return fail(host, runtime);
          }
          return false;
        }
        if constexpr (std::is_same_v<S, feel::PrepareShot>) return prepare_shot(host, runtime, s);
        if constexpr (std::is_same_v<S, feel::Pressing>) return press(host, runtime, s);
        if constexpr (std::is_same_v<S, feel::AwaitImpact>) return await_impact(host, runtime, s);
        if constexpr (std::is_same_v<S, feel::AwaitRespawn>) return await_respawn(host, runtime, s);
        if constexpr (std::is_same_v<S, feel::Complete>) {
          // Safe to repeat on later calls, since release_parked skips slots it has already
          // cleared.
          return release_parked(runtime) ? fail(host, runtime) : false;
        }
        return false;  // the holds wait for the client
      },
      stage_);
}

// Waits without touching anything until both ships fly, then parks, stages and records the
// starting point of the event scan. Slot 0 is the victim and slot per_team the shooter: with two
// players per team these are slots 0 and 2 out of four.
bool CombatFeelAcceptance::arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto* controls = runtime.player_control();
  if (controls == nullptr || controls->players_per_team() >= qorv_runtime::kRosterSlots) return fail(host, runtime);
  const std::uint8_t per_team = controls->players_per_team();
  const auto* world = runtime.physical_world();
  if (world == nullptr) return false;
  const auto victim = qorv_runtime::physical_ship_world::snapshot(*world, 0);
  const auto shooter = qorv_runtime::physical_ship_world::snapshot(*world, per_team);
  if (!victim || !shooter || !ship_flies(*victim) || !ship_flies(*shooter)) return false;

  // Every other ship is held still by a neutral input; slots a pilot
  // already drives are left to it.
  const unsigned slot_count = 2u * per_team;
  // Starts at 1, so only the victim is left out; the shooter's slot gets the neutral frame too
  // unless it is already under remote control.
  for (unsigned slot = 1; slot < slot_count; ++slot) {
    // Twice the team size can exceed the roster even though the team size alone passed the check
    // above. Failing here also keeps the later cast of slot_count to eight bits within the roster.
    if (slot >= qorv_runtime::kRosterSlots) return fail(host, runtime);
    const auto& control = controls->slot(slot);
    if (!control || control->authority == qorv_runtime::PlayerControlAuthority::Remote) continue;
    const auto index = static_cast<std::uint8_t>(slot);
    if (!runtime.apply_player_control(qorv_runtime::RemoteControlFrame{kScenarioOwner, 1, {}, index})) {
      return fail(host, runtime);
    }
    // Marked only after the frame was accepted, so release_parked gives back just the slots this
    // scenario took.
    parked_[slot] = true;
  }
  // Number 1 was used by the neutral frames, so the first trigger goes out as 2.
  control_sequence_ = 1;
  const auto staged = runtime.stage_combat_feel_acceptance_pair(host, 0, per_team, 100.0f, 100.0f);
  if (!staged) return fail(host, runtime);
  if (feel::park_nonparticipants(host, runtime, static_cast<std::uint8_t>(slot_count), per_team,
                                 staged->first_position)) {
    return fail(host, runtime);
  }
  victim_ = 0;
  shooter_ = per_team;
  staged_poses_ = feel::StagedPoses{staged->first_position, staged->first_yaw_degrees, staged->second_position,
                                    staged->second_yaw_degrees};
  const auto launch = runtime.latest_plasma_launch();
  const auto impact = runtime.latest_plasma_impact();
  // Events that exist already are treated as seen, so shots fired before arming don't count. Zero
  // stands for no event yet.
  last_launch_sequence_ = launch ? launch->event_sequence : 0;
  last_impact_sequence_ = impact ? impact->event_sequence : 0;

  const auto arena = runtime.active_arena();
  const std::string line = network_acceptance::join(
      "[combat-feel] armed arena=", arena ? std::string_view(arena->arena_id) : std::string_view("unknown"),
      " authority=server victim=", *victim_, " shooter=", *shooter_, " distance=30 viewport=1280x720");
  // Unlike a failure report, this line has to be accepted: if the host refuses it, the scenario
  // fails before it reaches the baseline.
  if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, feel::kCategory, line)) return fail(host, runtime);
  stage_ = feel::Baseline{};
  return false;
}

// Puts both ships back in place with the given vitality and stores the poses that were actually
// staged. Here false means failure, and both slots must be set, since they are dereferenced
// unchecked.
bool CombatFeelAcceptance::stage_pair(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                      float shield, float armor) {
  const auto staged = runtime.stage_combat_feel_acceptance_pair(host, *victim_, *shooter_, shield, armor);
  if (!staged) return false;
  staged_poses_ = feel::StagedPoses{staged->first_position, staged->first_yaw_degrees, staged->second_position,
                                    staged->second_yaw_degrees};
  return true;
}

// Sends one input frame for the shooter, aimed at the victim, with the trigger down or up. Every
// attempt takes a fresh sequence number, and an exhausted counter is refused instead of wrapping.
bool CombatFeelAcceptance::trigger(qorv_runtime::QorvRuntime& runtime, bool pressed) {
  if (control_sequence_ == std::numeric_limits<std::uint64_t>::max()) return false;
  ++control_sequence_;
  qorv_protocol::ControlState controls;
  controls.weapon.primary_fire = pressed;
  controls.target_player = *victim_;
  return runtime
      .apply_player_control(qorv_runtime::RemoteControlFrame{kScenarioOwner, control_sequence_, controls, *shooter_})
      .has_value();
}

bool CombatFeelAcceptance::prepare_shot(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                        feel::PrepareShot prepare) {
  if (prepare.shot >= feel::kShots || !victim_ || !shooter_) return fail(host, runtime);
  const Vitality vitality = kShotVitality[prepare.shot];
  // Done on every call, so the pair is held in place with the right vitality throughout the hold
  // before a later shot.
  if (!stage_pair(host, runtime, vitality.shield, vitality.armor)) return fail(host, runtime);
  // Shot 0 fires on its first call. Later shots store the current tick once and fire when
  // kShotHoldTicks have passed since then.
  if (prepare.shot > 0) {
    if (!prepare.start_tick) {
      prepare.start_tick = runtime.tick();
      stage_ = prepare;
    }
    if (ticks_since(runtime, *prepare.start_tick) < feel::kShotHoldTicks) return false;
  }
  if (!trigger(runtime, true)) return fail(host, runtime);
  // The press tick is kept so that press can tell when the runtime has moved on.
  stage_ = feel::Pressing{prepare.shot, runtime.tick()};
  return false;
}

bool CombatFeelAcceptance::press(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                 feel::Pressing pressing) {
  if (pressing.shot >= feel::kShots || !victim_) return fail(host, runtime);
  const Vitality vitality = kShotVitality[pressing.shot];
  // Applied before the tick check, so the victim keeps its set vitality while the trigger is down.
  if (!runtime.rebase_combat_feel_acceptance_vitality(*victim_, vitality.shield, vitality.armor)) {
    return fail(host, runtime);
  }
  // The trigger stays down until the tick has advanced. Pressed at tick 500, a second call at 500
  // changes nothing and a call at 501 releases.
  if (runtime.tick() <= pressing.pressed_tick) return false;
  if (!shooter_ || !trigger(runtime, false)) return fail(host, runtime);
  // The impact timeout counts from the release, not from the press. Events raised in between are
  // not lost, as only examine_events moves the last seen sequences.
  stage_ = feel::AwaitImpact{pressing.shot, runtime.tick()};
  return false;
}

// Reads the launches and impacts that are new since the last call, updates the counters and judges
// each event that concerns the pair. Failed means an event broke the rules for this shot, Hit that
// its deciding impact arrived, and Waiting that neither has happened.
CombatFeelAcceptance::Scan CombatFeelAcceptance::examine_events(const qorv_runtime::QorvRuntime& runtime,
                                                                std::uint8_t shot) {
  const auto* plasma = runtime.plasma_world();
  // Only the ring's last events can still be read.
  const auto first_unseen = [](std::uint64_t seen, std::uint64_t newest) {
    const std::uint64_t window = qorv_runtime::kPlasmaTimelineCapacity;
    // Starts after the last seen event, or at the oldest one still in the window if that is later.
    // With a window of 8, seen 3 and newest 20, max(4, 13) gives 13, and 13 to 20 are the last
    // eight events.
    return std::max(seen + 1, newest >= window ? newest - window + 1 : 1);
  };

  if (const auto newest = runtime.latest_plasma_launch(); newest && newest->event_sequence > last_launch_sequence_) {
    for (std::uint64_t seq = first_unseen(last_launch_sequence_, newest->event_sequence);
         seq <= newest->event_sequence; ++seq) {
      // Moved forward before any check, so an event is looked at once even when it is skipped.
      last_launch_sequence_ = seq;
      const auto launch = plasma != nullptr ? plasma->launch(seq) : std::nullopt;
      // An entry that is gone, or that holds another sequence number, is passed over.
      if (!launch || launch->event_sequence != seq) continue;
      if (!shooter_) return Scan::Failed;
      if (launch->player_id != *shooter_) continue;
      // Only uncharged shots belong to the scenario, so any charge on the shooter's launch fails
      // it.
      if (launch->shot.charge_permille != 0 || !bump(launches_)) return Scan::Failed;
    }
  }

  bool hit = false;
  if (const auto newest = runtime.latest_plasma_impact(); newest && newest->event_sequence > last_impact_sequence_) {
    for (std::uint64_t seq = first_unseen(last_impact_sequence_, newest->event_sequence);
         seq <= newest->event_sequence; ++seq) {
      last_impact_sequence_ = seq;
      const auto impact = plasma != nullptr ? plasma->impact(seq) : std::nullopt;
      if (!impact || impact->event_sequence != seq) continue;
      if (!shooter_) return Scan::Failed;
      if (impact->owner_player_id != *shooter_) continue;
      if (!victim_) return Scan::Failed;
      if (impact->target.kind != qorv_runtime::PlasmaImpactTarget::Kind::Player) continue;
      // Impacts on other players, like those on structures or the arena above, are ignored and
      // don't fail the shot.
      if (impact->target.value != *victim_) continue;

      const bool eliminated = impact->ship_impact && impact->ship_impact->elimination;
      if (shot == 0) {
        // The shield must take the whole first shot, so a hull impact here is a failure.
        if (impact->layer != PlasmaImpactLayer::Shield || !bump(shield_hits_)) return Scan::Failed;
      } else if (shot == 1 && impact->layer == PlasmaImpactLayer::Shield) {
        // The shield part of the crossover: the hull part completes the shot.
        if (!bump(shield_hits_) || eliminated) return Scan::Failed;
        // Counted as a shield hit but not in impacts_, so the crossover still adds one impact in
        // total, when its hull part arrives.
        continue;
      } else if (impact->layer != PlasmaImpactLayer::Hull || !bump(armor_hits_)) {
        return Scan::Failed;
      }
      // Elimination must come with shot 3 and with no other: too early fails just as a missing one
      // does.
      if (eliminated != (shot == 3) || !bump(impacts_)) return Scan::Failed;
      hit = true;
    }
  }
  return hit ? Scan::Hit : Scan::Waiting;
}

// Checks the running totals after a hit, in the order launches, impacts, shield hits, armour hits.
// Shot 0 needs 1, 1, 1, 0; shot 1 needs 2, 2, 2, 1; shot 2 needs 3, 3, 2, 2; shot 3 needs 4, 4, 2,
// 3. An extra launch or a crossover without its shield part shows up here.
bool CombatFeelAcceptance::counters_agree(std::uint8_t shot) const {
  const unsigned n = shot + 1u;
  return launches_ == n && impacts_ == n && shield_hits_ == (shot == 0 ? 1u : 2u) && armor_hits_ == shot;
}

bool CombatFeelAcceptance::await_impact(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                        feel::AwaitImpact awaiting) {
  if (awaiting.shot >= feel::kShots) return fail(host, runtime);
  // Events are read before the vitality is set again and before the timeout, so a hit found on the
  // last tick still counts and its damage is left in place for the hold that follows.
  switch (examine_events(runtime, awaiting.shot)) {
    case Scan::Failed: return fail(host, runtime);
    case Scan::Hit:
      if (!counters_agree(awaiting.shot)) return fail(host, runtime);
      switch (awaiting.shot) {
        case 0: stage_ = feel::HoldShield{}; break;
        case 1: stage_ = feel::HoldCrossover{}; break;
        case 2: stage_ = feel::HoldArmor{}; break;
        default: stage_ = feel::AwaitRespawn{runtime.tick(), false}; break;
      }
      return false;
    case Scan::Waiting: break;
  }
  // Keep the victim as the shot needs it; once the crossover's shield part
  // has landed, its shield stays down.
  Vitality vitality = kShotVitality[awaiting.shot];
  // Two shield hits mean shot 0's and the crossover's own. Restoring the shield to 1 after that
  // would put back the layer the shot has just removed.
  if (awaiting.shot == 1 && shield_hits_ >= 2) vitality.shield = 0.0f;
  if (!victim_ || !runtime.rebase_combat_feel_acceptance_vitality(*victim_, vitality.shield, vitality.armor)) {
    return fail(host, runtime);
  }
  if (ticks_since(runtime, awaiting.start_tick) >= feel::kImpactTimeoutTicks) {
    // Logs the specific reason first; fail then writes its own line, so a timeout produces two.
    report_failure(host, runtime, "projectile-hit-timeout");
    return fail(host, runtime);
  }
  return false;
}

// Passes once the victim has been seen inactive and is later active with exactly 100 in both
// layers. The inactive sighting must come from an earlier call, so a victim that merely looks full
// cannot pass as respawned.
bool CombatFeelAcceptance::await_respawn(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
                                         feel::AwaitRespawn awaiting) {
  const auto* world = runtime.physical_world();
  if (!victim_ || world == nullptr) return fail(host, runtime);
  const auto victim = qorv_runtime::physical_ship_world::snapshot(*world, *victim_);
  if (!victim) return fail(host, runtime);
  // Back in play with both layers full, after it was seen out of play.
  if (victim->active && victim->shield == 100.0f && victim->armor == 100.0f && awaiting.saw_inactive) {
    if (!qorv_host_api::log(host, qorv_host_api::kLogInfo, feel::kCategory,
                            "[combat-feel-authority] respawn authoritative=true shield=100 armor=100")) {
      return fail(host, runtime);
    }
    stage_ = feel::Respawned{};
    return false;
  }
  // The limit itself still counts as waiting. Success is tested first, so a respawn noticed on a
  // later tick passes as long as the inactive phase was seen in time.
  if (ticks_since(runtime, awaiting.start_tick) <= feel::kRespawnTicks) {
    awaiting.saw_inactive = awaiting.saw_inactive || !victim->active;
    stage_ = awaiting;
    return false;
  }
  report_failure(host, runtime, "authoritative-respawn-timeout");
  return fail(host, runtime);
}

// Returns true on failure. Each slot is cleared only after its release is accepted, so another
// call would resume at the slot that failed, and released_ is set only when none are left.
bool CombatFeelAcceptance::release_parked(qorv_runtime::QorvRuntime& runtime) {
  for (std::size_t slot = 0; slot < parked_.size(); ++slot) {
    if (!parked_[slot]) continue;
    if (!runtime.apply_player_control(qorv_runtime::ControlRelease{static_cast<std::uint8_t>(slot)})) return true;
    parked_[slot] = false;
  }
  released_ = true;
  return false;
}

}  // namespace qorv_server::rendered_authority
