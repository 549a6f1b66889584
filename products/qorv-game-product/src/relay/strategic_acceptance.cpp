// Strategic state acceptance: identity, timeline and consistency.
#include "qorv_game_product/relay/strategic_acceptance.h"

#include <array>
#include <cstddef>
#include <span>

namespace qorv_game_product::relay {
namespace {

using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicDeployable;
using qorv_protocol::StrategicShip;
using qorv_protocol::StrategicSocketState;
using qorv_protocol::StrategicState;
using Wide = __int128;  // tick arithmetic without overflow

constexpr std::int32_t kMaxRelayShield = 6000;
constexpr std::int32_t kMaxShieldBreakCountdown = 60;
constexpr std::int32_t kMaxShieldRecoveryDelay = 90;
constexpr std::int32_t kMaxShipEnergy = 100000;
constexpr std::int32_t kFullOrdnanceCell = 20000;
constexpr std::uint8_t kMaxEnergyService = 3;
constexpr std::int32_t kLaunchReservation = 8000;
// These three are counted in ticks, from the reservation for the launch and from the firing for
// the flare.
constexpr std::int64_t kLaunchCommitDelay = 11;
constexpr std::int64_t kLaunchExpiry = 30;
constexpr std::int64_t kFlareLifetime = 120;
constexpr std::size_t kMaxDeployablesPerOperator = 3;
constexpr std::size_t kMaxDeployablesPerTeam = 18;
constexpr std::int32_t kMaxDeployableCooldown = 90;
constexpr std::int32_t kMaxCommissioning = 30;

// What a deployable configuration fixes.
struct DeployableProfile {
  std::int32_t fabrication_required;
  std::int32_t maximum_health;
  std::int32_t capacity;
  std::int32_t cadence_limit;
};
// Indexed by a deployable's configuration, so the order of the rows matters and the size of the
// table bounds the valid configurations.
constexpr std::array<DeployableProfile, 4> kDeployableProfiles{{
    {12000, 1600, 6000, 12},
    {15000, 1400, 7500, 18},
    {20520, 1500, 23940, 32},
    {20520, 1500, 23940, 32},
}};

// A lane either feeds another lane or has no shield at all. The downstream index must lie inside
// the lane list and must not be the lane itself.
bool socket_lane_is_consistent(const StrategicSocketState& lane, std::size_t index, std::size_t lane_count) {
  if (lane.shield < 0 || lane.shield > kMaxRelayShield) return false;
  if (lane.shield_break_countdown < 0 || lane.shield_break_countdown > kMaxShieldBreakCountdown) return false;
  if (lane.shield_recovery_delay < 0 || lane.shield_recovery_delay > kMaxShieldRecoveryDelay) return false;
  if (lane.downstream) {
    // A feeding relay: a complete, powered relay with its shield up.
    return *lane.downstream < lane_count && *lane.downstream != index && lane.shield_active &&
           lane.structure == 1 && lane.construction_permille == 1000 && lane.health != 0 && lane.powered;
  }
  // Without a downstream lane, every shield value and timer must be zero, even though the range
  // checks above would allow more.
  return !lane.shield_active && lane.shield == 0 && lane.shield_break_countdown == 0 &&
         lane.shield_recovery_delay == 0;
}

// A missing tick passes; only one lying in the future fails.
bool at_or_before(const std::optional<std::int64_t>& value, Wide tick) { return !value || Wide{*value} <= tick; }

// The launch fields stand or fall together: without a reservation sequence all of them must be
// empty, and with one all of them must be set and agree.
bool ship_launch_is_consistent(const StrategicShip& ship, Wide tick) {
  if (!ship.reservation_sequence) {
    return ship.reserved_energy == 0 && !ship.reserved_cell && !ship.launch_payload && !ship.reservation_tick &&
           !ship.commit_tick && !ship.expiry_tick;
  }
  if (*ship.reservation_sequence == 0) return false;
  if (!ship.reserved_cell || !ship.launch_payload || !ship.reservation_tick || !ship.commit_tick ||
      !ship.expiry_tick || !ship.last_reservation) {
    return false;
  }
  // The upper bound on the reserved cell must come first, because the next line uses it as an
  // index.
  if (!ship.alive || *ship.launch_payload > 1 || *ship.reserved_cell > 2) return false;
  // The reserved cell must still be full, so a reservation does not take from the cell before the
  // launch.
  if (ship.ordnance_cells[*ship.reserved_cell] != kFullOrdnanceCell) return false;
  if (ship.reserved_energy != kLaunchReservation) return false;
  const Wide reserved = *ship.reservation_tick;
  // A reservation made at tick 100 must commit at 111 and expire at 130, and is accepted from tick
  // 100 to 129. At tick 130 it must already be gone.
  return reserved <= tick && *ship.last_reservation == *ship.reservation_sequence &&
         Wide{*ship.commit_tick} == reserved + kLaunchCommitDelay &&
         Wide{*ship.expiry_tick} == reserved + kLaunchExpiry && tick < Wide{*ship.expiry_tick};
}

// The last flare and its tick outlive the flare itself, while the flare on record and its expiry
// exist only as long as it burns.
bool ship_flare_is_consistent(const StrategicShip& ship, Wide tick, bool finished) {
  if (ship.last_flare.has_value() != ship.last_flare_tick.has_value()) return false;
  if (ship.last_flare && *ship.last_flare == 0) return false;
  // A ship that has never fired can have neither a flare on record nor an expiry.
  if (!ship.last_flare_tick) return !ship.flare_on_record && !ship.flare_expiry;
  const Wide fired = *ship.last_flare_tick;
  if (fired > tick) return false;
  if (!ship.flare_on_record) return !ship.flare_expiry;
  // A flare fired at tick 200 must expire at 320 and may be on record from tick 200 to 319. It
  // must be the last one fired, and the match must not be finished.
  return *ship.flare_on_record != 0 && !finished && *ship.last_flare == *ship.flare_on_record &&
         tick < fired + kFlareLifetime && ship.flare_expiry && Wide{*ship.flare_expiry} == fired + kFlareLifetime;
}

// Actor names are compared with the earlier ships only; as the caller checks every ship in turn,
// each pair is still compared once.
bool ship_is_consistent(const StrategicShip& ship, std::span<const StrategicShip> earlier, Wide tick,
                        bool finished) {
  for (const auto& other : earlier) {
    if (other.actor == ship.actor) return false;
  }
  if (ship.team == ReplicatedTeam::None) return false;
  if (ship.energy < 0 || ship.energy > kMaxShipEnergy) return false;
  for (const std::int32_t cell : ship.ordnance_cells) {
    if (cell < 0 || cell > kFullOrdnanceCell) return false;
  }
  if (ship.energy_service > kMaxEnergyService) return false;
  // Reserved energy is still part of the ship's energy, so it can never exceed it.
  if (ship.reserved_energy < 0 || ship.reserved_energy > ship.energy) return false;
  if (finished && ship.reservation_sequence) return false;
  if (!at_or_before(ship.last_launch_tick, tick)) return false;
  return ship_launch_is_consistent(ship, tick) && ship_flare_is_consistent(ship, tick, finished);
}

// Fabrication at which a fabricating deployable may turn solid: 70 % of its
// requirement, rounded up.
std::int64_t solid_threshold(std::int32_t fabrication_required) {
  // Widening before the multiplication keeps any 32-bit requirement from overflowing.
  const std::int64_t scaled = std::int64_t{fabrication_required} * 700;
  // Integer division drops the remainder, so one is added when there is any: 12000 gives 8400, and
  // 12001 gives 8401, not 8400.
  return scaled / 1000 + (scaled % 1000 != 0 ? 1 : 0);
}

// Each lifecycle allows one combination of health, fabrication, collision and timers. Only a live
// deployable may hold a charge or a target; the other states must be idle.
bool lifecycle_is_consistent(const StrategicDeployable& d) {
  const bool idle = d.charge == 0 && !d.target;
  switch (d.lifecycle) {
    case 0:  // fabricating
      if (d.health == 0 || d.fabrication >= d.fabrication_required) return false;
      // With a requirement of 12000, collision is accepted from a fabrication of 8400, and not
      // while pause is 2.
      if (d.collision && (d.fabrication < solid_threshold(d.fabrication_required) || d.pause == 2)) return false;
      return d.commissioning == 0 && idle && d.cooldown == 0;
    case 1:  // commissioning
      // Fabrication must be exactly complete here, and the commissioning count runs from 1 to 30;
      // zero belongs to the live state.
      return d.health != 0 && d.fabrication == d.fabrication_required && d.collision && d.commissioning >= 1 &&
             d.commissioning <= kMaxCommissioning && idle && d.pause <= 1 && d.cooldown == 0;
    case 2:  // live
      return d.health != 0 && d.fabrication == d.fabrication_required && d.collision && d.commissioning == 0 &&
             d.pause == 0 && d.cooldown == 0;
    case 3:  // down
      // Down and retired differ only in health, which is zero here and above zero when retired;
      // both need a running cooldown.
      return d.health == 0 && !d.collision && d.pause == 0 && idle && d.cooldown != 0;
    case 4:  // retired
      return d.health != 0 && !d.collision && d.pause == 0 && idle && d.cooldown != 0;
    default:
      return false;
  }
}

// A target must name a ship, or a deployable of the other team.
bool target_is_consistent(const StrategicState& state, const StrategicDeployable& d) {
  if (!d.target) return true;
  const auto resolved = state.resolve_target(*d.target);
  if (std::holds_alternative<const StrategicShip*>(resolved)) return true;
  if (const auto* other = std::get_if<const StrategicDeployable*>(&resolved)) {
    // A target of the deployable's own team, or of no team, is refused.
    return (*other)->team != ReplicatedTeam::None && (*other)->team != d.team;
  }
  // A target that resolves to neither a ship nor a deployable ends here.
  return false;
}

// Checks one deployable against the earlier ones and against its profile. The limits hold for the
// whole list because the caller goes through every index, so the first deployable past a limit is
// the one that fails.
bool deployable_is_consistent(const StrategicState& state, std::size_t index) {
  const auto deployables = state.deployables();
  const StrategicDeployable& d = deployables[index];
  std::size_t same_operator = 0;
  std::array<std::size_t, 2> per_team{};
  for (const auto& other : deployables.first(index)) {
    if (other.operator_id == d.operator_id) ++same_operator;
    if (other.id == d.id) return false;
    if (other.team == ReplicatedTeam::A) ++per_team[0];
    if (other.team == ReplicatedTeam::B) ++per_team[1];
  }
  // Only earlier deployables are counted, so three found means that this one would be the
  // operator's fourth.
  if (same_operator >= kMaxDeployablesPerOperator) return false;
  if (d.supporting_node >= state.sockets().size() || d.efficiency == 0) return false;
  // This must come before the team count below, which takes every team other than A for B.
  if (d.team != ReplicatedTeam::A && d.team != ReplicatedTeam::B) return false;
  // The one added is this deployable: with 17 earlier ones it is the eighteenth and passes, with
  // 18 it fails.
  if (per_team[d.team == ReplicatedTeam::A ? 0 : 1] + 1 > kMaxDeployablesPerTeam) return false;
  // Keeps the profile lookup on the next line inside the table.
  if (d.configuration >= kDeployableProfiles.size()) return false;
  const DeployableProfile& profile = kDeployableProfiles[d.configuration];
  // Requirement, maximum health and capacity must equal the profile exactly, while cadence may be
  // anything from zero to its limit.
  if (d.fabrication_required != profile.fabrication_required || d.maximum_health != profile.maximum_health ||
      d.capacity != profile.capacity || d.cadence < 0 || d.cadence > profile.cadence_limit) {
    return false;
  }
  if (d.cooldown < 0 || d.cooldown > kMaxDeployableCooldown) return false;
  if (!target_is_consistent(state, d)) return false;
  return lifecycle_is_consistent(d);
}

bool lower(std::int64_t current, std::int64_t previous) { return current < previous; }

std::string number(std::int64_t value) { return std::to_string(value); }
std::string number(std::uint64_t value) { return std::to_string(value); }

// Serves every error that has a previous and a current value, giving for example "Tick { previous:
// 9, current: 7 }".
template <typename Pair>
std::string pair_form(std::string_view name, const Pair& pair) {
  return std::string(name) + " { previous: " + number(pair.previous) + ", current: " + number(pair.current) + " }";
}

}  // namespace

// The visitor has one overload for each kind of error, so a new kind without one does not compile.
std::string debug_string(const StrategicTimelineError& error) {
  struct Form {
    std::string operator()(const timeline_error::NegativeScore& e) const {
      return "NegativeScore { current: " + number(e.current) + " }";
    }
    std::string operator()(const timeline_error::Tick& e) const { return pair_form("Tick", e); }
    std::string operator()(const timeline_error::CommandSequence& e) const { return pair_form("CommandSequence", e); }
    std::string operator()(const timeline_error::Epoch& e) const { return pair_form("Epoch", e); }
    std::string operator()(const timeline_error::TeamScore& e) const {
      return "TeamScore { team: " + std::to_string(e.team) + ", previous: " + number(e.previous) +
             ", current: " + number(e.current) + " }";
    }
  };
  return std::visit(Form{}, error);
}

// A timeline error wraps the inner text, as in "Timeline(Tick { previous: 9, current: 7 })";
// whatever is neither identity nor timeline reads "Snapshot".
std::string debug_string(const StrategicPresentationError& error) {
  if (std::holds_alternative<presentation_error::Identity>(error)) return "Identity";
  if (const auto* timeline = std::get_if<presentation_error::Timeline>(&error)) {
    return "Timeline(" + debug_string(timeline->error) + ")";
  }
  return "Snapshot";
}

// Goes through lanes, designations, ships and deployables and stops at the first that fails. The
// sizes are checked before anything is read, and deployables are compared with the lanes and ships
// of the same state.
bool strategic_state_is_consistent(const StrategicState& state) {
  const auto lanes = state.sockets();
  const auto ships = state.ships();
  const auto deployables = state.deployables();
  // The decoder's limits, held here too so that nothing past them is read.
  if (lanes.size() > StrategicState::kMaxSockets || ships.size() > StrategicState::kMaxShips ||
      deployables.size() > StrategicState::kMaxDeployables) {
    return false;
  }
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (!socket_lane_is_consistent(lanes[i], i, lanes.size())) return false;
  }
  for (const auto& designation : state.designations()) {
    // A designation with a target needs an existing lane and a revision; one without a target
    // passes.
    if (designation.target_socket && (*designation.target_socket >= lanes.size() || !designation.revision)) {
      return false;
    }
  }
  // The wide type lets the launch and flare delays be added to any 64-bit tick without overflow.
  const Wide tick = state.tick();
  for (std::size_t i = 0; i < ships.size(); ++i) {
    if (!ship_is_consistent(ships[i], ships.first(i), tick, state.finished())) return false;
  }
  for (std::size_t i = 0; i < deployables.size(); ++i) {
    if (!deployable_is_consistent(state, i)) return false;
  }
  return true;
}

// Checks identity first, then the timeline, then the contents, so the error names the earliest
// stage that failed. The caller keeps the timeline between calls, and it changes only when a state
// is accepted.
std::expected<void, StrategicPresentationError> accept_strategic_state(const StrategicState& state,
                                                                       std::int64_t epoch,
                                                                       const qorv_protocol::MapOffer* offer,
                                                                       std::optional<StrategicTimeline>& timeline) {
  // A missing offer counts as an identity error, and testing it first keeps the digest comparison
  // from reading through null.
  if (offer == nullptr || state.ruleset_digest().as_str() != kPowerGridRulesetDigest ||
      state.arena_digest() != offer->fields().gameplay_digest) {
    return std::unexpected(presentation_error::Identity{});
  }
  const StrategicTimeline current{epoch, state.tick(), state.command_sequence(), state.team_counters()[0],
                                  state.team_counters()[1]};
  // Negative scores are refused even for the first state, when there is no earlier timeline to
  // compare with.
  for (const std::int64_t score : {current.team_1_score, current.team_2_score}) {
    if (score < 0) return std::unexpected(presentation_error::Timeline{timeline_error::NegativeScore{score}});
  }
  // With no timeline yet, the state has nothing to fall behind and sets the starting point.
  if (timeline) {
    const StrategicTimeline& previous = *timeline;
    auto refuse = [](StrategicTimelineError error) {
      return std::unexpected(StrategicPresentationError{presentation_error::Timeline{error}});
    };
    if (lower(current.epoch, previous.epoch)) return refuse(timeline_error::Epoch{previous.epoch, current.epoch});
    // Tick, command sequence and scores may not fall within one epoch, but equal values pass, so
    // the same state can be accepted twice. A higher epoch skips these checks and may start again
    // from lower values.
    if (current.epoch == previous.epoch) {
      if (current.tick < previous.tick) return refuse(timeline_error::Tick{previous.tick, current.tick});
      if (current.command_sequence < previous.command_sequence) {
        return refuse(timeline_error::CommandSequence{previous.command_sequence, current.command_sequence});
      }
      if (lower(current.team_1_score, previous.team_1_score)) {
        return refuse(timeline_error::TeamScore{1, previous.team_1_score, current.team_1_score});
      }
      if (lower(current.team_2_score, previous.team_2_score)) {
        return refuse(timeline_error::TeamScore{2, previous.team_2_score, current.team_2_score});
      }
    }
  }
  if (!strategic_state_is_consistent(state)) return std::unexpected(presentation_error::Snapshot{});
  // Stored only after every check has passed, so a refused state leaves the old timeline in force
  // for the next one.
  timeline = current;
  return {};
}

}  // namespace qorv_game_product::relay
