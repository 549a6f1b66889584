// Starting and retiring the runtime's power-grid match, with the binding of
// the roster's players to the new match's fleet.
#include <limits>

#include "qorv_runtime/power_grid_arena.h"
#include "qorv_runtime/qorv_runtime.h"

namespace qorv_runtime {
namespace {

using Binding = PlayerFleetBindingError;
using Start = PowerGridMatchStartError;

// start_power_grid_match refuses once match_epoch_ reaches this value, so adding one stays within
// the signed 64-bit range and the last epoch given out is exactly this number.
constexpr std::uint64_t kMaxMatchEpoch = std::numeric_limits<std::int64_t>::max();

std::unexpected<Binding> binding_error(Binding::Kind kind, std::uint64_t first = 0, std::uint64_t second = 0) {
  Binding error;
  error.kind = kind;
  error.first = first;
  error.second = second;
  return std::unexpected(error);
}

// The stable identity of roster slot `slot`: "player-00" ... "player-23".
std::array<char, 9> actor_identity(std::size_t slot) {
  // Two decimal digits, so slot 7 gives "player-07" and slot 23 "player-23"; a slot above 99 would
  // push the tens character past '9'. The array has no terminating zero, so readers must pass its
  // size.
  return {'p', 'l', 'a', 'y', 'e', 'r', '-', static_cast<char>('0' + slot / 10), static_cast<char>('0' + slot % 10)};
}

std::optional<Binding::Kind> identity_fault(std::string_view actor) {
  if (actor.empty()) return Binding::Kind::ActorEmpty;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // The ends are tested before control characters, so a leading tab is reported as whitespace.
  // Spaces inside the name are allowed.
  if (space(actor.front()) || space(actor.back())) return Binding::Kind::ActorWhitespace;
  for (const char c : actor) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Binding::Kind::ActorControl;
  }
  return std::nullopt;
}

// Registers the roster's 2n players with the pristine `match`, slot o with
// sequence o + 1 on its team's pads in turn, and binds each slot of
// `controls` to the fleet ship it got. Bot-driven slots lose their input.
std::expected<void, Binding> player_fleet_binding(AuthoritativePlayerControlWorld& controls,
                                                  qorv_simulation::PowerGridMatch& match) {
  if (match.last_sequence() != 0 || !match.fleet().ships().empty()) return binding_error(Binding::Kind::NotPristine);
  const std::uint64_t players = controls.players_per_team();
  const std::uint64_t needed = 2 * players;
  // Checked before the loop, so a fleet that is too small is refused with no ship registered.
  if (match.fleet().capacity() < needed)
    return binding_error(Binding::Kind::Capacity, needed, match.fleet().capacity());
  controls.clear_bot_input();
  const bool swapped = match.network().side_assignment() == qorv_simulation::SideAssignment::Swapped;
  for (std::uint64_t o = 0; o < needed; ++o) {
    if (o >= kRosterSlots) return binding_error(Binding::Kind::NoStableIdentity, o);
    const auto& slot = controls.slot(o);
    if (!slot) return binding_error(Binding::Kind::OutsideRoster, o);
    const qorv_simulation::Team team = slot->team_bit == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B;
    // Position within the team: with 3 players per team, slot 4 on the second team gets 4 - 3 = 1.
    // This relies on the second team's slots following all of the first team's; otherwise the
    // unsigned subtraction would wrap.
    const std::uint64_t index = slot->team_bit == 0 ? o : o - players;
    // Swapping sides flips the hangar but not the team: team bit 1 uses hangar 1 normally and
    // hangar 0 when swapped. root_of in the visual staging follows the same rule.
    const std::size_t hangar = (slot->team_bit ^ (swapped ? 1u : 0u)) & 1u;
    const auto& pads = match.network().topology().hangars()[hangar].staging_pads;
    if (pads.empty()) {
      Binding error;
      error.kind = Binding::Kind::NoStagingPads;
      error.team = team;
      return std::unexpected(error);
    }
    const auto actor = actor_identity(o);
    const std::string_view identity(actor.data(), actor.size());
    if (const auto fault = identity_fault(identity)) return binding_error(*fault);
    qorv_simulation::MatchCommand command;
    command.actor = identity;
    command.sequence = o + 1;
    command.kind = qorv_simulation::MatchCommandKind::RegisterShip;
    // Pads are reused in turn when there are fewer pads than players: with 2 pads, the player at
    // index 2 gets pad 0 again.
    command.position = pads[index % pads.size()].position;
    command.team = team;
    const auto outcome = match.apply(command);
    if (!outcome) {
      Binding error;
      error.kind = Binding::Kind::Rejection;
      error.rejection = outcome.error();
      return std::unexpected(error);
    }
    const auto* registered = std::get_if<qorv_simulation::ShipRegistered>(&*outcome);
    if (registered == nullptr) return binding_error(Binding::Kind::UnexpectedOutcome);
    controls.bind(static_cast<std::uint8_t>(o), registered->actor);
  }
  return {};
}

}  // namespace

// Builds topology, match and bindings in locals and assigns members only after the last check, so
// each refusal leaves the runtime as it was. A retained match must be retired before another can
// start.
std::expected<RetainedMatchIdentity, PowerGridMatchStartError> QorvRuntime::start_power_grid_match(
    std::uint8_t ship_count, std::uint8_t sides_swapped) {
  Start error;
  if (phase_ == RuntimePhase::Stopped) {
    error.kind = Start::Kind::InvalidLifecycle;
    error.phase = phase_;
    return std::unexpected(error);
  }
  if (match_) {
    error.kind = Start::Kind::AlreadyRetained;
    error.value = retained_ ? retained_->arena_epoch : arena_epoch_;
    return std::unexpected(error);
  }
  if (rules_.strategic_ticks_per_second > kFixedStepRate) {
    error.kind = Start::Kind::StrategicRate;
    error.value = rules_.strategic_ticks_per_second;
    return std::unexpected(error);
  }
  if (!arena_) {
    error.kind = Start::Kind::NoArena;
    return std::unexpected(error);
  }
  const qorv_simulation::MatchRules rules = rules_;
  auto topology = power_grid_arena::prepare_power_grid_topology(*arena_, rules);
  if (!topology) {
    error.kind = Start::Kind::Arena;
    error.arena = topology.error();
    return std::unexpected(error);
  }
  const auto side =
      sides_swapped != 0 ? qorv_simulation::SideAssignment::Swapped : qorv_simulation::SideAssignment::Normal;
  auto match = qorv_simulation::PowerGridMatch::create(std::move(*topology), rules, side, ship_count);
  if (!match) {
    error.kind = Start::Kind::MatchCreation;
    error.creation = match.error();
    return std::unexpected(error);
  }
  // Binding works on a copy, because it clears bot input and binds slot by slot; a refusal halfway
  // then leaves controls_ untouched. With no control world the match starts without registering
  // players.
  std::optional<AuthoritativePlayerControlWorld> bound = controls_;
  if (bound) {
    if (auto r = player_fleet_binding(*bound, *match); !r) {
      error.kind = Start::Kind::FleetBinding;
      error.binding = r.error();
      return std::unexpected(error);
    }
  }
  if (match_epoch_ >= kMaxMatchEpoch) {
    error.kind = Start::Kind::EpochOverflow;
    return std::unexpected(error);
  }

  // No refusal may be added from here on, since members now change one after another.
  match_ = std::move(*match);
  collisions_.clear();
  // The identity takes match_epoch_ + 1 before the counter itself moves, so with the counter at 4
  // the match gets epoch 5 and the counter then follows.
  retained_ = RetainedMatchIdentity{arena_epoch_, match_epoch_ + 1, ship_count, sides_swapped};
  match_epoch_ += 1;
  controls_ = std::move(bound);
  strategic_state_ = 0;
  relay_.reset();
  if (deployable_control_) deployable_control_->reset();
  return *retained_;
}

std::optional<RetiredPowerGridMatch> QorvRuntime::retire_power_grid_match() {
  if (!match_) return std::nullopt;
  std::optional<qorv_simulation::PowerGridMatch> match = std::move(match_);
  // Moving from an optional leaves it engaged, so without this reset match_ would still look
  // present and the next start would answer AlreadyRetained.
  match_.reset();
  bots_.reset();
  // The control world itself stays, with its slots released, so that the next start can bind it to
  // a new fleet.
  if (controls_) controls_->unbind_all();
  strategic_state_ = 0;
  relay_.reset();
  RetiredPowerGridMatch retired;
  retired.match_tick = match->tick();
  // Must be read before retained_ is reset below; the tick and outcome come from the match moved
  // into the local.
  retired.identity = retained_.value_or(RetainedMatchIdentity{});
  retired.outcome = match->outcome();
  retained_.reset();
  return retired;
}

}  // namespace qorv_runtime
